#pragma once
// The ePrescription commands below `eprescription` (present only when the prescription switch is
// on): create, verify, revoke, dispense, cancel, lock and unlock.
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// Adds the flags and bodies of the prescription commands; does nothing when the group is not
// part of the tree.
Status AddPrescriptionCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
