#pragma once
// What the Local API fuzz targets share: a request built from fuzzed parts, as the framework
// hands it to the handlers, and a response whose answer is kept.
#include <cstdint>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/read_closer.hpp"
#include "platform/http/header.hpp"
#include "platform/logs/logger.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::fuzz {

// A request whose body is `body` with its length announced, read through `limit` bytes.
inline std::unique_ptr<server::Request> MakeRequest(std::string method, std::string target, http::Header header,
                                                    std::string body, std::uint64_t limit = 1 << 20) {
  const std::uint64_t length = body.size();
  return std::make_unique<server::Request>(server::RequestLine{std::move(method), std::move(target), "127.0.0.1:1"},
                                           std::move(header), api::NewBytesReadCloser(std::move(body)), length, limit);
}

inline http::Header ContentType(std::string_view type) {
  http::Header header;
  header.Set("Content-Type", type);
  return header;
}

// An answer as a handler wrote it.
struct Answer {
  int status = 0;
  std::string body;
};

class AnswerSink final : public server::ResponseSink {
 public:
  explicit AnswerSink(Answer& answer) : answer_(answer) {}
  Status Begin(int status, const http::Header&, std::optional<std::uint64_t>) override {
    answer_.status = status;
    return {};
  }
  Status Write(const char* data, std::size_t size) override {
    answer_.body.append(data, size);
    return {};
  }
  Status Finish() override { return {}; }
  void Abort() override {}

 private:
  Answer& answer_;
};

inline std::unique_ptr<server::Response> Capture(Answer& answer) {
  return std::make_unique<server::Response>(std::make_unique<AnswerSink>(answer), false);
}

// A log that drops every record: the readers log what they refuse, and writing that to standard
// error would slow the run down.
class SilentHandler final : public logs::Handler {
 public:
  bool Enabled(const Context&, logs::Level) const override { return false; }
  Status Handle(const Context&, const logs::Record&) override { return {}; }
  logs::HandlerPtr WithAttrs(const std::vector<logs::Attr>&) const override {
    return std::make_shared<SilentHandler>();
  }
  logs::HandlerPtr WithGroup(const std::string&) const override { return std::make_shared<SilentHandler>(); }
};

inline void SilenceLogs() { logs::SetDefault(logs::Logger(std::make_shared<SilentHandler>())); }

// The bytes left in a document stream.
inline std::string ReadRest(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace norvanta::fuzz
