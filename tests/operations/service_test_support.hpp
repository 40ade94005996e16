/*
 * A test class derives from ServiceTest, whose constructor points the configuration and the client
 * parameters at one fake server; a test may still change either before Make builds the Service
 * from both. Seal encrypts a document, by default under kKeyHex, the key that tests then put into
 * links or compare against. Unzip writes an archive to a scratch directory and lets the system's
 * command-line tools judge it, so these have to be installed where the tests run.
 */
#pragma once
// Shared set-up of the download, evidence, export, identity and signing-process tests: a
// Service built against the fake service, sealed archive documents, and ZIP archives read back
// with the real unzip tools.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/config/config.hpp"
#include "platform/errors/error.hpp"
#include "support/external_tool.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations::downloads_test {

using fake::Answer;
using fake::Base;
using test_support::RunTool;
using test_support::ScratchDir;

inline const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A small PDF that qpdf accepts.
inline std::string MinimalPDF(const std::string& text) {
  // objects[i] becomes PDF object i + 1, and the references between them (2 0 R, 3 0 R, 4 0 R)
  // rely on that order.
  std::string objects[] = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>",
  };
  // The leading % makes the text a comment in the content stream, so the page draws nothing; a
  // line break inside the text would end that comment.
  std::string content = "% " + text + "\n";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (int i = 0; i < 3; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  offsets.push_back(out.size());
  // Length counts the final newline too: the text "hi" gives a stream of 5 bytes.
  out += "4 0 obj\n<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "endstream\nendobj\n";
  std::size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    // A cross-reference entry is exactly 20 bytes, with the offset padded to ten digits: object 1
    // starts after the 9-byte header line, which gives 0000000009.
    std::string n = std::to_string(offset);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A failed encryption marks the test as failed but lets it run on with an empty string.
inline std::string Seal(const std::string& plain, const std::string& hex_key = kKeyHex) {
  std::istringstream in(plain);
  auto sealed = pdf::crypt::EncryptFile(Context(), in, hex_key);
  EXPECT_TRUE(sealed) << sealed.error().Text();
  return sealed ? *sealed : std::string();
}

// "code: message" of a structured error.
inline std::string CodeAndMessage(const Err& err) {
  auto e = errors::GetError(err);
  return e ? e->Code + ": " + e->Message : "not a structured error: " + err.Text();
}

// A ZIP archive as the unzip tools read it.
struct Unzipped {
  bool intact = false;                          // `unzip -t` passes
  std::vector<std::string> names;               // `zipinfo -1`, in archive order
  std::map<std::string, std::string> contents;  // `unzip -p` of each entry
  std::string methods;                          // `zipinfo` listing (compression methods)
};

inline Unzipped Unzip(const std::string& bytes) {
  ScratchDir dir;
  const std::string path = dir.Put("archive.zip", bytes).string();
  Unzipped out;
  out.intact = RunTool({"unzip", "-tq", path}).status == 0;
  auto listing = RunTool({"zipinfo", "-1", path});
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.names.push_back(line);
  }
  for (const auto& name : out.names) out.contents[name] = RunTool({"unzip", "-p", path, name}).output;
  out.methods = RunTool({"zipinfo", path}).output;
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    config.ApiURL = fake.Url(Base::Api);
    config.StorageURL = fake.Url(Base::Api) + "/storage";
    config.OneshotApiURL = fake.Url(Base::OneShot);
    config.KeycloakURL = fake.Url(Base::Identity);
    config.KeycloakClientID = "cli";
    config.KeycloakRealm = "realm";
    config.EPrescriptionStorage = fake.Url(Base::Store);
    config.SignedERxBaseURL = "https://erx.example";
    params.BaseURL = fake.Url(Base::Api);
    params.JEVBaseURL = fake.Url(Base::Partner);
    params.KeycloakURL = fake.Url(Base::Identity);
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
  }

  // Reads config and params as they are at the call, so changes to them have to come first. On
  // failure it records the error and hands back a default Service instead of stopping the test.
  Service Make(std::string authorization = "Bearer configured") {
    params.AuthHeader = std::move(authorization);
    auto made = NewService(Context(), config, params);
    EXPECT_TRUE(made) << made.error().Text();
    return made ? *made : Service();
  }

  // The base that EPrescriptionStorage points at, unlike StorageURL, which lies below the API
  // base.
  std::string Store() const { return fake.Url(Base::Store); }

  fake::FakeService fake;
  config::Config config;
  api::ClientParams params;
};

}  // namespace norvanta::operations::downloads_test
