#pragma once
// Large buffers backed by huge pages where the system offers them on request: filling 200 MB of
// fresh 4 KiB pages costs 50,000 page faults, which take longer than the reading or writing
// that fills them.
#include <cstddef>

namespace norvanta::memory {

// Advises huge pages for the whole 2 MiB pages inside `data`..`data + size`, only for buffers
// of 32 MiB and more (a document, an upload); a refusal changes nothing. The buffer must be a
// mapping of its own (glibc maps blocks this large apart from its arenas), so the advice goes
// with it when it is freed.
void AdviseHugePages(char* data, std::size_t size);

}  // namespace norvanta::memory
