// Language tags: a parsed tag's canonical text must parse to the same tag.
#include "fuzz_support.hpp"
#include "platform/language/parse_lang.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto tag = language::ParseLang(Context(), fuzz::Text(data, size));
  if (!tag) return 0;
  // The undetermined tag writes as "" (not "und"): it only has to stay undetermined.
  if (tag->IsUndetermined()) {
    auto again = language::ParseLang(Context(), tag->String());
    fuzz::Require(again && again->IsUndetermined(), "the undetermined tag reads back");
    return 0;
  }
  const std::string text = tag->String();
  auto again = language::ParseLang(Context(), text);
  fuzz::Require(again.has_value(), "canonical text parses", text);
  fuzz::Require(*again == *tag && again->String() == text && again->Language() == tag->Language() &&
                    again->Script() == tag->Script() && again->Region() == tag->Region(),
                "canonical text parses to the same tag", text + " -> " + again->String());
  return 0;
}
