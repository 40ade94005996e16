#pragma once
// Where an input that cannot seek is kept while a command reads it back and forth. It is held in
// an anonymous memory file up to a bound tied to the memory the machine has available; past that
// bound, or where the system gives no memory files (kernels before 3.17, sandboxes that refuse
// the call), it goes on in an unlinked file of the temporary folder. Neither has a name that
// outlives the run. A failure says what failed, the size taken when it matters, and the way out.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/unique_fd.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

struct HoldingPlaces {
  std::uint64_t memory_bound = 0;  // the most bytes held in memory
  // While the input is held in memory, the memory available (`available`, asked before each
  // move) must stay at least this; below it the input moves to the file. Not asked when null.
  std::uint64_t memory_floor = 0;
  std::function<std::uint64_t()> available = nullptr;
  std::string folder;  // where the file of a larger input is made
};

// Half the memory available now, and held in memory only while at least that half stays
// available: the other half is left for the command's own copy of the document and for the
// rest of the machine, also when other inputs (a command's several) or other programs take
// memory meanwhile. The file goes to TMPDIR, else /tmp.
HoldingPlaces HoldingPlacesNow();

// Holds `first` and then everything `from` gives until its end; the descriptor of what holds it,
// read from its start. `from_pipe` lets the bytes move inside the kernel. `from` stays the
// caller's.
Result<files::UniqueFd> HoldInput(int from, bool from_pipe, std::string_view first, const HoldingPlaces& places);

}  // namespace norvanta::operations
