#pragma once
// Where an encrypted document or file is uploaded: the service's own storage endpoint (the
// embedded store) or an account's external bucket store. Both return the URL under which the
// stored object can be fetched.
#include <memory>
#include <string>
#include <string_view>

#include "platform/api/features.hpp"
#include "platform/context/context.hpp"
#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::archive::storage {

using DocumentStore = api::DocumentStore;

class Service {
 public:
  virtual ~Service() = default;
  // `encrypted`: the encrypted bytes, made while they are sent. `documentID` empty: a new object.
  // `overrideStored` replaces the stored bytes of a version.
  virtual Result<std::string> StoreDocument(const Context& ctx, const DocumentStore& store,
                                            std::shared_ptr<http::BodySource> encrypted, std::string_view key_hash,
                                            std::string_view version, std::string_view bucket,
                                            std::string_view document_id, bool override_stored) const = 0;
};

}  // namespace norvanta::archive::storage
