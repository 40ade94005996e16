/*
 * Runs the commands that fetch a document, delete access to one, export claims and generate
 * encryption keys. Setup looks up all four commands first and binds flags and bodies only if each
 * was found. Flag values live in shared storage that the bodies keep alive, while the settings are
 * captured by reference and must outlive the tree. Each body builds its own Service and returns
 * the first failure.
 */
#include "cli/commands/downloads.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands/command_input.hpp"
#include "cli/commands/command_lookup.hpp"
#include "cli/output_file.hpp"
#include "operations/records/encryption_keys.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::cli {

namespace {

struct DownloadFlags {
  std::string Output;
  std::string Password;
};

// The output is opened first, so that a path that cannot be written fails before any call to
// the service. It is written beside its target and put in place only once complete: a failed
// download leaves no output file behind and never truncates an existing one.
Status RunDownload(const Context& ctx, Command& cmd, const RunSettings& settings, const DownloadFlags& flags,
                   const std::string& link) {
  auto output = OpenOutputFile(flags.Output, &cmd.Out());
  if (!output) {
    // The error from opening is attached as the cause, together with the trace context of the run.
    return Fail(errors::Error{errors::codes::kFileNotFound, "Unable to open output file", tracing::GetTraceContext(ctx),
                              output.error()});
  }
  auto service = NV_TRY(NewRunService(ctx, settings));
  auto downloaded = NV_TRY(service.Download(ctx, link, flags.Password));
  Status saved = (*output)->Write(downloaded.Content);
  // Close() puts the finished file in place, so it is called only after a complete write. Either
  // failure ends up in `saved` and is reported by the one error below.
  if (saved) saved = (*output)->Close();
  if (!saved) {
    return Fail(errors::Error{errors::codes::kUnknownError, "Unable to save document", tracing::GetTraceContext(ctx),
                              saved.error()});
  }
  return {};
}

// The document is identified by opening it, so the word may be whatever OpenDocument accepts. The
// Service comes first because the opening uses it.
Status RunDeleteAccess(const Context& ctx, const RunSettings& settings, const std::string& word) {
  auto service = NV_TRY(NewRunService(ctx, settings));
  auto file = OpenDocument(ctx, word, service, operations::InputNeed::kPdf);
  if (!file) return Fail(InputOpeningError(word, file.error()));
  // The opened reference is moved out of the result and handed to Delete, so `file` must not be
  // used after this.
  return service.Delete(ctx, *std::move(file));
}

Status RunExport(const Context& ctx, const RunSettings& settings, const std::string& output, const Args& args) {
  // Both checks come before the Service is built, so a wrong call fails without using the
  // settings. The count is tested first, which also makes front() valid on the next line.
  if (args.size() != 1) return Fail("only one parameter allowed");
  if (args.front() != "claims") return Fail("only claims can be exported. Please execute 'export claims'");
  auto service = NV_TRY(NewRunService(ctx, settings));
  // Only the path is passed on; unlike a download, no output is opened here.
  return service.ExportClaims(ctx, output);
}

// Prints the generated keys as indented JSON to the command's output. An empty algorithm is passed
// on as it is.
Status RunGenerateKeys(const Context& ctx, Command& cmd, const RunSettings& settings, const std::string& algorithm) {
  auto service = NV_TRY(NewRunService(ctx, settings));
  auto keys = NV_TRY(service.GenerateEncryptionKeys(ctx, algorithm));
  return WriteIndentedJson(cmd.Out(), operations::ToJson(keys));
}

}  // namespace

Status AddDownloadCommands(Command& root, RunSettings& settings) {
  CommandLookup find(root);
  Command& download = find("download");
  Command& delete_access = find("delete-access");
  Command& export_data = find("export");
  Command& generate_keys = find("generate-keys");
  // Checked before any binding, so when one of the four is missing none of them is changed.
  NV_TRY(find.Status());

  auto download_flags = std::make_shared<DownloadFlags>();
  download.Flags().String(&download_flags->Output, "output", 'o', "", "Output file path. Use '-' for stdout.");
  download.Flags().String(&download_flags->Password, "password", 'p', "", "File's password, if any.");
  download.Run = [&settings, download_flags](const Context& ctx, Command& cmd, const Args& args) {
    // The link is the first argument, so the command needs at least one.
    return RunDownload(ctx, cmd, settings, *download_flags, args.front());
  };

  delete_access.Run = [&settings](const Context& ctx, Command&, const Args& args) {
    return RunDeleteAccess(ctx, settings, args.front());
  };

  // A single flag needs no struct. The flag set gets the raw pointer, and the copy of the shared
  // pointer in the body keeps the string alive.
  auto export_output = std::make_shared<std::string>();
  export_data.Flags().String(export_output.get(), "output", 0, "claims.zip",
                             "Output file (zip) path. Example: './claims.zip'");
  export_data.Run = [&settings, export_output](const Context& ctx, Command&, const Args& args) {
    return RunExport(ctx, settings, *export_output, args);
  };

  // Same ownership as for the export path: the body holds the string that the flag writes to.
  auto algorithm = std::make_shared<std::string>();
  generate_keys.Flags().String(algorithm.get(), "password-algorithm", 0, "",
                               "Password algorithm to use. Leave empty if none");
  generate_keys.Run = [&settings, algorithm](const Context& ctx, Command& cmd, const Args&) {
    return RunGenerateKeys(ctx, cmd, settings, *algorithm);
  };
  return {};
}

}  // namespace norvanta::cli
