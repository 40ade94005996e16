#pragma once
// The answer to one Local API request. Header fields collect until the answer begins; an answer
// begins once (Send or Stream) and nothing can be answered after it. A streamed answer whose
// source fails midway is aborted: the connection is dropped without the chunked body's final
// chunk, so the caller sees a broken transfer instead of a short, complete-looking one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {
class ReadCloser;
}  // namespace norvanta::api

namespace norvanta::server {

// Ends a request for the server's own reason (Response::Preemptor): its status, extra header
// lines, the message of its answer (empty: the status's reason phrase) and why.
using PreemptFunc = std::function<void(int status, std::string_view fields, std::string_view message, const Err& why)>;

// Where an answer goes: the connection of the request.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Writes the status line and header fields; `length` is the body's length, none for a
  // chunked body.
  virtual Status Begin(int status, const http::Header& header, std::optional<std::uint64_t> length) = 0;
  virtual Status Write(const char* data, std::size_t size) = 0;
  // Completes the body (for a chunked body: writes the final chunk).
  virtual Status Finish() = 0;
  // Drops the connection; whatever was not yet sent is lost, the body stays incomplete.
  virtual void Abort() = 0;
  // What ends the request for the server's own reason from any thread (see Response::Preemptor);
  // empty where nothing can.
  virtual PreemptFunc Preemptor() { return {}; }
};

class Response {
 public:
  // `head`: the request was a HEAD request, so answers carry their header fields only.
  Response(std::unique_ptr<ResponseSink> sink, bool head);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  http::Header& Headers() { return header_; }
  const http::Header& Headers() const { return header_; }

  // Answers status with the body; `content_type` empty: no Content-Type. Statuses without a
  // body (1xx, 204, 304) send none.
  Status Send(int status, std::string_view content_type, std::string_view body);
  // Answers status with a chunked body copied from `source` until its end. When reading fails
  // midway the connection is aborted and the read error returned.
  Status Stream(int status, std::string_view content_type, api::ReadCloser& source);
  // Drops the connection without completing the answer.
  void Abort();
  // A function that ends this request for the server's own reason, callable from any thread and
  // after the request ended (it then does nothing): it cancels the request's context, interrupts
  // a body read under way and, unless the answer has begun, answers (status, extra header lines,
  // message, why) itself and ends the connection after it. Empty when the sink cannot.
  PreemptFunc Preemptor() { return sink_->Preemptor(); }

  // Adds a check made before the answer begins, given its status; the checks run in the order
  // they were added. When one fails the answer does not begin, the answer counts as given, and
  // its error is the answer's: the request was answered another way (its body was refused for its
  // size, its memory account was refused: document_memory.hpp).
  void CheckBeforeAnswer(std::function<Status(int status)> check) { checks_.push_back(std::move(check)); }

  // True once the answer has begun.
  bool Committed() const { return committed_; }
  // The status answered, 0 before the answer.
  int StatusCode() const { return status_; }

 private:
  Status Begin(int status, std::string_view content_type, std::optional<std::uint64_t> length);

  std::unique_ptr<ResponseSink> sink_;
  std::vector<std::function<Status(int status)>> checks_;
  bool head_;
  http::Header header_;
  bool committed_ = false;
  bool aborted_ = false;
  int status_ = 0;
};

}  // namespace norvanta::server
