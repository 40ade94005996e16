#include "server/error_recovery.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "platform/logs/logger.hpp"
#include "server/answer.hpp"

namespace norvanta::server {

namespace {

std::string FailureValue() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "<nil>";
  } catch (...) {
    return "unknown failure";
  }
}

// The stack of the calling task, one frame a line, written to standard error in one piece (so that
// it goes where the records go, without waiting on a full standard error). Without the memory to
// name the frames, nothing is written.
void WriteStack() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, count);
  if (names == nullptr) return;
  try {
    std::string text;
    for (int i = 0; i < count; ++i) (text += names[i]) += '\n';
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
  } catch (...) {
  }
  std::free(static_cast<void*>(names));
}

}  // namespace

Middleware HandleError(int verbosity) {
  return [verbosity](Request& request, Response& response, const Handler& next) -> Status {
    try {
      return next(request, response);
    } catch (...) {
      const std::string message = "An unexpected error occurred: " + FailureValue();
      logs::Error(request.context(), message);
      if (verbosity < 1) {
        logs::Error(request.context(),
                    "To investigate the error stacktrace start the server with a higher verbosity level");
      } else {
        WriteStack();
      }
      // An answer that had begun cannot be replaced: the connection is dropped instead.
      if (response.Committed()) {
        response.Abort();
        return {};
      }
      return JsonString(request, response, 500, message);
    }
  };
}

}  // namespace norvanta::server
