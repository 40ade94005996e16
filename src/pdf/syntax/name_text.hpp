#pragma once
// PDF names as text that qpdf's tokenizer reads back as the same name.
//
// qpdf holds a name as its decoded bytes with the leading '/', except that a '#' which starts
// no valid escape ("/A#zz") is held as a NUL byte. Its own unparsed form writes both a real '#'
// and that mark as a bare '#', so "/b#23c" comes back as a different name, and so does a stray
// '#' followed by two hex digits. NameText escapes a real '#' as "#23" and, after a stray '#',
// escapes a hex digit that would otherwise turn it into an escape.
#include <string>
#include <string_view>

namespace norvanta::pdf::syntax {

// `name` as qpdf holds it (leading '/' included) in PDF syntax.
std::string NameText(std::string_view name);

}  // namespace norvanta::pdf::syntax
