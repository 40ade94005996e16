/*
 * Runs the real service code over HTTP against recorded routes, with the PDF side replaced by
 * values held in memory. The fixture's constructor fills the processor's metadata and builds the
 * service around that same shared object, so a test can change the metadata or set a failure
 * afterwards and the next operation sees it. Both clients use one base address, so their requests
 * end up in one journal. A test registers its routes, runs an operation, and then compares the
 * journal and the error, each flattened to a string.
 */
#pragma once
// Shared set-up of the request administration tests: a Service whose API and document clients
// talk to the fake service, and a PDF processor whose metadata the test chooses.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "archive/client/nvta_client.hpp"
#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/api/client.hpp"
#include "platform/config/config.hpp"
#include "platform/docapi/client.hpp"
#include "platform/errors/error.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations::admin_test {

using fake::Answer;
using fake::Base;

// Reads the metadata the test set, or fails with `failure` when that is set; every other
// operation fails.
class MetadataProcessor final : public pdf::processor::Processor {
 public:
  // Read anew at each GetMetadata call, so changes made between two operations take effect without
  // rebuilding the service.
  pdf::model::PdfMetadata metadata;
  std::string failure;

  // The stream is not read, so the document's bytes have no influence on the result. A non-empty
  // failure wins over the metadata.
  Result<pdf::model::PdfMetadata> GetMetadata(const Context&, std::istream&) const override {
    if (!failure.empty()) return Fail(failure);
    return metadata;
  }
  Result<pdf::processor::Stream> AddMetadata(const Context&, std::istream&, std::string_view,
                                             std::string_view) const override {
    return Fail("unused");
  }
  Result<pdf::processor::Stream> Decrypt(const Context&, std::istream&, std::string_view, std::string_view,
                                         const pdf::crypt::PasswordEncryptionAlgorithm&) const override {
    return Fail("unused");
  }
  Result<pdf::processor::Stream> Encrypt(const Context&, std::istream&, std::string_view) const override {
    return Fail("unused");
  }
  Result<pdf::model::Hashes> Hash(const Context&, std::istream&) const override { return Fail("unused"); }
  Result<pdf::processor::Stream> PrepareForPAdES(const Context&, const api::User&, std::istream&, std::string_view,
                                                 const pdf::processor::PrepareParams&) const override {
    return Fail("unused");
  }
  Result<pdf::processor::Stream> Process(const Context&, std::istream&, std::istream*,
                                         const std::map<std::string, std::string>&, std::string_view, bool, bool,
                                         std::string_view, bool) const override {
    return Fail("unused");
  }
  Result<bool> WasProcessed(const Context&, std::istream&) const override { return Fail("unused"); }
};

// 64 hex digits are the 256 bits of a Keccak256 hash; the SHA-512 value in the fixture has 128
// digits for the same reason.
inline const std::string kDocumentHash = "0x" + std::string(64, 'c');

class AdminTest : public ::testing::Test {
 protected:
  AdminTest() : fake({Base::Api}) {
    processor->metadata.FileUID = "FILE1";
    processor->metadata.Hashes = {{"whole_document", "SHA-512", "0x" + std::string(128, 'd')},
                                  {"whole_document", "Keccak256", kDocumentHash}};
    processor->metadata.DocumentOptions.DigitalArchiveOptions.Uri = "https://da.example/d/FILE1#key=k&v=1";
    // Assigned in the body, once the fake service and the processor exist, as MakeService needs
    // the address of the one and a share of the other.
    service = MakeService(processor);
  }

  // Takes the processor as a parameter, so a test can also build a service around a different one.
  Service MakeService(std::shared_ptr<const pdf::processor::Processor> pdf) {
    api::ClientParams params;
    params.BaseURL = fake.Url(Base::Api);
    params.AuthHeader = "Bearer owner";
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
    config::Config run;
    run.StorageURL = fake.Url(Base::Api) + "/storage";
    ServiceParts parts;
    parts.apiClient = api::NewClient(params);
    parts.nvtaV2Client = archive::client::NewNvtaClient(
        docapi::NewClient(nullptr, fake.Url(Base::Api), "Bearer owner", docapi::ClientOptionsFor(run, "uxm-cli/test")));
    parts.pdfProcessor = std::move(pdf);
    return NewCmdService(std::move(parts));
  }

  // A reference to the document by content.
  static FileReference Document() {
    // Each call makes a new stream. A stream that one operation has read to its end would give the
    // next one nothing, so tests call Document() again for each operation.
    FileReference file;
    file.Document = std::make_shared<std::istringstream>("%PDF-1.7 test document");
    return file;
  }

  // "METHOD target body" of every request the fake received, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const fake::Request& r : fake.Journal()) {
      // The space before the body is left out along with an empty body, so a bare request reads
      // "DELETE /file/id-7/access".
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }

  fake::FakeService fake;
  std::shared_ptr<MetadataProcessor> processor = std::make_shared<MetadataProcessor>();
  Service service;
};

// "code: message" of a structured error.
inline std::string CodeAndMessage(const Err& err) {
  // An error without a structured form keeps its text behind a prefix, so a failed comparison
  // still shows what happened.
  auto e = errors::GetError(err);
  return e ? e->Code + ": " + e->Message : "not a structured error: " + err.Text();
}

}  // namespace norvanta::operations::admin_test
