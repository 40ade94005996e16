/*
 * Gives five commands their bodies, each of which works on one document named by its arguments. A
 * body builds the Service from the run's settings, opens the document with it, and then either
 * asks the service (verify, revoke) or reads the opened document itself (info, hash,
 * has-pades-signatures). Four of them share OpenInspectedInput; revoke opens its own input, since
 * a hash given as a flag can take the document's place. Results go to the command's output, and
 * verify also tells its outcomes apart by exit status.
 */
#include "cli/commands/inspection.hpp"

#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands/command_input.hpp"
#include "cli/commands/command_lookup.hpp"
#include "operations/records/file_verification_representation.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pades_signatures.hpp"

namespace norvanta::cli {

namespace {

constexpr std::string_view kNoRegistrationMessage = "No match could be found for this document.";
// The exit statuses of verify beyond success and failure.
constexpr int kNoRegistrationStatus = 2;
// Returned after the result has been printed, so a script can tell a document that failed its
// check (3) from one without a registration (2).
constexpr int kNotVerifiedStatus = 3;

// The metadata that info shows: the claim keys, the whole-document hashes, the archive link
// and the salt; every key always present.
nlohmann::ordered_json MetadataRepresentation(const pdf::model::PdfMetadata& metadata) {
  // Made an array explicitly: a document without hashes then shows "[]", where a default JSON
  // value would show "null".
  nlohmann::ordered_json hashes = nlohmann::ordered_json::array();
  for (const auto& hash : metadata.Hashes) {
    hashes.push_back({{"source", hash.Source}, {"algorithm", hash.Algorithm}, {"value", hash.Value}});
  }
  // A braced list whose elements are all pairs starting with a text becomes a JSON object, and
  // ordered_json prints the keys in the order written here.
  return {{"claim_public_key", metadata.ClaimEncryptionPublicKey},
          {"claim_private_key", metadata.ClaimEncryptionPrivateKey},
          {"hash", pdf::model::WholeDocumentKeccak(metadata.Hashes)},
          {"hashes", std::move(hashes)},
          {"digital_archive_uri", metadata.DocumentOptions.DigitalArchiveOptions.Uri},
          {"salt", metadata.Salt}};
}

// The Service and the opened input of a command that reports an opening failure unchanged.
struct OpenedInput {
  // Kept beside the file because verify calls it again after the opening.
  operations::Service service;
  operations::FileReference file;
};

// `need` tells the opener how the document will be read: kPdf for the commands that look into a
// PDF, kOnePass for hash. Unlike in RunRevoke, a failure is handed on without InputOpeningError
// around it.
Result<OpenedInput> OpenInspectedInput(const Context& ctx, const RunSettings& settings, const Args& args,
                                       operations::InputNeed need) {
  auto service = NV_TRY(NewRunService(ctx, settings));
  auto file = NV_TRY(OpenDocument(ctx, InputWord(args), service, need));
  return OpenedInput{std::move(service), std::move(file)};
}

Status RunVerify(const Context& ctx, Command& cmd, const RunSettings& settings, const Args& args) {
  auto input = NV_TRY(OpenInspectedInput(ctx, settings, args, operations::InputNeed::kPdf));
  auto result = input.service.Verify(ctx, input.file);
  if (!result) {
    // Only this error becomes message plus exit status 2; the message goes to the error stream, so
    // standard output stays empty. Other errors are passed on unchanged.
    if (errors::Is(result.error(), operations::ErrNoRegistrationFound)) {
      cmd.Err() << kNoRegistrationMessage << "\n";
      cmd.Err().flush();
      return Fail(ExitRequest{kNoRegistrationStatus});
    }
    return Fail(result.error());
  }
  // Printed before the flags are tested, so the reader gets the full result even when the command
  // then ends with status 3.
  NV_TRY(WriteIndentedJson(cmd.Out(), operations::ToJson(*result)));
  if (!result->Verified || !result->Authentic) return Fail(ExitRequest{kNotVerifiedStatus});
  return {};
}

// With --hash the document argument is not opened at all and `file` stays empty; without it the
// document is opened and `hash` is the empty text. The service receives both and works from the
// one that is filled.
Status RunRevoke(const Context& ctx, const RunSettings& settings, const std::string& hash, const Args& args) {
  auto service = NV_TRY(NewRunService(ctx, settings));
  operations::FileReference file;
  if (hash.empty()) {
    std::string word = InputWord(args);
    // One pass over the document: its hash.
    auto opened = OpenDocument(ctx, word, service, operations::InputNeed::kOnePass);
    if (!opened) return Fail(InputOpeningError(word, opened.error()));
    file = *std::move(opened);
  }
  return service.Revoke(ctx, std::move(file), hash);
}

// Past the opening, the service is not asked: the metadata comes from the document itself.
Status RunInfo(const Context& ctx, Command& cmd, const RunSettings& settings, const Args& args) {
  auto input = NV_TRY(OpenInspectedInput(ctx, settings, args, operations::InputNeed::kPdf));
  auto processor = NV_TRY(pdf::processor::NewProcessor());
  auto metadata = NV_TRY((processor)->GetMetadata(ctx, *input.file.Document));
  return WriteIndentedJson(cmd.Out(), MetadataRepresentation(metadata));
}

Status RunHash(const Context& ctx, Command& cmd, const RunSettings& settings, const Args& args) {
  // One pass over any bytes, as a checksum tool makes it: a pipe is hashed as it flows.
  auto input = NV_TRY(OpenInspectedInput(ctx, settings, args, operations::InputNeed::kOnePass));
  // Only the Keccak-256 of the whole document is printed: no other digest is computed.
  auto keccak = NV_TRY(pdf::reader::HashKeccak256(ctx, *input.file.Document));
  return WriteResult(cmd.Out(), keccak);
}

// Both answers end in success, so a caller has to read the printed "true" or "false" rather than
// the exit status.
Status RunHasPadesSignatures(const Context& ctx, Command& cmd, const RunSettings& settings, const Args& args) {
  auto input = NV_TRY(OpenInspectedInput(ctx, settings, args, operations::InputNeed::kPdf));
  auto signed_already = NV_TRY(pdf::reader::HasPadesSignatures(ctx, *input.file.Document));
  return WriteResult(cmd.Out(), signed_already ? "true" : "false");
}

}  // namespace

// The bodies hold `settings` by reference and read it when they run, so it must outlive the
// command tree.
Status AddInspectionCommands(Command& root, RunSettings& settings) {
  CommandLookup find(root);
  Command& verify = find("verify");
  Command& revoke = find("revoke");
  Command& info = find("info");
  Command& hash = find("hash");
  Command& has_pades = find("has-pades-signatures");
  // Asked once after the five lookups, before any of the commands is given a flag or body.
  NV_TRY(find.Status());

  verify.Run = [&settings](const Context& ctx, Command& cmd, const Args& args) {
    return RunVerify(ctx, cmd, settings, args);
  };

  // The flag parser writes into this text long after this function has returned; the copy of the
  // shared pointer in the body keeps it alive until then.
  auto revoke_hash = std::make_shared<std::string>();
  revoke.Flags().String(revoke_hash.get(), "hash", 0, "", "String the hash of the document to revoke");
  revoke.Run = [&settings, revoke_hash](const Context& ctx, Command&, const Args& args) {
    return RunRevoke(ctx, settings, *revoke_hash, args);
  };

  info.Run = [&settings](const Context& ctx, Command& cmd, const Args& args) {
    return RunInfo(ctx, cmd, settings, args);
  };
  hash.Run = [&settings](const Context& ctx, Command& cmd, const Args& args) {
    return RunHash(ctx, cmd, settings, args);
  };
  has_pades.Run = [&settings](const Context& ctx, Command& cmd, const Args& args) {
    return RunHasPadesSignatures(ctx, cmd, settings, args);
  };
  return {};
}

}  // namespace norvanta::cli
