/*
 * Answers a conversion in one of two ways: the bytes read are handed back when PdfA3BProblems
 * reports nothing; otherwise ApplyPdfA3B alters the opened document in memory and WritePdfA
 * serialises it. One shared string backs the parsed document, so it is moved out just on the path
 * where no later step reads that document. Errors come back as text that names the step.
 */
#include "pdf/pdfa/library_conversion.hpp"

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "pdf/pdfa/pdfa3b_profile.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::pdfa {

Result<std::unique_ptr<std::istream>> ConvertWithLibrary(const Context& ctx, std::istream& document) {
  // The flags are cleared first because seekg does nothing while failbit is set, as it is after an
  // earlier read past the end.
  document.clear();
  document.seekg(0);
  auto read = reader::ReadWholeStream(ctx, document);
  if (!read) return Fail(Err::Wrap("failed to create pdf reader", read.error()));
  // Opened over the bytes read, not over a copy of them.
  auto bytes = std::make_shared<std::string>(std::move(*read));
  auto opened = syntax::Document::Open(ctx, std::shared_ptr<const std::string>(bytes));
  if (!opened) {
    if (errors::Is(opened.error(), syntax::WrongPassword)) return Fail("failed to decrypt pdf: password required");
    return Fail(Err::Wrap("failed to create pdf reader", opened.error()));
  }

  if (PdfA3BProblems(opened->Qpdf(), opened->Encrypted()).empty()) {
    logs::Info(ctx, "Document is already compliant with PDF/A-3B");
    document.clear();
    document.seekg(0);
    if (!document) return Fail(Err::Wrap("failed to rewind pdf reader", Err::New("seek failed")));
    // The bytes go out where they lie; the opened document reads them no more.
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(*bytes)));
  }

  // From here the opened document differs from the bytes read, so the result has to come from
  // WritePdfA.
  if (auto applied = ApplyPdfA3B(opened->Qpdf(), std::chrono::system_clock::now()); !applied) {
    return Fail(Err::Wrap("failed to convert pdf to PDF/A-3B", applied.error()));
  }
  auto written = WritePdfA(ctx, *opened);
  if (!written) return Fail(Err::Wrap("failed to write converted pdf document", written.error()));
  logs::Info(ctx, "Document converted to PDF/A-3B");
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(*written)));
}

}  // namespace norvanta::pdf::pdfa
