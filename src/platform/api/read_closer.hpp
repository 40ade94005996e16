#pragma once
// A body handed to the caller of a download, who reads it and closes it.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::api {

class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `size` bytes into `buffer`; 0 at the end of the body. Fails after Close.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  // Releases the body; reading afterwards fails. Closing twice is harmless.
  virtual Status Close() = 0;
};

// A ReadCloser over bytes already received.
std::unique_ptr<ReadCloser> NewBytesReadCloser(std::string bytes);

// Reads the rest of the body (without closing it). The bytes of a body already received are
// handed over, not copied.
Result<std::string> ReadAll(ReadCloser& reader);

}  // namespace norvanta::api
