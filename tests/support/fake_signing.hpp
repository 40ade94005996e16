#pragma once
// The service's signing on the fake: POST /file/sign answers PAdES hashes with CMS signatures
// of the test certificate and XAdES hashes ("signature_format=xades") with enveloped signature
// elements of the XML seal key, all in one successful answer. The signers must outlive the
// fake's traffic.
#include <string>

#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "support/test_signer.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::test_support {

inline void ServeSigning(fake::FakeService& fake, const TestSigner& pdf_signer, const XmlSealSigner& xml_signer) {
  using Json = nlohmann::json;
  fake.On(fake::Base::Api, "POST", "/file/sign", [&pdf_signer, &xml_signer](const fake::Request& r) {
    const bool xades = r.Query().find("signature_format=xades") != std::string::npos;
    Json signatures = Json::array();
    for (const auto& item : Json::parse(r.body)) {
      if (xades) {
        const std::string hash = item["hash"];
        signatures.push_back({{"file_id", item["file_id"]},
                              {"file_hash", hash},
                              {"signature_value", xml_signer.SignatureElement(hash)}});
      } else {
        const std::string sha512 = item["hashes"][0]["value"];
        signatures.push_back({{"file_hash", sha512}, {"signature_value", pdf_signer.SignSha512(sha512)}});
      }
    }
    return fake::Answer::Json(200,
                              Json{{"request_id", "s1"}, {"status", "success"}, {"signatures", signatures}}.dump());
  });
}

}  // namespace norvanta::test_support
