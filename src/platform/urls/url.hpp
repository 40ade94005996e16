#pragma once
// URLs as the system's links use them (RFC 3986 with the lenient reading the service's link
// formats rely on: unescaped characters kept in raw forms, opaque URLs): parsing into scheme, opaque part, user
// information, host, path with its raw (escaped) form, query, fragment with its raw form, and writing them out again
// with the escaping each part requires. Unlike urls::RequestUrl (absolute http(s) request URLs), this type keeps
// fragments, relative references and opaque URLs. This is also the one home of the escaping of path segments
// (PathEscape), query and form values (QueryEscape) and of query and form parameters (Values) for every request the
// clients build.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::urls {

struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;
  std::string String() const;  // escaped "user" or "user:pass"
  bool operator==(const Userinfo&) const = default;
};

// Query or form parameters: names with lists of values, names in byte order.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;
  Values() = default;
  explicit Values(Map m) : m_(std::move(m)) {}

  // The first value, "" when absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const { return m_.find(key) != m_.end(); }
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  // "k=v&k2=v2": names in byte order, names and values escaped by QueryEscape; an empty value
  // keeps its "=".
  std::string Encode() const;

  const Map& map() const { return m_; }
  Map& map() { return m_; }
  bool empty() const { return m_.empty(); }

 private:
  Map m_;
};

struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // encoded opaque data ("mailto:x" -> "x")
  std::optional<Userinfo> user;
  std::string host;      // "host" or "host:port"
  std::string path;      // decoded
  std::string raw_path;  // encoded form when it differs from the default escaping
  bool omit_host = false;
  bool force_query = false;
  std::string raw_query;     // encoded, without "?"
  std::string fragment;      // decoded, without "#"
  std::string raw_fragment;  // encoded form when it differs from the default escaping

  // The path in escaped form: raw_path when it is a valid encoding of path, else path escaped.
  std::string EscapedPath() const;
  // The fragment in escaped form: raw_fragment when it encodes fragment, else fragment escaped.
  std::string EscapedFragment() const;
  // Replaces the path / fragment from its encoded form (fails on bad escapes).
  Status SetPath(std::string_view escaped);
  Status SetFragment(std::string_view escaped);
  // The parameters of raw_query (malformed pairs skipped).
  Values Query() const;
  std::string String() const;

  bool operator==(const URL&) const = default;
};

// Parses an absolute URL or a relative reference. Failures read `parse "<text>": <reason>`
// (for example `parse "%zz": invalid URL escape "%zz"`; the text is the part before "#" unless
// the fragment is what failed).
Result<URL> ParseURL(std::string_view text);

// Parses "a=1&b=2" (values unescaped, "+" as blank). Every well-formed pair is kept; the first
// problem (a ";" in a pair, a bad escape) is returned as the error beside the values.
std::pair<Values, Err> ParseQuery(std::string_view query);

// Escapes text to stand as a query or form value: everything but letters, digits and "-._~"
// is percent-encoded, and a blank becomes "+".
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);
// Escapes text to stand as one path segment: everything but letters, digits, "-._~" and
// "$&+:=@" is percent-encoded ("/", "?", "#", ";", "," and "%" included). "." and ".." stay
// as they are.
std::string PathEscape(std::string_view s);
// An identifier as one path segment that can add no segment, query or fragment: PathEscape, and
// "." and ".." written as "%2E" and "%2E%2E" (as dot segments they would be removed and move
// the request elsewhere).
std::string PathSegment(std::string_view id);
Result<std::string> PathUnescape(std::string_view s);

// Escaping of one URL part, per mode: RFC 3986's reserved characters of that part are escaped,
// unreserved ones never.
enum class Encoding { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };
std::string Escape(std::string_view s, Encoding mode);
Result<std::string> Unescape(std::string_view s, Encoding mode);

}  // namespace norvanta::urls
