/*
 * Signs a person in with a device code and keeps the tokens in the credentials file, or deletes
 * that file again. Login settles tenant, client and server from flags or configuration, requests a
 * code, prints the link, tries to open it in a browser, and polls until a token arrives or the
 * code expires. Only then is the credential written. Both commands find the file through
 * CredentialsFile with the same environment, which is what makes logout remove what login saved.
 */
#include "cli/commands/login.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "cli/command_tree.hpp"
#include "cli/output_file.hpp"
#include "cli/startup.hpp"
#include "platform/credentials/credential.hpp"
#include "platform/credentials/device_login.hpp"
#include "platform/files/child_streams.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/urls/url.hpp"

// POSIX leaves this declaration to the program. The opener inherits the process's real environment
// through it, while `env` only decides whether and where the opener is looked for.
extern char** environ;

namespace norvanta::cli {

// Kept apart from the other command files, which share unity batches with this one.
namespace login_commands {
namespace {

#ifdef __APPLE__
constexpr std::string_view kOpener = "open";
#else
constexpr std::string_view kOpener = "xdg-open";
#endif

bool HasDesktop(const Environment& env) {
#ifdef __APPLE__
  (void)env;
  return true;
#else
  // Either variable is enough: an X11 or a Wayland session can show a browser.
  return !env.Get("DISPLAY").empty() || !env.Get("WAYLAND_DISPLAY").empty();
#endif
}

bool IsWebLink(const std::string& url) {
  auto parsed = urls::ParseURL(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty();
}

// The first executable named `name` in the folders of `path`.
std::string FindProgram(std::string_view name, const std::string& path) {
  // Walks the colon-separated entries: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin". The empty
  // entry, which by shell custom means the current folder, is skipped.
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Collects the opener once it has ended, so that it leaves no zombie behind; the command does
// not wait for it.
struct OpenerReaper {
  // 0 means that no opener was started.
  int pid = 0;
  ~OpenerReaper() {
    // WNOHANG returns at once if the opener still runs. The test for 0 matters because waitpid
    // would take 0 as any child of the process group.
    if (pid > 0) ::waitpid(pid, nullptr, WNOHANG);
  }
};

Status runLogin(const Context& ctx, Command& cmd, const RunSettings& settings, const Environment& env) {
  // A flag wins over the environment's default, here and for the client ID; all three values are
  // checked before the first request is made.
  const std::string tenant = !settings.Tenant.empty() ? settings.Tenant : settings.ActiveConfig.DefaultTenant;
  if (tenant.empty()) return Fail("tenant is required: use --tenant or ZV_TENANT");
  const std::string client_id =
      !settings.ClientID.empty() ? settings.ClientID : settings.ActiveConfig.KeycloakCLIClientID;
  if (client_id.empty()) {
    return Fail("no Keycloak client ID configured: use --client-id or set KeycloakCLIClientID for this environment");
  }
  const std::string server = settings.ActiveConfig.KeycloakURL;
  if (server.empty()) return Fail("no Keycloak URL configured for this environment: use --env to select one");

  auto device = credentials::RequestDeviceCode(ctx, server, tenant, client_id);
  if (!device) return Fail(Err::Wrap("failed to start device login", device.error()));
  // Refers into `device`, which also holds the code verifier needed for polling and so lives to
  // the end of the function.
  const credentials::DeviceCodeResponse& code = device->Response;

  std::ostream& out = cmd.Out();
  out << "Open the following URL in your browser to log in:\n\n";
  // The complete link already contains the code; with the plain link the person has to type it, so
  // it is printed as well.
  if (!code.VerificationURIComplete.empty()) {
    out << "  " << logs::VisibleText(code.VerificationURIComplete) << "\n";
  } else {
    out << "  " << logs::VisibleText(code.VerificationURI) << "\n";
    out << "  Enter code: " << logs::VisibleText(code.UserCode) << "\n";
  }
  out << "\n";
  // A login whose instructions nobody can read would only wait out the device code.
  NV_TRY(FlushStandardOutput(out));
  // Started after the flush, so the instructions are visible even if no browser appears. The
  // variable lives until the function returns, which puts the reaping after the polling.
  OpenerReaper opener{
      tryOpenBrowser(!code.VerificationURIComplete.empty() ? code.VerificationURIComplete : code.VerificationURI, env)};
  out << "Waiting for authentication...\n";
  NV_TRY(FlushStandardOutput(out));

  // Polling ends with the device code's own lifetime: an ExpiresIn of 600 gives the person ten
  // minutes.
  auto [login_ctx, cancel] = ctx.WithTimeout(std::chrono::seconds(code.ExpiresIn));
  auto token = credentials::PollForToken(login_ctx, server, tenant, client_id, code.Interval, code.DeviceCode,
                                         device->CodeVerifier);
  // Called before the result is examined, so success and failure both release the timeout.
  cancel();
  if (!token) return Fail(Err::Wrap("login failed", token.error()));

  credentials::Credential credential;
  credential.Tenant = tenant;
  credential.ClientID = client_id;
  credential.KeycloakURL = server;
  credential.AccessToken = token->AccessToken;
  credential.RefreshToken = token->RefreshToken;
  // Turns the relative lifetime into a point in time: a token received at 12:00:00 with 300
  // seconds expires at 12:05:00.
  credential.ExpiresAt = std::chrono::system_clock::now() + std::chrono::seconds(token->ExpiresIn);
  // The token is only for the API of this environment: start-up refuses it for another.
  credential.ApiURL = settings.ActiveConfig.ApiURL;
  // "Login successful." waits for this step, since a token that was not saved is lost when the
  // command ends.
  if (auto saved = credentials::SaveCredential(CredentialsFile(env), credential); !saved) {
    return Fail(Err::Wrap("login succeeded but failed to save credentials", saved.error()));
  }
  out << "Login successful.\n";
  out.flush();
  return {};
}

Status runLogout(Command& cmd, const Environment& env) {
  if (auto deleted = credentials::DeleteCredential(CredentialsFile(env)); !deleted) {
    return Fail(Err::Wrap("failed to remove credentials", deleted.error()));
  }
  cmd.Out() << "Logged out.\n";
  cmd.Out().flush();
  return {};
}

}  // namespace
}  // namespace login_commands

int tryOpenBrowser(const std::string& url, const Environment& env) {
  using namespace login_commands;
  if (url.empty() || !IsWebLink(url) || !HasDesktop(env)) return 0;
  const std::string program = FindProgram(kOpener, env.Get("PATH"));
  if (program.empty()) return 0;
  files::ChildStreams streams;
  // The opener reads from and writes to /dev/null, so its messages cannot mix with the login
  // instructions.
  for (int fd : {0, 1, 2}) streams.Open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  // posix_spawn wants non-const pointers but does not change the texts. The link is one argument
  // of its own, so no character in it is interpreted by a shell; the null pointer ends the list.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, hence the full path from FindProgram. It returns an error
  // number instead of setting errno, and `pid` is meaningful only when that number is 0.
  const int started = ::posix_spawn(&pid, program.c_str(), streams.Actions(), nullptr, argv.data(), environ);
  return started == 0 ? pid : 0;
}

Status AddLoginCommands(Command& root, RunSettings& settings, const Environment& env) {
  using namespace login_commands;
  Command* login = FindPath(root, "login");
  Command* logout = FindPath(root, "logout");
  if (login == nullptr || logout == nullptr) return Fail("command tree: no login or logout command");
  // `settings` is held by reference, so the body sees the values in force when it runs; `env` is
  // copied.
  login->Run = [&settings, env](const Context& ctx, Command& self, const Args&) {
    return runLogin(ctx, self, settings, env);
  };
  logout->Run = [env](const Context&, Command& self, const Args&) { return runLogout(self, env); };
  return {};
}

}  // namespace norvanta::cli
