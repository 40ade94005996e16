#pragma once
// A Service built the way the command line builds it, against the fake service, and the
// documents the tests hand it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/config/config.hpp"
#include "support/classic_pdf.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::operations::testing {

// A one-page PDF written here, independently of the engine.
inline std::string PlainPdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
  };
  return test_support::ClassicPdf(objects);
}

// The plain PDF processed by the engine: it carries the system's salt and a claim key pair.
inline std::string ProcessedPdf() {
  auto processor = pdf::processor::NewProcessor();
  EXPECT_TRUE(processor.has_value());
  std::istringstream in(PlainPdf());
  auto processed = (*processor)->AddMetadata(Context(), in, "", "");
  EXPECT_TRUE(processed.has_value()) << processed.error().Text();
  if (!processed) return {};
  std::ostringstream out;
  out << (*processed)->rdbuf();
  return out.str();
}

inline FileReference WithDocument(std::string bytes) {
  FileReference file;
  file.Document = std::make_shared<std::istringstream>(std::move(bytes));
  return file;
}

// The fake service and a Service over it, as NewService builds it for a command.
struct ServiceOverFake : ::testing::Test {
  fake::FakeService service{{fake::Base::Api, fake::Base::Identity, fake::Base::OneShot}};
  config::Config config;
  api::ClientParams params;

  void SetUp() override {
    config.ApiURL = service.Url(fake::Base::Api);
    config.OneshotApiURL = service.Url(fake::Base::OneShot);
    config.KeycloakURL = service.Url(fake::Base::Identity);
    params.BaseURL = service.Url(fake::Base::Api);
    params.KeycloakURL = service.Url(fake::Base::Identity);
    params.AuthHeader = "Bearer run-token";
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
  }

  Service Build() {
    auto built = NewService(Context(), config, params);
    EXPECT_TRUE(built.has_value()) << built.error().Text();
    return built ? *built : Service();
  }
};

}  // namespace norvanta::operations::testing
