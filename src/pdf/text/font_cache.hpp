#pragma once
// Fonts of a resource dictionary, each loaded once per walk (by object when it is indirect).
#include <map>
#include <optional>
#include <string>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/text/font.hpp"

namespace norvanta::pdf::text {

class FontCache {
 public:
  // The font of `name` ("/F1") in `resources`; none when there is no such font dictionary.
  std::optional<Font> Get(QPDFObjectHandle resources, const std::string& name);

 private:
  std::map<QPDFObjGen, Font> by_object_;
};

}  // namespace norvanta::pdf::text
