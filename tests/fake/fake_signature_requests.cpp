/*
 * Keeps signature requests in memory behind four routes, so that what one call creates or appends
 * shows up in later ones. The constructor only registers handlers; the work happens when the
 * service calls them, and each handler takes the mutex of the shared state before touching it. A
 * creation stores the parsed body and, separately, the signer's envelope items, which later calls
 * extend; the two accessors return copies of these.
 */
#include "fake/fake_signature_requests.hpp"

#include <map>
#include <mutex>

namespace norvanta::fake {

using Json = nlohmann::ordered_json;

struct FakeSignatureRequests::State {
  mutable std::mutex mutex;
  // Index i belongs to request "sr-<i+1>"; the listing rebuilds ids from that, so entries must
  // stay in place.
  std::vector<Json> created;
  std::map<std::string, Json> items;  // request id -> envelope items
};

namespace {

// "/signature/request/<id>..." -> "<id>".
std::string RequestID(const std::string& path) {
  constexpr std::string_view kPrefix = "/signature/request/";
  std::string rest = path.substr(kPrefix.size());
  // "sr-1/envelopeitems" gives "sr-1"; without a slash find returns npos and the whole rest is the
  // id.
  return rest.substr(0, rest.find('/'));
}

}  // namespace

FakeSignatureRequests::FakeSignatureRequests(FakeService& service, std::string app_domain)
    : state_(std::make_shared<State>()) {
  // The handlers capture this copy of the pointer instead of `this`, so the routes keep working
  // after the object is gone.
  auto state = state_;
  service.On(Base::Api, "POST", "/signature/*/request", [state, app_domain](const Request& r) {
    Json body = Json::parse(r.body, nullptr, false);
    // Text that is not JSON parses to a discarded value and fails is_object(); a missing "signers"
    // reads as null and fails is_array(). Nothing is stored on a 400.
    if (!body.is_object() || !body["signers"].is_array() || body["signers"].size() != 1) return Answer::Status(400);
    std::lock_guard lock(state->mutex);
    state->created.push_back(body);
    // Counted after the push and under the same lock, so the first request is "sr-1" with
    // "token-1" and no number is used twice.
    std::string n = std::to_string(state->created.size());
    std::string id = "sr-" + n;
    // A copy, so the fields added below reach the answer but not the stored body.
    Json signer = body["signers"][0];
    state->items[id] = signer.contains("envelope_items") ? signer["envelope_items"] : Json::array();
    signer["id"] = id;
    signer["signer_token"] = "token-" + n;
    signer["app_domain"] = app_domain;
    Json answer = body;
    answer["signers"] = Json::array({signer});
    return Answer::Json(200, answer.dump());
  });
  service.On(Base::Api, "GET", "/signature/*/request", [state](const Request& r) {
    constexpr std::string_view kPrefix = "/signature/";
    const std::string path = r.Path();
    // 8 is the length of "/request": "/signature/f1/request" has 21 characters, and 21 - 11 - 8
    // leaves the 2 of "f1".
    const std::string file_id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 8);  // "/request"
    std::lock_guard lock(state->mutex);
    Json listed = Json::array();
    for (size_t i = 0; i < state->created.size(); ++i) {
      const std::string id = "sr-" + std::to_string(i + 1);
      const Json& signer = state->created[i]["signers"][0];
      Json items = Json::array();
      bool names_file = false;
      // Reads the current items, not the creation body, so a file appended later is found too; its
      // absent fields are listed as "".
      for (const Json& item : state->items[id]) {
        names_file = names_file || item.value("file_id", "") == file_id;
        items.push_back(Json{{"file_id", item.value("file_id", "")},
                             {"status", "pending"},
                             {"legal_weight", item.value("legal_weight", "")},
                             {"jurisdiction", item.value("jurisdiction", "")},
                             {"created_at", "2026-01-01T08:00:00Z"}});
      }
      if (!names_file) continue;
      listed.push_back(
          Json{{"id", id},
               {"signing_process_id", state->created[i].value("signing_process_id", "")},
               {"cancelled", false},
               {"signer", {{"email", signer.value("email", "")}, {"uid", "signer-" + std::to_string(i + 1)}}},
               {"envelope_items", items},
               {"created_at", "2026-01-01T08:00:00Z"}});
    }
    if (listed.empty()) return Answer::Json(404, R"({"message":"not found"})");
    return Answer::Json(200, listed.dump());
  });
  service.On(Base::Api, "GET", "/signature/request/*", [state](const Request& r) {
    std::lock_guard lock(state->mutex);
    auto it = state->items.find(RequestID(r.Path()));
    if (it == state->items.end()) return Answer::Json(404, R"({"message":"not found"})");
    Json answer = {{"id", it->first}, {"envelope_items", it->second}};
    return Answer::Json(200, answer.dump());
  });
  service.On(Base::Api, "POST", "/signature/request/*/envelopeitems", [state](const Request& r) {
    Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body["new_envelope_items"].is_array()) return Answer::Status(400);
    std::lock_guard lock(state->mutex);
    auto it = state->items.find(RequestID(r.Path()));
    if (it == state->items.end()) return Answer::Json(404, R"({"message":"not found"})");
    for (const Json& added : body["new_envelope_items"]) {
      it->second.push_back(Json{{"link", added.value("file_url", "")},
                                {"filename", added.value("filename", "")},
                                {"file_id", added.value("file_id", "")}});
    }
    return Answer::Status(200);
  });
}

std::vector<Json> FakeSignatureRequests::Created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

std::optional<Json> FakeSignatureRequests::EnvelopeItems(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->items.find(id);
  if (it == state_->items.end()) return std::nullopt;
  return it->second;
}

}  // namespace norvanta::fake
