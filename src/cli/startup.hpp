#pragma once
// The two start-up initialisers that run once per run after the flags are parsed:
// `initConfig` turns flags, ZV_ variables, the chosen environment's record and the saved login
// into the run settings; `initLogger` installs the process-wide logger, whose records go to
// standard error so that standard output carries only results.
#include <chrono>
#include <functional>
#include <iosfwd>

#include "cli/environment.hpp"
#include "cli/run_settings.hpp"
#include "operations/service/version_policy.hpp"
#include "platform/context/context.hpp"
#include "platform/logs/level.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

using operations::SystemClock;

// The saved login's file: ZV_CREDENTIALS_FILE, else ".norvanta/credentials.json" under HOME;
// "" when neither is set.
std::string CredentialsFile(const Environment& env);

// Fills the run settings. An environment name without a record prints "Error loading config:"
// and the error on `err` and fails with ExitRequest{1}.
Status initConfig(const Context& ctx, RunSettings& s, const Environment& env, std::ostream& err,
                  const SystemClock& now = std::chrono::system_clock::now);

// Applies the saved login when no API key, token or authentication parameters are given. The
// login is used only against the identity server (and, when it names one, the API) it was made
// for; its tenant becomes the run's when none was asked for. An expired token is refreshed
// once and the file rewritten.
void applyStoredCredentials(const Context& ctx, RunSettings& s, const Environment& env,
                            const SystemClock& now = std::chrono::system_clock::now);

// The threshold LOG_LEVEL names (DEBUG, INFO, WARN, WARNING, ERROR in any case, blanks
// around ignored); error when unset; an unknown word prints a warning on `err`.
logs::Level parseLogLevel(const Environment& env, std::ostream& err);

// Installs the default logger: key=value lines on `log_out` at the threshold of -v (one:
// warning, two: info, three: debug) or else LOG_LEVEL, each with span_id and trace_id; with
// remote logging on, records are also shipped, and the returned function (else empty) sends
// what is queued and is to run when the command returns.
Result<std::function<void()>> initLogger(const RunSettings& s, const Environment& env, std::ostream& log_out,
                                         std::ostream& err);

}  // namespace norvanta::cli
