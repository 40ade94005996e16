#include "server/request.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "platform/errors/error.hpp"
#include "platform/http/status_text.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/memory/size_text.hpp"
#include "server/http_error.hpp"
#include "server/refusal_record.hpp"

namespace norvanta::server {

const Err ErrCallerGone = Err::New("the caller has ended its connection");
const Err ErrServerStopping = Err::New("the server is stopping");

HttpError NewHttpError(int status) { return HttpError{status, std::string(http::StatusText(status))}; }

bool IsHttpError(const Err& err) { return errors::As<HttpError>(err) != nullptr; }

std::optional<HttpError> DocumentMemoryRefusal(const Err& err) {
  std::optional<HttpError> refusal;
  errors::AnyAlongCauses(err, [&refusal](const Err& current) {
    if (errors::Is(current, memory::ErrRequestDocumentsTooLarge)) {
      refusal = NewHttpError(413);
    } else if (errors::Is(current, memory::ErrDocumentMemoryExhausted)) {
      refusal = NewHttpError(503);
      refusal->RetryAfter = kMemoryRetryAfter;
    } else {
      return false;
    }
    // The refusal's own words: what the request needed more of, and the figure that allowed less.
    if (const auto* words = errors::As<memory::MemoryRefusalError>(current)) refusal->Message = words->Message;
    return true;
  });
  return refusal;
}

std::optional<HttpError> FrameworkAnswer(const Err& err) {
  if (auto memory = DocumentMemoryRefusal(err)) return memory;
  if (const auto* framework = errors::As<HttpError>(err)) return *framework;
  return std::nullopt;
}

namespace {

// The flag of the body limit, as its refusal names it.
constexpr std::string_view kBodyLimitFlag = "--max-body-bytes";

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
  query_ = urls::ParseQuery(raw_query_).first;
  body_done_ = body_ == nullptr || (content_length_ && *content_length_ == 0);
}

Request::~Request() = default;

std::string Request::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return {};
}

Err Request::RefuseForSize(std::string_view reason, std::uint64_t limit, Err answer) {
  if (!refusal_) {
    refusal_ = std::move(answer);
    LogFramingRefusal(ctx_, reason, limit);
  }
  return *refusal_;
}

Err Request::BodyOverLimit() {
  // The refusal names the flag and its figure, as the refusals for memory do.
  HttpError refusal = NewHttpError(413);
  refusal.Message = fmt::format("the request's body is longer than {} allows ({})", kBodyLimitFlag,
                                memory::SizeText(max_body_bytes_));
  return RefuseForSize(
      BodyTooLarge() ? "an announced body length over the body limit" : "a body longer than the body limit",
      max_body_bytes_, Err(std::move(refusal)));
}

Err Request::DocumentsOverLimit(std::uint64_t documents_limit, Err answer) {
  return RefuseForSize(content_length_ ? "an announced body whose documents need more memory than a request may take"
                                       : "a body whose documents need more memory than a request may take",
                       documents_limit, std::move(answer));
}

Result<std::size_t> Request::ReadBody(char* buffer, std::size_t size) {
  if (refusal_) return Fail(*refusal_);
  if (body_done_ || size == 0) return std::size_t{0};
  if (!body_asked_) {
    // The body's pace is judged from the moment the server asks for it, not from its admission.
    body_asked_ = true;
    if (memory::ByteAllowance* allowance = memory::AllowanceOf(ctx_)) allowance->StartPace();
  }
  if (BodyTooLarge()) return Fail(BodyOverLimit());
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
  if (allowed == 0) return Fail(BodyOverLimit());
  body_read_ += *got;
  return *got;
}

Result<std::string> Request::ReadAll(std::size_t room_after) {
  if (refusal_) return Fail(*refusal_);
  if (BodyTooLarge()) return Fail(BodyOverLimit());
  // The body held counts against the request's share of the documents' memory as it arrives; an
  // announced length that could never fit is refused before anything is read.
  memory::ByteAllowance* allowance = memory::AllowanceOf(ctx_);
  memory::DocumentCharge charge(allowance);
  auto refused = [this, allowance](const Err& err) -> Result<std::string> {
    const std::optional<HttpError> refusal = DocumentMemoryRefusal(err);
    if (!refusal) return Fail(err);  // the request ended while it waited for room
    // A body its share could never hold is refused here for its size; a share refused meanwhile
    // was recorded as it was refused (server/document_memory.hpp).
    if (refusal->Status == 413 && allowance != nullptr && !allowance->RefusedNow()) {
      return Fail(DocumentsOverLimit(allowance->Ceiling(), Err(*refusal)));
    }
    return Fail(Err(*refusal));
  };
  std::string out;
  if (content_length_) {
    if (auto admitted = charge.Admits(*content_length_); !admitted) return refused(admitted.error());
    // Sized once: pages are only taken as the bytes arrive, on huge pages for a large document.
    out.reserve(static_cast<std::size_t>(*content_length_) + room_after);
    memory::AdviseHugePages(out.data(), out.capacity());
  }
  // Large reads straight into the document's buffer; a body of unknown length grows by doubling.
  // What arrives is counted as it arrives: a caller that announces much and sends little holds
  // little.
  constexpr std::size_t kFirstRoom = 64 * 1024;
  constexpr std::size_t kMostPerRead = 4 << 20;
  for (;;) {
    const std::size_t held = out.size();
    if (content_length_ && held == *content_length_) {
      // All that was announced is here: the reader confirms the end without more room.
      char probe = 0;
      auto end = NV_TRY(ReadBody(&probe, 1));
      if (end == 0) return out;
      return Fail("request body longer than its announced length");
    }
    if (out.capacity() == held) out.reserve(held == 0 ? kFirstRoom : held * 2);
    std::size_t room = std::min(out.capacity() - held, kMostPerRead);
    if (content_length_) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *content_length_ - held));
    Result<std::size_t> got = std::size_t{0};
    out.resize_and_overwrite(held + room, [&](char* data, std::size_t) {
      got = ReadBody(data + held, room);
      return held + (got ? *got : 0);
    });
    if (!got) return Fail(got.error());
    if (*got == 0) return out;
    if (auto counted = charge.CountUpTo(out.size()); !counted) return refused(counted.error());
  }
}

}  // namespace norvanta::server
