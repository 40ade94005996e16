#pragma once
// The document commands that hand one document to the service or prepare documents for it:
// `register`, `certify`, `sign` and `retract` (one shared body that differs by scope, output
// and flags), `prepare` (any number of inputs, prepared in order, written in parallel) and
// `seal` (PAdES for a PDF, XAdES for an XML document, told from the first bytes).
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// Gives the tree's document commands their flags and bodies. Fails when the tree lacks one.
Status AddDocumentCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
