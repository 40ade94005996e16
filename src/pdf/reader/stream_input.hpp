#pragma once
// Reading documents from the streams callers hand in.
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "pdf/reader/digest_states.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

// The whole of a stream's bytes where it holds them in memory (a string stream, a stream over a
// span of bytes), to be used while the stream lives unchanged; none for a stream that must be
// read.
std::optional<std::string_view> HeldBytes(std::istream& stream);

// The stream's bytes from its start (or from where it stands, when it cannot seek) to its end.
// Room for `spare` more bytes is reserved behind them (when the stream tells its size), so that
// appending that much later never moves them; untouched room costs no memory.
Result<std::string> ReadWholeStream(const Context& ctx, std::istream& in, std::size_t spare = 0);

// Room kept behind a document of `size` bytes read for an incremental update (ReadWholeStream's
// `spare`), so the update is appended to its bytes where they lie: a preparation's update, a
// signature's reserved value and card, what flattening a form adds (some 100 KB for a signature
// page and its signature). More than this is appended to a copy, which costs a copy of the
// document. Reserved room is not touched until written, but it is memory the document's account
// holds (platform/memory/account.hpp), so it grows with the document: an eighth of it, at least
// 256 KiB and at most 16 MiB.
std::size_t UpdateRoom(std::size_t size);
// UpdateRoom of the document a stream holds from its start, as far as the stream can tell its
// size (the least room when it cannot); the stream is left at its start.
std::size_t UpdateRoom(std::istream& document);

// What reading the document a stream holds whole for an update takes (ReadWholeStream with
// UpdateRoom behind it), as far as the stream tells its size; none for a document the stream
// holds in memory already (it may be taken over where it lies). The stream is left at its start.
std::size_t WholeReadRoom(std::istream& document);

// A document held in memory that a step extending it may take over instead of copying it
// (signing appends its update to the bytes where they lie). Until taken it reads like any
// stream over the bytes. A step that fails before its output exists gives them back. The
// digest states reached after exactly these bytes may come along, so a signature's digests
// continue from them.
class TakeableDocument : public std::istringstream {
 public:
  explicit TakeableDocument(std::string bytes, std::shared_ptr<const DigestStates> states = nullptr)
      : std::istringstream(std::move(bytes)), states_(std::move(states)) {}
  const std::shared_ptr<const DigestStates>& States() const { return states_; }
  // The bytes, without a copy; the stream is left empty.
  std::string Take() { return std::move(*this).str(); }
  // How many bytes the stream holds (none once taken).
  std::size_t Size() const { return view().size(); }
  // Puts `bytes` in place again, read from their start.
  void GiveBack(std::string bytes) {
    str(std::move(bytes));
    clear();
    seekg(0);
  }

 private:
  std::shared_ptr<const DigestStates> states_;
};

// Told of each piece of a stream as it lands, in order, so work on the bytes can run while the
// rest is read. A piece stays where it is until the read returns, or until a call with an
// empty piece: that comes before the bytes move (a stream longer than it told), and the
// observer must be done with the earlier pieces when it returns.
using ReadObserver = std::function<void(std::string_view)>;

// ReadWholeStream into `out` (replacing what it held), telling `observer` of each piece.
Status ReadWholeStreamInto(const Context& ctx, std::istream& in, std::string& out, std::size_t spare,
                           const ReadObserver& observer);

}  // namespace norvanta::pdf::reader
