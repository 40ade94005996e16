#pragma once
// The client of the one-shot identification service: a process in which a person is
// identified and signs one set of documents in a single pass.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/oneshot/records.hpp"
#include "platform/api/read_closer.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/context/context.hpp"
#include "platform/http/client.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api::oneshot {

// Returned by DownloadEvidences for a 404; compare with errors::Is.
extern const Err ErrEvidenceNotFound;  // "evidence not found"
// Returned by every call in an environment without a one-shot service (its base is empty, as
// in "local"), before anything is sent; compare with errors::Is.
extern const Err ErrNoOneShotService;  // "this environment has no one-shot identification service"

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<CreateProcessResponse> CreateProcess(const Context& ctx,
                                                      const CreateProcessRequest& request) const = 0;
  // The evidence archive of a process, for the caller to read and close; `evidencePath` is its
  // output's "evidences_url", a path on the one-shot service (anything else is refused).
  virtual Result<std::unique_ptr<ReadCloser>> DownloadEvidences(const Context& ctx,
                                                                std::string_view evidence_path) const = 0;
  virtual Result<OneShotProcess> GetProcess(const Context& ctx, std::string_view process_id) const = 0;
  // False in an environment without a one-shot service, where every call fails with
  // ErrNoOneShotService.
  virtual bool Available() const { return true; }
};

class oneshotClient final : public Client {
 public:
  // `client` carries the user agent and trace headers (and the Authorization its transport was
  // built with); `keycloak` adds a bearer token for a one-shot credential (may be null).
  oneshotClient(std::string api_base_url, std::shared_ptr<const http::Client> client,
                std::shared_ptr<authentication::Client> keycloak);

  Result<CreateProcessResponse> CreateProcess(const Context& ctx, const CreateProcessRequest& request) const override;
  Result<std::unique_ptr<ReadCloser>> DownloadEvidences(const Context& ctx,
                                                        std::string_view evidence_path) const override;
  Result<OneShotProcess> GetProcess(const Context& ctx, std::string_view process_id) const override;
  bool Available() const override { return !apiBaseURL.empty(); }

 private:
  // The error made of an error body: logs "type - title - detail", returns "type - title".
  Err error(const Context& ctx, const ErrorResponse& response) const;
  // Trace renewal, the bearer step and sending.
  Result<http::Response> send(const Context& ctx, http::Request request, std::string_view sending_line) const;

  std::string apiBaseURL;
  std::shared_ptr<const http::Client> client;
  std::shared_ptr<authentication::Client> keycloakClient;
};

std::shared_ptr<Client> NewClient(std::string api_base_url, std::shared_ptr<const http::Client> client,
                                  std::shared_ptr<authentication::Client> keycloak);

}  // namespace norvanta::api::oneshot
