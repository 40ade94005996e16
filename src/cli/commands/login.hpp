#pragma once
// The `login` and `logout` commands. `login` signs a person in at the identity server of the
// run's environment with the device authorization flow and keeps the tokens as the saved
// credential, recording the API it was made for; `logout` deletes the saved credential.
#include <string>

#include "cli/command/command.hpp"
#include "cli/environment.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// Gives the tree's `login` and `logout` commands their bodies. `env` names the credentials file
// (ZV_CREDENTIALS_FILE, else under HOME) and the desktop the sign-in link is opened on.
Status AddLoginCommands(Command& root, RunSettings& settings, const Environment& env);

// Opens an http(s) link with the desktop's opener (xdg-open on Linux, open on macOS), found on
// the PATH of `env` and started directly, without a shell, with no standard streams and without
// waiting for it. Does nothing for another kind of link, without a desktop (Linux: neither
// DISPLAY nor WAYLAND_DISPLAY set) or when the opener cannot be found or started. Gives the
// started opener's process id, else 0.
int tryOpenBrowser(const std::string& url, const Environment& env);

}  // namespace norvanta::cli
