#pragma once
// An error that the server framework itself raises (a body over the size limit, an unknown
// path, a method a path lacks). Returned by a handler without an answer, it is answered with
// its own status and {"message": Message}; any other unanswered error becomes 500.
#include <string>

namespace norvanta::server {

struct HttpError {
  int Status = 500;
  std::string Message;  // the status text, e.g. "Not Found"

  std::string Text() const { return Message; }
};

// The HttpError of a status with its reason phrase as message.
HttpError NewHttpError(int status);

}  // namespace norvanta::server
