// Names the commands derive from their input arguments, and output paths under a directory.
// The input is "directory\nargument". A name never holds a path separator nor what a web
// address carries after its path; and an output named after an argument lands in the
// directory itself, whatever dots and slashes either holds.
#include "cli/argument_name.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  const std::string_view dir = fields[0];
  const std::string_view argument = fields[1];

  const std::string plain = cli::WithoutQueryAndFragment(argument);
  fuzz::Require(argument.starts_with(plain), "an argument loses only its end", plain);
  const bool cut = plain.size() < argument.size();

  const std::string file_name = cli::ArgumentFileName(argument);
  fuzz::Require(file_name.find('/') == std::string::npos, "a file name holds no slash", file_name);
  const std::string element = cli::ArgumentLastElement(argument);
  fuzz::Require(element == "/" || element.find('/') == std::string::npos, "a last element holds no slash", element);
  if (cut) {
    // Only the path of a web address gives names.
    for (const std::string& name : {file_name, element}) {
      fuzz::Require(plain.find(name) != std::string::npos || name == "." || name == "/", "a name comes from the path",
                    name);
    }
  }

  if (dir.empty()) return 0;  // the commands refuse an empty directory before naming outputs
  const std::string base = cli::JoinClean(dir, ".");
  fuzz::Require(cli::JoinClean(base, ".") == base, "a cleaned path is clean", base);
  if (element.empty() || element == "." || element == ".." || element == "/") return 0;
  const std::string path = cli::JoinClean(dir, element);
  const std::string expected = base == "." ? element : base == "/" ? "/" + element : base + "/" + element;
  fuzz::Require(path == expected, "an output lands in its directory", path);
  return 0;
}
