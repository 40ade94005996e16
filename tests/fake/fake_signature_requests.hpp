#pragma once
// Signature requests with memory on top of the fake service (API base), for tests that create
// a request, resolve its sign link and add files to it:
//   POST /signature/<file id>/request creates one request per call from the body's one signer
//     and answers that signer with "id", "signer_token" and "app_domain" filled in;
//   GET /signature/request/<id> answers the request with its envelope items;
//   GET /signature/<file id>/request lists the requests whose envelope items name that file,
//     in creation order, each pending with its signer ("email", "uid") and its items (a file
//     that no request names is unknown: 404);
//   POST /signature/request/<id>/envelopeitems appends the new items ("file_url" becomes the
//     item's "link").
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"

namespace norvanta::fake {

class FakeSignatureRequests {
 public:
  // Adds the routes to `service`; created signers get `app_domain`.
  FakeSignatureRequests(FakeService& service, std::string app_domain);

  // The creation bodies, in arrival order.
  std::vector<nlohmann::ordered_json> Created() const;
  // The envelope items a request holds now.
  std::optional<nlohmann::ordered_json> EnvelopeItems(const std::string& id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvanta::fake
