#pragma once
// Files that hold bytes for the run alone: made without a name where the file system can
// (O_TMPFILE), else under a name of the program's own that is removed at once, so that nothing of
// them outlives the run, however it ends.
#include <string>

#include "platform/files/unique_fd.hpp"
#include "platform/result/result.hpp"

namespace norvanta::files {

// The folder such files go to: TMPDIR, else /tmp.
std::string TemporaryFolder();

// An unlinked file in `folder`, open for reading and writing; the system's reason when none can be
// made there.
Result<UniqueFd> UnlinkedFile(const std::string& folder);

}  // namespace norvanta::files
