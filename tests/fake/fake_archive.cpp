/*
 * Turns a FakeService into an archive by adding routes whose handlers write to and read from
 * shared in-memory maps. A request reaches a handler on a connection thread, while the test asks
 * the lookup methods from its own, so handlers and lookups take the same mutex before touching the
 * maps. Documents are keyed by full URL, origin plus path without the query, so a URL taken from a
 * short link finds its bytes directly. The service must be listening before the archive is built,
 * because the origins are read once, in the constructor.
 */
#include "fake/fake_archive.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/urls/url.hpp"

namespace norvanta::fake {

struct FakeArchive::State {
  // A bucket object: its uploaded pieces, oldest first, and its version.
  struct Object {
    std::vector<std::string> pieces;
    int version = 0;
    std::string key_hash;  // "Nvta-Enc-Key-Hash" of the upload that made the object
  };
  // Guards the maps and the counter below. It is not recursive, so code holding it must not call a
  // method that takes it.
  mutable std::mutex mutex;
  // The transparent std::less<> lets the lookups search by string_view without building a string
  // first.
  std::map<std::string, std::string, std::less<>> stored;       // storage endpoint URL -> bytes
  std::map<std::string, Object, std::less<>> objects;           // bucket object URL -> object
  std::map<std::string, std::string, std::less<>> short_links;  // short id -> stored URL
  int next_id = 0;
};

namespace {

// The object as a fetch answers it: one piece as it is, several in the chunk form.
std::string Fetched(const FakeArchive::State::Object& object) {
  if (object.pieces.size() == 1) return object.pieces.front();
  std::string out;
  for (const std::string& piece : object.pieces) {
    const auto size = static_cast<std::uint32_t>(piece.size());
    out += "NVT";
    out += '\x01';
    // Writes the length high byte first: a piece of 300 bytes (0x12C) gets 00 00 01 2C, so its
    // whole header is 8 bytes long.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    out += piece;
  }
  return out;
}

// Gives "ab12" for "/shortener/ab12", the whole text when there is no slash, and an empty string
// after a trailing slash.
std::string LastSegment(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The handlers capture the shared state and copies of the origins, not this object, so the routes
// keep working if the archive is destroyed before the service.
FakeArchive::FakeArchive(FakeService& service)
    : state_(std::make_shared<State>()), store_(service.Url(Base::Store)), short_links_(service.Url(Base::ShortLinks)) {
  auto state = state_;
  const std::string api = service.Url(Base::Api);
  const std::string store = service.Url(Base::Store);
  const std::string short_links = service.Url(Base::ShortLinks);

  // Counts up before use, so the first id is stored1. The answer is a JSON string, quotes
  // included.
  service.On(Base::Api, "POST", "/storage", [state, api](const Request& r) {
    std::lock_guard lock(state->mutex);
    std::string id = "stored" + std::to_string(++state->next_id);
    state->stored[api + "/storage/" + id] = r.body;
    return Answer::Json(200, nlohmann::json(id).dump());
  });
  service.On(Base::Api, "GET", "/storage/*", [state, api](const Request& r) {
    std::lock_guard lock(state->mutex);
    auto it = state->stored.find(api + r.Path());
    return it == state->stored.end() ? Answer::Status(404) : Answer{200, {}, it->second, {}};
  });
  service.On(Base::Store, "PUT", "/bucket/*/document/*", [state, store](const Request& r) {
    std::lock_guard lock(state->mutex);
    State::Object& object = state->objects[store + r.Path()];
    const std::string expected = r.Header("If-Match");
    // A missing header reads as empty. This branch also replaces an object that already exists,
    // its pieces and key hash included, and starts again at version 1.
    if (expected.empty() || expected == "0") {
      object = State::Object{{r.body}, 1, r.Header("Nvta-Enc-Key-Hash")};
    } else if (expected != std::to_string(object.version)) {
      return Answer::Text(409, "version " + expected + " is not the current version");
    } else if (r.Query() == "override=true") {
      // The new value is built in full before the assignment, so it can read the old version and
      // key hash. A key hash sent with this PUT is ignored.
      object = State::Object{{r.body}, object.version + 1, object.key_hash};
    } else {
      object.pieces.push_back(r.body);
      ++object.version;
    }
    return Answer::Status(200);
  });
  service.On(Base::Store, "GET", "/bucket/*/document/*", [state, store](const Request& r) {
    std::lock_guard lock(state->mutex);
    auto it = state->objects.find(store + r.Path());
    if (it == state->objects.end()) return Answer::Status(404);
    // The store gives a document only to whoever shows its key hash.
    if (r.Header("Authorization") != it->second.key_hash) {
      return Answer::Json(403, R"({"message":"the key hash in Authorization does not match the stored document"})");
    }
    return Answer{200, {{"Nvta-Version", std::to_string(it->second.version)}}, Fetched(it->second), {}};
  });
  service.On(Base::Api, "POST", "/lock/*/write", Answer::Json(200, kGrantedLock));
  service.On(Base::Api, "POST", "/shortener", [state](const Request& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // Unparsable JSON gives a discarded value, which is no object, so it ends here too. A field
    // that is not a string makes get throw below, which the service answers with 500.
    if (!body.is_object() || !body.contains("identifier") || !body.contains("fileURL")) return Answer::Status(400);
    std::lock_guard lock(state->mutex);
    state->short_links[body["identifier"].get<std::string>()] = body["fileURL"].get<std::string>();
    return Answer::Status(200);
  });
  service.On(Base::Api, "GET", "/shortener/*", [state](const Request& r) {
    std::lock_guard lock(state->mutex);
    return state->short_links.contains(LastSegment(r.Path())) ? Answer::Status(200) : Answer::Status(404);
  });
  service.On(Base::ShortLinks, "GET", "/*", [state, short_links](const Request& r) {
    std::lock_guard lock(state->mutex);
    auto it = state->short_links.find(LastSegment(r.Path()));
    if (it == state->short_links.end()) return Answer::Json(404, R"({"message":"not found"})");
    // The stored URL is escaped to travel as one query value. Its "/view" path matches this same
    // route, where it is looked up as the id "view".
    return Answer{302, {{"Location", short_links + "/view?file=" + urls::QueryEscape(it->second)}}, "", {}};
  });
}

std::optional<std::string> FakeArchive::StoredAt(std::string_view url) const {
  std::lock_guard lock(state_->mutex);
  if (auto object = state_->objects.find(url); object != state_->objects.end()) return Fetched(object->second);
  auto it = state_->stored.find(url);
  if (it == state_->stored.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeArchive::ShortLinkTarget(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->short_links.find(id);
  if (it == state_->short_links.end()) return std::nullopt;
  return it->second;
}

// The two calls lock one after the other; holding the mutex across both would deadlock.
std::optional<std::string> FakeArchive::StoredForShortID(std::string_view id) const {
  auto target = ShortLinkTarget(id);
  if (!target) return std::nullopt;
  return StoredAt(*target);
}

std::map<std::string, std::string> FakeArchive::ConfiguredBases() const {
  return {{"ZV_DA", store_}, {"ZV_SHORTENER", short_links_}};
}

// An object counts once however many pieces it has; short links do not count.
std::size_t FakeArchive::StoredCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->stored.size() + state_->objects.size();
}

}  // namespace norvanta::fake
