#pragma once
// Form values and uploaded files of a Local API request: an "application/x-www-form-urlencoded"
// or "multipart/form-data" body. The body is read once, through the request's size limit;
// uploaded files are held in memory.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"
#include "server/request.hpp"

namespace norvanta::server {

struct FormFile {
  std::string Filename;  // the sender's file name reduced to its last path element
  std::string ContentType;
  std::string Data;
};

struct Form {
  bool Multipart = false;  // the body was "multipart/form-data"
  // The body's values first, then the query's values of every name.
  urls::Values Values;
  // Uploaded files by form field, in the order sent.
  std::vector<std::pair<std::string, FormFile>> Files;

  std::vector<const FormFile*> FilesOf(std::string_view field) const;
};

// Reads the request's form. Bodies of other types (or none) give the query's values alone. A
// body that cannot be read or parsed (a multipart body without boundary, a broken part, a bad
// escape) fails.
Result<Form> ReadForm(Request& request);

}  // namespace norvanta::server
