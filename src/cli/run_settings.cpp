/*
 * Binds the global command-line flags straight to the fields of one RunSettings, so parsing needs
 * no copying step. The flag set is given pointers into that object, which must therefore stay
 * alive and in place while flags are parsed. Text flags start out empty, which is how initConfig
 * later recognises a value that was not given and looks for an environment variable instead.
 */
#include "cli/run_settings.hpp"

#include "cli/command/command.hpp"

namespace norvanta::cli {

void AddGlobalFlags(Command& root, RunSettings& s) {
  FlagSet& f = root.PersistentFlags();
  f.Bool(&s.RemoteLogging, "remote-logging", 0, false, "Enable remote logging");
  f.Duration(&s.RemoteLoggingFlushInterval, "remote-logging-flush-interval", 0, std::chrono::seconds(60),
             "How often to flush logs to the remote logging server");
  f.Int(&s.RemoteLoggingBatchSize, "remote-logging-batch-size", 0, 100,
        "How many logs to batch before sending to the remote logging server");
  // Unlike the other text flags here, this one gets no environment fallback in initConfig.
  f.String(&s.RemoteLoggingAuthHeader, "remote-logging-auth-header", 0, "",
           "The authentication header to use for remote logging");
  // initLogger turns the count into a log level; from 1 up it replaces LOG_LEVEL.
  f.Count(&s.Verbosity, "verbose", 'v',
          "Increase logs verbosity. Can be repeated multiple times to increase it even more.");
  f.Duration(&s.Timeout, "timeout", 0, std::chrono::seconds(60), "Timeout for HTTP requests");
  // The default is empty rather than "prod" so that initConfig can still consult ZV_ENV before
  // settling on "prod".
  f.String(&s.Env, "env", 0, "",
           "Optional environment name. Defaults to prod. Will automatically setup the API URL and Ethereum contract "
           "addresses for a given environment.");
  f.String(&s.Api, "api", 0, "", "Overrides the default server API URL");
  f.String(&s.JevApi, "jev-api", 0, "", "Overrides the default server API URL for JEV QAX auth endpoints").hidden =
      true;
  f.String(&s.DAURL, "da-url", 0, "",
           "Overrides the digital archive base URL (takes precedence over environment defaults and API-provided "
           "values)");
  f.String(&s.ShortenerURL, "shortener-url", 0, "",
           "Overrides the shortener base URL (takes precedence over environment defaults and API-provided values)");
  // Loses to --api-key when both are given.
  f.String(&s.Token, "token", 't', "", "The authentication token");
  f.String(&s.AuthParams, "auth-params", 0, "", "The authentication parameters. (api-key, token-exchange)");
  f.String(&s.APIKey, "api-key", 0, "", "The api key used for authentication");
  f.String(&s.Tenant, "tenant", 0, "", "The tenant used for authentication");
  f.String(&s.Issuer, "issuer", 0, "", "Name of issuer of token (defaults to tenant name)");
  f.String(&s.ClientID, "client-id", 0, "", "Client ID used for authentication (defaults to tenant name)");
  f.String(&s.ClientSecret, "client-secret", 0, "", "Client secret used for authentication");
}

}  // namespace norvanta::cli
