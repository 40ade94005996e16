#include "server/request.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "platform/errors/error.hpp"
#include "platform/http/status_text.hpp"
#include "platform/util/byte_budget.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

HttpError NewHttpError(int status) { return HttpError{status, std::string(http::StatusText(status))}; }

bool IsHttpError(const Err& err) { return errors::As<HttpError>(err) != nullptr; }

std::optional<HttpError> DocumentMemoryRefusal(const Err& err) {
  // A structured error keeps its cause out of the chain walk: causes are looked at in turn.
  for (Err current = err; current;) {
    if (errors::Is(current, util::ErrRequestDocumentsTooLarge)) return NewHttpError(413);
    if (errors::Is(current, util::ErrDocumentMemoryExhausted)) {
      HttpError busy = NewHttpError(503);
      busy.RetryAfter = 5;
      return busy;
    }
    const auto* structured = errors::As<errors::Error>(current);
    if (structured == nullptr) break;
    current = structured->Cause;
  }
  return std::nullopt;
}

namespace {

// The path and the raw query of a request target: origin form ("/p?q") or absolute form
// ("http://host/p?q"), whose authority is skipped.
std::pair<std::string, std::string> SplitTarget(std::string_view target) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with('/')) {
    const size_t path = target.find_first_of("/?", scheme + 3);
    target = path == std::string_view::npos ? std::string_view() : target.substr(path);
  }
  const size_t q = target.find('?');
  std::string path(target.substr(0, q));
  std::string query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  if (path.empty()) path = "/";
  return {std::move(path), std::move(query)};
}

}  // namespace

Request::Request(RequestLine line, http::Header header, std::unique_ptr<api::ReadCloser> body,
                 std::optional<std::uint64_t> content_length, std::uint64_t max_body_bytes)
    : line_(std::move(line)),
      header_(std::move(header)),
      body_(std::move(body)),
      content_length_(content_length),
      max_body_bytes_(max_body_bytes) {
  auto [path, query] = SplitTarget(line_.target);
  path_ = std::move(path);
  raw_query_ = std::move(query);
  // Malformed pairs are skipped; the well-formed ones stay.
  query_ = util::ParseQuery(raw_query_).first;
  body_done_ = body_ == nullptr || (content_length_ && *content_length_ == 0);
}

Request::~Request() = default;

std::string Request::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

Result<std::size_t> Request::ReadBody(char* buffer, std::size_t size) {
  if (body_done_ || size == 0) return std::size_t{0};
  if (BodyTooLarge()) return Fail(NewHttpError(413));
  // One byte past the limit is asked for, so a longer body is recognised without reading on.
  const std::uint64_t allowed = max_body_bytes_ - body_read_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, allowed == 0 ? 1 : allowed));
  auto got = body_->Read(buffer, want);
  if (!got) return Fail(got.error());
  if (*got == 0) {
    body_done_ = true;
    // A body cut short must not pass for the whole one.
    if (content_length_ && body_read_ < *content_length_) {
      return Fail(fmt::format("request body ended after {} of {} bytes", body_read_, *content_length_));
    }
    return std::size_t{0};
  }
  if (allowed == 0) return Fail(NewHttpError(413));
  body_read_ += *got;
  return *got;
}

Result<std::string> Request::ReadAll() {
  std::string out;
  if (BodyTooLarge()) return Fail(NewHttpError(413));
  // The body held counts against the request's share of the documents' memory (an announced
  // length at once, before anything is read).
  util::DocumentCharge charge(util::AllowanceOf(ctx_));
  auto refused = [](const Err& err) { return Fail(Err(*DocumentMemoryRefusal(err))); };
  if (content_length_) {
    if (auto counted = charge.CountUpTo(*content_length_); !counted) return refused(counted.error());
    out.reserve(static_cast<std::size_t>(*content_length_));
  }
  char buffer[64 * 1024];
  for (;;) {
    auto got = ReadBody(buffer, sizeof buffer);
    if (!got) return Fail(got.error());
    if (*got == 0) return out;
    if (auto counted = charge.CountUpTo(out.size() + *got); !counted) return refused(counted.error());
    out.append(buffer, *got);
  }
}

}  // namespace norvanta::server
