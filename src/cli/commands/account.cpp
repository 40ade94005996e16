/*
 * Gives the account and status commands, already present in the command tree, their flags and
 * bodies. The bodies follow two routes: `user`, `health`, `ping` and `qes check` build an API
 * client and call it directly, while the identity and organisation commands go through
 * operations::Service. The flags are bound once, at setup, to one shared AccountContext; the
 * parser fills it later and the bodies read it when their command runs. The RunSettings are held
 * by reference throughout, so they must outlive the command tree.
 */
#include "cli/commands/account.hpp"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands/command_input.hpp"
#include "cli/commands/command_lookup.hpp"
#include "cli/commands/json_output.hpp"
#include "operations/service/service.hpp"
#include "platform/api/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::cli {

namespace {

constexpr char kOrgIDHelp[] = "Target organisation ID (defaults to the caller's only organisation)";

// One storage for the flags of all commands here. Two commands have an `org-id` flag, and each
// gets its own field, so a value bound for one is not read by the other.
struct AccountFlags {
  std::string MobileNumber;  // qes check
  // identity create
  std::string FirstName, LastName, MobilePhone, Email, DocumentType, Jurisdiction;
  // org get-process-reminder
  std::string GetOrgID;
  // org set-process-reminder
  std::string SetOrgID;
  // Zero does not stand for "not given": RunSetReminder goes by the changed mark of the flag and
  // not by this value. The same holds for Max and for an empty Message.
  std::int64_t Interval = 0;
  std::int64_t Max = 0;
  std::string Message;
  // Matches the default given when `enforced` is registered; keep the two in step.
  bool Enforced = true;
};

// What the command bodies share. The settings are a reference and the flags are owned here, so the
// context may live as long as the commands only if the settings do too.
struct AccountContext {
  RunSettings& settings;
  AccountFlags flags;
};

// Called inside the command bodies and not at setup, so the settings are read as they stand when
// the command runs.
Result<std::shared_ptr<api::Client>> BuildClient(const Context& ctx, const RunSettings& settings) {
  return api::LoginAndCreateClient(ctx, operations::MakeClientParams(settings));
}

// The organisation named by the flag, else the caller's only one.
Result<std::string> ChosenOrganization(const Context& ctx, const operations::Service& service,
                                       const std::string& flag) {
  // An empty `--org-id` counts as none, so the service is then asked to resolve the organisation.
  if (!flag.empty()) return flag;
  return service.ResolveOrganizationID(ctx);
}

// Looks up the one mobile number and prints the statuses as JSON. A failed login or request
// returns before anything is printed.
Status RunQESCheck(const Context& ctx, Command& cmd, const AccountContext& ac) {
  auto client = NV_TRY(BuildClient(ctx, ac.settings));
  auto statuses = NV_TRY((client)->CheckQES(ctx, api::CheckQESRequest{ac.flags.MobileNumber}));
  // A printing failure is logged for context and also returned, so the command still ends with an
  // error.
  if (auto written = PrintJson(ctx, cmd.Out(), api::ToJson(statuses), HtmlEscape::Escaped); !written) {
    logs::Error(ctx, "Could not encode QES check response as JSON", {{"error", written.error().Text()}});
    return written;
  }
  return {};
}

// Sends only the values the user passed. With `--max 3` alone, Max becomes 3 while Intervals and
// Message stay as the fresh setting has them; Enforced is filled in on every run.
Status RunSetReminder(const Context& ctx, Command& cmd, const AccountContext& ac) {
  const auto& f = ac.flags;
  // Tells whether a flag was passed on the command line. A name the command does not have counts
  // as not passed.
  auto set = [&](const char* name) {
    const Flag* flag = cmd.Flags().Lookup(name);
    return flag != nullptr && flag->changed;
  };
  // The changed mark is needed because 0 and the empty text are also the defaults: comparing
  // values could not tell `--message ""`, which blanks the message, from leaving the flag out.
  bool interval_set = set("interval"), max_set = set("max"), message_set = set("message");
  auto service = NV_TRY(NewRunService(ctx, ac.settings));
  auto org = NV_TRY(ChosenOrganization(ctx, service, f.SetOrgID));
  api::OrgReminderSetting setting;
  // Copied without asking for the changed mark, so a run without `--enforced` sends true.
  setting.Enforced = f.Enforced;
  if (interval_set) setting.Intervals = f.Interval;
  if (max_set) setting.Max = f.Max;
  if (message_set) setting.Message = f.Message;
  return service.SetOrgProcessReminder(ctx, org, setting);
}

}  // namespace

Status AddAccountCommands(Command& root, RunSettings& settings) {
  // The flag sets below receive raw pointers into this object. The command bodies capture the
  // shared pointer, which keeps those pointers valid after this function has returned.
  auto shared = std::make_shared<AccountContext>(AccountContext{settings, {}});
  AccountFlags& f = shared->flags;
  // A missing path yields a placeholder, so the bindings below need no null checks; the failure
  // comes out in the final Status().
  CommandLookup find(root);

  find("user").Run = [shared](const Context& ctx, Command& cmd, const Args&) -> Status {
    auto client = NV_TRY(BuildClient(ctx, shared->settings));
    auto user = NV_TRY((client)->User(ctx));
    return PrintJson(ctx, cmd.Out(), api::ToJson(user), HtmlEscape::Escaped);
  };

  find("health").Run = [shared](const Context& ctx, Command& cmd, const Args&) -> Status {
    auto client = NV_TRY(BuildClient(ctx, shared->settings));
    auto health = NV_TRY((client)->Health(ctx));
    // An answer without dependencies is written as null, the way an absent list is.
    nlohmann::ordered_json list = nullptr;
    // The first push_back turns the null into an array: two statuses print as an array of two, and
    // none leaves the null.
    for (const auto& status : health) list.push_back(api::ToJson(status));
    return PrintJson(ctx, cmd.Out(), list, HtmlEscape::Escaped);
  };

  find("ping").Run = [shared](const Context& ctx, Command& cmd, const Args&) -> Status {
    auto client = NV_TRY(BuildClient(ctx, shared->settings));
    auto pong = NV_TRY((client)->Ping(ctx));
    cmd.Out() << logs::VisibleText(pong) << "\n";
    cmd.Out().flush();
    return {};
  };

  // `qes` alone does no work and ends in an error; the request is made by its subcommand.
  find("qes").Run = [](const Context&, Command&, const Args&) -> Status { return Fail("no command provided"); };
  Command& check = find("qes check");
  check.Long =
      "Returns status for QES signing. The mobile number can sign in a jurisdiction if status is "
      "USER_SIGNING_STATUS_OK or USER_SIGNING_STATUS_EXPIRE_SOON.";
  // String() returns the flag it has just added, which lets `required` be set in the same
  // statement.
  check.Flags().String(&f.MobileNumber, "mobile-number", 0, "", "The mobile number to check.").required = true;
  check.Run = [shared](const Context& ctx, Command& cmd, const Args&) { return RunQESCheck(ctx, cmd, *shared); };

  Command& identity_create = find("identity create");
  FlagSet& ic = identity_create.Flags();
  ic.String(&f.FirstName, "first-name", 0, "", "Signer's first name.").required = true;
  ic.String(&f.LastName, "last-name", 0, "", "Signer's last name.").required = true;
  ic.String(&f.MobilePhone, "mobile-phone", 0, "", "Signer's mobile phone number").required = true;
  ic.String(&f.Email, "email", 0, "", "Email address of signer.").required = true;
  // The one optional flag of this command; when left out, an empty string is passed to
  // CreateIdentity.
  ic.String(&f.DocumentType, "document-type", 0, "", "User's document type i.e. passport, id, etc.");
  ic.String(&f.Jurisdiction, "jurisdiction", 0, "",
            "Jurisdiction where identity should be valid. Either eIDAS or ZertES.")
      .required = true;
  identity_create.Run = [shared](const Context& ctx, Command& cmd, const Args&) -> Status {
    const auto& v = shared->flags;
    auto service = NV_TRY(NewRunService(ctx, shared->settings));
    auto started =
        service.CreateIdentity(ctx, v.Email, v.FirstName, v.LastName, v.MobilePhone, v.DocumentType, v.Jurisdiction);
    if (!started) return Fail(started.error());
    // Starts as an object and not as null, so an answer with neither an ID nor a URL prints as {}.
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (!started->ID.empty()) result["uid"] = started->ID;
    if (!started->URL.empty()) result["identification_url"] = started->URL;
    return PrintJson(ctx, cmd.Out(), result, HtmlEscape::Kept);
  };

  find("identity status").Run = [shared](const Context& ctx, Command& cmd, const Args& args) -> Status {
    auto service = NV_TRY(NewRunService(ctx, shared->settings));
    // Needs at least one argument, the identity to look up.
    auto status = NV_TRY(service.GetIdentityStatus(ctx, args[0]));
    return PrintJson(ctx, cmd.Out(), operations::ToJson(status), HtmlEscape::Kept);
  };

  Command& get_reminder = find("org get-process-reminder");
  get_reminder.Flags().String(&f.GetOrgID, "org-id", 0, "", kOrgIDHelp);
  get_reminder.Run = [shared](const Context& ctx, Command& cmd, const Args&) -> Status {
    auto service = NV_TRY(NewRunService(ctx, shared->settings));
    auto org = NV_TRY(ChosenOrganization(ctx, service, shared->flags.GetOrgID));
    auto setting = NV_TRY(service.GetOrgProcessReminder(ctx, org));
    // An organisation without a reminder setting is no error; it prints as an empty object.
    auto value = setting ? api::ToJson(*setting) : nlohmann::ordered_json::object();
    return PrintJson(ctx, cmd.Out(), value, HtmlEscape::Kept);
  };

  Command& set_reminder = find("org set-process-reminder");
  FlagSet& sr = set_reminder.Flags();
  sr.String(&f.SetOrgID, "org-id", 0, "", kOrgIDHelp);
  // The default 0 lies outside the range named in the help. That does no harm, because
  // RunSetReminder copies the value only when the flag was passed.
  sr.Int(&f.Interval, "interval", 0, 0, "Reminder interval in days (1-14)");
  sr.Int(&f.Max, "max", 0, 0, "Maximum number of reminders (1-5)");
  sr.String(&f.Message, "message", 0, "",
            "Reminder message body (omit to preserve per-template messages, pass empty to blank them)");
  sr.Bool(&f.Enforced, "enforced", 0, true, "Enforce the org reminder over per-request/per-template values");
  set_reminder.Run = [shared](const Context& ctx, Command& cmd, const Args&) {
    return RunSetReminder(ctx, cmd, *shared);
  };

  // Reports the first path that named no command, after all bindings have been made.
  return find.Status();
}

}  // namespace norvanta::cli
