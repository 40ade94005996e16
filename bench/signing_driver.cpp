// Signs a PDF the way the signing road does, with a local OpenSSL signer in place of the
// service: prepare (reserve the field, hash the byte ranges), a detached CAdES signature made
// over the returned SHA-256 hash, finalize.
//
//   signing_driver INPUT OUTPUT CERT_PEM KEY_PEM
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "cms_signer.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "platform/context/context.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " INPUT OUTPUT CERT_PEM KEY_PEM\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  norvanta::pdf::model::SignatureOptions options;
  options.Name = "Benchmark Signer";
  options.Email = "bench@example.com";
  options.LegalWeight = "ses";
  norvanta::pdf::model::SignaturePosition position;
  position.PageNo = 1;
  position.Llx = 20;
  position.Lly = 20;
  position.Height = 60;
  auto prepared = norvanta::pdf::signing::AddPdfSignaturePrepare(input, options, position);
  if (!prepared) {
    std::cerr << "prepare: " << prepared.error().Text() << "\n";
    return 1;
  }
  const std::string signature =
      norvanta::bench::SignHash(norvanta::pdf::model::GetHash(prepared->Hashes, "SHA-256", "pades"), argv[3], argv[4]);
  if (signature.empty()) {
    std::cerr << "signing the hash failed\n";
    return 1;
  }
  auto done = norvanta::pdf::signing::AddPdfSignatureFinalize(norvanta::Context(), std::move(prepared->Document),
                                                              prepared->Span, nullptr, signature);
  if (!done) {
    std::cerr << "finalize: " << done.error().Text() << "\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary);
  output << done->rdbuf();
  return output ? 0 : 1;
}
