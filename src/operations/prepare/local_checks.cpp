#include "operations/prepare/local_checks.hpp"

#include "operations/register/register_steps.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::operations {

namespace {

Status Judge(const Context& ctx, const pdf::reader::OpenedPdf& opened, std::istream& document, const DocumentRun& run) {
  if (run.processed_as_is) {
    if (pdf::reader::HasNorvantaSalt(opened.Info)) return {};
    if (run.no_prepare) return Fail(getUnprocessedFileError(ctx));
  }
  const bool may_sign = run.prepare->Scope == pdf::processor::kScopeSign;
  NV_TRY(pdf::processor::CheckPreparation(ctx, opened, *run.prepare, run.position, may_sign));
  // What the road that holds least would hold must be there.
  auto needed = NV_TRY(pdf::processor::LeastPreparationMemory(opened, document, *run.prepare, may_sign));
  return memory::Weigh(needed);
}

}  // namespace

Status CheckDocumentBeforeService(const Context& ctx, std::istream& document, const DocumentRun& run) {
  Status judged;
  {
    // Read where it lies: the structure and the document information, not the streams' data.
    auto opened = pdf::reader::ReadPdfInPlace(ctx, document);
    if (opened) judged = Judge(ctx, *opened, document, run);
  }
  document.clear();
  document.seekg(0);
  return judged;
}

}  // namespace norvanta::operations
