#pragma once
// A digital archive with memory on top of the fake service, for tests that store documents
// and read them back through their links:
//   the service's own storage endpoint (API base: POST /storage, GET /storage/<id>),
//   the external bucket store (store base: PUT and GET /bucket/<bucket>/document/<id>) with
//     its write locks (API base: POST /lock/<bucket>/<id>/write). As the service's store does,
//     it keeps the "Nvta-Enc-Key-Hash" of the upload that made an object and answers a GET
//     whose Authorization is not that key hash with 403. An object has a version,
//     answered as "Nvta-Version": a PUT with an empty or "0" If-Match makes a new object at
//     version 1; a PUT whose If-Match is the current version appends its bytes as a further
//     piece (with "?override=true" they replace the object) and counts the version up; any
//     other If-Match is refused with 409. An object of several pieces is answered in the
//     stored-document chunk form ("NVT", version 1, 32-bit big-endian length, the piece);
//     an object of one piece is answered as that piece.
//   the short-link registry (API base: POST /shortener, GET /shortener/<id>) and the short
//     links themselves (short-link base: GET /<id> redirects to "/view?file=<stored URL>"; an
//     unknown one is answered 404 with the service's JSON error), each service on an origin of
//     its own as in production.
// Stored bytes are kept as uploaded (encrypted); nothing is checked about them.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake/fake_service.hpp"

namespace norvanta::fake {

// The answer to a request for a write lock: granted, for decades.
inline constexpr const char* kGrantedLock =
    R"({"access_token":"lock-token","expires_at":4102444800,"issued_at":1700000000})";

class FakeArchive {
 public:
  // Adds the routes to `service`, which must run the API, store and short-link bases.
  explicit FakeArchive(FakeService& service);

  // The bytes stored under a stored URL, as a fetch answers them.
  std::optional<std::string> StoredAt(std::string_view url) const;
  // The stored URL that a short identifier was registered for.
  std::optional<std::string> ShortLinkTarget(std::string_view id) const;
  // The stored bytes behind a short identifier.
  std::optional<std::string> StoredForShortID(std::string_view id) const;
  // Objects stored so far.
  std::size_t StoredCount() const;

  // The program's settings that name this archive's origins, as an environment's configuration
  // names production's: "ZV_DA" the store, "ZV_SHORTENER" the short-link service.
  std::map<std::string, std::string> ConfiguredBases() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::string store_, short_links_;
};

}  // namespace norvanta::fake
