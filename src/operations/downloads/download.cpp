// Download of the Service: the signed documents of a one-shot process or of a signature-request
// link.
#include "operations/records/download_result.hpp"

#include <fmt/format.h>

#include "operations/downloads/request_links.hpp"
#include "operations/downloads/zip_archive.hpp"
#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

// Returned by oneShotDownload when the process output lists no signed documents, in place of an
// empty archive.
const Err ErrNoSignedDocumentsFound = Err::New("no signed documents found");

namespace {

// Shared last step of both download paths. The `true` marks the bytes as a ZIP archive; the
// single-document result in norvantaDownload carries `false` instead.
Result<DownloadResult> FinishDownloadArchive(const Context& ctx, ZipArchive& archive) {
  auto bytes = archive.Finish();
  if (!bytes) {
    return Fail(errors::Error{errors::codes::kUnknownError, "Unable to finalize zip file",
                              tracing::GetTraceContext(ctx), bytes.error()});
  }
  return DownloadResult{std::move(*bytes), true};
}

}  // namespace

Result<DownloadResult> Service::Download(const Context& ctx, std::string_view link, std::string_view password) const {
  // A link that cannot be classified ends the call with that error, and neither path is tried. The
  // password is handed on only to norvantaDownload.
  auto one_shot = NV_TRY(operations::IsOneShotURL(link));
  if (one_shot) return oneShotDownload(ctx, link);
  return norvantaDownload(ctx, link, password);
}

// Always returns an archive, even for one document, whereas norvantaDownload returns a single
// document as it is.
Result<DownloadResult> Service::oneShotDownload(const Context& ctx, std::string_view link) const {
  auto process_id = NV_TRY(getProcessID(link));
  auto process = NV_TRY(oneshotClient()->GetProcess(ctx, process_id));
  const auto& documents = process.Process.Output.SignedDocument;
  if (documents.empty()) return Fail(ErrNoSignedDocumentsFound);

  ZipArchive archive;
  for (const auto& document : documents) {
    logs::Debug(ctx, "Fetching document", {{"document_url", urls::DigestedFragmentURL(document.URL)}});
    // The documents' own URLs are completed with the fragment of the process link: document URL D
    // and link fragment K are fetched as D#K. The same fragment serves each document, and a
    // failure to read it ends the download.
    auto key = NV_TRY(getURLFragment(link));
    auto fetched = NV_TRY(archiveService()->FetchDocument(ctx, fmt::format("{}#{}", document.URL, key), ""));
    // The file name comes from the process output, so it is reduced to a base name before it
    // becomes an entry name; "document.pdf" stands in when nothing usable is left.
    std::string name = SafeBaseName(document.Filename);
    if (name.empty()) name = "document.pdf";
    // A failed fetch or add returns at once and drops the archive built so far, so the caller
    // never receives a partial one.
    if (auto added = archive.Add(name, std::move(fetched.Body)); !added) return Fail(added.error());
  }
  return FinishDownloadArchive(ctx, archive);
}

Result<DownloadResult> Service::norvantaDownload(const Context& ctx, std::string_view link,
                                                 std::string_view password) const {
  logs::Debug(ctx, "Attempt to download file");
  auto resolved = NV_TRY(nvtaV2Client()->ResolveSignatureRequestURL(ctx, link, password));
  logs::Debug(ctx, "Detected DA urls", {{"file_urls_count", static_cast<std::int64_t>(resolved.Files.size())}});
  // A request the service no longer knows (its identifier dropped after a 404) whose link names
  // no files either has nothing to download: that is a failure, never an empty archive. A request
  // the service knows that truly has no files still gives the empty archive.
  if (resolved.Files.empty() && resolved.SignatureRequestID.empty()) {
    return Fail(errors::Error{errors::codes::kSignatureRequestNotFound, "Signature request not found",
                              tracing::GetTraceContext(ctx), nullptr});
  }

  // A lone document is returned unpacked, and no file name is looked up for it. Zero files with a
  // known request identifier skip this branch and the loop below, which leads to the empty
  // archive.
  if (resolved.Files.size() == 1) {
    auto fetched = NV_TRY(archiveService()->FetchDocument(ctx, resolved.Files[0].URL.String(), password));
    return DownloadResult{std::move(fetched.Body), false};
  }

  // The signer token of the link reads the file records when the client has no Authorization.
  std::shared_ptr<const api::Client> records = apiClient();
  // The client's own authorization takes precedence over the token in the link. Only the local
  // `records` pointer is replaced, and it serves the name lookups alone; documents are still
  // fetched through the archive service with the password.
  if (!records->HasAuthHeader() && !resolved.SignerToken.empty()) {
    records = records->WithAuthToken("Bearer " + resolved.SignerToken);
  }
  ZipArchive archive;
  // Counts only files left without a name, not positions: if the second and third of three files
  // have none, they become Unknown-name-1.pdf and Unknown-name-2.pdf.
  int unnamed = 0;
  for (const auto& file : resolved.Files) {
    const std::string file_url = file.URL.String();
    logs::Debug(ctx, "Fetching document", {{"file_url", urls::DigestedFragmentURL(file_url)}});
    auto fetched = NV_TRY(archiveService()->FetchDocument(ctx, file_url, password));

    std::string name = SafeBaseName(file.Filename);
    // The record is asked for only when the link gives no usable name and there is an identifier
    // to ask with, which saves a call for files already named.
    if (name.empty() && !file.ID.empty()) {
      auto record = records->File(ctx, file.ID);
      // A failed lookup costs only the name, so it is logged and the document is still packed. A
      // lookup that succeeds without a record also leaves the name empty, and both cases reach the
      // numbered name below.
      if (!record) {
        logs::Warn(ctx, "File could not be retrieved", {{"file_id", file.ID}, {"error", record.error()}});
      } else if (record->has_value()) {
        name = SafeBaseName((*record)->Name);
      }
    }
    if (name.empty()) {
      logs::Warn(ctx, "Could not retrieve filename for file.", {{"file_url", urls::DigestedFragmentURL(file_url)}});
      name = fmt::format("Unknown-name-{}.pdf", ++unnamed);
    }
    if (auto added = archive.Add(name, std::move(fetched.Body)); !added) return Fail(added.error());
  }
  return FinishDownloadArchive(ctx, archive);
}

}  // namespace norvanta::operations
