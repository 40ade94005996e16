#pragma once
// A full rewrite by qpdf's writer that ends with the request and holds what its memory account
// can hold. The bytes it writes pass on to `sink` through a check of the context every few MiB,
// so a rewrite of a large document stops soon after its request is cancelled (its caller left,
// the server refused or stopped it) instead of holding the document to the end of the file.
//
// qpdf's writer gathers each stream's bytes in a buffer that doubles as it fills (the old block
// beside the new one while they move), then copies them out before writing them: it holds some
// three times the stream it writes, a stream at a time, and it can be refused none of it (a
// refusal inside it ends the process). What it will hold is weighed against the account before
// the writing starts, so a document whose streams it cannot hold is refused then, before any of
// that memory is touched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// How often qpdf's writer holds a stream at most while it writes it: in its buffer, which doubles
// as it fills (up to almost twice the stream), and in the copy it hands out.
inline constexpr std::uint64_t kWriterCopies = 3;

// The largest stream qpdf's writer takes of `document`. A stream read from the file takes its
// /Length, or what lies between its object's offset and the next object's where that is more; one
// qpdf read by working around damage (a /Length wrong or missing, where qpdf reads on to an
// "endstream") the rest of the file from its object on; a stream the program made or changed, the
// bytes it holds.
std::uint64_t LargestStream(const Document& document);

// Writes `writer` (set up for `document`, but for its output) into `sink`, once what the writer
// holds beside the output (kWriterCopies times the largest stream) is weighed against the calling
// thread's memory account. Into an output held in memory (WrittenBytes), what is weighed is the
// output's room not written yet and the writer's hold less one copy of the largest stream: while
// the writer holds a stream, the output holds what came before it, at most its room less that
// stream. Fails with the account's refusal (also when the output was refused more room), with the
// context's error once it has ended, and with qpdf's message when the writer fails.
Status WriteWhole(const Context& ctx, const Document& document, QPDFWriter& writer, Pipeline& sink);

// What a rewrite writes, collected in one string that Take hands over without a copy. Its room is
// weighed against the memory account before it is taken: what the output is expected to come to
// (Reserve), and more should it grow past that, when WriteWhole ends with the refusal. The room
// counts in the account as it is written, as the system gives its pages, and in full again once
// the string leaves (Take) or moves.
class WrittenBytes : public Pipeline {
 public:
  WrittenBytes();
  ~WrittenBytes() override;
  WrittenBytes(const WrittenBytes&) = delete;
  WrittenBytes& operator=(const WrittenBytes&) = delete;
  // Room for `expected` bytes; fails with the account's refusal.
  Status Reserve(std::size_t expected);
  void write(unsigned char const* data, size_t len) override;
  void finish() override {}
  std::string_view View() const { return bytes_; }
  // The room not written yet, which the account does not count yet.
  std::size_t Unwritten() const { return uncounted_; }
  std::string Take();

 protected:
  // Told before the bytes move to a larger room, so that whoever reads them where they lie
  // catches up first.
  virtual void BeforeMove() {}

 private:
  // The room not counted yet goes to the account, as its block is counted when it is freed.
  void CountAll();

  std::string bytes_;
  std::size_t uncounted_ = 0;  // the room past what is counted, from the end of the string's block
  bool refused_ = false;
};

}  // namespace norvanta::pdf::syntax
