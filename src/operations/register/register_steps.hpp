#pragma once
// The steps of registering and signing: reading or preparing the document, the registration
// request and its polling, and the check that the archived copy is the newest version.
#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/client/digital_archive.hpp"
#include "operations/records/file_reference.hpp"
#include "operations/records/register_params.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "platform/api/client.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

class Service;

// A document ready for registering or signing and the system's metadata read from it.
struct ProcessedDocument {
  FileReference File;
  pdf::model::PdfMetadata Metadata;
};

// The Error "unprocessed_file", "Please provide processed file".
Err getUnprocessedFileError(const Context& ctx);

// The document as it is when the system processed it before; else refused with `no_prepare`,
// or prepared with the parameters' preparation options. Then its metadata and hashes. For
// `signing`, a document processed before is read into memory once, hashed as it lands and with
// room behind it: the signature is appended where it lies and its digests go on from there.
Result<ProcessedDocument> processForRegister(const Context& ctx, const Service& service, FileReference file,
                                             const RegisterParams& params, bool signing = false);

// The registration of a document with this metadata under the parameters' scope, legal weight
// and jurisdiction; `filename` is the name sent.
api::RegisterRequest RegisterRequestFor(const pdf::model::PdfMetadata& metadata, const RegisterParams& params,
                                        const std::string& filename);

// How long a registration request is polled, and how often.
struct SolicitationTiming {
  std::chrono::milliseconds Overall{std::chrono::seconds(30)};
  std::chrono::milliseconds Interval{std::chrono::seconds(1)};
};

// Polls the registration request until it succeeds: "pending" asks again after the interval,
// until the overall time is up; any other status fails.
Result<api::SolicitationResponse> solicitateRequest(const Context& ctx, const api::Client& client,
                                                    const api::RegisterResponse& registration,
                                                    const SolicitationTiming& timing = {});

// The archived copy's headers when it is the local document (the one `metadata` was read from)
// byte for byte, which is when their whole-document hashes are equal; none when the archive has
// no document at the link; "da_have_newer_version" when they differ. The copy is compared as it
// arrives, never held beside the document. `password` opens the link's protected key.
Result<std::optional<archive::client::DAMetadata>> checkIfLatestVersion(const Context& ctx, const Service& service,
                                                                        std::string_view password,
                                                                        const pdf::model::PdfMetadata& metadata,
                                                                        std::istream& document);

}  // namespace norvanta::operations
