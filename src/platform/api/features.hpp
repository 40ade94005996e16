#pragma once
// The account's feature map as the service sends it, and the few members the program reads.
#include <string>

#include <nlohmann/json.hpp>

namespace norvanta::api {

struct Esigning {
  bool CanSign = false;
  bool CanCertify = false;
  bool QESSignature = false;
  bool PAdESSign = false;
  bool PAdESCertify = false;
};

struct DigitalArchive {
  std::string ShortenerURL;  // "shortener_url"
};

struct DocumentStore {
  std::string DownloadBaseUrl;  // "download_base_url"
  std::string StoreBaseUrl;     // "store_base_url"
};

// A JSON object from feature name to any JSON value (members in byte order, as the service's
// map encodes them); null or anything else behaves as an empty map.
struct Features {
  nlohmann::json value = nullptr;

  // Each flag is true only when its member of "esigning" is the boolean true.
  api::Esigning Esigning() const;
  bool PAdESSignEnabled() const;
  // "shortener_url" of "digital_archive", one trailing "/" removed unless it is the whole text.
  std::string DigitalArchive() const;
  api::DocumentStore DocumentStore() const;
};

}  // namespace norvanta::api
