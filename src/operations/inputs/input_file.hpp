#pragma once
// The inputs of commands and Local API requests. One input word names standard input ("-" or empty), an archive or
// signature-request link whose fragment carries the document key, any other web address
// (downloaded), or a local file. The Local API allows links only.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "operations/inputs/input_need.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

struct InputFile {
  std::string URL;                         // the resolved file link of an archive link, else empty
  std::shared_ptr<std::istream> Document;  // readable and seekable
};

// What resolves and fetches archive links: the operations layer's document client and
// archive service.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // The link of the first file the given link names, carrying that file's key in its fragment;
  // an error when it names no file.
  virtual Result<std::string> ResolveFirstFile(const Context& ctx, std::string_view link,
                                               std::string_view password) const = 0;
  // The decrypted document of a file link.
  virtual Result<std::shared_ptr<std::istream>> FetchDocument(const Context& ctx, std::string_view file_link,
                                                              std::string_view password) const = 0;
};

struct InputOptions {
  bool allow_local = true;                // standard input and local files (off in the Local API)
  const LinkOpener* links = nullptr;      // null: archive links cannot be opened
  int standard_input = 0;                 // the descriptor read for "-": the process's standard input
  InputNeed need = InputNeed::kDocument;  // how standard input and local paths that cannot seek are taken
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
};

// Opens an input word by the first rule that fits: standard input; an archive link (resolved,
// then its first file fetched); a web address (downloaded; an error status fails); a local
// file. Otherwise the structured error "unable_to_open_input_file" "Failed to open input file".
Result<InputFile> OpenInputFile(const Context& ctx, std::string_view word, std::string_view password,
                                const InputOptions& options);

// True for a link with a non-empty fragment (which may carry a document key), whatever its host.
bool IsDAUrl(std::string_view word);
// True for an absolute web address with a scheme and a host.
bool isValidUrl(std::string_view word);
// The body of a GET of `url` (20 s for the whole exchange, no headers of the program's own);
// an answer outside 2xx, or longer than `max_bytes`, fails.
Result<std::shared_ptr<std::istream>> downloadFile(const Context& ctx, std::string_view url, std::uint64_t max_bytes);
// The parts before and after the first `separator` (the second empty when there is none); the
// separator is dropped, or kept at the front of the second part.
std::pair<std::string, std::string> split(std::string_view text, char separator, bool drop);

}  // namespace norvanta::operations
