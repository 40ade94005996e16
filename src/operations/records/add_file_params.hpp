#pragma once
// One file added to an existing signature request: its reference and its signature place.
#include <string>

#include "operations/records/file_reference.hpp"
#include "operations/records/signature_position.hpp"

namespace norvanta::operations {

struct AddFileParams : FileReference, SignaturePosition {
  std::string documentID;  // set by no front: the service receives an empty document id
  std::string Filename;    // the file name sent to the service
  std::string Password;    // the request's password as the server received it; read by no operation
};

}  // namespace norvanta::operations
