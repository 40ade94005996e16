#include "server/router.hpp"

#include <optional>

#include "platform/urls/url.hpp"
#include "server/answer.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

namespace {

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

bool IsParam(const std::string& segment) { return segment.size() > 1 && segment.front() == ':'; }

bool Fits(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (!IsParam(pattern[i]) && pattern[i] != path[i]) return false;
  }
  return true;
}

// True when pattern a is preferred to b: at the first segment where one is fixed and the
// other a parameter, the fixed one.
bool Preferred(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (IsParam(a[i]) != IsParam(b[i])) return !IsParam(a[i]);
  }
  return false;
}

}  // namespace

void Router::Add(std::string method, std::string pattern, Handler handler) {
  std::vector<std::string> segments = SplitPath(pattern);
  entries_.push_back(Entry{std::move(method), std::move(pattern), std::move(segments), std::move(handler)});
}

std::vector<Router::Route> Router::Routes() const {
  std::vector<Route> out;
  for (const Entry& e : entries_) out.push_back(Route{e.method, e.pattern});
  return out;
}

Status Router::Serve(Request& request, Response& response) const {
  const std::vector<std::string> path = SplitPath(request.Path());
  const Entry* best_any = nullptr;     // the preferred pattern that fits, any method
  const Entry* best_method = nullptr;  // the preferred pattern that fits with the method
  for (const Entry& e : entries_) {
    if (!Fits(e.segments, path)) continue;
    if (best_any == nullptr || Preferred(e.segments, best_any->segments)) best_any = &e;
    if (e.method == request.Method() && (best_method == nullptr || Preferred(e.segments, best_method->segments))) {
      best_method = &e;
    }
  }

  if (best_method != nullptr) {
    std::vector<std::pair<std::string, std::string>> params;
    for (size_t i = 0; i < path.size(); ++i) {
      if (!IsParam(best_method->segments[i])) continue;
      auto value = urls::PathUnescape(path[i]);
      params.emplace_back(best_method->segments[i].substr(1), value ? *value : path[i]);
    }
    request.SetParams(std::move(params));
    return best_method->handler(request, response);
  }

  // Every GET path that no route takes belongs to the documentation files.
  if (request.Method() == "GET") {
    if (fallback_) return fallback_(request, response);
    return Fail(NewHttpError(404));
  }

  // The methods of the path: those of the routes of its pattern, or GET of the documentation
  // files when no pattern fits.
  std::string allow = "OPTIONS";
  if (best_any == nullptr) {
    allow += ", GET";
  } else {
    for (const Entry& e : entries_) {
      if (e.pattern == best_any->pattern && e.method != "OPTIONS") allow += ", " + e.method;
    }
  }
  response.Headers().Set("Allow", allow);
  if (request.Method() == "OPTIONS") return Empty(response, 204);
  return Fail(NewHttpError(405));
}

}  // namespace norvanta::server
