// Form flattening, both ways: drawing every field into its page (processing a document), and
// drawing the filled-in fields into an incremental update (before a first signature). A
// successful update must keep the input as its prefix and open again.
#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/form/form_flattening.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  using pdf::syntax::Document;
  const std::string input(fuzz::Text(data, size));
  if (auto doc = Document::Open(Context(), input)) {
    (void)pdf::form::flattenForms(Context(), *doc);
  }
  auto doc = Document::Open(Context(), input);
  if (!doc) return 0;
  pdf::syntax::IncrementalUpdate update(*doc);
  if (!pdf::form::flattenFormFieldsForSigning(Context(), *doc, update)) return 0;
  auto out = update.Write(Context());
  if (!out) return 0;
  fuzz::Require(out->bytes.compare(0, input.size(), input) == 0, "the input is a prefix of the flattened update");
  const auto judging = fuzz::InputMemory::Judging();
  auto again = Document::Open(Context(), out->bytes);
  fuzz::Require(again.has_value(), "the flattened update opens", again ? std::string() : again.error().Text());
  return 0;
}
