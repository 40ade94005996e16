#pragma once
// An error that the server framework itself raises (a body over the size limit, an unknown
// path, a method a path lacks). Returned by a handler without an answer, it is answered with
// its own status and {"message": Message}; any other unanswered error becomes 500.
#include <string>

#include "platform/errors/err.hpp"

namespace norvanta::server {

struct HttpError {
  int Status = 500;
  std::string Message;  // the status text, e.g. "Not Found"

  std::string Text() const { return Message; }
};

// The HttpError of a status with its reason phrase as message.
HttpError NewHttpError(int status);

// True when `err` is (or wraps) an HttpError, such as a body over the size limit: readers hand
// it back unanswered so that the framework answers its status.
bool IsHttpError(const Err& err);

}  // namespace norvanta::server
