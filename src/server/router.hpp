#pragma once
// The route table of the Local API: routes by method and path pattern, where a segment that
// begins with ":" is a path parameter and, where a fixed segment and a parameter both fit, the
// fixed one wins. Paths that no route takes go, for GET, to the fallback (the built-in
// documentation files); other methods get 405 with the path's methods in "Allow", and OPTIONS
// gets 204 with the same header.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"
#include "server/handler.hpp"

namespace norvanta::server {

class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
  };

  void Add(std::string method, std::string pattern, Handler handler);
  // The handler of GET requests for paths that no route takes for GET.
  void SetFallback(Handler handler) { fallback_ = std::move(handler); }

  // The registered routes, in order.
  std::vector<Route> Routes() const;

  // Finds the request's route, sets its path parameters and runs its handler.
  Status Serve(Request& request, Response& response) const;

 private:
  struct Entry {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };

  std::vector<Entry> entries_;
  Handler fallback_;
};

}  // namespace norvanta::server
