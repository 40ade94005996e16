/*
 * Folds middleware into one handler from the back: {A, B} nests as A around B around `last`; an
 * empty list gives `last`.
 */
#include "server/handler.hpp"

namespace norvanta::server {

Handler Chain(const std::vector<Middleware>& middleware, Handler last) {
  Handler next = std::move(last);
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    next = [step = *it, rest = std::move(next)](Request& request, Response& response) {
      return step(request, response, rest);
    };
  }
  return next;
}

}  // namespace norvanta::server
