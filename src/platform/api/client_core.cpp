/*
 * Builds a service client around three HTTP clients and derives further clients from it. The
 * Authorization is fixed inside the transports at construction, which decides how each derivation
 * works: UsingAuthMethod copies the object and shares its HTTP clients, while WithAuthToken goes
 * through NewClient to get new ones.
 */
#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/http/ip_forwarding_transport.hpp"

namespace norvanta::api {

defaultClient::defaultClient(const ClientParams& params)
    : baseURL(params.BaseURL),
      jevBaseURL(params.JEVBaseURL),
      timeout(params.Timeout),
      forwardClientIP(params.ForwardClientIP),
      authHeader(params.AuthHeader),
      tenant(params.Tenant),
      defaultTokenIssuer(params.DefaultTokenIssuer),
      clientID(params.ClientID),
      clientSecret(params.ClientSecret),
      keycloakURL(params.KeycloakURL),
      user_agent_(params.UserAgent),
      max_document_bytes_(params.MaxDocumentBytes),
      short_link_bases_(params.ShortLinkBases) {
  const std::string& user_agent = params.UserAgent;
  // The configured Authorization goes to the service's own bases only; short-link look-ups
  // also send it to the configured short-link service.
  const std::vector<std::string> origins{baseURL, jevBaseURL};
  std::shared_ptr<http::Transport> main = NewNorvantaTransport(user_agent, authHeader, origins);
  std::shared_ptr<http::Transport> no_redirect =
      NewNorvantaTransport(user_agent, authHeader, config::ShortLinkLookUpBases(origins, short_link_bases_));
  std::shared_ptr<http::Transport> no_auth = NewNorvantaTransport(user_agent, "", {});
  // Must run before main is handed to its client below. The other two transports stay unwrapped,
  // so they don't forward the caller's address even when the option is on.
  if (forwardClientIP) main = std::make_shared<http::IPForwardingTransport>(main);

  client = std::make_shared<http::Client>(
      http::ClientOptions{main, timeout, http::RedirectPolicy::kFollow, http::kMaxRecordBytes});
  noRedirectClient = std::make_shared<http::Client>(
      http::ClientOptions{no_redirect, timeout, http::RedirectPolicy::kReturnRedirect, http::kMaxRecordBytes});
  noAuthClient = std::make_shared<http::Client>(
      http::ClientOptions{no_auth, timeout, http::RedirectPolicy::kFollow, http::kMaxRecordBytes});
}

std::shared_ptr<Client> NewClient(const ClientParams& params) { return std::make_shared<defaultClient>(params); }

bool defaultClient::HasAuthHeader() const { return !authHeader.empty(); }

std::shared_ptr<Client> defaultClient::UsingAuthMethod(ERxAuthTarget target) const {
  auto copy = std::make_shared<defaultClient>(*this);
  // Changes the copy alone. Target 0 gives baseURL; 1, 2 or 255 all give jevBaseURL.
  copy->destinationURL = target != 0 ? jevBaseURL : baseURL;
  return copy;
}

// Carries over each setting but the Authorization, so a new ClientParams field kept by the client
// has to be copied here too, or derived clients fall back to its default. The destination isn't
// carried over: call UsingAuthMethod on the result, not before.
std::shared_ptr<Client> defaultClient::WithAuthToken(std::string_view authorization) const {
  ClientParams p;
  p.BaseURL = baseURL;
  p.JEVBaseURL = jevBaseURL;
  p.KeycloakURL = keycloakURL;
  p.AuthHeader = std::string(authorization);
  p.Tenant = tenant;
  p.DefaultTokenIssuer = defaultTokenIssuer;
  p.ClientID = clientID;
  p.ClientSecret = clientSecret;
  p.Timeout = timeout;
  p.ForwardClientIP = forwardClientIP;
  p.UserAgent = user_agent_;
  p.MaxDocumentBytes = max_document_bytes_;
  p.ShortLinkBases = short_link_bases_;
  return NewClient(p);
}

}  // namespace norvanta::api
