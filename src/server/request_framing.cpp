/*
 * Judges the framing of an HTTP message: the shape of a host value, the transfer codings, and
 * whether a read error means malformed bytes. The three functions are independent and share no
 * state.
 */
#include "server/request_framing.hpp"

#include <cctype>

#include <boost/beast/http/error.hpp>

#include "platform/strings/ascii_case.hpp"
#include "platform/strings/blanks.hpp"

namespace norvanta::server {

bool ValidHost(std::string_view host) {
  constexpr std::string_view kNameChars = "-._~%!$&'()*+,;=";
  // Keeps its leading colon: "[::1]:80" leaves ":80", and "a:" leaves ":", which passes without
  // digits. An empty host passes too.
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    port = host.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
    for (char c : host.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && kNameChars.find(c) == std::string_view::npos) return false;
    }
  }
  if (port.empty()) return true;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool OnlyChunked(const boost::beast::http::fields& fields) {
  // Counted over all Transfer-Encoding fields together: "gzip" and "chunked" in separate fields
  // make 2 and fail. Empty list elements are skipped, so ", chunked" makes 1 and passes.
  std::size_t codings = 0;
  bool chunked = false;
  for (const auto& field : fields) {
    if (field.name() != boost::beast::http::field::transfer_encoding) continue;
    std::string_view rest = field.value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view element = strings::TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (element.empty()) continue;
      ++codings;
      chunked = strings::EqualFoldAscii(element, "chunked");
    }
  }
  return codings == 1 && chunked;
}

// Takes any code of Beast's HTTP category except those for a stream that ended or a parser that
// needs more data or buffer room.
bool IsFramingError(const boost::system::error_code& ec) {
  return ec.category() == boost::beast::http::make_error_code(boost::beast::http::error::bad_method).category() &&
         ec != boost::beast::http::error::end_of_stream && ec != boost::beast::http::error::partial_message &&
         ec != boost::beast::http::error::need_buffer && ec != boost::beast::http::error::need_more;
}

}  // namespace norvanta::server
