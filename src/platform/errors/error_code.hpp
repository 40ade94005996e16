#pragma once
// The codes of the structured Error and of ApiError. Both are text types; the
// constants below are every value the system raises.
#include <string>

namespace norvanta::errors {

using ErrorCode = std::string;
using ApiErrorCode = std::string;

namespace codes {
inline constexpr char AppendixStorageNotSupport[] = "appendix_storage_not_support";
inline constexpr char BucketStorageNotSupport[] = "bucket_storage_not_support";
inline constexpr char DaHaveNewerVersion[] = "da_have_newer_version";
inline constexpr char DaPacketDecodingFailed[] = "da_packet_decoding_failed";
inline constexpr char DecryptionFailed[] = "decryption_failed";
inline constexpr char DigitalArchiveDocumentMismatch[] = "digital_archive_document_mismatch";
inline constexpr char DigitalArchiveUrlMissing[] = "digital_archive_url_missing";
inline constexpr char DocumentNotFound[] = "document_not_found";
inline constexpr char EventCancelled[] = "event_cancelled";
inline constexpr char EventNotFound[] = "event_not_found";
inline constexpr char FailedToLockDocument[] = "failed_to_lock_document";
inline constexpr char FailedToParseSignatureRequestURL[] = "failed_to_parse_signature_request_URL";
inline constexpr char FileNotFound[] = "file_not_found";
inline constexpr char Forbidden[] = "forbidden";
inline constexpr char InvalidJurisdiction[] = "invalid_jurisdiction";
inline constexpr char InvalidLanguage[] = "invalid_language";
inline constexpr char InvalidLegalWeight[] = "invalid_legal_weight";
inline constexpr char InvalidOutputFormat[] = "invalid_output_format";
inline constexpr char InvalidRequestURL[] = "invalid_request_url";
inline constexpr char MissingParameter[] = "missing_parameter";
inline constexpr char MissingSignatureValue[] = "missing_signature_value";
inline constexpr char MissingSigningEvidence[] = "missing_signing_evidence";
inline constexpr char NoEncryptionKeyPasswordProvided[] = "no_encryption_key_password_provided";
inline constexpr char PrescriptionAlreadyExists[] = "prescription_already_exists";
inline constexpr char SignatureRequestNotFound[] = "signature_request_not_found";
inline constexpr char SignatureValuePending[] = "signature_value_pending";
inline constexpr char SignerNotFound[] = "signer_not_found";
inline constexpr char SolicitationFailed[] = "solicitation_failed";
inline constexpr char StoreFileStorageNotSupport[] = "store_file_storage_not_support";
inline constexpr char UnableToOpenInputFile[] = "unable_to_open_input_file";
inline constexpr char UnableToProcessInputFile[] = "unable_to_process_input_file";
inline constexpr char Unauthorized[] = "unauthorized";
inline constexpr char UnknownError[] = "unknown_error";
inline constexpr char UnprocessedFile[] = "unprocessed_file";
inline constexpr char WrongMedicineFormat[] = "wrong_medicine_format";
}  // namespace codes

namespace api_codes {
inline constexpr char InvalidJurisdiction[] = "invalid_jurisdiction";
inline constexpr char Unauthorized[] = "unauthorized";
inline constexpr char NotFound[] = "not_found";
inline constexpr char Conflict[] = "conflict";
inline constexpr char UnknownError[] = "unknown_error";
}  // namespace api_codes

}  // namespace norvanta::errors
