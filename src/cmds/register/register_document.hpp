#pragma once
// One document of a registering or signing call on several documents.
#include <string>

#include "cmds/records/file_reference.hpp"

namespace norvanta::cmds {

struct RegisterDocument {
  FileReference File;
  std::string Filename;  // the name sent to the service; empty: the parameters' file name
};

}  // namespace norvanta::cmds
