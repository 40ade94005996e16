// XML documents for sealing: reading, white-space normalisation, the canonical form of the root
// and the signature check. Normalising twice changes nothing more, and a normalised document
// written and read again has the same canonical root.
#include <sstream>

#include "fuzz_support.hpp"
#include "operations/xades/canonical_form.hpp"
#include "operations/xades/document.hpp"
#include "operations/xades/normalize.hpp"
#include "operations/xades/signature.hpp"

namespace {

norvanta::Result<norvanta::xades::Document> ReadText(std::string_view text) {
  std::istringstream in{std::string(text)};
  return norvanta::xades::Read(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto document = ReadText(fuzz::Text(data, size));
  if (!document) return 0;
  const bool signed_before = xades::HasSignature(*document);
  xades::Normalize(*document);
  fuzz::Require(xades::HasSignature(*document) == signed_before, "normalising keeps a signature");
  auto canonical = xades::CanonicalizeRoot(*document);
  if (!canonical) return 0;
  (void)xades::HashHex(*canonical);

  xades::Normalize(*document);
  auto twice = xades::CanonicalizeRoot(*document);
  fuzz::Require(twice && *twice == *canonical, "normalising twice changes nothing more", *canonical);

  auto written = xades::Write(*document);
  if (!written) return 0;
  auto again = ReadText(*written);
  fuzz::Require(again.has_value(), "a written document reads", *written);
  fuzz::Require(xades::HasSignature(*again) == signed_before, "a written document keeps its signature");
  auto reread = xades::CanonicalizeRoot(*again);
  fuzz::Require(reread && *reread == *canonical, "a written document has the same canonical root",
                *written + "\n----\n" + *canonical + "\n----\n" + (reread ? *reread : reread.error().Text()));
  return 0;
}
