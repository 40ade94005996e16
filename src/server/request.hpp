#pragma once
// An incoming Local API request as the handlers see it: method, path and query, path
// parameters, header fields (which middleware may rewrite), the request context, the caller's
// connection address and the body, read through a size limit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/api/read_closer.hpp"
#include "platform/context/context.hpp"
#include "platform/http/header.hpp"
#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::server {

struct RequestLine {
  std::string method;
  std::string target;       // as sent: path and query, or an absolute URL
  std::string remote_addr;  // "host:port" of the connection's peer
};

class Request {
 public:
  // `content_length` is the announced length (none for a chunked body); reading more than
  // `max_body_bytes` fails with HttpError 413.
  Request(RequestLine line, http::Header header, std::unique_ptr<api::ReadCloser> body,
          std::optional<std::uint64_t> content_length, std::uint64_t max_body_bytes);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& Method() const { return line_.method; }
  // The path as sent (escaped), without the query.
  const std::string& Path() const { return path_; }
  const std::string& RawQuery() const { return raw_query_; }
  const urls::Values& Query() const { return query_; }
  // The first value of a query parameter, "" when absent.
  std::string QueryParam(std::string_view name) const { return query_.Get(name); }
  bool HasQueryParam(std::string_view name) const { return query_.Has(name); }

  // A path parameter (":id" of the route's pattern), unescaped; "" when the route has none.
  std::string Param(std::string_view name) const;
  void SetParams(std::vector<std::pair<std::string, std::string>> params) { params_ = std::move(params); }

  const http::Header& Headers() const { return header_; }
  http::Header& Headers() { return header_; }
  // The first value of a header field, "" when absent.
  std::string Header(std::string_view name) const { return header_.Get(name); }

  const Context& context() const { return ctx_; }
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }

  const std::string& RemoteAddr() const { return line_.remote_addr; }

  std::optional<std::uint64_t> ContentLength() const { return content_length_; }
  std::uint64_t MaxBodyBytes() const { return max_body_bytes_; }
  // True when the announced length is over the limit: the body must not be read.
  bool BodyTooLarge() const { return content_length_ && *content_length_ > max_body_bytes_; }
  // The refusal of the request for its body's size (413): past the body limit (its message names
  // --max-body-bytes and the figure), or past `documents_limit`, the most the request's documents
  // may hold (counted as platform/memory/byte_budget.hpp counts them), whether announced or found
  // while the body is read; `answer` is the documents' refusal as the caller gets it (it says what
  // the request needed and which figure allowed less). The first refusal is recorded, with the
  // request's trace (its answer's), is the request's answer (BodyRefusal) and is what every later
  // read returns; the body is read no further.
  Err BodyOverLimit();
  Err DocumentsOverLimit(std::uint64_t documents_limit, Err answer);
  // The refusal for the body's size, once the request was refused for it: its answer, whatever
  // its handler makes of the failed read (server/document_memory.hpp).
  const std::optional<Err>& BodyRefusal() const { return refusal_; }
  // Reads up to `size` bytes of the body; 0 at its end. Fails with HttpError 413 as soon as the
  // body turns out to be longer than the limit, without reading past it.
  Result<std::size_t> ReadBody(char* buffer, std::size_t size);
  // The whole body (at most the limit).
  // `room_after` more bytes are reserved behind an announced body (untouched room costs no
  // memory), for a step that appends to the document where it lies.
  Result<std::string> ReadAll(std::size_t room_after = 0);
  // True once the body has been read to its end (a request without a body counts as read).
  bool BodyDone() const { return body_done_; }

 private:
  RequestLine line_;
  std::string path_;
  std::string raw_query_;
  urls::Values query_;
  std::vector<std::pair<std::string, std::string>> params_;
  http::Header header_;
  Context ctx_;
  std::unique_ptr<api::ReadCloser> body_;
  std::optional<std::uint64_t> content_length_;
  std::uint64_t max_body_bytes_;
  std::uint64_t body_read_ = 0;
  bool body_done_ = false;
  bool body_asked_ = false;
  std::optional<Err> refusal_;  // BodyRefusal

  Err RefuseForSize(std::string_view reason, std::uint64_t limit, Err answer);
};

}  // namespace norvanta::server
