/*
 * Turns constant tables of command rows into the tree of Command objects that the parser walks.
 * NewRootCommand makes the root and its global flags, AddCommands reads two environment switches,
 * attaches a command for each row and then hands the tree to the command modules, and
 * CheckCommandBodies can then walk the result for commands that still have nothing to run. Rows
 * name their place by a blank-separated path, which FindPath resolves one name at a time, so a
 * parent has to be in the tree before its children. One RunSettings object is shared by reference
 * between the global flags, the pre-run steps and the modules, so it must outlive the tree.
 */
#include "cli/command_tree.hpp"

#include <fmt/format.h>

#include "cli/commands/account.hpp"
#include "cli/commands/documents.hpp"
#include "cli/commands/downloads.hpp"
#include "cli/commands/inspection.hpp"
#include "cli/commands/login.hpp"
#include "cli/commands/prescriptions.hpp"
#include "cli/commands/requests.hpp"
#include "cli/commands/signing_process.hpp"
#include "cli/config_fetch.hpp"
#include "operations/downloads/evidence.hpp"
#include "platform/config/build_info.hpp"
#include "platform/strings/number_text.hpp"

namespace norvanta::cli {

namespace {

// Kept as a plain enum so that the tables can be constexpr; MakeRule turns each value into the
// checker when a command is attached. A new value needs a case there as well.
enum class Rule { Any, None, AtMost, AtLeast, Exactly, ExactlyListed };

// One row of the tables. Rows are filled by position and end in three bools, so two swapped flags
// still compile: `hash` ends in true, false, true, which means it fetches the configuration and is
// hidden. The views point at string literals, which live as long as the program.
struct CommandSpec {
  // The last name is the command's own and the names before it are its parent's path, so "request
  // edit add-file" puts `add-file` below `request edit`.
  std::string_view path;   // the names from below the root, blank-separated
  // Shown to the user only and not compared with the rule: `hash` lists no words here yet accepts
  // up to one argument. A change to what a command accepts has to be made in the rule and, where
  // the usage mentions it, here too.
  std::string_view words;  // argument words shown in the usage
  std::string_view short_help;
  std::string_view long_help;
  Rule rule;
  // The count for AtMost, AtLeast, Exactly and ExactlyListed; Any and None ignore it, and their
  // rows hold 0. Zero counts elsewhere: AtMost with 0 (`request download-evidence`) refuses every
  // argument, while AtLeast with 0 (`prepare`) accepts any number of them.
  int n;
  // False for rows such as `login`, `logout` and `server`, to which Attach gives no pre-run step.
  bool fetch_config;  // the pre-run step fetches the service's configuration
  bool group;         // no body: running it prints its help
  bool hidden;
};

// Help of the `eprescription` group. Unlike kRootLong it is copied as it stands and never goes
// through fmt, so the product name is fixed and a brace would need no doubling.
constexpr std::string_view kServiceLong =
    "The Norvanta CLI can be used in two modes:\n * Interactive to execute commands on the shell, as part of a script "
    "or from a third party application.\n * Server mode that exposes HTTP endpoints.\n\nIn both cases, the CLI sits "
    "between the third party application and Norvanta API and will handle document signing, verification and "
    "revocation without leaking the document content outside the controlled IT infrastructure of the client.\n\nThe "
    "two main functions of the CLI are document signature and verification.\n";

// The register, certify and sign texts are separate copies of nearly the same wording, so a change
// to how --hash, --no-prepare or stdin behaves has to be written into all three. Adjacent literals
// join with nothing between them; the blank at the end of each piece keeps the words apart.
constexpr std::string_view kRegisterLong =
    "Digitally registers the document given as input or digitally register the document with the hash given with "
    "the --hash flag. The document must be prepared. If the document is not prepared then it will be prepared first "
    "before signing unless the --no-prepare flag is used. If the --no-prepare flag is used and the document was not "
    "prepared, then an error is returned. If the document is prepared during registration, then the command will "
    "honor the prepare command flags. If the input parameter and the --hash flag are omitted, then the command will "
    "take its input from stdin. The command will output the prepared file. If the output parameter is omitted, then "
    "the output will be returned to stdout.";

constexpr std::string_view kCertifyLong =
    "Digitally certify the document given as input or digitally certify the document with the hash given with the "
    "--hash flag. The document must be prepared. If the document is not prepared then it will be prepared first "
    "before certifying unless the --no-prepare flag is used. If the --no-prepare flag is used and the document was "
    "not prepared, then an error is returned. If the document is prepared during certifying, then the command will "
    "honor the prepare command flags. If the input parameter and the --hash flag are omitted, then the command will "
    "take its input from stdin. The command will output the prepared file. If the output parameter is omitted, then "
    "the output will be returned to stdout.";

constexpr std::string_view kSignLong =
    "Digitally sign the document given as input or digitally sign the document with the hash given with the --hash "
    "flag. The document must be prepared. If the document is not prepared then it will be prepared first before "
    "signing unless the --no-prepare flag is used. If the --no-prepare flag is used and the document was not "
    "prepared, then an error is returned. If the document is prepared during signing, then the command will honor "
    "the prepare command flags. If the input parameter and the --hash flag are omitted, then the command will take "
    "its input from stdin. The command will output the prepared file. If the output parameter is omitted, then the "
    "output will be returned to stdout.";

// The flag and the default quoted here (--additional-page, on unless set to false) are plain text
// with no tie to the flag's definition, so a change to either must be repeated in this help.
constexpr std::string_view kPrepareLong =
    "Prepare a document for signing.\nA salt and a document claim encryption key pair is added to the document, and "
    "optionally a branded footer.\nIf enabled, a Vellumark QR code with a document encryption key will be added to "
    "the document. If the input file is already a digital original then the command will return the input file "
    "unchanged.\nCurrently only processes PDF files. An error is returned if the input is not a PDF file. If the "
    "input file (or URL) is omitted, then the command will take its input from stdin. If the output file is omitted, "
    "then the output will be returned to stdout.\n\nThe signature and the Vellumark QR code can be placed manually "
    "or on an additional page; they are placed on an additional page by default.\nIf the document contains PAdES "
    "signatures, Vellumark will be automatically disabled and the signature can only be placed manually.\nTo place "
    "them manually, set --additional-page=false and pass the necessary positioning flags (see --additional-page "
    "help).";

constexpr std::string_view kRequestLong =
    "Create a document signature URL for the person with the given email address and name. The signature request "
    "URL can either be sent to the user mailbox or returned by this command. If the request URL is sent by email, "
    "then it is not returned by the command. If the input parameter is omitted, then the command will take its input "
    "from stdin. Returns to stdout the URL to be handed to the signer if the URL is not sent by email otherwise "
    "return nothing.";

// Differs from kRequestLong in calling the email optional and adding a mobile phone. The rows
// differ as well: `request` takes at most one input, `request create` takes any number.
constexpr std::string_view kRequestCreateLong =
    "Create a document signature URL for the person with the given name, optionally email and mobile phone. The "
    "signature request URL can either be sent to the user mailbox or returned by this command. If the request URL is "
    "sent by email, then it is not returned by the command. If the input parameter is omitted, then the command will "
    "take its input from stdin. Returns to stdout the URL to be handed to the signer if the URL is not sent by email "
    "otherwise return nothing.";

// Shared usage words for commands that work on one document. They do not say whether the argument
// may be left out, since the row's rule decides that: `sign` shows them with AtMost 1, so no
// argument is accepted, while `request list` shows them with Exactly 1, so it is an error.
constexpr std::string_view kFileArg = "[input file | URL]";

// Paths are listed parents first.
constexpr CommandSpec kTree[] = {
    {"certify", kFileArg, "Certify a document", kCertifyLong, Rule::AtMost, 1, true, false, false},
    {"delete-access", kFileArg, "Remove server access to the file",
     "This makes the file inaccessible to the server for further processing. As a result, it will be impossible to "
     "download the file from the collection page or request new signatures, although it will still be possible to "
     "access them using the original request emails.",
     Rule::ExactlyListed, 1, true, false, false},
    {"download", "[DA URL]", "Download and decrypt document from digital archive",
     "Download document from digital archive and then decrypts it.", Rule::ExactlyListed, 1, true, false, false},
    {"export", "[claims]", "Export data",
     "Allows export of a user's data. At the moment only claims can be exported. Please note that claims are publicly "
     "accessible, but they are encrypted with a key that is integrated in the corresponding document. This export "
     "command serves the purpose of making full backups more convenient.",
     Rule::AtMost, 1, true, false, false},
    {"generate-keys", "", "Generate encryption keys & a possible password", "", Rule::AtMost, 1, true, false, false},
    {"has-pades-signatures", "[input file]", "Check if PAdES signatures exist in a document", "", Rule::AtMost, 1, true,
     false, false},
    {"hash", "", "Return the hash provided file", "", Rule::AtMost, 1, true, false, true},
    {"health", "", "Return the health of the server API",
     "Return the API and its dependencies health. The result is formatted as a JSON array of dependency objects. "
     "Returns an error if the API or any of its dependencies is not healthy.",
     Rule::Any, 0, true, false, false},
    {"identity", "", "", "", Rule::Any, 0, false, true, false},
    {"identity create", "", "Request identification", "Starts identification process.", Rule::None, 0, true, false,
     false},
    {"identity status", "[uid]", "Identification status", "Get status of identification process.", Rule::Exactly, 1,
     true, false, false},
    {"info", "", "Return the metadata of provided file", "", Rule::AtMost, 1, true, false, false},
    {"login", "", "Log in to a Norvanta tenant via browser",
     "Authenticate with a Norvanta tenant using the Device Authorization flow.\n\nThe CLI will print a URL. Open it in "
     "any browser, complete the login, and the\nCLI will save your credentials for use by subsequent "
     "commands.\n\nSaved credentials are used automatically when --token, --api-key, and\n--auth-params are not "
     "provided. Run 'norvanta logout' to remove them.",
     Rule::Any, 0, false, false, false},
    {"logout", "", "Remove saved login credentials",
     "Delete the credentials saved by 'norvanta login' from the local filesystem.", Rule::Any, 0, false, false, false},
    {"org", "", "Manage organisation-level settings", "", Rule::Any, 0, false, true, false},
    {"org get-process-reminder", "", "Get the organisation-level signing-process reminder",
     "Returns the JSON value of the organisation.signingprocess.reminder setting, or an empty object when undefined.",
     Rule::None, 0, true, false, false},
    {"org set-process-reminder", "", "Set the organisation-level signing-process reminder",
     "Upserts the organisation.signingprocess.reminder setting on the caller's organisation.\n\nOnce 'enforced' is "
     "true (the default), the cadence and message override per-request\nand per-template values, and existing "
     "templates with reminders are synced atomically.\n\nExamples:\n  norvanta org set-process-reminder --interval 2 "
     "--max 3 --message 'reminder message'\n  norvanta org set-process-reminder --interval 7 --max 3 "
     "--enforced=false",
     Rule::None, 0, true, false, false},
    {"ping", "", "Ping the server API", "Return success if the API is responsive, returns an error if not.", Rule::Any,
     0, true, false, false},
    {"prepare", "[input files | URLs...]", "Prepare a document for signing", kPrepareLong, Rule::AtLeast, 0, true,
     false, false},
    {"qes", "", "QES (Qualified E-Signature)",
     "Actions for QES. This command alone does nothing. Use --help to list the available subcommands", Rule::AtLeast, 0,
     false, false, false},
    {"qes check", "", "Check mobile number status for QES signing", "", Rule::Any, 0, true, false, false},
    {"register", kFileArg, "registers a document", kRegisterLong, Rule::AtMost, 1, true, false, false},
    {"request", kFileArg, "Request a document signature", kRequestLong, Rule::AtMost, 1, true, false, false},
    {"request cancel", kFileArg, "Cancel a signature request",
     "Cancel a signature request for given document for the person with the given email address. If the input "
     "parameter is omitted, then the command will take its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"request cancel-all", kFileArg, "Cancel signing of the document",
     "Cancel all signature request for given document. If the input parameter is omitted, then the command will take "
     "its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"request confirm-decline", kFileArg, "Confirm a declined signature request",
     "Confirm the decline of a signature request for the given document for the person with the given email address, "
     "moving the request to its terminal declined state. If the input parameter is omitted, then the command will "
     "take its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"request create", "[input files | URLs...]", "Request a document signature", kRequestCreateLong, Rule::AtLeast, 0,
     true, false, false},
    {"request download-evidence", "", "Downloads an evidence", "Downloads an evidence, given a signature request URL.",
     Rule::AtMost, 0, true, false, false},
    {"request edit", kFileArg, "Edit a signature request",
     "Allows to change e-mail and/or filename for given signature request for given document. If the input parameter "
     "is omitted, then the command will take its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"request edit add-file", "[request URL] [new file | URL]", "Add a file to a signature request",
     "Adds \"new file\" to an open signature request for \"request file\" and signer (identified by the --email flag). "
     "If the input parameter is omitted, then the command will take its input from stdin.",
     Rule::ExactlyListed, 2, true, false, false},
    {"request list", kFileArg, "List signature requests for a document",
     "List all sent signature requests for given document.", Rule::Exactly, 1, true, false, false},
    {"request remind", "[signature request URL]", "Send a reminder for a signature request",
     "Send a reminder email to the signer for a given signature request URL. Optionally include a custom message with "
     "the --message flag.",
     Rule::Exactly, 1, true, false, false},
    {"retract", kFileArg, "retract a document",
     "Retract the document given as input. The document must be a digital original document. After retraction, all "
     "signature requests are cancelled. Return an error if the document cannot be retracted.  If the input parameter "
     "and the -hash flag are omitted, then the command will take its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"revoke", kFileArg, "revoke a document",
     "Revoke the document given as input. The document must be a digital original document. After revocation, any "
     "additional claims will be ignored during verification. Return an error if the document cannot be revoked.  If "
     "the input parameter and the -hash flag are omitted, then the command will take its input from stdin.",
     Rule::AtMost, 1, true, false, false},
    {"seal", kFileArg,
     "Seal a document (PDF \xE2\x86\x92 PAdES, XML \xE2\x86\x92 XAdES; format detected from the input)",
     "Digitally seal the document with your own seal. PDF inputs produce a PAdES seal; XML inputs produce a XAdES "
     "seal. The format is detected from the first bytes of the input.",
     Rule::AtMost, 1, true, false, false},
    {"server", "", "Start in server mode", "Starts the cli in server mode, which will expose a HTTP rest api.",
     Rule::Any, 0, false, false, false},
    {"sign", kFileArg, "Sign a document", kSignLong, Rule::AtMost, 1, true, false, false},
    {"signing-process", "", "Manage signing processes", "", Rule::Any, 0, false, true, false},
    {"signing-process cancel", "[id]", "Cancel a signing process",
     "Cancels a signing process by its ID.\n\nAn optional note can be provided to inform signers of the reason for "
     "cancellation.\n\nExample:\n  norvanta signing-process cancel sp_abc123\n  norvanta signing-process cancel "
     "sp_abc123 --note \"Process cancelled due to changes\"",
     Rule::Exactly, 1, true, false, false},
    {"signing-process create", "", "Create a new signing process",
     "Creates an empty signing process.\n\nUse 'signature-request create --signing-process-id <id>' to add signature "
     "requests to it.\n\nExample:\n  norvanta signing-process create --name \"My Process\"\n  norvanta "
     "signing-process create --name \"Individual\" --is-individual",
     Rule::None, 0, true, false, false},
    {"signing-process get", "[id]", "Get a signing process by ID",
     "Retrieves details of a specific signing process by its ID.", Rule::Exactly, 1, true, false, false},
    {"signing-process list", "", "List signing processes", "Lists all signing processes for the authenticated user.",
     Rule::None, 0, true, false, false},
    {"user", "", "Return the authenticated user information",
     "Return the user information as JSON. Return an error if the user is not authenticated.", Rule::Any, 0, true,
     false, false},
    {"verify", "", "Verify a document",
     "Verify the file given as input. Return the verification result as JSON. If the input parameter is omitted, then "
     "the command will take its input from stdin. If the output parameter is omitted, then the output will be "
     "returned to stdout. Return success if the document is authentic and signed from verified users, otherwise "
     "returns an error.",
     Rule::Any, 0, true, false, false},
};

// Attached only when ENABLE_EPRESCRIPTION is true.
constexpr CommandSpec kPrescriptionTree[] = {
    {"eprescription", "", "Create a signed ePrescription QR Code", kServiceLong, Rule::Any, 0, false, true, false},
    {"eprescription create", "", "Create a signed ePrescription QR Code", "", Rule::AtMost, 3, true, false, false},
    {"eprescription verify", "", "Verify a signed ePrescription QR Code", "", Rule::Exactly, 1, true, false, false},
    {"eprescription revoke", "", "Mark a signed ePrescription QR Code as revoked", "", Rule::Exactly, 1, true, false,
     false},
    {"eprescription dispense", "", "Mark a signed ePrescription QR Code as fully dispensed", "", Rule::Exactly, 1, true,
     false, false},
    {"eprescription lock", "",
     "Temporarily lock an ePrescription. It must first be unlocked before any other action can be taken.", "",
     Rule::Exactly, 1, true, false, false},
    {"eprescription unlock", "", "Unlock a locked ePrescription.", "", Rule::Exactly, 1, true, false, false},
    {"eprescription cancel", "[prescription id] [event id]", "Mark given event as cancelled", "", Rule::Exactly, 2,
     true, false, false},
};

// Translates a row's rule and count into the checker stored in Command::Args. For example,
// `identity status` has Exactly and 1 and gets ExactArgs(1), and `request edit add-file` has
// ExactlyListed and 2 and gets ExactValidArgs(2).
ArgRule MakeRule(Rule rule, int n) {
  switch (rule) {
    // Any gives a null rule instead of a checker that accepts everything, so code that calls
    // Command::Args has to test it first.
    case Rule::Any:
      return nullptr;
    case Rule::None:
      return NoArgs();
    case Rule::AtMost:
      return MaximumNArgs(n);
    case Rule::AtLeast:
      return MinimumNArgs(n);
    case Rule::Exactly:
      return ExactArgs(n);
    case Rule::ExactlyListed:
      return ExactValidArgs(n);
  }
  // Reached only by a value outside the enumerators, as each of them returns above. Leaving out a
  // default case lets the compiler warn when a new enumerator is not handled.
  return nullptr;
}

// Builds one command from its row and hangs it below its parent. The body stays unset here; the
// command modules supply it later. The parent is looked up before anything is created, so a row
// without one leaves the tree as it was.
Status Attach(Command& root, RunSettings& settings, const CommandSpec& spec) {
  std::string_view path = spec.path;
  // The last blank splits parent from name. In "request edit add-file" it is at index 12, so the
  // parent path is "request edit" and the name is "add-file". A path without a blank, such as
  // "sign", belongs directly below the root.
  size_t last = path.rfind(' ');
  // The root is taken directly for a one-name path because FindPath does not return it for an
  // empty path.
  Command* parent = last == std::string_view::npos ? &root : FindPath(root, path.substr(0, last));
  // Catches a table that is out of order. If `request edit add-file` stood above `request edit`,
  // start-up would fail with "command tree: no parent for request edit add-file".
  if (!parent) return Fail(fmt::format("command tree: no parent for {}", path));
  std::string name(last == std::string_view::npos ? path : path.substr(last + 1));
  auto cmd = std::make_unique<Command>();
  // The name comes first and the argument words follow after one blank, as in "cancel [id]".
  // Without words the name stands alone, so no trailing blank gets into the usage.
  cmd->Use = spec.words.empty() ? name : name + " " + std::string(spec.words);
  cmd->Short = std::string(spec.short_help);
  cmd->Long = std::string(spec.long_help);
  cmd->Args = MakeRule(spec.rule, spec.n);
  cmd->Hidden = spec.hidden;
  // The parser runs this step after the argument count check and before the required flags check.
  // A wrong number of arguments therefore fails without a fetch, while a missing required flag is
  // reported only after it.
  if (spec.fetch_config) {
    // The settings are captured by reference, so the fetch sees the values they hold when the
    // command runs, including those set by flags after the tree was built. A copy would freeze
    // them at start-up.
    cmd->PreRun = [&settings](const Context& ctx, Command&, const Args&) { return FetchConfig(ctx, settings); };
  }
  // Ownership moves to the parent and `cmd` is null afterwards, so every field has to be set above
  // this line.
  parent->AddCommand(std::move(cmd));
  return {};
}

// A fmt pattern, not plain text: {0} takes the program's name, and any literal brace added here
// must be doubled.
constexpr std::string_view kRootLong =
    "The {0} CLI can be used in two modes:\n * Interactive to execute commands on the shell, as part of a script or "
    "from a third party application.\n * Server mode that exposes HTTP endpoints.\n\nIn both cases, the CLI sits "
    "between the third party application and the server API and will handle document signing, verification and "
    "revocation without leaking the document content outside the controlled IT infrastructure of the client.\n\nThe "
    "two main functions of the CLI are document signature and verification.\n\nLog verbosity can be configured with "
    "the LOG_LEVEL environment variable.\nAccepted values: DEBUG, INFO, WARN (or WARNING), ERROR (default).\nThe -v "
    "flag takes precedence over LOG_LEVEL when present.\n";

}  // namespace

// Walks depth first and stops at the first failure, so one command is named even if several lack a
// body. Call it after AddCommands, because commands fresh from the tables have no body yet. The
// root itself is not checked.
Status CheckCommandBodies(const Command& root) {
  for (const Command* child : root.Commands()) {
    // Either a body or a subcommand is enough. `identity` passes through its children `create` and
    // `status`, whereas a leaf such as `ping` must have been given a Run.
    if (!child->Run && child->Commands().empty()) {
      return Fail(fmt::format("command tree: command \"{}\" has no body", child->CommandPath()));
    }
    // Runs for commands that have a body too, since they can also have children: `request` is a
    // command in its own right and the parent of `request cancel`.
    NV_TRY(CheckCommandBodies(*child));
  }
  return {};
}

// The caller owns the returned root, but its global flags are bound to `settings`, so `settings`
// must not be destroyed first.
std::unique_ptr<Command> NewRootCommand(RunSettings& settings) {
  // This name reaches the root's use line and help texts only. Help texts in the tables that quote
  // a command, such as 'norvanta logout', spell the name out and do not follow the edition.
  std::string name = config::EditionName.empty() ? "norvanta" : std::string(config::EditionName);
  auto root = std::make_unique<Command>();
  root->Use = name;
  root->Short = fmt::format("The {} CLI", name);
  // fmt::runtime postpones parsing of the pattern to this call, so a stray brace in kRootLong
  // would compile and then throw fmt::format_error at start-up.
  root->Long = fmt::format(fmt::runtime(kRootLong), name);
  root->Version = config::BuildVersion.empty() ? "unknown" : std::string(config::BuildVersion);
  AddGlobalFlags(*root, settings);
  return root;
}

// Both switches are parsed before the first command is attached, so a value that does not parse
// leaves the root without commands. A later failure can leave the tree half built, so the root
// should not be used after an error.
Status AddCommands(Command& root, RunSettings& settings, const Environment& env) {
  // An empty value skips the parse and leaves settings.EPrescriptionEnabled as the caller had it;
  // it is not reset to false. Anything else must parse as a bool, so a typing mistake stops the
  // start-up and does not silently count as off.
  if (std::string value = env.Get("ENABLE_EPRESCRIPTION"); !value.empty()) {
    auto enabled = strings::ParseBool(value);
    if (!enabled) return Fail(Err::Wrap("Parsing ENABLE_EPRESCRIPTION .env variable", enabled.error()));
    settings.EPrescriptionEnabled = *enabled;
  }
  // The evidence download mock is a process-wide switch of the operations layer, read once here
  // for the command line and the Local API alike.
  bool evidence_mock = false;
  if (std::string value = env.Get("ENABLE_EVIDENCE_DOWNLOAD_MOCK"); !value.empty()) {
    auto enabled = strings::ParseBool(value);
    if (!enabled) return Fail(Err::Wrap("Parsing ENABLE_EVIDENCE_DOWNLOAD_MOCK .env variable", enabled.error()));
    evidence_mock = *enabled;
  }
  // Called even when the variable is empty, so the switch ends up false and nothing set by an
  // earlier call in the same process carries over.
  operations::SetEvidenceDownloadMock(evidence_mock);
  for (const auto& spec : kTree) NV_TRY(Attach(root, settings, spec));
  // Reads the setting, not the variable, so a value already true in `settings` attaches the group
  // as well.
  if (settings.EPrescriptionEnabled) {
    for (const auto& spec : kPrescriptionTree) NV_TRY(Attach(root, settings, spec));
  }
  // The modules come after both tables because they add bodies to commands that must already be in
  // the tree. AddPrescriptionCommands is called even when the prescription group was not attached,
  // in which case looking up "eprescription" gives null.
  NV_TRY(AddRequestCommands(root, settings));
  NV_TRY(AddAccountCommands(root, settings));
  NV_TRY(AddSigningProcessCommands(root, settings));
  NV_TRY(AddPrescriptionCommands(root, settings));
  NV_TRY(AddLoginCommands(root, settings, env));
  NV_TRY(AddDocumentCommands(root, settings));
  NV_TRY(AddInspectionCommands(root, settings));
  NV_TRY(AddDownloadCommands(root, settings));
  return {};
}

// Goes down one name per round. For "request edit" the first blank is at index 7, so round one
// takes "request" and moves to index 8; round two finds no further blank, takes "edit" and ends.
Command* FindPath(Command& root, std::string_view path) {
  Command* cmd = &root;
  size_t start = 0;
  // An unknown name makes `cmd` null, which ends the walk and becomes the result, so callers must
  // test for null. An empty path still enters the loop once and asks the root for a child with an
  // empty name.
  while (cmd && start <= path.size()) {
    size_t blank = path.find(' ', start);
    // Without a further blank the length is npos, which makes substr take the rest of the path.
    cmd = cmd->Child(path.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    // Skips exactly one blank. Two blanks in a row, or one at the end, make the next round look
    // for an empty name, so paths must be written with single blanks between names.
    start = blank + 1;
  }
  return cmd;
}

}  // namespace norvanta::cli
