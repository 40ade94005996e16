/*
 * Attaches flags and bodies to the commands below `eprescription`. The flags live in one shared
 * PrescriptionContext, which the parser fills and the bodies read when they run. Each body first
 * builds a Service, whose authorization header depends on --oauth, and then makes one call with
 * it; verify, revoke and cancel also pass the API that Target picks from --epdg and --oauth.
 * Create differs most: it opens a document and an output before signing, then writes the signed
 * result. If the group is not in the tree, nothing is registered.
 */
#include "cli/commands/prescriptions.hpp"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/command_tree.hpp"
#include "cli/commands/command_lookup.hpp"
#include "cli/output_file.hpp"
#include "operations/inputs/service_input.hpp"
#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"
#include "platform/strings/number_text.hpp"

namespace norvanta::cli {

namespace {

constexpr api::ERxAuthTarget kMainAPI = 0;
constexpr api::ERxAuthTarget kPartnerAPI = 1;

// One set of values for all subcommands. The parser writes into the members through pointers
// handed out at registration, so the object must stay at its address for as long as the commands
// exist.
struct PrescriptionFlags {
  bool EPDG = false;
  bool OAuth = false;
  std::string OutputFormat = "qrcode";
  std::string Output;
  std::int64_t Size = 0;
  std::vector<std::string> Medicine;
  std::string Substitute;
  bool Force = false;
  std::string Reason;  // shared by lock and unlock
};

// Held by a shared pointer in the bodies. `settings` is only a reference and must outlive them;
// `flags` belongs to this object.
struct PrescriptionContext {
  RunSettings& settings;
  PrescriptionFlags flags;
};

// --epdg or --oauth: the main service API; neither: the partner network's base (QAX).
api::ERxAuthTarget Target(const PrescriptionFlags& f) { return f.EPDG || f.OAuth ? kMainAPI : kPartnerAPI; }

// The run's Service; with --oauth the first "Bearer " of the Authorization value becomes
// "Bearer oauth:".
Result<operations::Service> BuildPrescriptionService(const Context& ctx, const PrescriptionContext& pc) {
  api::ClientParams params = operations::MakeClientParams(pc.settings);
  if (pc.flags.OAuth) {
    constexpr std::string_view kBearer = "Bearer ";
    // "Bearer abc" becomes "Bearer oauth:abc". A header without "Bearer " is left as it is, and
    // the settings are not touched, because the change is made to the local parameters.
    if (size_t at = params.AuthHeader.find(kBearer); at != std::string::npos) {
      params.AuthHeader.replace(at, kBearer.size(), "Bearer oauth:");
    }
  }
  return operations::NewService(ctx, pc.settings.ActiveConfig, std::move(params));
}

// Gives the medicine failures one common error code; the message tells them apart, and `cause` is
// set only when a number could not be parsed.
Err MedicineError(std::string message, Err cause = nullptr) {
  return errors::Error{errors::codes::kWrongMedicineFormat, std::move(message), {}, std::move(cause)};
}

// "medicine:amount:id_type" entries as partial dispenses, all with the same substitute.
Result<api::Dispenses> ParseMedicine(const std::vector<std::string>& entries, const std::string& substitute) {
  // One bad entry fails the whole list, so no part of it is dispensed.
  api::Dispenses dispenses;
  for (const auto& entry : entries) {
    // The parts are views into `entry`, valid for this round of the loop only; the medicine is
    // copied into its own string when the dispense is built.
    std::vector<std::string_view> parts;
    std::string_view rest = entry;
    // Cuts at each colon, and the text after the last one is added below the loop: "123:2:3" gives
    // "123", "2" and "3". An entry with more or fewer than two colons does not give three parts
    // and is refused.
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1)) {
      parts.push_back(rest.substr(0, colon));
    }
    parts.push_back(rest);
    if (parts.size() != 3) return Fail(MedicineError("expected medicine in format \"medicine:amount\""));
    auto amount = strings::ParseWhole<std::int64_t>(parts[1]);
    if (!amount) return Fail(MedicineError("unable to parse medicine format", amount.error()));
    auto type = strings::ParseWhole<std::int64_t>(parts[2]);
    if (!type) return Fail(MedicineError("unable to parse medicine type from medicine format", type.error()));
    // Only 2 and 3 pass, so the narrowing to one byte below cannot lose anything.
    if (*type != 2 && *type != 3) return Fail(MedicineError("invalid medicine ID type"));
    dispenses.push_back(api::Dispense{std::string(parts[0]), *amount, substitute, static_cast<std::uint8_t>(*type)});
  }
  return dispenses;
}

// The verification result as JSON with one tab per level of indentation.
std::string TabIndented(const std::string& one_space_indented) {
  // Relies on input indented by exactly one space per level, so that the number of leading spaces
  // is the depth: two spaces become two tabs. Line breaks inside JSON texts are escaped, so every
  // line here starts with structure and no text value is altered.
  std::string out;
  std::istringstream lines(one_space_indented);
  std::string line;
  while (std::getline(lines, line)) {
    size_t depth = line.find_first_not_of(' ');
    // A line without any other character has no first non-space. Its full length is used instead,
    // as npos would ask for an impossible number of tabs.
    if (depth == std::string::npos) depth = line.size();
    out.append(depth, '\t');
    out.append(line, depth);
    // getline removes the line break, so it is put back; the result ends with one even if the
    // input did not.
    out.push_back('\n');
  }
  return out;
}

Status RunCreate(const Context& ctx, const Args& args, Command& cmd, const PrescriptionContext& pc) {
  const auto& f = pc.flags;
  auto service = NV_TRY(BuildPrescriptionService(ctx, pc));
  // Without an argument the word is empty, and the opener decides what that means.
  std::string word = args.empty() ? std::string() : args[0];
  auto input = NV_TRY(operations::OpenInputFile(ctx, word, "", true, service, operations::InputNeed::kDocument));
  // Opened before the prescription is signed: an output that cannot be written fails first.
  auto output = OpenOutputFile(f.Output, &cmd.Out());
  if (!output) return Fail(fmt::format("error opening output file {} err: {}", f.Output, output.error().Text()));
  auto signed_link =
      service.SignERx(ctx, *input.Document, f.OutputFormat, static_cast<int>(f.Size), pc.settings.IntegratorKey);
  if (!signed_link) return Fail(signed_link.error());
  // Close runs only after a successful write, and its failure counts as well: some outputs report
  // lost data only when they are closed.
  Status written = (*output)->Write(*signed_link);
  if (written) written = (*output)->Close();
  if (!written) {
    return Fail(fmt::format("failed to copy result to output file {} err: {}", f.Output, written.error().Text()));
  }
  return {};
}

// A subcommand body that builds the Service and runs `call` with it.
template <class Call>
Step WithService(std::shared_ptr<PrescriptionContext> shared, Call call) {
  // The Service is built inside the body, not at registration, because --oauth has no parsed value
  // before the command runs. A failure there ends the command before `call` is reached.
  return [shared, call](const Context& ctx, Command& cmd, const Args& args) -> Status {
    auto service = NV_TRY(BuildPrescriptionService(ctx, *shared));
    return call(ctx, cmd, args, service, shared->flags);
  };
}

}  // namespace

Status AddPrescriptionCommands(Command& root, RunSettings& settings) {
  // Tested before CommandLookup is used, so a tree without the group is a success and not a failed
  // lookup.
  if (FindPath(root, "eprescription") == nullptr) return {};
  // The bodies hold copies of this pointer. They keep the flag values alive after this function
  // returns, and with them the raw pointers given to the flag sets below.
  auto shared = std::make_shared<PrescriptionContext>(PrescriptionContext{settings, {}});
  PrescriptionFlags& f = shared->flags;
  CommandLookup find(root);

  Command& group = find("eprescription");
  // Persistent on the group, since every subcommand builds its Service from these values.
  group.PersistentFlags().Bool(&f.EPDG, "epdg", 0, false, "Use EPDG auth (instead of QAX)");
  group.PersistentFlags().Bool(&f.OAuth, "oauth", 0, false, "Use OAUTH auth (instead of QAX)");

  Command& create = find("eprescription create");
  // Written straight into the run's settings, where RunCreate reads it, and not into the shared
  // flags.
  create.Flags().String(&settings.IntegratorKey, "integrator-key", 0, "", "Integrator API key");
  create.Flags().String(&f.OutputFormat, "output-format", 'f', "qrcode", "Output file type. Options: 'qrcode', 'data'");
  create.Flags().String(&f.Output, "output", 'o', "", "Output file path. Use '-' for stdout.");
  create.Flags().Int(&f.Size, "size", 0, 0, "QR code size in pixels.");
  create.Run = [shared](const Context& ctx, Command& cmd, const Args& args) {
    return RunCreate(ctx, args, cmd, *shared);
  };

  find("eprescription verify").Run =
      WithService(shared,
                  [](const Context& ctx, Command& cmd, const Args& args, const operations::Service& service,
                     const PrescriptionFlags& v) -> Status {
                    // VerifyERx reads the link from a stream, so the argument is wrapped in one.
                    // Like the bodies below, this one uses its arguments without counting them:
                    // the command's argument rule must guarantee them.
                    std::istringstream link(args[0]);
                    auto result = NV_TRY(service.VerifyERx(ctx, link, Target(v)));
                    // An indent of 1 is what TabIndented needs; 2 would come out as two tabs per
                    // level.
                    auto text = NV_TRY(json::Encode(operations::erx::ToJson(result),
                                                    json::EncodeOptions{.escape_html = true, .indent = 1}));
                    cmd.Out() << TabIndented(text);
                    cmd.Out().flush();
                    return {};
                  });

  find("eprescription revoke").Run =
      WithService(shared, [](const Context& ctx, Command&, const Args& args, const operations::Service& service,
                             const PrescriptionFlags& v) { return service.RevokeERx(ctx, args[0], Target(v)); });

  // Needs two arguments, passed on in the order given.
  find("eprescription cancel").Run = WithService(
      shared, [](const Context& ctx, Command&, const Args& args, const operations::Service& service,
                 const PrescriptionFlags& v) { return service.CancelERx(ctx, args[0], args[1], Target(v)); });

  Command& dispense = find("eprescription dispense");
  dispense.Flags().StringSlice(&f.Medicine, "medicine", 0, {},
                               "medicine for partial dispense in format \"medicine:amount:id_type\" (can be specified "
                               "multiple times)");
  dispense.Flags().String(&f.Substitute, "substitute", 0, "", "Substitute's ID (CHMED16A), if any");
  dispense.Flags().Bool(&f.Force, "force", 0, false, "Forces full dispense, even if it has been dispensed already.");
  dispense.Run = WithService(shared,
                             [](const Context& ctx, Command&, const Args& args, const operations::Service& service,
                                const PrescriptionFlags& v) -> Status {
                               // Stays without a value when no --medicine is given, which the
                               // service can tell apart from a list of partial dispenses.
                               std::optional<api::Dispenses> dispenses;
                               if (!v.Medicine.empty()) {
                                 // Parsed before the service is called, so a malformed entry
                                 // changes nothing there.
                                 auto parsed = NV_TRY(ParseMedicine(v.Medicine, v.Substitute));
                                 dispenses = std::move(parsed);
                               }
                               return service.DispenseERx(ctx, args[0], dispenses, v.Force);
                             });

  // Locking and unlocking are sent to the service; success is reported only once it accepted.
  Command& lock = find("eprescription lock");
  lock.Flags().String(&f.Reason, "reason", 0, "", "The reason for locking the ePrescription");
  lock.Run = WithService(shared, [](const Context& ctx, Command&, const Args& args, const operations::Service& service,
                                    const PrescriptionFlags& v) { return service.LockERx(ctx, args[0], v.Reason); });
  Command& unlock = find("eprescription unlock");
  // Writes to the same member as lock's flag. That works because both have the empty text as
  // default and only one of the two commands runs.
  unlock.Flags().String(&f.Reason, "reason", 0, "", "The reason for unlocking the ePrescription");
  unlock.Run =
      WithService(shared, [](const Context& ctx, Command&, const Args& args, const operations::Service& service,
                             const PrescriptionFlags& v) { return service.UnlockERx(ctx, args[0], v.Reason); });

  // The outcome of all lookups made above, reported once for the whole group.
  return find.Status();
}

}  // namespace norvanta::cli
