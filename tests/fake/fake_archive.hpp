#pragma once
// A digital archive with memory on top of the fake service, for tests that store documents
// and read them back through their links:
//   the service's own storage endpoint (API base: POST /storage, GET /storage/<id>),
//   the external bucket store (store base: PUT and GET /bucket/<bucket>/document/<id>) with
//     its write locks (API base: POST /lock/<bucket>/<id>/write),
//   the short-link registry (API base: POST /shortener, GET /shortener/<id>) and the short
//     links themselves (short-link base: GET /<id> redirects to "/r?file=<stored URL>").
// Stored bytes are kept as uploaded (encrypted); nothing is checked about them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake/fake_service.hpp"

namespace norvanta::fake {

class FakeArchive {
 public:
  // Adds the routes to `service`, which must run the API, store and short-link bases.
  explicit FakeArchive(FakeService& service);

  // The bytes stored under a stored URL (as the storage answered it).
  std::optional<std::string> StoredAt(std::string_view url) const;
  // The stored URL that a short identifier was registered for.
  std::optional<std::string> ShortLinkTarget(std::string_view id) const;
  // The stored bytes behind a short identifier.
  std::optional<std::string> StoredForShortID(std::string_view id) const;
  // Objects stored so far.
  std::size_t StoredCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvanta::fake
