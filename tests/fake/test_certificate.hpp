#pragma once
// Certificates made at test time: a P-256 key and an authority's certificate (it may issue
// others) for 127.0.0.1 by address, valid from an hour ago for a day, self-signed or issued by
// another of them.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace norvanta::fake {

struct TestCertificate {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> certificate;
  std::string pem;  // the certificate
};

// Named `common_name`; signed by `issuer`'s key, or by its own when there is none.
TestCertificate MakeTestCertificate(const std::string& common_name = "127.0.0.1",
                                    const TestCertificate* issuer = nullptr);

}  // namespace norvanta::fake
