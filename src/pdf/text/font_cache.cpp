/*
 * Finds a named font in a resource dictionary and loads it, reusing the result when the same
 * indirect object comes up again.
 */
#include "pdf/text/font_cache.hpp"

namespace norvanta::pdf::text {

std::optional<Font> FontCache::Get(QPDFObjectHandle resources, const std::string& name) {
  if (!resources.isDictionary()) return std::nullopt;
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (!fonts.isDictionary()) return std::nullopt;
  QPDFObjectHandle font = fonts.getKey(name);
  if (!font.isDictionary()) return std::nullopt;
  // A direct dictionary has no object number to serve as a key, so it is loaded on each call.
  if (!font.isIndirect()) return Font::Load(font);
  auto it = by_object_.find(font.getObjGen());
  if (it != by_object_.end()) return it->second;
  Font loaded = Font::Load(font);
  by_object_.emplace(font.getObjGen(), loaded);
  return loaded;
}

}  // namespace norvanta::pdf::text
