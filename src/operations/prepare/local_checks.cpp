#include "operations/prepare/local_checks.hpp"

#include "operations/register/register_steps.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"

namespace norvanta::operations {

namespace {

Status Judge(const Context& ctx, const pdf::reader::OpenedPdf& opened, const DocumentRun& run) {
  if (run.processed_as_is) {
    if (pdf::reader::HasNorvantaSalt(opened.Info)) return {};
    if (run.no_prepare) return Fail(getUnprocessedFileError(ctx));
  }
  const bool may_sign = run.prepare->Scope == pdf::processor::kScopeSign;
  return pdf::processor::CheckPreparation(ctx, opened, *run.prepare, run.position, may_sign);
}

}  // namespace

Status CheckDocumentBeforeService(const Context& ctx, std::istream& document, const DocumentRun& run) {
  Status judged;
  {
    // Read where it lies: the structure and the document information, not the streams' data.
    auto opened = pdf::reader::ReadPdfInPlace(ctx, document);
    if (opened) judged = Judge(ctx, *opened, run);
  }
  document.clear();
  document.seekg(0);
  return judged;
}

}  // namespace norvanta::operations
