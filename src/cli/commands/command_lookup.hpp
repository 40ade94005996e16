#pragma once
// Finds the commands of the tree whose flags and bodies an area adds, remembering the first
// path that names no command so that the area reports it once, after all look-ups.
#include <string>
#include <string_view>

#include "cli/command/command.hpp"
#include "cli/command_tree.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

class CommandLookup {
 public:
  explicit CommandLookup(Command& root) : root_(root) {}
  // The command at `path`; for a missing one a placeholder command that belongs to no tree,
  // and Status() fails.
  Command& operator()(std::string_view path) {
    if (Command* cmd = FindPath(root_, path)) return *cmd;
    if (missing_.empty()) missing_ = std::string(path);
    return placeholder_;
  }
  // "command tree: no <path> command" for the first missing path.
  norvanta::Status Status() const {
    if (missing_.empty()) return {};
    return Fail("command tree: no " + missing_ + " command");
  }

 private:
  Command& root_;
  Command placeholder_;
  std::string missing_;
};

}  // namespace norvanta::cli
