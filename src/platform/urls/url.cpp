/*
 * Parses URLs into parts and writes them back, with the escaping rules that suit each part.
 * ParseURL cuts off the fragment, and ParseNoFragment then peels away scheme, query and authority
 * until the path is left. ShouldEscape is the shared rule table behind Escape, Unescape and
 * ValidEncoded. Path and fragment are held decoded, with a raw spelling beside them when the
 * standard escaping would differ from the input. URL::String uses that spelling while it still
 * decodes to the current value, so a changed path or fragment is escaped afresh.
 */
#include "platform/urls/url.hpp"

#include "platform/crypto/key_digest.hpp"
#include "platform/logs/text_format.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace norvanta::urls {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked c with IsHex, as the last line takes whatever is left for 'A' to
// 'F'. 'b' gives 98 - 97 + 10 = 11.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Says whether a byte must be written as %XX in the given part of a URL. Letters and digits stay
// plain in every mode; bytes that no rule below lets through, such as '%', space, '#' and those
// past ASCII, are escaped.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  // Hosts keep the characters of ports and bracketed IPv6 literals, among others. A byte not
  // listed here falls through to the general rules.
  if (mode == Encoding::Host || mode == Encoding::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Encoding::Path:
          // A raw '?' would start the query, while '/' stays as the separator of segments.
          return c == '?';
        case Encoding::PathSegment:
          // Within one segment '/' has to be escaped too, or an id holding it would split into two
          // segments.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Encoding::UserPassword:
          // These characters would end the user name or the whole userinfo when the URL is read
          // back.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Encoding::QueryComponent:
          return true;
        case Encoding::Fragment:
          return false;
        default:
          // Host and Zone get here with '/', '?' or '@', which end or divide an authority, and go
          // on to be escaped.
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Encoding::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Err EscapeError(std::string_view s) { return Err::New(fmt::format("invalid URL escape {}", logs::Quote(s))); }

// Puts the quoted URL in front of the cause and keeps the cause wrapped inside the new error.
Err ParseError(std::string_view text, const Err& cause) {
  std::string quoted;
  // %q of the text: escape '"' and '\' and control characters.
  quoted += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // A URL refused for a control character ends up in this message, so the character is spelled
      // out: a newline shows as \x0a.
      quoted += fmt::format("\\x{:02x}", c);
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  return Err::Wrapped("parse " + quoted + ": " + cause.Text(), cause);
}

// Tells whether a raw spelling may be written out as it stands. It is more lenient than
// ShouldEscape: "/a[1]" passes and keeps its brackets, although Escape would write "/a%5B1%5D".
bool ValidEncoded(std::string_view s, Encoding mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
        break;
      // The digits after '%' are not looked at here; EscapedPath and EscapedFragment run Unescape
      // next, which rejects a malformed escape.
      case '%':
        break;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Accepts an empty text or ':' followed by digits. A lone ":" passes as well, and the number's
// range is not checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    // '@' is allowed because the authority is split at its last '@', so earlier ones belong to the
    // userinfo. '%' is allowed here and its digits are checked when the name and password are
    // unescaped.
    if (std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// Checks the port and decodes the host; the port stays part of the result. The brackets of an IPv6
// literal are kept too.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto i = host.rfind(']');
    if (i == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return Fail(fmt::format("invalid port \"{}\" after host", colon_port));
    // An IPv6 zone starts at "%25" and has looser escape rules than the address, so the three
    // stretches are decoded apart. "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and
    // "]:80" and comes out as "[fe80::1%en0]:80".
    auto zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto host1 = Unescape(host.substr(0, zone), Encoding::Host);
      if (!host1) return Fail(host1.error());
      auto host2 = NV_TRY(Unescape(host.substr(zone, i - zone), Encoding::Zone));
      auto host3 = NV_TRY(Unescape(host.substr(i), Encoding::Host));
      return *host1 + host2 + host3;
    }
  } else {
    // The last colon starts the port. Bracketed hosts don't come this way, as their address has
    // colons of its own.
    auto i = host.rfind(':');
    if (i != std::string_view::npos) {
      std::string_view colon_port = host.substr(i);
      if (!ValidOptionalPort(colon_port)) return Fail(fmt::format("invalid port \"{}\" after host", colon_port));
    }
  }
  return Unescape(host, Encoding::Host);
}

}  // namespace

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: C3 A9 is written
// "%C3%A9".
std::string Escape(std::string_view s, Encoding mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (ShouldEscape(c, mode)) {
      // In queries a space becomes '+', which Unescape turns back in the same mode; a real '+' is
      // written "%2B" there, so the two stay distinct.
      if (c == ' ' && mode == Encoding::QueryComponent) {
        out += '+';
      } else {
        out += '%';
        // High nibble first: '/' is 0x2F, so 2 and 15 give "%2F".
        out += kUpperHex[c >> 4];
        out += kUpperHex[c & 15];
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The first pass checks the whole text and the second decodes it. The second reads two digits
// after each '%' without a check of its own, so it depends on the first having passed.
Result<std::string> Unescape(std::string_view s, Encoding mode) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        // Quotes at most three characters from the '%', fewer when the text ends early: "a%4"
        // reports "%4".
        return Fail(EscapeError(s.substr(i, std::min<std::size_t>(3, s.size() - i))));
      }
      // A first digit below 8 means an ASCII byte, and a host must write those plainly: "%41" is
      // refused while "%C3" passes. "%25" is let through as an escaped percent sign.
      if (mode == Encoding::Host && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      if (mode == Encoding::Zone) {
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // Bytes past ASCII stand raw or escaped in a zone as in the rest of a host: the writer
        // escapes them, so refusing the escape would refuse what it wrote.
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && ShouldEscape(v, Encoding::Host)) {
          return Fail(EscapeError(s.substr(i, 3)));
        }
      }
      i += 3;
    } else {
      // Unescaped ASCII that the host rules would escape, such as a space, is an error; bytes past
      // ASCII pass as they are.
      if ((mode == Encoding::Host || mode == Encoding::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
        return Fail(fmt::format("invalid character \"{}\" in host name", static_cast<char>(c)));
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // "%2F" gives 2 << 4 | 15 = 47, which is '/'.
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 3;
    } else if (c == '+' && mode == Encoding::QueryComponent) {
      out += ' ';
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Encoding::QueryComponent); }
Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Encoding::QueryComponent); }
std::string PathEscape(std::string_view s) { return Escape(s, Encoding::PathSegment); }
Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Encoding::PathSegment); }

// password_set tells "user:" with an empty password from "user" with none. A ':' inside the name
// is escaped, so the first plain colon in the text is the separator.
std::string Userinfo::String() const {
  std::string s = Escape(username, Encoding::UserPassword);
  if (password_set) s += ":" + Escape(password, Encoding::UserPassword);
  return s;
}

// Returns the first of several values. The empty result does not tell a missing key from one whose
// value is empty.
std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}
// Drops all earlier values of the key, whereas Add below appends to them.
void Values::Set(std::string_view key, std::string_view value) { m_[std::string(key)] = {std::string(value)}; }
void Values::Add(std::string_view key, std::string_view value) { m_[std::string(key)].emplace_back(value); }
void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}
// A key with several values is written once per value, in the order they were added: "a" with 1
// and 2 gives "a=1&a=2".
std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string ke = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += ke;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// A bad pair is dropped and parsing goes on, so the result holds the readable pairs next to the
// first error. "a=1&b;c&d" gives a = "1", d = "" and the semicolon error. Callers that need a
// fully valid query must check the error.
std::pair<Values, Err> ParseQuery(std::string_view query) {
  Values values;
  Err err;
  while (!query.empty()) {
    std::string_view key;
    auto amp = query.find('&');
    if (amp == std::string_view::npos) {
      key = query;
      query = {};
    } else {
      key = query.substr(0, amp);
      query = query.substr(amp + 1);
    }
    if (key.find(';') != std::string_view::npos) {
      if (!err) err = Err::New("invalid semicolon separator in query");
      continue;
    }
    // Doubled, leading or trailing '&' leave empty pieces, which are skipped without an error.
    if (key.empty()) continue;
    std::string_view value;
    auto eq = key.find('=');
    // Split at the first '=', so "a=b=c" has the value "b=c".
    if (eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    // Decoded after the splitting, so "%26" and "%3D" become '&' and '=' within a key or value
    // instead of dividing it.
    auto k = QueryUnescape(key);
    if (!k) {
      if (!err) err = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!err) err = v.error();
      continue;
    }
    values.Add(*k, *v);
  }
  return {std::move(values), err};
}

// Stores the decoded path, and the raw spelling when Escape would not reproduce it. "/a%20b" needs
// no raw form, but "/a%2Fb" decodes to "/a/b" and would lose its escaped slash without one. On a
// bad escape both members stay as they were.
Status URL::SetPath(std::string_view escaped) {
  auto p = NV_TRY(Unescape(escaped, Encoding::Path));
  path = p;
  raw_path = Escape(path, Encoding::Path) == escaped ? std::string() : std::string(escaped);
  return {};
}

// Same scheme as SetPath, with the fragment's escaping rules.
Status URL::SetFragment(std::string_view escaped) {
  auto f = NV_TRY(Unescape(escaped, Encoding::Fragment));
  fragment = f;
  raw_fragment = Escape(fragment, Encoding::Fragment) == escaped ? std::string() : std::string(escaped);
  return {};
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Encoding::Path)) {
    auto p = Unescape(raw_path, Encoding::Path);
    // If path was changed after parsing, the raw spelling no longer decodes to it and is passed
    // over.
    if (p && *p == path) return raw_path;
  }
  // '*' would otherwise be escaped to "%2A", and the request target "*" would not survive being
  // written.
  if (path == "*") return "*";
  return Escape(path, Encoding::Path);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Encoding::Fragment)) {
    auto f = Unescape(raw_fragment, Encoding::Fragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Encoding::Fragment);
}

// Parses raw_query anew on every call and drops the error, so malformed pairs are simply absent.
// Changes to the returned Values don't reach the URL.
Values URL::Query() const { return ParseQuery(raw_query).first; }

// Writes the parts in the order they are parsed. An opaque text takes the place of authority and
// path, which are then ignored.
std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) {
          buf += "//";
          authority = true;
        }
        if (user) {
          buf += user->String();
          buf += '@';
        }
        if (!host.empty()) buf += Escape(host, Encoding::Host);
      }
    }
    std::string p = EscapedPath();
    // Without an authority a path may not begin with "//" (RFC 3986, section 3.3): its first
    // segment would be read back as a host. The empty segment's slash is escaped instead.
    if (!authority && p.starts_with("//")) p.replace(1, 1, "%2F");
    // A path without a leading slash would run into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    // With nothing before it, a first segment such as "a:b" would be read back with "a" as its
    // scheme; "./a:b" stays a path.
    if (buf.empty()) {
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  // force_query keeps a bare trailing '?' that has no query after it.
  if (force_query || !raw_query.empty()) {
    buf += '?';
    buf += raw_query;
  }
  // An empty fragment is left out, so "/a#" is written as "/a".
  if (!fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

namespace {

// Parses everything before '#'. The order matters: the query is cut off before the authority and
// path are examined, so a '/', ':' or '@' in it cannot be mistaken for one of theirs.
Result<URL> ParseNoFragment(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7F) return Fail("net/url: invalid control character in URL");
  }
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  // Scheme.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.scheme = std::string(raw.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else {
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
      u.raw_query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
  }
  // After a scheme, a rest without a leading slash is kept undecoded as opaque: "mailto:a@b" gives
  // "a@b".
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    // Without a scheme, a colon in the first segment is ambiguous: "1a:b" is refused, "a/b:c" is a
    // plain relative path.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    auto slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last '@' divides userinfo from host, so "a@b@h" has host "h" and user name "a@b".
    auto at = authority.rfind('@');
    auto host = NV_TRY(ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
    u.host = host;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
      Userinfo ui;
      // The first colon ends the user name; later ones belong to the password.
      auto colon = userinfo.find(':');
      auto name = NV_TRY(Unescape(userinfo.substr(0, colon), Encoding::UserPassword));
      ui.username = name;
      if (colon != std::string_view::npos) {
        auto pass = NV_TRY(Unescape(userinfo.substr(colon + 1), Encoding::UserPassword));
        ui.password = pass;
        ui.password_set = true;
      }
      u.user = ui;
    }
  } else if (!u.scheme.empty() && rest.starts_with("/")) {
    u.omit_host = true;
  }
  // `rest` is now just the path, possibly empty. Decoding waits until here so that an escaped '?'
  // or '/' could not act as a divider above.
  NV_TRY(u.SetPath(rest));
  return u;
}

}  // namespace

// The first '#' starts the fragment, and it is cut off before other parsing because it may hold
// characters that divide the other parts.
Result<URL> ParseURL(std::string_view text) {
  std::string_view u = text;
  std::string_view frag;
  bool has_frag = false;
  auto hash = text.find('#');
  if (hash != std::string_view::npos) {
    u = text.substr(0, hash);
    frag = text.substr(hash + 1);
    has_frag = true;
  }
  auto parsed = ParseNoFragment(u);
  // `u` ends before the '#', so this error shows no fragment.
  if (!parsed) return Fail(ParseError(u, parsed.error()));
  if (has_frag) {
    auto st = parsed->SetFragment(frag);
    // A fragment may hold a document key: the error names the link with its fragment digested.
    if (!st) return Fail(ParseError(std::string(u) + "#" + crypto::KeyDigest(frag), st.error()));
  }
  return parsed;
}

// Escapes an id for use as one path segment. PathEscape leaves dots alone, so the ids "." and ".."
// would read as steps within the path; these two are written out as escapes. Longer ids with dots,
// such as "a..b", are unchanged by this.
std::string PathSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return PathEscape(id);
}

}  // namespace norvanta::urls
