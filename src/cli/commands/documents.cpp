/*
 * Binds and runs the commands that register, prepare and seal documents. Each command gets its own
 * flag storage, shared between its flag set and its body, and holds the settings by reference, so
 * these must outlive the tree. The bodies follow one pattern: build the Service, open the input,
 * open the output, and only then ask the service for work, so that a bad path fails early.
 * RunRegister serves four commands that differ by scope and output, while RunSeal picks one of two
 * seal formats from the content.
 */
#include "cli/commands/documents.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/argument_name.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/command_input.hpp"
#include "cli/output_file.hpp"
#include "cli/shared_flags.hpp"
#include "operations/inputs/service_input.hpp"
#include "operations/service/service.hpp"
#include "operations/xades/seal_format.hpp"
#include "pdf/placeholders/placeholder_validation.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/logs/logger.hpp"
#include "platform/slice/par_try_map.hpp"

namespace norvanta::cli {

// Kept apart from the other command files, which share unity batches with this one.
namespace document_commands {
namespace {

constexpr std::string_view kOutputHelp = "Output file path. Use '-' for stdout.";
constexpr std::string_view kScopeHelp =
    "Optional signature scope override. To choose between register, sign and certify.";

// The flags of `register`, `certify`, `sign` and `retract`; each command binds its own copy.
struct RegisterFlags {
  // Read only for `register`; the other three commands use the scope fixed in AddRegisterCommand.
  std::string Scope = "register";
  std::string Hash;
  std::string Note;
  std::string LegalWeight;
  std::string Jurisdiction;
  bool Retrospective = false;
  std::string SignatureCard;
  std::string Reason;
  PrepareFlags Prepare;
  SignaturePositionFlags Position;
  bool NoPrepare = false;
  std::string NameOverwrite;
  std::string Filename;
  std::string Output;
};

// The flags `retract` has in common with the other three commands. It gets no others, so for
// `retract` the preparation, position, file name and output fields keep their defaults.
void addCommonRetractFlags(Command& cmd, RegisterFlags& v) {
  FlagSet& f = cmd.Flags();
  f.String(&v.Hash, "hash", 0, "", "The hash of the document document to sign.");
  f.String(&v.Note, "note", 0, "", "Note to be added to the claim.");
  f.String(&v.LegalWeight, "legal-weight", 0, "",
           "Optional parameter to specify legal weight of the signature. It can be `SES` or `QES`. Defaults to 'SES'");
  f.String(&v.Jurisdiction, "jurisdiction", 0, "",
           "Optional parameter to specify jurisdiction of the QES signature. It can be 'ZertES' or 'eIDAS'");
  f.Bool(&v.Retrospective, "retrospective", 0, false, "Enable retrospective registration mode");
  f.String(&v.SignatureCard, "signature-card", 0, "",
           "Custom signature card configuration as JSON with fields: name, freeText1, freeText2, addDate, "
           "hideBottomLineOne");
  f.String(&v.Reason, "reason", 0, "", "Custom signature reason (plain text)");
}

// Takes the two strings and not a RegisterFlags, because `seal` binds the same flags to a struct
// of its own.
void addInputOuputRegisterFlags(Command& cmd, std::string& filename, std::string& output) {
  cmd.Flags().String(&filename, "filename", 0, "", "Optional file name override.");
  cmd.Flags().String(&output, "output", 'o', "", std::string(kOutputHelp));
}

// The full set for `register`, `certify` and `sign`: the flags of `retract` plus preparation,
// position and output.
void addCommonRegisterFlags(Command& cmd, RegisterFlags& v) {
  addCommonRetractFlags(cmd, v);
  AddPrepareFlags(cmd, v.Prepare);
  AddSignaturePositionFlags(cmd, v.Position);
  cmd.Flags().Bool(&v.NoPrepare, "no-prepare", 0, false,
                   "Do not prepare the document if it is not already prepared and return an error instead.");
  // Can be passed like the others but is marked hidden.
  cmd.Flags().String(&v.NameOverwrite, "name-overwrite", 0, "", "Optional name override.").hidden = true;
  addInputOuputRegisterFlags(cmd, v.Filename, v.Output);
}

// The file name sent to the service: --filename, else the argument's last element.
void DefaultFilename(std::string& filename, const Args& args) {
  // An explicit name wins. With no argument, which means standard input, there is nothing to
  // derive a name from and it stays empty.
  if (filename.empty() && !args.empty()) filename = ArgumentFileName(args.front());
}

// Copies the whole document to the output and completes it.
Status WriteResult(std::istream& document, OutputFile& output, const std::string& path) {
  // Close() is what completes the output, so it is reached only after the whole copy succeeded; a
  // failed copy returns first.
  if (auto copied = CopyToOutput(document, output); !copied) {
    return Fail(fmt::format("failed to copy result to output file {} err: {}", path, copied.error().Text()));
  }
  if (auto closed = output.Close(); !closed) {
    return Fail(fmt::format("failed to write output file {} err: {}", path, closed.error().Text()));
  }
  return {};
}

// The shared body of the four registering commands. An output file is written under a
// temporary name and put in place only after the whole result was written, so a failure at any
// step leaves no output behind and never touches an existing file.
Status RunRegister(const Context& ctx, Command& cmd, const RunSettings& settings, RegisterFlags& f,
                   std::string_view scope, bool no_prepare, bool writes_output, const Args& args) {
  const std::string argument = InputWord(args);
  DefaultFilename(f.Filename, args);
  auto service = NV_TRY(NewRunService(ctx, settings));
  // Worked out before the input is opened, because the placeholder check below needs its
  // Placeholder.
  operations::SignaturePosition position = GetSignaturePosition(ctx, f.Position);

  operations::FileReference file;
  std::unique_ptr<OutputFile> output;
  // With `--hash` the document itself is not needed: no input is opened, `file` stays empty and no
  // output is opened either, even when `--output` was given.
  if (f.Hash.empty()) {
    auto input = operations::OpenInputFile(ctx, argument, "", true, service, operations::InputNeed::kPdf);
    if (!input) return Fail(InputOpeningError(argument, input.error()));
    file.URL = input->URL;
    file.Document = input->Document;
    // The content may be absent when the input is known only by its URL; the placeholder can be
    // checked here only when the content is at hand.
    if (file.Document) {
      auto valid = pdf::placeholders::ValidatePlaceholderExists(ctx, *file.Document, position.Placeholder);
      if (!valid)
        return Fail(Err::Wrap(fmt::format("error validating placeholder in file {}", argument), valid.error()));
    }
    // Opened before Register is called, so a path that cannot be written fails before anything is
    // registered. `retract` passes false and skips this.
    if (writes_output) {
      auto opened = OpenOutputFile(f.Output, &cmd.Out());
      if (!opened) return Fail(fmt::format("error opening output file {} err: {}", f.Output, opened.error().Text()));
      output = std::move(*opened);
    }
  }

  // The position flags go in as well, so preparation and the signature position set below come
  // from the same input.
  auto prepare = NV_TRY(GetPrepareParams(ctx, scope, f.Prepare, f.Position));
  operations::RegisterParams params;
  params.Hash = f.Hash;
  params.Metadata.Filename = f.Filename;
  params.Metadata.Note = f.Note;
  params.Metadata.LegalWeight = f.LegalWeight;
  params.Metadata.Jurisdiction = f.Jurisdiction;
  params.NameOverwrite = f.NameOverwrite;
  params.NoPrepare = no_prepare;
  params.PrepareParams = std::move(prepare);
  params.SignaturePosition = std::move(position);
  params.Retrospective = f.Retrospective;
  params.SignatureCard = f.SignatureCard;
  params.Reason = f.Reason;
  auto result = NV_TRY(service.Register(ctx, std::move(file), params));
  // No output was opened, either because a hash was given or because the command is `retract`, so
  // a returned document is not written.
  if (!output) return {};
  // The service can succeed without returning a document. The output is then completed with
  // nothing written to it, and the run counts as a success.
  if (!result) {
    if (auto closed = output->Close(); !closed) {
      return Fail(fmt::format("failed to write output file {} err: {}", f.Output, closed.error().Text()));
    }
    return {};
  }
  return WriteResult(*result, *output, f.Output);
}

// Binds one of the four registering commands. `path` finds it in the tree and `scope` is what its
// body passes on; `writes_output` is false for `retract` alone, and is_retract is derived from it.
Status AddRegisterCommand(Command& root, const RunSettings& settings, std::string_view path, std::string scope,
                          bool writes_output) {
  Command* cmd = FindPath(root, path);
  if (cmd == nullptr) return Fail(fmt::format("command tree: no {} command", path));
  // A new object per call, so the four commands never see each other's flag values.
  auto flags = std::make_shared<RegisterFlags>();
  const bool is_register = path == "register";
  const bool is_retract = !writes_output;
  // Only `register` lets the user choose the scope; for the others it is fixed.
  if (is_register) cmd->Flags().String(&flags->Scope, "scope", 0, "register", std::string(kScopeHelp));
  if (is_retract) {
    addCommonRetractFlags(*cmd, *flags);
  } else {
    addCommonRegisterFlags(*cmd, *flags);
  }
  // The shared pointer is captured by value to keep the flag storage alive, and the scope is
  // copied because the parameter ends with this call.
  cmd->Run = [flags, &settings, scope, is_register, is_retract](const Context& ctx, Command& self,
                                                                const Args& args) -> Status {
    // `register --scope certify` runs with the scope certify, while `sign` runs with sign on every
    // call.
    const std::string chosen = is_register ? flags->Scope : scope;
    // `retract` has no `--no-prepare` flag, so no_prepare is forced: true || false gives true. For
    // `sign` without the flag, false || false gives false and the document may be prepared.
    return RunRegister(ctx, self, settings, *flags, chosen, is_retract || flags->NoPrepare, !is_retract, args);
  };
  return {};
}

// --- prepare ---

struct PrepareCommandFlags {
  std::string Scope = "register";
  std::string Output;
  std::string OutputDir;
  PrepareFlags Prepare;
  SignaturePositionFlags Position;  // not registered: the defaults
};

// The output path of every argument under `dir`. An argument that names no file (".", "..",
// "/") and two arguments that name the same file are refused, before anything is opened.
Result<std::vector<std::string>> OutputPaths(const std::string& dir, const Args& args) {
  std::vector<std::string> paths;
  // Holds the joined paths seen so far, so that a repeat is found while the list is still being
  // built.
  std::set<std::string> seen;
  for (const std::string& argument : args) {
    std::string element = ArgumentLastElement(argument);
    if (element == "." || element == ".." || element == "/") {
      // The argument may be a link, so it is quoted without its query and fragment.
      return Fail(fmt::format("cannot name an output file after {}", WithoutQueryAndFragment(argument)));
    }
    std::string path = JoinClean(dir, element);
    // insert() reports false for a path already in the set. With the directory `out`, the inputs
    // a/x.pdf and b/x.pdf both lead to out/x.pdf, and the second one is refused.
    if (!seen.insert(path).second) {
      return Fail(fmt::format("two inputs would be written to the same output file {}", path));
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

// Prepares all inputs as one run. The vectors paths, inputs, outputs, files and prepared are
// matched by index, so position i must mean the same argument in each of them.
Status RunPrepare(const Context& ctx, Command& cmd, const RunSettings& settings, PrepareCommandFlags& f,
                  const Args& args) {
  // A single `--output` cannot take several documents, so more than one input needs a directory.
  if (args.size() > 1 && f.OutputDir.empty()) {
    return Fail("missing output directory: pass output directory when preparing multiple files");
  }
  // Without a directory there is at most one argument here, and its path is the `--output` value.
  // When a directory is given, the names derived from the arguments replace this and `--output` is
  // not used.
  std::vector<std::string> paths(args.size(), f.Output);
  if (!f.OutputDir.empty()) {
    auto named = NV_TRY(OutputPaths(f.OutputDir, args));
    paths = std::move(named);
  }
  auto service = NV_TRY(NewRunService(ctx, settings));
  const operations::Service& s = service;
  // The first step that touches the inputs; the name checks above have passed by now. The results
  // must come back in argument order, because they are paired with paths[i] below.
  auto inputs = NV_TRY(slice::ParTryMap(ctx, args, [&s](const Context& c, const std::string& argument) {
    return operations::OpenInputFile(c, argument, "", true, s, operations::InputNeed::kPdf);
  }));
  // Worked out once and applied to all the inputs.
  auto params = NV_TRY(GetPrepareParams(ctx, f.Scope, f.Prepare, f.Position));
  // The outputs are opened before anything is prepared or stored: one that cannot be written
  // fails the run before the service is asked anything.
  std::vector<FileOutput> outputs(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) outputs[i].Filepath = paths[i];
  NV_TRY(OpenOutputFiles(outputs, &cmd.Out()));
  std::vector<operations::FileReference> files(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    files[i].URL = inputs[i].URL;
    files[i].Document = inputs[i].Document;
  }
  // Relies on one result per file, in the order given. An error returns here, before any content
  // is assigned to an output.
  auto prepared = NV_TRY(s.PrepareEach(ctx, std::move(files), params));
  for (size_t i = 0; i < prepared.size(); ++i) outputs[i].Content = prepared[i].Document;
  return WriteOutputFiles(ctx, outputs, &cmd.Out());
}

Status AddPrepareCommand(Command& root, const RunSettings& settings) {
  Command* cmd = FindPath(root, "prepare");
  if (cmd == nullptr) return Fail("command tree: no prepare command");
  auto flags = std::make_shared<PrepareCommandFlags>();
  cmd->Flags().String(&flags->Scope, "scope", 0, "register", std::string(kScopeHelp));
  cmd->Flags().String(&flags->Output, "output", 'o', "", std::string(kOutputHelp));
  cmd->Flags().String(&flags->OutputDir, "output-dir", 0, "", "Directory to place all output files.");
  AddPrepareFlags(*cmd, flags->Prepare);
  cmd->Run = [flags, &settings](const Context& ctx, Command& self, const Args& args) {
    return RunPrepare(ctx, self, settings, *flags, args);
  };
  return {};
}

// --- seal ---

struct SealFlags {
  std::string Filename;
  std::string Output;
  PrepareFlags Prepare;
  SignaturePositionFlags Position;  // not registered: the defaults
};

// The preparation options as they may be logged: the document key only as its digest.
logs::Value PrepareParamsLogValue(const pdf::processor::PrepareParams& p) {
  // The anchors are reduced to their number, and the remaining options are logged as they are.
  return logs::Value::Group({
      {"lang", p.Lang.String()},
      {"scope", p.Scope},
      {"digital_archive", p.DigitalArchive},
      {"pdf_a", p.PdfA},
      {"use_gs", p.UseGS},
      {"signature_page", p.SignaturePage},
      {"encryption_key", crypto::KeyDigest(p.EncryptionHexKey)},
      {"password_algorithm", std::string(p.PasswordEncryptionAlgorithm)},
      {"upload", p.Upload},
      {"placeholder", p.Placeholder},
      {"form", p.Form},
      {"signature_anchors", static_cast<std::int64_t>(p.SignatureAnchors.size())},
  });
}

// The output opened before the seal is asked for, so that one that cannot be written fails before
// anything is signed.
Result<std::unique_ptr<OutputFile>> openSealedOutput(Command& cmd, const std::string& path) {
  auto output = OpenOutputFile(path, &cmd.Out());
  if (!output) return Fail(fmt::format("error opening output file {} err: {}", path, output.error().Text()));
  return output;
}

Status writeSealedOutput(OutputFile& output, const std::string& path, std::istream& sealed) {
  // This is the three-argument WriteResult defined above, which copies and completes an
  // OutputFile, and not the two-argument one from command_input.hpp.
  return WriteResult(sealed, output, path);
}

// Seals a PDF through the same Register call that `sign` uses. The scope is fixed to signing, and
// the legal weight "seal" sets the request apart.
Status runSealPAdES(const Context& ctx, OutputFile& output, SealFlags& f, operations::FileReference file,
                    const operations::Service& service) {
  auto prepare = NV_TRY(GetPrepareParams(ctx, pdf::processor::kScopeSign, f.Prepare, f.Position));
  // Overrides what GetPrepareParams returned, so the flags cannot turn on a signature page or an
  // upload for a seal.
  prepare.SignaturePage = false;
  prepare.Upload = false;
  // Logged after the overrides, so that the entry shows the values really sent, and before the
  // parameters are moved away below.
  logs::Debug(ctx, "Sealing document", {{"prepare_params", PrepareParamsLogValue(prepare)}});
  operations::RegisterParams params;
  params.Metadata.Filename = f.Filename;
  params.Metadata.LegalWeight = "seal";
  params.PrepareParams = std::move(prepare);
  params.SignaturePosition.PageNo = 1;
  auto sealed = NV_TRY(service.Register(ctx, std::move(file), params));
  // Unlike RunRegister, a missing document is an error here, since the sealed document is what the
  // command is for.
  if (!sealed) return Fail("seal: the service returned no sealed document");
  return writeSealedOutput(output, f.Output, *sealed);
}

// Seals an XML document. Only the file and its name are passed on; the preparation flags of the
// command have no effect on this route.
Status runSealXAdES(const Context& ctx, OutputFile& output, SealFlags& f, operations::FileReference file,
                    const operations::Service& service) {
  logs::Debug(ctx, "Sealing XML document (XAdES)", {{"filename", f.Filename}});
  auto sealed = NV_TRY(service.SealXAdES(ctx, std::move(file), f.Filename));
  if (!sealed) return Fail("seal: the service returned no sealed document");
  return writeSealedOutput(output, f.Output, *sealed);
}

// Opens the input, detects its format, opens the output and then hands over to the matching seal
// function, which writes the result.
Status RunSeal(const Context& ctx, Command& cmd, const RunSettings& settings, SealFlags& f, const Args& args) {
  DefaultFilename(f.Filename, args);
  auto service = NV_TRY(NewRunService(ctx, settings));
  auto file = NV_TRY(OpenDocument(ctx, InputWord(args), service, operations::InputNeed::kPdfOrXml));
  auto format = xades::DetectSealFormat(*file.Document);
  if (!format) return Fail(Err::Wrap("detect input format", format.error()));
  // Opened after the format is known, so an input of unknown format fails without an output having
  // been opened.
  auto output = NV_TRY(openSealedOutput(cmd, f.Output));
  // XAdES is the special case; any other detected format takes the PDF route.
  if (*format == xades::kSealFormatXAdES) return runSealXAdES(ctx, *output, f, std::move(file), service);
  return runSealPAdES(ctx, *output, f, std::move(file), service);
}

Status AddSealCommand(Command& root, const RunSettings& settings) {
  Command* cmd = FindPath(root, "seal");
  if (cmd == nullptr) return Fail("command tree: no seal command");
  auto flags = std::make_shared<SealFlags>();
  addInputOuputRegisterFlags(*cmd, flags->Filename, flags->Output);
  AddPrepareFlags(*cmd, flags->Prepare);
  cmd->Run = [flags, &settings](const Context& ctx, Command& self, const Args& args) {
    return RunSeal(ctx, self, settings, *flags, args);
  };
  return {};
}

}  // namespace
}  // namespace document_commands

// Stops at the first command missing from the tree; the ones bound before it keep their flags and
// bodies.
Status AddDocumentCommands(Command& root, RunSettings& settings) {
  using namespace document_commands;
  NV_TRY(AddRegisterCommand(root, settings, "register", "register", true));
  NV_TRY(AddRegisterCommand(root, settings, "certify", "certify", true));
  NV_TRY(AddRegisterCommand(root, settings, "sign", "sign", true));
  // The final false makes this the command without an output: it gets the smaller flag set and
  // never prepares the document.
  NV_TRY(AddRegisterCommand(root, settings, "retract", "retract", false));
  NV_TRY(AddPrepareCommand(root, settings));
  NV_TRY(AddSealCommand(root, settings));
  return {};
}

}  // namespace norvanta::cli
