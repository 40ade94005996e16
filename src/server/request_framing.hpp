#pragma once
// The checks of a request's framing that the listener makes on its header (RFC 9110, RFC 9112):
// a valid Host, the one transfer coding understood, and which parse failures are framing faults.
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/system/error_code.hpp>

namespace norvanta::server {

// A Host field value: uri-host [ ":" port ], the host a name, an IPv4 address or an IP literal
// (RFC 9110 section 7.2); empty where the target has no authority.
bool ValidHost(std::string_view host);
// True when the Transfer-Encoding fields name exactly one coding, "chunked" (in any case, without
// parameters); empty list elements do not count (RFC 9110 section 5.6.1).
bool OnlyChunked(const boost::beast::http::fields& fields);
// A parse failure that makes the request's framing unreadable, as opposed to the caller going
// away or falling silent.
bool IsFramingError(const boost::system::error_code& ec);

}  // namespace norvanta::server
