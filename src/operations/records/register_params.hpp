#pragma once
// The options of registering, certifying, signing, retracting and sealing one document, and
// the signature card read from them.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "operations/records/signature_position.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

struct RegistrationMetadata {
  std::string Filename;
  std::string Note;
  std::string LegalWeight;
  std::string Jurisdiction;
};

struct RegisterParams {
  std::string Hash;  // a whole-document Keccak-256 hash registered instead of a document
  RegistrationMetadata Metadata;
  std::string NameOverwrite;  // signer name printed instead of the account's (legal weight "ses")
  bool NoPrepare = false;     // refuse an unprocessed document instead of preparing it
  std::string Password;       // opens the archive link's protected key
  // How an unprocessed document is prepared; its scope chooses the road, its digital-archive
  // flag goes with the registration.
  pdf::processor::PrepareParams PrepareParams;
  operations::SignaturePosition SignaturePosition;
  bool Retrospective = false;
  std::string SignatureCard;  // SignatureCardConfig as JSON text
  std::string Reason;         // the signature reason
};

// The signature card: the name printed, two free lines and two switches, each optional.
struct SignatureCardConfig {
  std::string Name;                // "name"
  std::string FreeText1;           // "freeText1"
  std::string FreeText2;           // "freeText2"
  bool AddDate = false;            // "addDate"
  bool HideBottomLineOne = false;  // "hideBottomLineOne"
};

Status FromJson(const nlohmann::ordered_json& v, SignatureCardConfig& out);
nlohmann::ordered_json ToJson(const SignatureCardConfig& v);

// The card of RegisterParams::SignatureCard; the empty text gives the empty card. Failure:
// "failed to parse signature-card JSON: " and the cause.
Result<SignatureCardConfig> ParseSignatureCard(std::string_view text);

}  // namespace norvanta::operations
