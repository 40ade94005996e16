#pragma once
// Flag groups that several commands share: flags restricted to a list of values, the signature
// position of a signer's card, and the preparation options of a PDF document with its key.
// Registering a group on a command binds its flags to the given values and resets them to the
// defaults; only the running command's flags are parsed, so the values hold that command's.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/command.hpp"
#include "operations/records/signature_position.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/context/context.hpp"

namespace norvanta::cli {

// The shared error of a value outside a flag's list; compare with errors::Is.
extern const Err ErrValueNotAllowed;

// Registers a local flag without short form that accepts the empty text or exactly one of
// `allowed` (case counts); anything else is refused with `value not allowed: "x" is not one of
// a, b`. The help shows the allowed values joined by "|" as its type, and shell completion
// offers them (and no file names).
Flag& AddEnumFlag(Command& cmd, std::string* target, std::string name, std::string usage,
                  std::vector<std::string> allowed);

struct SignaturePositionFlags {
  std::int64_t Page = 0;
  double PositionX = 0;
  double PositionY = 0;
  double Height = 0;
  std::int64_t Rotate = 0;
  std::string PlaceholderID;
  std::string Positioning;
  std::vector<std::string> SignaturePositions;  // JSON texts
};

// --page, --position-x/-x, --position-y/-y, --height, --rotate, --placeholder-id,
// --positioning, --signature-positions.
void AddSignaturePositionFlags(Command& cmd, SignaturePositionFlags& values);

// The position of the set's single-position flags; a positioning outside operations::PositioningValues() is
// logged and replaced by "". Legal weight and jurisdiction stay empty.
operations::SignaturePosition GetSignaturePosition(const Context& ctx, const SignaturePositionFlags& values);
// The positions of --signature-positions in their order (none: an empty list). A value that is
// not a position's JSON fails the whole call with "invalid JSON in signature position N: ...";
// a positioning outside the allowed values is logged and emptied.
Result<std::vector<operations::SignaturePosition>> GetSignaturePositions(const Context& ctx,
                                                                         const SignaturePositionFlags& values);

struct PrepareFlags {
  bool Vellumark = false;
  bool Upload = false;
  bool Form = false;
  double QRHeight = 0;
  double QRLLx = 0;
  double QRLLy = 0;
  std::uint64_t QRPage = 0;
  bool PdfA = false;
  bool NoGS = false;
  bool AdditionalPage = true;
  std::string Language;
  bool Placeholder = false;
  std::vector<std::string> SignatureAnchors;  // JSON texts
  std::string EncryptionKey;                  // hex
  std::string PasswordAlgorithm;
};

// The preparation set, then AddPasswordFlags.
void AddPrepareFlags(Command& cmd, PrepareFlags& values);
// --encryption-key and --password-algorithm.
void AddPasswordFlags(Command& cmd, PrepareFlags& values);

// The preparation options of the set's flags for `scope`. Without --encryption-key a new
// document key is generated and stored in `values` (the password algorithm emptied), so a later
// call of the same run finds it as if it had been given. Placeholder mode (--placeholder, the
// position set's --placeholder-id, or any anchor) turns the signature page off. Fails on an
// unparsable --language, a failed key generation or a bad anchor, with no options.
Result<pdf::processor::PrepareParams> GetPrepareParams(const Context& ctx, std::string_view scope, PrepareFlags& values,
                                                       const SignaturePositionFlags& position);

}  // namespace norvanta::cli
