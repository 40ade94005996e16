/*
 * Reads a few members out of a feature map held as loose JSON. The accessors look up one named
 * object and convert its members by type, so a missing object or a member of another type gives
 * false or empty text instead of an error. Nothing is cached: each call searches the JSON again.
 */
#include "platform/api/features.hpp"

namespace norvanta::api {

namespace {

// The result points into f.value, so it is good only while that JSON lives unchanged.
const nlohmann::json* Object(const Features& f, const char* name) {
  if (!f.value.is_object()) return nullptr;
  auto it = f.value.find(name);
  if (it == f.value.end() || !it->is_object()) return nullptr;
  return &*it;
}

bool Flag(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // get<bool> throws on a value of another type, so the type test must come before it.
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string Text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Esigning Features::Esigning() const {
  const Features& features = *this;
  // Inside this class the bare name Esigning means the method, so the struct needs its api::
  // prefix.
  api::Esigning e;
  const nlohmann::json* obj = Object(features, "esigning");
  if (!obj) return e;
  e.CanSign = Flag(*obj, "can_sign");
  e.CanCertify = Flag(*obj, "can_certify");
  e.QESSignature = Flag(*obj, "qes_signature");
  e.PAdESSign = Flag(*obj, "pades_sign");
  e.PAdESCertify = Flag(*obj, "pades_certify");
  return e;
}

bool Features::PAdESSignEnabled() const { return Esigning().PAdESSign; }

std::string Features::DigitalArchive() const {
  const Features& features = *this;
  const nlohmann::json* obj = Object(features, "digital_archive");
  if (!obj) return {};
  auto it = obj->find("shortener_url");
  if (it == obj->end() || !it->is_string()) return {};
  std::string url = it->get<std::string>();
  // "x//" becomes "x/".
  if (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

DocumentStore Features::DocumentStore() const {
  const Features& features = *this;
  api::DocumentStore d;
  const nlohmann::json* obj = Object(features, "document_store");
  if (!obj) return d;
  d.DownloadBaseUrl = Text(*obj, "download_base_url");
  d.StoreBaseUrl = Text(*obj, "store_base_url");
  return d;
}

}  // namespace norvanta::api
