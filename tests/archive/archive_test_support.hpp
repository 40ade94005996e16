#pragma once
// Shared set-up of the archive tests: the fake service with the document-side client on its
// document base, the service API client on its API base, and helpers for keys and sealed data.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "fake/fake_service.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/api/client.hpp"
#include "platform/config/config.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/docapi/client.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::archive_test {

using fake::Answer;
using fake::Base;

// A document key and its hex form.
inline const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// "0x" and the Keccak-256 of the key's lower-case hex text.
inline std::string KeyHashOf(const std::string& hex_key) {
  auto digest = crypto::Keccak256(std::string_view(hex_key));
  return "0x" + encoding::HexEncode(digest);
}

inline std::string Seal(const std::string& plain, const std::string& hex_key = kKeyHex) {
  std::istringstream in(plain);
  auto sealed = pdf::crypt::EncryptFile(Context(), in, hex_key);
  EXPECT_TRUE(sealed) << sealed.error().Text();
  return sealed ? *sealed : std::string();
}

inline std::string Open(const std::string& sealed, const std::string& hex_key = kKeyHex) {
  auto plain = pdf::crypt::DecryptEncryptionKey(Context(), sealed, hex_key, "", "");
  EXPECT_TRUE(plain) << plain.error().Text();
  return plain ? *plain : std::string();
}

// The code and message of a structured error.
inline std::string CodeAndMessage(const Err& err) {
  auto e = errors::GetError(err);
  return e ? e->Code + ": " + e->Message : "not a structured error: " + err.Text();
}

// Every record of the default logger as text while in scope.
using test_support::LogCapture;

// The fake service with both clients pointed at it.
class ArchiveServiceTest : public ::testing::Test {
 protected:
  ArchiveServiceTest() : fake({Base::Api, Base::Document, Base::Store, Base::ShortLinks}) {}

  std::string Doc() const { return fake.Url(Base::Document); }
  std::string Store() const { return fake.Url(Base::Store); }
  std::string Short() const { return fake.Url(Base::ShortLinks); }

  std::shared_ptr<docapi::Client> DocClient(std::string authorization = "Bearer configured") {
    config::Config run;
    run.StorageURL = Doc() + "/storage";
    return docapi::NewClient(nullptr, Doc(), std::move(authorization), docapi::ClientOptionsFor(run, "uxm-cli/test"));
  }

  std::shared_ptr<api::Client> ApiClient() {
    api::ClientParams params;
    params.BaseURL = fake.Url(Base::Api);
    params.AuthHeader = "Bearer configured";
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
    return api::NewClient(params);
  }

  fake::FakeService fake;
};

}  // namespace norvanta::archive_test
