#pragma once
// The file name a command sends for an input word (a document or an attachment): the word's
// last path element. For a link, its fragment (which carries the document key) and its query
// (which may carry a signer token) are cut off first, so that no key or token becomes part of a
// name; control characters are dropped.
#include <string>
#include <string_view>

namespace norvanta::cli {

enum class TrailingSeparators { Kept, Dropped };

// "/" and "\" both separate path elements. With TrailingSeparators::Dropped, separators at the
// end are ignored ("dir/a.pdf/" names "a.pdf"); with Kept such a word names "".
std::string InputName(std::string_view word, TrailingSeparators trailing = TrailingSeparators::Dropped);

}  // namespace norvanta::cli
