/*
 * Registers the `request` command tree and carries out its commands. All flag values sit in one
 * RequestContext that the bodies share; the parser fills it, and a body then builds a Service,
 * opens its documents with the given password and makes its service call. Commands that need just
 * one document and one call go through AdminStep, while `request`, create, list, add-file,
 * download-evidence and remind have bodies of their own. Create does the most: it checks and opens
 * every input and attachment before it sends anything. Registration must finish before flags are
 * parsed, since it also sets the defaults.
 */
#include "cli/commands/requests.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands/command_input.hpp"
#include "cli/commands/command_lookup.hpp"
#include "cli/commands/input_name.hpp"
#include "cli/commands/json_output.hpp"
#include "cli/output_file.hpp"
#include "cli/shared_flags.hpp"
#include "operations/inputs/service_input.hpp"
#include "operations/records/signing_process_created.hpp"
#include "operations/service/service.hpp"
#include "pdf/placeholders/placeholder_validation.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/compact.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/slice/try_map.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urlschemas/multidoc_url.hpp"

namespace norvanta::cli {

namespace {

constexpr char kNoPrepareHelp[] =
    "Do not prepare the document if it is not already prepared and return an error instead.";
constexpr char kSignerEmailHelp[] = "Email address of signer.";
constexpr char kLegalWeightHelp[] =
    "Legal weight of the requested signature. Legal weight can be 'QES', 'AES' or 'SES'";
constexpr char kWebhookHelp[] = "Webhook to be called when the invitee signs via the signing request.";
constexpr char kSendEmailHelp[] = "When this flag is enabled API will send signing request to the user.";

// The flag values of the request commands. Commands that define a flag of the same name share
// one member (--email, --name, --legal-weight, --webhook-url, --no-prepare, --send-email,
// --note); registering a flag resets it to its default and only the running command's flags
// are parsed, so a member of a flag that the running command does not define holds its default.
struct RequestFlags {
  std::string Password;  // persistent on `request`

  std::string Email;
  std::string Name;
  std::string LegalWeight;
  std::string WebhookURL;
  bool NoPrepare = false;
  bool SendEmail = false;
  std::string Note;

  // create
  std::string FirstName, MiddleNames, LastName, MobilePhone, Citizenship, Birthday, Gender, Domicile;
  std::string Jurisdiction, SignatureCard, Reason, CustomPassword, Message, TransactionID, Role;
  std::string ForceIdentification, TSP, SigningProcessID, TeamSpaceID, SuccessRedirectURL, FailureRedirectURL;
  bool ForceAccount = false, WithPassword = false, AutoSign = false, SelectiveSign = false, RequireAML = false;
  std::int64_t SignOrder = 0;
  std::vector<std::string> Attachments;

  // edit
  std::string NewEmail, NewName;
  // add-file
  bool AddFileNoPrepare = false;
  // remind
  std::string RemindMessage;
  // download-evidence
  std::string RequestURL;
  bool All = false;
  std::string Output;

  // Filled by `request create` only. Other bodies pass a local object with default values, so that
  // no position is taken from here by accident.
  SignaturePositionFlags Position;
  PrepareFlags Prepare;
};

// Created once and shared by all bodies. `settings` refers to the run's settings, which must
// outlive the command tree.
struct RequestContext {
  RunSettings& settings;
  RequestFlags flags;
};
using Shared = std::shared_ptr<RequestContext>;

// The argument, or "" when there is none.
std::string FirstArg(const Args& args) { return args.empty() ? std::string() : args[0]; }

// Opens a document of the administration commands; a failure is the Error
// "unable_to_open_input_file" naming the argument.
Result<operations::FileReference> OpenAdminInput(const Context& ctx, const std::string& word,
                                                 const std::string& password, const operations::Service& service) {
  auto opened = operations::OpenInputFile(ctx, word, password, true, service, operations::InputNeed::kPdf);
  if (!opened) {
    // The word is named through DigestedLinkOrPath and not as typed, because a document link
    // carries its key in the fragment.
    return Fail(errors::Error{errors::codes::kUnableToOpenInputFile,
                              fmt::format("error opening input file {}", urls::DigestedLinkOrPath(word)),
                              tracing::GetTraceContext(ctx), opened.error()});
  }
  // Both fields are handed on as the opener set them. For a link the document can be unset, which
  // is why RunCreate tests it before looking inside.
  return operations::FileReference{.URL = opened->URL, .Document = opened->Document};
}

// `request`: one document, one signer; prints the sign link and the password when there is one.
Status RunRequest(const Context& ctx, Command& cmd, const Args& args, RequestContext& rc) {
  auto& f = rc.flags;
  // Built before the document is opened, because the opener takes the Service as an argument.
  auto service = NV_TRY(NewRunService(ctx, rc.settings));
  std::string word = FirstArg(args);
  auto opened = operations::OpenInputFile(ctx, word, f.Password, true, service, operations::InputNeed::kPdf);
  if (!opened) return Fail(InputOpeningError(word, opened.error()));
  // `request` defines no preparation flags: their defaults apply and a new key is made.
  PrepareFlags prepare_defaults;
  // Local defaults instead of the shared members make it plain that no flag of another command
  // influences this request.
  SignaturePositionFlags position_defaults;
  auto prepare = NV_TRY(GetPrepareParams(ctx, "sign", prepare_defaults, position_defaults));

  operations::SignatureRequestOptions options;
  options.SendEmail = f.SendEmail;
  options.SignatureRequest.Name = f.Name;
  options.SignatureRequest.Email = f.Email;
  options.SignatureRequest.WebhookUrl = f.WebhookURL;
  // Read here because `prepare` is moved into the service call below and must not be used after
  // that.
  options.SignatureRequest.Language = prepare.Lang.String();

  operations::RequestDocument document;
  document.File = operations::FileReference{.URL = opened->URL, .Document = opened->Document};
  // Kept makes a word such as "dir/a.pdf/" send an empty name, whereas create, which uses the
  // default, would send "a.pdf" for it.
  document.Filename = InputName(word, TrailingSeparators::Kept);
  document.LegalWeight = f.LegalWeight;

  auto response =
      NV_TRY(service.Request(ctx, f.NoPrepare, {std::move(document)}, std::move(prepare), std::move(options)));
  // The link is on the first line and a password, if there is one, on the second, so a script can
  // read them by position. Both pass through VisibleText because they come from the service.
  cmd.Out() << logs::VisibleText(response.RequestURL) << "\n";
  if (!response.Password.empty()) cmd.Out() << logs::VisibleText(response.Password) << "\n";
  cmd.Out().flush();
  return {};
}

// The inputs of `request create`: a multi-document link stands for its documents' links.
Result<std::vector<std::string>> ExpandInputs(const Args& args) {
  std::vector<std::string> inputs;
  for (const auto& arg : args) {
    // An error here only means that the argument is not a multi-document link; it is then kept as
    // an ordinary input. It does not fail the command.
    auto [multidoc, err] = urlschemas::ParseMultidocURL(arg);
    if (err) {
      inputs.push_back(arg);
      continue;
    }
    // Once the argument is known to be a multi-document link, a failure to derive its documents'
    // links does end the command.
    auto links = NV_TRY(multidoc.GetDAFileURLs());
    // The links take the place of the argument, so inputs before and after it keep their
    // positions: "a.pdf", a link for two documents and "b.pdf" give four inputs.
    for (const auto& [id, link] : links) inputs.push_back(link);
  }
  return inputs;
}

Status RunCreate(const Context& ctx, Command& cmd, const Args& args, RequestContext& rc) {
  auto& f = rc.flags;
  // Tested before the service is built or a document is opened. `request` needs no such test, as
  // its --email flag is required.
  if (f.SendEmail && f.Email.empty()) return Fail("no email specified with send-email enabled");
  auto inputs = NV_TRY(ExpandInputs(args));
  auto service = NV_TRY(NewRunService(ctx, rc.settings));
  // Worked out once, since the same position flags apply to every document of the request.
  auto positions = NV_TRY(GetSignaturePositions(ctx, f.Position));
  std::string placeholder = GetSignaturePosition(ctx, f.Position).Placeholder;

  // Opens each input and turns it into a request document. The mapping gives either the full list
  // or an error, so a request is not sent with some of its documents left out.
  auto documents = slice::TryMap(inputs, [&](const std::string& input) -> Result<operations::RequestDocument> {
    auto opened = operations::OpenInputFile(ctx, input, f.Password, true, service, operations::InputNeed::kPdf);
    if (!opened) return Fail(InputOpeningError(input, opened.error()));
    // An input may be represented by its link alone. There is then nothing to search at this
    // point, and the placeholder test is passed over.
    if (opened->Document) {
      // Looks for the placeholder now, so that a wrong name is reported before the request is
      // created.
      if (auto valid = pdf::placeholders::ValidatePlaceholderExists(ctx, *opened->Document, placeholder); !valid) {
        return Fail(Err::Wrap(fmt::format("error validating placeholder in file {}", input), valid.error()));
      }
    }
    operations::RequestDocument d;
    d.File = operations::FileReference{.URL = opened->URL, .Document = opened->Document};
    d.Filename = InputName(input);
    d.Jurisdiction = f.Jurisdiction;
    d.LegalWeight = f.LegalWeight;
    // The single position and the list both go into the document, and both come from the same
    // flags.
    d.SignaturePosition = GetSignaturePosition(ctx, f.Position).String();
    d.SignaturePositions = positions;
    return d;
  });
  if (!documents) return Fail(documents.error());

  // The full name and its parts exclude each other: --name "A B" together with --last-name "B"
  // ends here, before any key is prepared or request sent.
  if (!f.Name.empty() && (!f.FirstName.empty() || !f.MiddleNames.empty() || !f.LastName.empty())) {
    return Fail("if 'name' is set, 'first-name', 'middle-names' and 'last-name' should be omitted");
  }
  // Uses the flags that create registers, unlike RunRequest and its defaults; the signature
  // position flags go into the preparation too.
  auto prepare = NV_TRY(GetPrepareParams(ctx, "sign", f.Prepare, f.Position));

  operations::SignatureRequestOptions options;
  // Attachments are opened as kDocument, not as kPdf, and without the --password value, which is
  // meant for the documents to sign. One that cannot be opened ends the command before the request
  // is sent.
  for (const auto& path : f.Attachments) {
    auto opened = operations::OpenInputFile(ctx, path, "", true, service, operations::InputNeed::kDocument);
    if (!opened) return Fail(fmt::format("error opening attachment file {} err: {}", path, opened.error().Text()));
    options.Attachments.push_back(operations::Attachment{.FileName = InputName(path), .Body = opened->Document});
  }
  std::string card;
  // An unset flag leaves the card empty. Otherwise the text is parsed here, so malformed JSON is
  // reported by this command and never reaches the service; what is sent on is the compacted form.
  if (!f.SignatureCard.empty()) {
    auto compact = json::Compact(f.SignatureCard);
    if (!compact) {
      return Fail(Err::Wrapped(fmt::format("failed to parse signature-card JSON: {}", compact.error().Text()),
                               compact.error()));
    }
    card = *compact;
  }

  options.ForceIdentification = f.ForceIdentification;
  options.TSP = f.TSP;
  options.SendEmail = f.SendEmail;
  options.WithPassword = f.WithPassword;
  options.CustomPassword = f.CustomPassword;
  options.SigningProcessID = f.SigningProcessID;
  options.SuccessRedirectURL = f.SuccessRedirectURL;
  options.FailureRedirectURL = f.FailureRedirectURL;
  options.TeamSpaceID = f.TeamSpaceID;
  // A reference into `options`, so these assignments fill the request itself. They have to come
  // before `options` is moved into the call.
  auto& signer = options.SignatureRequest;
  signer.Name = f.Name;
  signer.FirstName = f.FirstName;
  signer.MiddleNames = f.MiddleNames;
  signer.LastName = f.LastName;
  signer.Email = f.Email;
  signer.MobilePhone = f.MobilePhone;
  signer.Citizenship = f.Citizenship;
  signer.Birthday = f.Birthday;
  signer.Gender = f.Gender;
  signer.Domicile = f.Domicile;
  signer.WebhookUrl = f.WebhookURL;
  signer.Message = f.Message;
  signer.TransactionID = f.TransactionID;
  // 0, the flag's default, is passed on when no signing group was chosen.
  signer.SignOrder = f.SignOrder;
  signer.AutoSign = f.AutoSign;
  signer.SelectiveSigning = f.SelectiveSign;
  signer.RequireAMLCompliance = f.RequireAML;
  signer.EnforceAccountSigning = f.ForceAccount;
  signer.ParticipationRole = f.Role;
  signer.Reason = f.Reason;
  signer.Language = prepare.Lang.String();
  signer.SignaturePosition = GetSignaturePosition(ctx, f.Position).String();
  signer.SignatureCardTemplate = card;

  // Logged before the call because `prepare` is moved there. The key appears only as a digest and
  // the custom password only as whether it is set, so neither secret ends up in the log.
  logs::Debug(ctx, "Creating signature request with the given key parameters",
              {{"prepare_encryption_key", crypto::KeyDigest(prepare.EncryptionHexKey)},
               {"prepare_password_algorithm", prepare.PasswordEncryptionAlgorithm},
               {"with_password", f.WithPassword},
               {"has_custom_password", !f.CustomPassword.empty()}});
  // Takes the documents, the preparation and the options by move; none of the three may be read
  // after this statement.
  auto response =
      NV_TRY(service.Request(ctx, f.NoPrepare, *std::move(documents), std::move(prepare), std::move(options)));
  // The request link goes through DigestedFragmentURL before it is logged, while the full link is
  // printed below for the caller.
  logs::Debug(ctx, "Signature request created",
              {{"returns_password", !response.Password.empty()},
               {"request_url", urls::DigestedFragmentURL(response.RequestURL)}});
  return PrintJson(ctx, cmd.Out(), operations::ToJson(response), HtmlEscape::Kept);
}

// Uses the first argument without counting, so the command's argument rule must require it.
Status RunList(const Context& ctx, Command& cmd, const Args& args, RequestContext& rc) {
  auto service = NV_TRY(NewRunService(ctx, rc.settings));
  auto opened = operations::OpenInputFile(ctx, args[0], rc.flags.Password, true, service, operations::InputNeed::kPdf);
  if (!opened) return Fail(InputOpeningError(args[0], opened.error()));
  auto listed =
      NV_TRY(service.ListRequests(ctx, operations::FileReference{.URL = opened->URL, .Document = opened->Document}));
  // Starts as an array, so a document without requests prints "[]" and not "null".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& request : listed.Requests) list.push_back(api::ToJson(request));
  return PrintJson(ctx, cmd.Out(), list, HtmlEscape::Escaped);
}

// Takes two arguments: the first goes to AddFiles as given, the second is the document to open.
// The password serves both to open that document and, passed along, in the service call.
Status RunAddFile(const Context& ctx, const Args& args, RequestContext& rc) {
  auto& f = rc.flags;
  auto service = NV_TRY(NewRunService(ctx, rc.settings));
  auto opened = NV_TRY(operations::OpenInputFile(ctx, args[1], f.Password, true, service, operations::InputNeed::kPdf));
  // add-file defines no position flags: the added file gets no signature position.
  SignaturePositionFlags position_defaults;
  // The preparation flags are the shared ones that add-file registers for itself; only the
  // position comes from the local defaults.
  auto prepare = NV_TRY(GetPrepareParams(ctx, "sign", f.Prepare, position_defaults));
  operations::AddFileParams file;
  file.URL = opened.URL;
  file.Document = opened.Document;
  file.Filename = InputName(args[1]);
  file.Password = f.Password;
  // The moved `file` becomes a list of one, as AddFiles accepts several.
  return service.AddFiles(ctx, f.AddFileNoPrepare, f.Password, args[0], std::move(prepare), {std::move(file)});
}

Status RunDownloadEvidence(const Context& ctx, Command& cmd, RequestContext& rc) {
  auto& f = rc.flags;
  auto service = NV_TRY(NewRunService(ctx, rc.settings));
  // Opened before the evidence is fetched, so a path that cannot be written fails without a
  // download.
  auto output = OpenOutputFile(f.Output, &cmd.Out());
  if (!output) {
    return Fail(errors::Error{errors::codes::kFileNotFound, "Unable to open output file", tracing::GetTraceContext(ctx),
                              output.error()});
  }
  auto body = NV_TRY(service.DownloadEvidences(ctx, api::DownloadEvidenceRequest{f.RequestURL, f.All}));
  // One form for failures in reading the body, writing and closing: each is reported as a failure
  // to write the output file, with the actual cause attached.
  auto write_failed = [&](const Err& cause) {
    return Fail(errors::Error{errors::codes::kUnknownError, "Unable to write output file",
                              tracing::GetTraceContext(ctx), cause});
  };
  // The evidence is copied in pieces of at most 64 KiB, so this loop needs the same memory for any
  // size. With full reads, 150000 bytes take pieces of 65536, 65536 and 18928; a read may also
  // give fewer.
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto n = (body)->Read(buffer.data(), buffer.size());
    if (!n) return write_failed(n.error());
    // A read of zero bytes marks the end of the body.
    if (*n == 0) break;
    // Only the first *n bytes are fresh; the rest of the buffer may still hold data of the
    // previous round.
    if (auto written = (*output)->Write(std::string_view(buffer.data(), *n)); !written) {
      return write_failed(written.error());
    }
  }
  (void)(body)->Close();
  // A failed close of the output fails the command, since the file may be incomplete; the result
  // of closing the fully read body is ignored.
  if (auto closed = (*output)->Close(); !closed) return write_failed(closed.error());
  return {};
}

// The administration commands that open one document and call one operation.
using AdminCall = Status (*)(const Context&, const operations::Service&, operations::FileReference,
                             const RequestFlags&);

// `call` is a plain function pointer, so only lambdas without captures fit; whatever they need has
// to arrive through their parameters. The flags are read when the command runs, after parsing, and
// the call is made only if the document could be opened.
Step AdminStep(Shared shared, AdminCall call) {
  return [shared, call](const Context& ctx, Command&, const Args& args) -> Status {
    auto service = NV_TRY(NewRunService(ctx, shared->settings));
    auto file = NV_TRY(OpenAdminInput(ctx, FirstArg(args), shared->flags.Password, service));
    return call(ctx, service, std::move(file), shared->flags);
  };
}

}  // namespace

// Every body holds a copy of `shared`, which keeps the flag values and the addresses registered
// below valid after this function has returned.
Status AddRequestCommands(Command& root, RunSettings& settings) {
  auto shared = std::make_shared<RequestContext>(RequestContext{settings, {}});
  RequestFlags& f = shared->flags;
  CommandLookup find(root);

  Command* request = &find("request");
  // Persistent, so the subcommands accept it too; their bodies read the same member when they open
  // a document.
  request->PersistentFlags().String(&f.Password, "password", 0, "", "Password for the encrypted document");
  request->Flags().String(&f.Name, "name", 0, "", "Full name of signer.");
  request->Flags().String(&f.Email, "email", 0, "", kSignerEmailHelp).required = true;
  request->Flags().String(&f.LegalWeight, "legal-weight", 0, "", kLegalWeightHelp);
  request->Flags().String(&f.WebhookURL, "webhook-url", 0, "", kWebhookHelp);
  // Shares its member with create's flag of the same name, while add-file has a separate one.
  request->Flags().Bool(&f.NoPrepare, "no-prepare", 0, false, kNoPrepareHelp);
  request->Flags().Bool(&f.SendEmail, "send-email", 0, false, kSendEmailHelp);
  request->Run = [shared](const Context& ctx, Command& cmd, const Args& args) {
    return RunRequest(ctx, cmd, args, *shared);
  };

  // The email picks the signer whose request is cancelled, hence required; cancel-all has no such
  // flag and passes the note alone.
  Command* cancel = &find("request cancel");
  cancel->Flags().String(&f.Email, "email", 0, "", kSignerEmailHelp).required = true;
  cancel->Flags().String(&f.Note, "note", 0, "", "Note sent to signer.");
  cancel->Run =
      AdminStep(shared, [](const Context& ctx, const operations::Service& s, operations::FileReference file,
                           const RequestFlags& v) { return s.CancelRequest(ctx, std::move(file), v.Email, v.Note); });

  Command* cancel_all = &find("request cancel-all");
  cancel_all->Flags().String(&f.Note, "note", 0, "", "Note sent to signer(s).");
  cancel_all->Run =
      AdminStep(shared, [](const Context& ctx, const operations::Service& s, operations::FileReference file,
                           const RequestFlags& v) { return s.CancelAllRequests(ctx, std::move(file), v.Note); });

  // Needs the signer's email as cancel does, but passes no note.
  Command* confirm = &find("request confirm-decline");
  confirm->Flags().String(&f.Email, "email", 0, "", kSignerEmailHelp).required = true;
  confirm->Run =
      AdminStep(shared, [](const Context& ctx, const operations::Service& s, operations::FileReference file,
                           const RequestFlags& v) { return s.ConfirmDecline(ctx, std::move(file), v.Email); });

  Command* create = &find("request create");
  // A reference to the command's own flag set; a copy would collect the flags without giving them
  // to the command.
  FlagSet& c = create->Flags();
  c.String(&f.Name, "name", 0, "",
           "Signer's full name. Not to be used in conjunction with first, middle and last name. If name is set, these "
           "last are ignored");
  c.String(&f.FirstName, "first-name", 0, "", "Signer's first name.");
  c.String(&f.MiddleNames, "middle-names", 0, "", "Signer's middle name(s).");
  c.String(&f.LastName, "last-name", 0, "", "Signer's last name.");
  c.String(&f.MobilePhone, "mobile-phone", 0, "", "Signer's mobile phone number");
  c.String(&f.Citizenship, "citizenship", 0, "", "Signer's citizenship");
  c.String(&f.Birthday, "birthday", 0, "", "Signer's birthday (yyyy-mm-dd)");
  c.String(&f.Gender, "gender", 0, "", "Signer's gender");
  c.String(&f.Domicile, "domicile", 0, "", "Signer's domicile");
  // Not marked required here, unlike in `request` and cancel: create can run without an address,
  // and RunCreate asks for one only with --send-email.
  c.String(&f.Email, "email", 0, "", kSignerEmailHelp);
  c.String(&f.LegalWeight, "legal-weight", 0, "", kLegalWeightHelp);
  c.String(&f.Jurisdiction, "jurisdiction", 0, "",
           "Jurisdiction of the requested signature. Legal weight can be 'ZertES' or 'eIDAS'");
  c.String(&f.SignatureCard, "signature-card", 0, "",
           "Custom signature card configuration as JSON with fields: name, freeText1, freeText2, addDate, "
           "hideBottomLineOne");
  c.String(&f.Reason, "reason", 0, "", "Custom signature reason (plain text)");
  c.String(&f.WebhookURL, "webhook-url", 0, "", kWebhookHelp);
  c.Bool(&f.NoPrepare, "no-prepare", 0, false, kNoPrepareHelp);
  c.Bool(&f.SendEmail, "send-email", 0, false, kSendEmailHelp);
  c.Bool(&f.ForceAccount, "force-account", 0, false,
         "When this flag is enabled, the user will be required to sign with an account and cannot sign as a guest.");
  c.Bool(&f.WithPassword, "with-password", 0, false,
         "Create a signature request with a password for end to end encryption.");
  c.String(&f.CustomPassword, "custom-password", 0, "",
           "Custom password for signature request. Automatically enables password protection. If neither this nor "
           "--with-password is provided, no password is used.");
  c.String(&f.Message, "message", 0, "", "Message to be sent to invitee");
  c.Int(&f.SignOrder, "sign-order", 0, 0,
        "Signing group number. Must be higher than any signing group that has already been fully signed.");
  c.String(&f.TransactionID, "transaction-id", 0, "", "Transaction ID");
  // Marked hidden but registered like the others, so RunCreate still passes its value on; the same
  // holds for --force-identification.
  c.Bool(&f.AutoSign, "auto-sign", 0, false,
         "Let the client know this should be auto signed. The document shouldn't be shown to the user before asking "
         "for signature. Only works with QES")
      .hidden = true;
  c.Bool(&f.SelectiveSign, "selective-sign", 0, false, "Let user select which documents to sign.");
  c.Bool(&f.RequireAML, "require-aml-compliance", 0, false, "Require AML compliance check for this signature request.");
  c.String(&f.Role, "role", 0, "",
           "How the invitee should participate: 'approver', 'observer', or 'signer'. Default: signer.");
  c.String(&f.ForceIdentification, "force-identification", 0, "",
           "Add the 'forceIdentification' parameter to the request URL. Allowed values are 'true', 'fidentity', or "
           "'sign8'.")
      .hidden = true;
  // The choices are copied from the list in operations, so a provider added there is offered here
  // without a second edit.
  AddEnumFlag(
      *create, &f.TSP, "tsp",
      "Trust Service Provider the signer identifies with. Added to the request URL as the 'tsp' parameter.",
      std::vector<std::string>(operations::kTrustServiceProviders.begin(), operations::kTrustServiceProviders.end()));
  c.StringSlice(&f.Attachments, "attachment", 0, {},
                "Path to attachment file that will be send in invitation e-mail. It can be specified multiple times to "
                "attach multiple files.");
  c.String(&f.SigningProcessID, "signing-process-id", 0, "", "Attach to existing signing process");
  c.String(&f.TeamSpaceID, "team-space-id", 0, "",
           "Assign the signing process to a team space, making it visible to that team space's members. Applies when "
           "this request creates a new signing process or attaches to one not yet in a team space.");
  c.String(&f.SuccessRedirectURL, "success-redirect-url", 0, "",
           "URL to redirect the signer to after they successfully complete their part of the process. Only applies "
           "when this request creates a new signing process; ignored when --signing-process-id is set.");
  c.String(&f.FailureRedirectURL, "failure-redirect-url", 0, "",
           "URL to redirect the signer to if their part of the process fails. Same rules as --success-redirect-url.");
  // RunCreate uses these values in three places: for the documents, for the signer and for the
  // preparation.
  AddSignaturePositionFlags(*create, f.Position);
  AddPrepareFlags(*create, f.Prepare);
  create->Run = [shared](const Context& ctx, Command& cmd, const Args& args) {
    return RunCreate(ctx, cmd, args, *shared);
  };

  Command* evidence = &find("request download-evidence");
  evidence->Flags().String(&f.RequestURL, "request-url", 0, "", "Signature request URL.").required = true;
  evidence->Flags().Bool(&f.All, "all", 0, false, "Fetch evidence for all verified identities.");
  evidence->Flags().String(&f.Output, "output", 'o', "", "Output file path. Use '-' for stdout.");
  // Uses no arguments; what to fetch and where to put it comes from the flags alone.
  evidence->Run = [shared](const Context& ctx, Command& cmd, const Args&) {
    return RunDownloadEvidence(ctx, cmd, *shared);
  };

  Command* add_file = &find("request edit add-file");
  // Binds to the same PrepareFlags object as create. That is sound because one run executes one
  // command, so two sets of values never meet.
  AddPrepareFlags(*add_file, f.Prepare);
  add_file->Flags().Bool(&f.AddFileNoPrepare, "no-prepare", 0, false, kNoPrepareHelp);
  add_file->Run = [shared](const Context& ctx, Command&, const Args& args) { return RunAddFile(ctx, args, *shared); };

  // Here --email names the signer as currently recorded, while the new values are sent separately;
  // a new value that was not given goes out as an empty text.
  Command* edit = &find("request edit");
  edit->Flags().String(&f.Email, "email", 0, "", "Current email address of signer.").required = true;
  edit->Flags().String(&f.NewEmail, "new-email", 0, "", "New email address of signer.");
  edit->Flags().String(&f.NewName, "new-name", 0, "", "New name of signer.");
  edit->Run = AdminStep(shared, [](const Context& ctx, const operations::Service& s, operations::FileReference file,
                                   const RequestFlags& v) {
    api::IdentityData identity;
    identity.Name = v.NewName;
    identity.Email = v.NewEmail;
    return s.EditRequest(ctx, std::move(file), v.Email, identity);
  });

  Command* list = &find("request list");
  list->Run = [shared](const Context& ctx, Command& cmd, const Args& args) { return RunList(ctx, cmd, args, *shared); };

  Command* remind = &find("request remind");
  // Has its own member because create also defines a --message flag, whose text goes to the
  // invitee with the new request.
  remind->Flags().String(&f.RemindMessage, "message", 'm', "",
                         "Optional custom message to include in the reminder (max 1000 characters)");
  // Does not use AdminStep, since the argument is passed to the service as it is and no document
  // is opened. The success line is printed only after the service has accepted the reminder.
  remind->Run = [shared](const Context& ctx, Command& cmd, const Args& args) -> Status {
    auto service = NV_TRY(NewRunService(ctx, shared->settings));
    NV_TRY(service.SendReminder(ctx, args[0], shared->flags.RemindMessage));
    cmd.Out() << "Reminder sent successfully\n";
    cmd.Out().flush();
    return {};
  };
  // Gives the outcome of all lookups together, after the commands have received their flags and
  // bodies.
  return find.Status();
}

}  // namespace norvanta::cli
