#pragma once
// Names that commands derive from their input arguments: the file name sent to the service and
// the name of an output under --output-dir. A web address with a scheme and a host first loses
// its query and fragment, so that no key or token carried there becomes part of a name.
#include <string>
#include <string_view>

namespace norvanta::cli {

// The argument with the query and fragment of a web address (scheme and host) cut off; any
// other argument unchanged.
std::string WithoutQueryAndFragment(std::string_view argument);

// The default file name of a document argument: the text after the last "/" of the argument
// (without query and fragment). "-" stays "-"; an argument that ends in "/" gives "".
std::string ArgumentFileName(std::string_view argument);

// The last element of an argument as a slash-separated path (without query and fragment):
// trailing "/" dropped, then the text after the last "/"; "" gives "." and an argument made only
// of "/" gives "/". A backslash is an ordinary character.
std::string ArgumentLastElement(std::string_view argument);

// `dir` and `element` joined with "/" and cleaned as a slash-separated path: repeated "/"
// collapse, "." elements are dropped and an element followed by ".." is removed with it.
std::string JoinClean(std::string_view dir, std::string_view element);

}  // namespace norvanta::cli
