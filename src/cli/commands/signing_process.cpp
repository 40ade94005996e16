/*
 * Gives the signing-process commands their flags and bodies. Registration finds each command,
 * binds its flags to one shared block of values, and stores a body wrapped by WithClient. When a
 * command runs, the wrapper logs in, creates a client and passes it to the body with the parsed
 * values. The body then makes one service call, and create, get and list print the reply as JSON.
 */
#include "cli/commands/signing_process.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands/command_lookup.hpp"
#include "cli/commands/json_output.hpp"
#include "platform/api/client.hpp"

namespace norvanta::cli {

namespace {

// One block serves all four commands, and each body reads just the fields its own flags fill.
struct ProcessFlags {
  std::string Note;  // cancel
  // create
  std::string Name;
  bool IsIndividual = false;
  std::string SuccessRedirectURL, FailureRedirectURL;
  // list
  std::int64_t Page = 0, Size = 0;
  std::string Sort, Order;
};

// Holds the settings by reference, so the caller's RunSettings must outlive every run of these
// commands, while the flag values are owned here.
struct ProcessContext {
  RunSettings& settings;
  ProcessFlags flags;
};

// Runs `call` with the service API client built from the run settings.
template <class Call>
Step WithClient(std::shared_ptr<ProcessContext> shared, Call call) {
  // The closure copies the shared pointer, which keeps the flag storage alive after registration
  // returns. The client is built inside it, so settings are read when the command runs, and a
  // failed login returns before the body is called.
  return [shared, call](const Context& ctx, Command& cmd, const Args& args) -> Status {
    auto client = NV_TRY(api::LoginAndCreateClient(ctx, operations::MakeClientParams(shared->settings)));
    return call(ctx, cmd, args, *client, shared->flags);
  };
}

}  // namespace

Status AddSigningProcessCommands(Command& root, RunSettings& settings) {
  auto shared = std::make_shared<ProcessContext>(ProcessContext{settings, {}});
  ProcessFlags& f = shared->flags;
  CommandLookup find(root);

  Command& cancel = find("signing-process cancel");
  cancel.Flags().String(&f.Note, "note", 0, "", "Cancellation note sent to signers");
  // Needs one positional argument, since args[0] is read without a length check. Success prints
  // nothing.
  cancel.Run =
      WithClient(shared, [](const Context& ctx, Command&, const Args& args, const api::Client& client,
                            const ProcessFlags& v) { return client.CancelSigningProcess(ctx, args[0], v.Note); });

  Command& create = find("signing-process create");
  create.Flags().String(&f.Name, "name", 0, "", "Name of the signing process (required)").required = true;
  create.Flags().Bool(&f.IsIndividual, "is-individual", 0, false, "Mark the signing process as individual");
  create.Flags().String(&f.SuccessRedirectURL, "success-redirect-url", 0, "",
                        "URL to redirect a signer/approver to after they successfully complete their part of the "
                        "process. Validated against the owning organisation's redirect domain setting.");
  create.Flags().String(&f.FailureRedirectURL, "failure-redirect-url", 0, "",
                        "URL to redirect a signer/approver to if their part of the process fails. Same validation "
                        "rules as --success-redirect-url.");
  create.Run = WithClient(
      shared,
      [](const Context& ctx, Command& cmd, const Args&, const api::Client& client, const ProcessFlags& v) -> Status {
        api::CreateSigningProcessRequest request;
        request.Name = v.Name;
        request.IsIndividual = v.IsIndividual;
        request.SuccessRedirectURL = v.SuccessRedirectURL;
        request.FailureRedirectURL = v.FailureRedirectURL;
        // A failed call returns here, so nothing is printed for it.
        auto process = NV_TRY(client.CreateSigningProcess(ctx, request));
        return PrintJson(ctx, cmd.Out(), api::ToJson(process), HtmlEscape::Kept);
      });

  find("signing-process get").Run = WithClient(
      shared,
      [](const Context& ctx, Command& cmd, const Args& args, const api::Client& client, const ProcessFlags&) -> Status {
        auto process = NV_TRY(client.GetSigningProcess(ctx, args[0]));
        return PrintJson(ctx, cmd.Out(), api::ToJson(process), HtmlEscape::Kept);
      });

  Command& list = find("signing-process list");
  // Without --page or --size the request carries 0; as pages count from 1, page 0 can only mean
  // that none was chosen.
  list.Flags().Int(&f.Page, "page", 0, 0, "Page number (1-indexed)");
  list.Flags().Int(&f.Size, "size", 0, 0, "Number of items per page (default: 10)");
  list.Flags().String(&f.Sort, "sort", 0, "", "Sort field (e.g. name, created_at, status)");
  list.Flags().String(&f.Order, "order", 0, "", "Sort direction (asc or desc)");
  list.Run = WithClient(
      shared,
      [](const Context& ctx, Command& cmd, const Args&, const api::Client& client, const ProcessFlags& v) -> Status {
        api::ListSigningProcessParams params;
        params.Page = v.Page;
        params.Size = v.Size;
        // Fixed here rather than offered as a flag, so every listing asks for empty ones too.
        params.IncludeEmpty = true;
        params.Sort = v.Sort;
        params.Direction = v.Order;
        auto processes = NV_TRY(client.ListSigningProcesses(ctx, params));
        return PrintJson(ctx, cmd.Out(), api::ToJson(processes), HtmlEscape::Kept);
      });

  // The lookups return plain references, so their outcome reaches the caller only through this
  // status.
  return find.Status();
}

}  // namespace norvanta::cli
