/*
 * Carries one answer to the sink as Begin, Write and Finish, with Abort in place of Finish when a
 * stream breaks. Send and Stream both pass through Response::Begin, which lets only the first of
 * them go on. A HEAD request gets the header fields without any Write.
 */
#include "server/response.hpp"

#include <fmt/core.h>

#include "platform/api/read_closer.hpp"

namespace norvanta::server {

namespace {

bool Bodiless(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

Response::Response(std::unique_ptr<ResponseSink> sink, bool head) : sink_(std::move(sink)), head_(head) {}

Response::~Response() = default;

Status Response::Begin(int status, std::string_view content_type, std::optional<std::uint64_t> length) {
  if (committed_) return Fail(fmt::format("answer {} after the answer {} began", status, status_));
  // Set before the checks run, so that after a failed check no other answer can begin; status_
  // then stays 0.
  committed_ = true;
  for (const auto& check : checks_) NV_TRY(check(status));
  status_ = status;
  if (Bodiless(status)) {
    header_.Del("Content-Type");
    header_.Del("Content-Length");
  } else if (!content_type.empty()) {
    header_.Set("Content-Type", content_type);
  }
  return sink_->Begin(status, header_, length);
}

Status Response::Send(int status, std::string_view content_type, std::string_view body) {
  const bool bodiless = Bodiless(status);
  NV_TRY(Begin(status, content_type, bodiless ? std::nullopt : std::optional<std::uint64_t>(body.size())));
  // A HEAD answer still announces the size of the body, 12 for a body of 12 bytes, but writes none
  // of it.
  if (!bodiless && !head_ && !body.empty()) NV_TRY(sink_->Write(body.data(), body.size()));
  return sink_->Finish();
}

Status Response::Stream(int status, std::string_view content_type, api::ReadCloser& source) {
  NV_TRY(Begin(status, content_type, std::nullopt));
  if (head_) return sink_->Finish();
  char buffer[64 * 1024];
  for (;;) {
    auto got = source.Read(buffer, sizeof buffer);
    if (!got) {
      Abort();
      return Fail(Err::Wrap("read the streamed answer", got.error()));
    }
    if (*got == 0) break;
    if (auto written = sink_->Write(buffer, *got); !written) {
      Abort();
      return Fail(Err::Wrap("write the streamed answer", written.error()));
    }
  }
  return sink_->Finish();
}

void Response::Abort() {
  committed_ = true;
  // Repeated calls reach the sink once.
  if (aborted_) return;
  aborted_ = true;
  sink_->Abort();
}

}  // namespace norvanta::server
