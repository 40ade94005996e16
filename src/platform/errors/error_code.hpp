/*
 * Fixed texts that identify errors, in one namespace for Error and another for ApiError. Both code
 * types are plain std::string, so the compiler does not stop a constant of one set from being used
 * for the other.
 */
#pragma once
// The codes of the structured Error and of ApiError. Both are text types; the
// constants below are every value the system raises.
#include <string>

namespace norvanta::errors {

using ErrorCode = std::string;
using ApiErrorCode = std::string;

namespace codes {
// These texts appear in Error's text form and as "error_code" in its JSON, so changing a value
// changes what readers of that output see. The constants are character arrays: compare them with
// an ErrorCode, since == between two constants compares addresses, not text.
inline constexpr char kAppendixStorageNotSupport[] = "appendix_storage_not_support";
inline constexpr char kBucketStorageNotSupport[] = "bucket_storage_not_support";
inline constexpr char kDaHaveNewerVersion[] = "da_have_newer_version";
inline constexpr char kDaPacketDecodingFailed[] = "da_packet_decoding_failed";
inline constexpr char kDecryptionFailed[] = "decryption_failed";
inline constexpr char kDigitalArchiveDocumentMismatch[] = "digital_archive_document_mismatch";
inline constexpr char kDigitalArchiveUrlMissing[] = "digital_archive_url_missing";
inline constexpr char kDocumentNotFound[] = "document_not_found";
inline constexpr char kEventCancelled[] = "event_cancelled";
inline constexpr char kEventNotFound[] = "event_not_found";
inline constexpr char kFailedToLockDocument[] = "failed_to_lock_document";
// The value ends in an upper-case "URL", unlike "invalid_request_url" below; comparisons are
// case-sensitive.
inline constexpr char kFailedToParseSignatureRequestURL[] = "failed_to_parse_signature_request_URL";
inline constexpr char kFileNotFound[] = "file_not_found";
// HandleAPIError gives this for status 403, without asking the caller's fallback.
inline constexpr char kForbidden[] = "forbidden";
inline constexpr char kInvalidJurisdiction[] = "invalid_jurisdiction";
inline constexpr char kInvalidLanguage[] = "invalid_language";
inline constexpr char kInvalidLegalWeight[] = "invalid_legal_weight";
inline constexpr char kInvalidOutputFormat[] = "invalid_output_format";
inline constexpr char kInvalidRequestURL[] = "invalid_request_url";
inline constexpr char kMissingParameter[] = "missing_parameter";
inline constexpr char kMissingSignatureValue[] = "missing_signature_value";
inline constexpr char kMissingSigningEvidence[] = "missing_signing_evidence";
inline constexpr char kNoEncryptionKeyPasswordProvided[] = "no_encryption_key_password_provided";
inline constexpr char kPrescriptionAlreadyExists[] = "prescription_already_exists";
inline constexpr char kSignatureRequestNotFound[] = "signature_request_not_found";
inline constexpr char kSignatureValuePending[] = "signature_value_pending";
inline constexpr char kSignerNotFound[] = "signer_not_found";
inline constexpr char kSolicitationFailed[] = "solicitation_failed";
inline constexpr char kStoreFileStorageNotSupport[] = "store_file_storage_not_support";
inline constexpr char kUnableToOpenInputFile[] = "unable_to_open_input_file";
inline constexpr char kUnableToProcessInputFile[] = "unable_to_process_input_file";
// HandleAPIError gives this for status 401, likewise ahead of the fallback.
inline constexpr char kUnauthorized[] = "unauthorized";
// HandleAPIError's last resort, when neither the status nor the fallback settles the error.
inline constexpr char kUnknownError[] = "unknown_error";
inline constexpr char kUnprocessedFile[] = "unprocessed_file";
inline constexpr char kWrongMedicineFormat[] = "wrong_medicine_format";
}  // namespace codes

namespace api_codes {
// Same text as the constant of that name in codes, as with the unauthorized and unknown_error
// values below, so the text alone does not tell which error type it came from.
inline constexpr char kInvalidJurisdiction[] = "invalid_jurisdiction";
// HandleAPIError decides by StatusCode, not by this code: an ApiError carrying it with a status
// other than 401 is not mapped to codes::kUnauthorized there unless the fallback does so.
inline constexpr char kUnauthorized[] = "unauthorized";
inline constexpr char kNotFound[] = "not_found";
inline constexpr char kConflict[] = "conflict";
inline constexpr char kUnknownError[] = "unknown_error";
}  // namespace api_codes

}  // namespace norvanta::errors
