// A document that arrives through a pipe, taken as each kind of command needs it, with a memory
// bound of half its size so that the unlinked file of the temporary folder takes the rest. What
// is opened reads back as sent, the held copy from any place; what needs a PDF is refused only
// when the document reader would refuse it as no PDF too, and a seal's input only when it is
// neither XML nor a PDF.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "fuzz_support.hpp"
#include "operations/inputs/descriptor_input.hpp"
#include "operations/xades/seal_format.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/result/result.hpp"

namespace {

using namespace norvanta;
using operations::InputNeed;

std::string ReadAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

// What the input opened as `need` asks reads back: all of it, and a held input also from a third
// of the way on. It comes through a pipe that a thread of its own writes it into.
struct ReadBack {
  std::string all;
  std::string from_a_third;
};
Result<ReadBack> ThroughAPipe(std::string_view data, InputNeed need) {
  int ends[2];
  fuzz::Require(::pipe(ends) == 0, "a pipe");
  std::thread writer([&] {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(ends[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  const char* tmpdir = std::getenv("TMPDIR");
  auto opened = operations::OpenDescriptor(
      ends[0], need, {.memory_bound = data.size() / 2, .folder = tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp"});
  ReadBack read;
  if (opened) {
    read.all = ReadAll(**opened);
    if (need != InputNeed::kOnePass) {
      (*opened)->clear();
      (*opened)->seekg(static_cast<std::streamoff>(data.size() / 3));
      read.from_a_third = ReadAll(**opened);
    }
  }
  ::close(ends[0]);  // a writer the opening left waiting ends on the closed pipe
  writer.join();
  if (!opened) return Fail(opened.error());
  return read;
}

bool ReaderRefusesAsNoPdf(std::string_view data) {
  auto document = pdf::syntax::Document::Open(Context(), std::string(data));
  return !document && errors::Is(document.error(), pdf::syntax::NotPdf);
}

bool LooksLikeXml(std::string_view data) {
  std::istringstream in{std::string(data)};
  auto format = xades::DetectSealFormat(in);
  return format && *format == xades::kSealFormatXAdES;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A writer left with a closed pipe gets an error, not the signal.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  for (const InputNeed need : {InputNeed::kOnePass, InputNeed::kDocument, InputNeed::kPdf, InputNeed::kPdfOrXml}) {
    auto read = ThroughAPipe(text, need);
    if (!read) {
      fuzz::Require(need == InputNeed::kPdf || need == InputNeed::kPdfOrXml, "only a document check refuses",
                    read.error().Text());
      fuzz::Require(ReaderRefusesAsNoPdf(text), "refused only what the reader takes for no PDF");
      fuzz::Require(need == InputNeed::kPdf || !LooksLikeXml(text), "a seal's XML passes");
      continue;
    }
    fuzz::Require(read->all == text, "the input reads back as sent");
    if (need != InputNeed::kOnePass) {
      fuzz::Require(read->from_a_third == text.substr(size / 3), "the held input reads from any place");
    }
  }
  return 0;
}
