#pragma once
// The account the fake service answers on GET /user in document tests: a signer whose
// short links and document store are the fake's own, PAdES signing on or off.
#include <string>

#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"

namespace norvanta::test_support {

inline std::string FakeUserJson(const fake::FakeService& fake, bool pades_sign) {
  using fake::Base;
  const nlohmann::json user = {
      {"email", "signer@example.com"},
      {"first_name", "Sam"},
      {"last_name", "Signer"},
      {"features",
       {{"esigning", {{"pades_sign", pades_sign}}},
        {"digital_archive", {{"shortener_url", fake.Url(Base::ShortLinks)}}},
        {"document_store",
         {{"download_base_url", fake.Url(Base::Store) + "/document"}, {"store_base_url", fake.Url(Base::Store)}}}}}};
  return user.dump();
}

}  // namespace norvanta::test_support
