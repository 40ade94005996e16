/*
 * Maps the run settings to client parameters, with the service URLs, the document size limit and
 * the short-link bases taken from the active configuration. The timeout passes through
 * ClientTimeout, so 1.5 ms becomes 2 ms.
 */
#include "operations/service/run_settings.hpp"

namespace norvanta::operations {

api::ClientParams MakeClientParams(const RunSettings& s) {
  api::ClientParams p;
  p.BaseURL = s.ActiveConfig.ApiURL;
  p.JEVBaseURL = s.ActiveConfig.JEVApiURL;
  p.KeycloakURL = s.ActiveConfig.KeycloakURL;
  p.AuthHeader = s.AuthHeader;
  p.AuthParams = s.AuthParams;
  p.Tenant = s.Tenant;
  p.DefaultTokenIssuer = s.Issuer;
  p.ClientID = s.ClientID;
  p.ClientSecret = s.ClientSecret;
  p.Timeout = ClientTimeout(s);
  p.ForwardClientIP = s.ForwardClientIP;
  p.UserAgent = s.UserAgent;
  p.MaxDocumentBytes = s.ActiveConfig.MaxDocumentBytes;
  p.ShortLinkBases = config::ShortLinkBases(s.ActiveConfig);
  return p;
}

}  // namespace norvanta::operations
