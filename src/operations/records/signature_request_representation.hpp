#pragma once
// A signature request as the fronts show it: its signer, its documents (envelope items) with
// their comments and signature places.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "operations/records/signature_position.hpp"
#include "platform/json/time.hpp"

namespace norvanta::operations {

struct CommentRepresentation {
  std::string ID;                  // "id"
  std::string AuthorUID;           // "author_uid"
  std::string AuthorEmail;         // "author_email"
  std::string AuthorName;          // "author_name"
  std::string Content;             // "content"
  norvanta::json::Time CreatedAt;  // "created_at"
};

// One document of a request. The times are left out when absent.
struct EnvelopeItemRepresentation {
  std::string LegalWeight;                                          // "legal_weight"
  std::string Jurisdiction;                                         // "jurisdiction"
  std::string Status;                                               // "status"
  norvanta::json::Time CreatedAt;                                   // "created_at"
  norvanta::json::Time UpdatedAt;                                   // "updated_at"
  norvanta::json::Time SignedAt;                                    // "signed_at"
  norvanta::json::Time DeclinedAt;                                  // "declined_at"
  norvanta::json::Time ApprovedAt;                                  // "approved_at"
  norvanta::json::Time CancelledAt;                                 // "cancelled_at"
  std::string FileURL;                                              // "file_url", omitted when empty
  std::string FileID;                                               // "file_id", omitted when empty
  std::vector<CommentRepresentation> Comments;                      // "comments", always
  std::vector<SignaturePositionRepresentation> SignaturePositions;  // "signature_positions", omitted when empty
};

struct SignerRepresentation {
  std::string Email;  // "email"
};

struct SignatureRequestRepresentation {
  std::string URL;                                        // "url", omitted when empty
  std::string ID;                                         // "id", omitted when empty
  norvanta::json::Time CreatedAt;                         // "created_at"
  bool Cancelled = false;                                 // "cancelled"
  std::vector<EnvelopeItemRepresentation> EnvelopeItems;  // "envelope_items", always
  SignerRepresentation Signer;                            // "signer"
  norvanta::json::Time UsedIdentificationAt;              // "used_identification_at", omitted when absent
  std::string IdentificationMethod;                       // "identification_method", omitted when empty
};

nlohmann::ordered_json ToJson(const CommentRepresentation& v);
nlohmann::ordered_json ToJson(const EnvelopeItemRepresentation& v);
nlohmann::ordered_json ToJson(const SignerRepresentation& v);
nlohmann::ordered_json ToJson(const SignatureRequestRepresentation& v);

}  // namespace norvanta::operations
