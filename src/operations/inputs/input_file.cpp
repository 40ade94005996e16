#include "operations/inputs/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "operations/inputs/descriptor_input.hpp"
#include "platform/errors/error.hpp"
#include "platform/files/descriptor_path.hpp"
#include "platform/http/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations {

namespace {

// An absolute address or an absolute path, as a request line may carry it.
bool IsRequestAddress(std::string_view text) {
  auto url = urls::ParseURL(text);
  if (!url) return false;
  return !url->scheme.empty() || text.starts_with("/");
}

std::shared_ptr<std::istream> InMemory(std::string bytes) {
  return std::make_shared<std::istringstream>(std::move(bytes), std::ios::in | std::ios::binary);
}

}  // namespace

std::pair<std::string, std::string> split(std::string_view text, char separator, bool drop) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, at)), std::string(text.substr(drop ? at + 1 : at))};
}

bool IsDAUrl(std::string_view word) {
  auto [before, fragment] = split(word, '#', true);
  if (fragment.empty() || !IsRequestAddress(before)) return false;
  auto url = urls::ParseURL(word);
  return url && !url->scheme.empty() && !url->host.empty() && !url->fragment.empty();
}

bool isValidUrl(std::string_view word) {
  if (!IsRequestAddress(word)) return false;
  auto url = urls::ParseURL(word);
  return url && !url->scheme.empty() && !url->host.empty();
}

Result<std::shared_ptr<std::istream>> downloadFile(const Context& ctx, std::string_view url, std::uint64_t max_bytes) {
  http::Client client(http::ClientOptions{nullptr, std::chrono::seconds(20), http::RedirectPolicy::kFollow,
                                          static_cast<size_t>(max_bytes)});
  http::Request request;
  request.url = std::string(url);
  request.ctx = ctx;
  auto response = client.Do(std::move(request));
  if (!response) return Fail(Err::Wrap("download document", response.error()));
  if (response->status < 200 || response->status > 299) {
    return Fail(fmt::format("download document: unexpected status {}", response->status));
  }
  return InMemory(std::move(response->body));
}

Result<InputFile> OpenInputFile(const Context& ctx, std::string_view word, std::string_view password,
                                const InputOptions& options) {
  if (options.allow_local && (word.empty() || word == "-")) {
    // Read from the descriptor (std::cin is not read through at all, so nothing of it is
    // buffered there).
    auto document = OpenDescriptor(options.standard_input, options.need);
    if (!document) return Fail(Err::Wrap("read standard input", document.error()));
    return InputFile{"", *std::move(document)};
  }
  if (IsDAUrl(word)) {
    logs::Debug(ctx, "Resolving input URL, its fragment carries the document encryption key",
                {{"input_url", urls::DigestedFragmentURL(word)}, {"has_password", !password.empty()}});
    if (!options.links) return Fail("archive links cannot be opened here");
    auto file = NV_TRY(options.links->ResolveFirstFile(ctx, word, password));
    logs::Debug(ctx, "Input URL resolved to a file URL carrying the document encryption key",
                {{"input_url", urls::DigestedFragmentURL(word)}, {"file_url", urls::DigestedFragmentURL(file)}});
    auto document = NV_TRY(options.links->FetchDocument(ctx, file, password));
    return InputFile{file, document};
  }
  if (isValidUrl(word)) {
    auto document = NV_TRY(downloadFile(ctx, word, options.max_download_bytes));
    return InputFile{"", document};
  }
  if (options.allow_local) {
    std::string path(word);
    // A path of one of the process's own descriptors (/dev/stdin, /dev/fd/N) may name only one the
    // run was given: never a connection or file the program opened itself.
    if (auto named = files::DescriptorNamedBy(path); !named) return Fail(named.error());
    // Opened once (closed on exec, as every descriptor of the program): the reason of a failure
    // is the system's, and the stream reads what was opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(Err::New(fmt::format("open {}: {}", path, std::strerror(errno))));
    // A directory opens as a file, but it is no document: refused before any work.
    struct stat about{};
    const bool known = ::fstat(fd, &about) == 0;
    if (known && S_ISDIR(about.st_mode)) {
      ::close(fd);
      return Fail(Err::New(fmt::format("open {}: {}", path, std::strerror(EISDIR))));
    }
    // What cannot seek (a pipe, a FIFO, a terminal, a device) is taken as standard input is.
    if (known && !S_ISREG(about.st_mode) && !S_ISBLK(about.st_mode)) {
      auto document = OpenDescriptor(fd, options.need);
      ::close(fd);
      if (!document) return Fail(Err::Wrap(fmt::format("read {}", path), document.error()));
      return InputFile{"", *std::move(document)};
    }
    return InputFile{"", OwningStream(fd)};
  }
  return Fail(errors::Error{errors::codes::kUnableToOpenInputFile, "Failed to open input file",
                            tracing::GetTraceContext(ctx), nullptr});
}

}  // namespace norvanta::operations
