/*
 * Takes a document from its raw stream to the point where it can be registered or signed, and
 * carries out the exchanges with the service and the archive around that. The metadata that
 * processForRegister returns feeds both roads: the registration road turns it into a request and
 * polls the request id that comes back, while the signing road uses its archive link to compare
 * the document with the archived copy. Nothing is kept between calls; what one step learns reaches
 * the next through its return value.
 */
#include "operations/register/register_steps.hpp"

#include <optional>
#include <span>
#include <spanstream>
#include <sstream>

#include <fmt/format.h>

#include "operations/register/bytes_stream.hpp"
#include "operations/register/register_errors.hpp"
#include "operations/service/differing_copy.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/docapi/polling.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

using pdf::model::kHashAlgorithmKeccak256;

}  // namespace

Err getUnprocessedFileError(const Context& ctx) {
  return RegisterError(ctx, errors::codes::kUnprocessedFile, "Please provide processed file");
}

namespace {

// The document in memory with room behind it for a signature, hashed as it lands, `meanwhile` run
// over its bytes while the hashes are made. A string stream that only the caller holds gives up
// its bytes; any other stream is read.
Result<std::unique_ptr<pdf::reader::HashedDocument>> HoldForSigning(const Context& ctx,
                                                                    std::shared_ptr<std::istream>& document,
                                                                    const pdf::reader::BytesWork& meanwhile) {
  auto* in_memory = dynamic_cast<std::istringstream*>(document.get());
  // With a second holder, moving the buffer out would leave that holder an emptied stream, so a
  // shared stream is read instead.
  if (in_memory != nullptr && document.use_count() == 1) {
    // Computed before the move, since afterwards the view no longer shows the document's length.
    const std::size_t room = pdf::reader::UpdateRoom(in_memory->view().size());
    return pdf::reader::HashHeld(std::move(*in_memory).str(), room, meanwhile);
  }
  return pdf::reader::ReadHashed(ctx, *document, pdf::reader::UpdateRoom(*document), meanwhile);
}

// A document that must have been processed, to be signed: held once, and while its hashes are
// made, one reading of its bytes tells whether it was processed and gives its metadata.
Result<ProcessedDocument> HoldProcessedForSigning(const Context& ctx, FileReference file) {
  // Filled from inside the callback. The dereference after the call relies on the callback having
  // run, and on its refusal coming back as the failure of the hold.
  std::optional<pdf::model::PdfMetadata> metadata;
  auto held = NV_TRY(HoldForSigning(ctx, file.Document, [&](std::string_view bytes) -> Status {
    // Reads over the held bytes in place, so the metadata reading makes no second copy of the
    // document.
    std::ispanstream view(std::span<const char>(bytes.data(), bytes.size()));
    auto read = NV_TRY(pdf::reader::ProcessedMetadata(ctx, view));
    if (!read) return Fail(getUnprocessedFileError(ctx));
    metadata = std::move(read);
    return {};
  }));
  // The metadata was read while the hashes were still being made, so the finished ones are put in
  // here.
  metadata->Hashes = held->Hashes();
  // The old stream may have given up its buffer, so the held document takes its place. Its type
  // also lets a later step recognise it as hashed already.
  file.Document = std::move(held);
  return ProcessedDocument{std::move(file), std::move(*metadata)};
}

}  // namespace

Result<ProcessedDocument> processForRegister(const Context& ctx, const Service& service, FileReference file,
                                             const RegisterParams& params, bool signing) {
  if (!file.HaveDocument()) return Fail(MissingFileContent(ctx));
  // Hashed already: an output of the engine, whose hashes and room came with it.
  const bool hashed = dynamic_cast<const pdf::reader::HashedDocument*>(file.Document.get()) != nullptr;
  // One reading answers whether a document that must have been processed was, and gives its metadata.
  if (signing && params.NoPrepare && !hashed) return HoldProcessedForSigning(ctx, std::move(file));
  const pdf::processor::Processor& processor = *service.pdfProcessor();
  auto processed = NV_TRY(processor.WasProcessed(ctx, *file.Document));
  // The check may leave the stream at its end or failed. The state is cleared first because seekg
  // does not move a stream whose failbit is set.
  file.Document->clear();
  file.Document->seekg(0);
  if (!processed) {
    if (params.NoPrepare) return Fail(getUnprocessedFileError(ctx));
    // The input is handed over to the preparation, and from here on its output is the document. It
    // goes straight to the metadata reading below, without being held a second time.
    auto prepared = NV_TRY(service.Prepare(ctx, std::move(file), params.PrepareParams));
    file = std::move(prepared);
  } else if (signing && !hashed) {
    // Reached only when preparation was allowed but turned out not to be needed; with NoPrepare
    // the document was already held above.
    return HoldProcessedForSigning(ctx, std::move(file));
  }
  auto metadata = NV_TRY(processor.GetMetadata(ctx, *file.Document));
  return ProcessedDocument{std::move(file), std::move(metadata)};
}

api::RegisterRequest RegisterRequestFor(const pdf::model::PdfMetadata& metadata, const RegisterParams& params,
                                        const std::string& filename) {
  api::RegisterRequest request;
  request.File.Hash = pdf::model::WholeDocumentKeccak(metadata.Hashes);
  // A lone hash has nothing to add to File.Hash. Given a whole-document Keccak-256 and one
  // SHA-256, the request carries the first as File.Hash and one additional entry for the second; a
  // registration by hash alone carries no additional entries.
  if (metadata.Hashes.size() > 1) {
    for (const pdf::model::Hash& hash : metadata.Hashes) {
      // Keccak-256 entries are left out whatever their source.
      if (hash.Algorithm == kHashAlgorithmKeccak256) continue;
      request.File.Hashes.push_back(api::AdditionalFileHash{hash.Source, hash.Algorithm, hash.Value});
    }
  }
  request.File.PublicClaimEncKey = metadata.ClaimEncryptionPublicKey;
  request.File.Name = filename;
  request.File.Vellumark = params.PrepareParams.DigitalArchive;
  request.Scope = params.PrepareParams.Scope;
  request.Note = params.Metadata.Note;
  request.LegalWeight = params.Metadata.LegalWeight;
  request.Jurisdiction = params.Metadata.Jurisdiction;
  request.DigitalArchive = params.PrepareParams.DigitalArchive;
  request.Retrospective = params.Retrospective;
  return request;
}

// Each round asks once and answers true to stop, false to wait for the next, or a failure. With
// the default timing, 1 second within 30, that leaves room for about thirty rounds at most.
Result<api::SolicitationResponse> solicitateRequest(const Context& ctx, const api::Client& client,
                                                    const api::RegisterResponse& registration,
                                                    const SolicitationTiming& timing) {
  std::optional<api::SolicitationResponse> done;
  docapi::PollTiming every;
  every.period = timing.Interval;
  NV_TRY(docapi::PollEvery(
      ctx, every, timing.Overall,
      [&]() -> Result<bool> {
        logs::Debug(ctx, "Solicitation of request", {{"request", registration.RequestID}});
        // A failed call is passed on as the round's failure; it is not treated as pending.
        auto response = NV_TRY(client.Solicitation(ctx, registration.RequestID));
        logs::Info(ctx, "Solicitation of request", {{"request", registration.RequestID}, {"status", response.Status}});
        if (response.Status == "success") {
          done = std::move(response);
          return true;
        }
        if (response.Status != "pending") {
          return Fail(fmt::format("unsucessfull solicitation with status {}", response.Status));
        }
        return false;
      },
      [&] {
        logs::Warn(ctx, "timeout when soliciting request", {{"request_id", registration.RequestID}});
        return Err::New("unable to solicitate request due to timeout");
      }));
  // Set just before the round that returned true, the one way the polling ends without a failure.
  return std::move(*done);
}

Result<std::optional<archive::client::DAMetadata>> checkIfLatestVersion(const Context& ctx, const Service& service,
                                                                        std::string_view password,
                                                                        const pdf::model::PdfMetadata& metadata,
                                                                        std::istream& document) {
  const std::string& link = metadata.DocumentOptions.DigitalArchiveOptions.Uri;
  auto compared = service.archiveService()->CompareDocument(ctx, link, password, document);
  if (!compared) {
    if (errors::GetErrorCode(compared.error()) == errors::codes::kDocumentNotFound) {
      // Without headers the signing road does not append: it stores the signed document at the
      // link if DigitalArchive is set.
      return std::optional<archive::client::DAMetadata>();
    }
    logs::Failure(ctx, compared.error(), "[checkIfLatestVersion] could not fetch document",
                  {{"error", compared.error()}});
    return Fail(compared.error());
  }
  if (!compared->Same) {
    // What was read is not used here, but a copy that cannot be read is reported with its own
    // error instead of as a newer version.
    if (auto read = ReadDifferingCopy(ctx, service, link, password); !read) {
      logs::Failure(ctx, read.error(), "[checkIfLatestVersion] could not get metadata", {{"error", read.error()}});
      return Fail(read.error());
    }
    return Fail(RegisterError(ctx, errors::codes::kDaHaveNewerVersion,
                              "This document doesn't match with newest version. Does anybody signed in the meantime? "
                              "Was the document edited?"));
  }
  // The signing road takes the "version" entry from these headers and passes it along with the
  // append.
  return std::optional<archive::client::DAMetadata>(std::move(compared->Metadata));
}

}  // namespace norvanta::operations
