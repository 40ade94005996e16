#pragma once
// One document of a registering or signing call on several documents.
#include <string>

#include "operations/records/file_reference.hpp"

namespace norvanta::operations {

struct RegisterDocument {
  FileReference File;
  std::string Filename;  // the name sent to the service; empty: the parameters' file name
};

}  // namespace norvanta::operations
