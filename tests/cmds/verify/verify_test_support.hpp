#pragma once
// A Service built the way the command line builds it, against the fake service, and the
// documents the tests hand it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmds/service/service.hpp"
#include "fake/fake_service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/config/config.hpp"

namespace norvanta::cmds::testing {

// A one-page PDF written here, independently of the engine.
inline std::string PlainPdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
  };
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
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
    params.Timeout = std::chrono::seconds(10);
    params.UserAgent = "uxm-cli/test";
  }

  Service Build() {
    auto built = NewService(Context(), config, params);
    EXPECT_TRUE(built.has_value()) << built.error().Text();
    return built ? *built : Service();
  }
};

}  // namespace norvanta::cmds::testing
