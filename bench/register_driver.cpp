// Prepares, registers and signs a PDF through the operations' Service against the fake service
// on loopback, or makes one whole-document hashing pass over the same file, and prints the
// wall time and the peak resident memory of that work; or serves the same fake service for
// whole commands to run against.
//
//   register_driver hash INPUT
//   register_driver flow INPUT OUTPUT CERT_PEM KEY_PEM
//   register_driver serve CERT_PEM KEY_PEM
//
// "flow" starts the fake service in a child process first, so its memory is not counted; then
// it registers the file with scope "register" (prepared, then its hash registered) and signs it
// with scope "sign" (prepared with its signature page, then signed through one sign request
// that the fake answers with a CAdES signature made here), and writes the signed PDF. Both
// modes print "wall_seconds peak_kib" on standard output. "serve" prints the API's URL and a
// line end, then answers every call of the flow until it is sent SIGTERM. The account's
// documents go to the fake's archive (its store, short links and write locks), so whole commands
// can sign with the Vellumark QR code and download archived documents; the fake keeps no
// journal of what it was sent, so uploads of large documents do not pile up in it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cms_signer.hpp"
#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/reader/document_hash.hpp"
#include "platform/config/config.hpp"
#include "platform/encoding/base64.hpp"

namespace {

using namespace norvanta;
using Json = nlohmann::json;
using fake::Answer;
using fake::Base;

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Serves the account and every call of the flow until the process is ended.
[[noreturn]] void ServeFake(int report_fd, const char* cert, const char* key) {
  fake::FakeService service;
  const Json user = {{"email", "bench@example.com"},
                     {"first_name", "Bench"},
                     {"last_name", "Signer"},
                     {"features",
                      {{"esigning", {{"pades_sign", true}}},
                       {"digital_archive", {{"shortener_url", service.Url(Base::ShortLinks)}}},
                       {"document_store",
                        {{"download_base_url", service.Url(Base::Store) + "/document"},
                         {"store_base_url", service.Url(Base::Store)}}}}}};
  service.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{}})"));
  service.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
  service.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  service.On(Base::Api, "GET", "/shortener/*", Answer::Status(404));
  service.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"r1"})"));
  service.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"success"})"));
  service.On(Base::Api, "GET", "/setting", Answer::Json(200, "[]"));
  service.On(Base::Api, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})"));
  service.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
  service.On(Base::Api, "POST", "/file/sign", [cert, key](const fake::Request& r) {
    Json signatures = Json::array();
    for (const auto& item : Json::parse(r.body)) {
      const std::string sha256 = item["hashes"][1]["value"];
      const std::string der = bench::SignHash(sha256.substr(2), cert, key);
      signatures.push_back({{"file_hash", sha256},
                            {"signature_value", encoding::Base64Encode(std::span(
                                                    reinterpret_cast<const std::uint8_t*>(der.data()), der.size()))}});
    }
    return Answer::Json(200, Json{{"request_id", "s1"}, {"status", "success"}, {"signatures", signatures}}.dump());
  });
  // Added last, so its short-link and store routes answer before the ones above.
  const fake::FakeArchive archive(service);
  service.SetObserver([&service](const fake::Request&) { service.ClearJournal(); });
  const std::string urls = service.Url(Base::Api) + "\n" + service.Url(Base::ShortLinks) + "\n";
  if (write(report_fd, urls.data(), urls.size()) != static_cast<ssize_t>(urls.size())) _exit(1);
  close(report_fd);
  for (;;) pause();
}

int Hash(const char* input) {
  const auto started = std::chrono::steady_clock::now();
  std::ifstream in(input, std::ios::binary);
  auto hashes = pdf::reader::Hash(Context(), in);
  if (!hashes) {
    std::cerr << "hash: " << hashes.error().Text() << "\n";
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::cout << took.count() << " " << PeakKiB() << "\n";
  return 0;
}

int ReadHashedMode(const char* input) {
  const auto started = std::chrono::steady_clock::now();
  std::ifstream in(input, std::ios::binary);
  auto held = pdf::reader::ReadHashed(Context(), in, 16 << 20);
  if (!held) return 1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::cout << took.count() << " " << PeakKiB() << "\n";
  return 0;
}

int Flow(const char* input, const char* output, const char* cert, const char* key) {
  int report[2];
  if (pipe(report) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(report[0]);
    ServeFake(report[1], cert, key);
  }
  close(report[1]);
  std::string urls;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) urls.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  const std::string api_url = urls.substr(0, urls.find('\n'));

  int status = 1;
  {
    config::Config config;
    config.ApiURL = api_url;
    api::ClientParams params;
    params.BaseURL = api_url;
    params.AuthHeader = "Bearer bench";
    params.Timeout = std::chrono::seconds(120);
    params.UserAgent = "uxm-cli/bench";

    const auto started = std::chrono::steady_clock::now();
    auto service = operations::NewService(Context(), config, params);
    if (!service) {
      std::cerr << "service: " << service.error().Text() << "\n";
    } else {
      auto run = [&](const std::string& scope) -> Result<std::shared_ptr<std::istream>> {
        operations::RegisterParams p;
        p.Metadata.Filename = "large.pdf";
        p.PrepareParams.Scope = scope;
        p.PrepareParams.SignaturePage = true;
        p.PrepareParams.EncryptionHexKey = std::string(64, 'a');
        operations::FileReference f;
        f.Document = std::make_shared<std::ifstream>(input, std::ios::binary);
        return service->Register(Context(), f, p);
      };
      auto registered = run("register");
      std::cerr << "peak after register: " << PeakKiB() << " KiB\n";
      auto signed_document = registered ? run("sign") : Fail(registered.error());
      std::cerr << "peak after sign: " << PeakKiB() << " KiB\n";
      if (!signed_document) {
        std::cerr << "flow: " << signed_document.error().Text() << "\n";
      } else {
        std::ofstream out(output, std::ios::binary);
        out << (*signed_document)->rdbuf();
        if (out) {
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
          std::cout << took.count() << " " << PeakKiB() << "\n";
          status = 0;
        }
      }
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hash" && argc == 3) return Hash(argv[2]);
  if (mode == "readhashed" && argc == 3) return ReadHashedMode(argv[2]);
  if (mode == "flow" && argc == 6) return Flow(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "serve" && argc == 4) {
    signal(SIGPIPE, SIG_IGN);
    ServeFake(STDOUT_FILENO, argv[2], argv[3]);
  }
  std::cerr << "usage: " << argv[0] << " hash INPUT | flow INPUT OUTPUT CERT_PEM KEY_PEM | serve CERT_PEM KEY_PEM\n";
  return 2;
}
