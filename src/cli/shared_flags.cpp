/*
 * Registers flag groups that write into structs owned by the caller, and later turns those structs
 * into the values the PDF operations take. The Add functions hand out pointers into the structs,
 * so these must stay in place until parsing is over; the Get functions read them afterwards. JSON
 * given in flags is kept as text during parsing and decoded only in that second phase, so a
 * malformed value fails there and not in the parser. GetPrepareParams also writes back: a
 * generated key stays in PrepareFlags for later calls.
 */
#include "cli/shared_flags.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/placeholders/signature_anchors.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/json/body.hpp"
#include "platform/language/parse_lang.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::cli {

// EnumValue::Set wraps this object in its longer message, so callers can recognise the refusal
// without comparing texts. The extern declaration in the header gives the const external linkage;
// without it the object would be local to this file.
const Err ErrValueNotAllowed = Err::New("value not allowed");

namespace {

// Puts the separator before each item but the first: {"a", "b"} with ", " gives "a, b", a single
// item stands alone, and an empty list gives an empty text.
std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(separator) : "") + items[i];
  return out;
}

// A text flag value limited to a fixed list. It owns the list but only points at the text it sets,
// so the target must outlive the flag. String reads the target itself, so a write from elsewhere
// shows there too.
class EnumValue final : public FlagValue {
 public:
  // Whatever the target holds at registration becomes the default, without a check against the
  // list. The target must be non-null and already hold its starting value.
  EnumValue(std::string* target, std::vector<std::string> allowed)
      : target_(target), default_(*target), allowed_(std::move(allowed)) {}
  Status Set(std::string_view text) override {
    // Empty text skips the search, so it is accepted even when the list does not name it. The
    // comparison is exact: with "a" and "b" allowed, "A" is refused.
    if (!text.empty() && std::find(allowed_.begin(), allowed_.end(), text) == allowed_.end()) {
      // Returns before the assignment below, so a refused value leaves the target as it was.
      return Fail(Err::Wrapped(
          fmt::format("{}: {} is not one of {}", ErrValueNotAllowed.Text(), logs::Quote(text), Join(allowed_, ", ")),
          ErrValueNotAllowed));
    }
    *target_ = std::string(text);
    return {};
  }
  std::string String() const override { return *target_; }
  std::string Type() const override { return Join(allowed_, "|"); }
  // Goes back to the text found at registration, which need not be empty.
  void Reset() override { *target_ = default_; }
  std::vector<std::string> Completions() const override { return allowed_; }

 private:
  std::string* target_;
  std::string default_;
  std::vector<std::string> allowed_;
};

constexpr std::string_view kNotOnAdditionalPage = " Only relevant if additional-page is set to false.";

// Describes the JSON that pdf::placeholders::ParseSignatureAnchors reads; a change to the fields
// or defaults there has to be repeated in this text.
constexpr std::string_view kSignatureAnchorsHelp =
    "Signature anchor spec as a JSON object to place a signature card relative to plain text in the PDF. Can be "
    "specified multiple times, one anchor each. Enables placeholder mode.\n"
    "Anchors require the sign scope and an account that may sign PAdES (sign always prepares with the sign scope, "
    "prepare needs --scope sign).\n"
    "The anchor text must be extractable text, not a scanned image.\n"
    "Fields:\n"
    "  id            required; the placeholder name to sign against, as with --placeholder-id\n"
    "  anchor        required; the plain text to search for\n"
    "  occurrence    which match, 1-based (default 1)\n"
    "  x, y          offset from the matched text's top-left corner, x to the right and y downwards (cm, mm, in or "
    "pt)\n"
    "  w, h          card size in those units; only one given: the other follows from the aspect ratio; neither: the "
    "base width\n"
    "  removeAnchor  strip the matched text (default false)\n"
    "Examples:\n"
    "  --signature-anchors '{\"id\":\"sig1\",\"anchor\":\"Signature:\"}'\n"
    "  --signature-anchors '{\"id\":\"buyer\",\"anchor\":\"Buyer\",\"occurrence\":2,\"x\":\"0cm\",\"y\":\"1cm\","
    "\"w\":\"6cm\",\"h\":\"3cm\",\"removeAnchor\":true}' --signature-anchors "
    "'{\"id\":\"seller\",\"anchor\":\"Seller\",\"occurrence\":1,\"x\":\"0mm\",\"y\":\"10mm\",\"w\":\"60mm\","
    "\"h\":\"30mm\",\"removeAnchor\":false}'";

}  // namespace

// The returned Flag lets the caller adjust the registration further, as AddPrepareFlags does with
// `hidden` on some of its own flags.
Flag& AddEnumFlag(Command& cmd, std::string* target, std::string name, std::string usage,
                  std::vector<std::string> allowed) {
  return cmd.Flags().Add(std::move(name), 0, std::move(usage), std::make_shared<EnumValue>(target, std::move(allowed)));
}

// The single-position flags feed GetSignaturePosition and --signature-positions feeds
// GetSignaturePositions. Neither function looks at the other's fields, so the calling command
// decides which result to use.
void AddSignaturePositionFlags(Command& cmd, SignaturePositionFlags& v) {
  FlagSet& f = cmd.Flags();
  // The shared suffix is turned into a std::string first because a string literal and a
  // string_view cannot be joined with +.
  f.Int(&v.Page, "page", 0, 0, "Defines on what page to place the signature." + std::string(kNotOnAdditionalPage));
  f.Float(&v.PositionX, "position-x", 'x', 0,
          "Defines on the x-position of the lower left corner of the signature." + std::string(kNotOnAdditionalPage));
  f.Float(&v.PositionY, "position-y", 'y', 0,
          "Defines on the y-position of the lower left corner of the signature." + std::string(kNotOnAdditionalPage));
  f.Float(&v.Height, "height", 0, 0, "Defines on the height of the signature." + std::string(kNotOnAdditionalPage));
  f.Int(&v.Rotate, "rotate", 0, 0, "Defines on the rotation of the signature." + std::string(kNotOnAdditionalPage));
  // GetPrepareParams reads this value as well: a non-empty id is enough to turn placeholder mode
  // on.
  f.String(&v.PlaceholderID, "placeholder-id", 0, "",
           "ID of the signature placeholder field to use. If specified, position flags are ignored.");
  f.String(&v.Positioning, "positioning", 0, "",
           "Defines way of positioning signature. It can be either absolute or relative");
  f.StringArray(&v.SignaturePositions, "signature-positions", 0, {},
                "Defines multiple signature positions as JSON strings. legalWeight only supports SES. Example: "
                "--signature-positions "
                "'{\"pageNo\":1,\"llx\":0.1,\"lly\":0.1,\"height\":0.2,\"rotate\":0,\"positioning\":\"relative\","
                "\"legalWeight\":\"SES\"}' --signature-positions "
                "'{\"pageNo\":2,\"llx\":100,\"lly\":100,\"height\":80,\"rotate\":0,\"positioning\":\"\","
                "\"legalWeight\":\"SES\"}'");
}

void AddPrepareFlags(Command& cmd, PrepareFlags& v) {
  FlagSet& f = cmd.Flags();
  constexpr std::string_view kQRRequired = " Required when --additional-page=false and --vellumark=true.";
  f.Bool(&v.Vellumark, "vellumark", 0, false, "Adds a Vellumark footer, encrypt the document and store it.");
  f.Bool(&v.Upload, "upload", 0, false, "Store document in digital archive.");
  f.Bool(&v.Form, "form", 0, false, "Document in a form to be filled.");
  f.Float(&v.QRHeight, "qr-height", 0, 0, "Height of the Vellumark QR code." + std::string(kQRRequired));
  f.Float(&v.QRLLx, "qr-llx", 0, 0, "Bottom-left x-coordinate of the Vellumark QR code." + std::string(kQRRequired));
  f.Float(&v.QRLLy, "qr-lly", 0, 0, "Bottom-left y-coordinate of the Vellumark QR code." + std::string(kQRRequired));
  f.Uint(&v.QRPage, "qr-page", 0, 0, "Page number to place the Vellumark QR code." + std::string(kQRRequired));
  f.Bool(&v.PdfA, "pdf-a", 0, false, "Make output document PDF-A compatible.").hidden = true;
  f.Bool(&v.NoGS, "no-gs", 0, false, "Don't use ghostscript to covert doc to PDF-A.").hidden = true;
  // The one switch of this group that starts on. The default here must agree with the initial
  // value of PrepareFlags::AdditionalPage.
  f.Bool(&v.AdditionalPage, "additional-page", 0, true,
         "Adds an additional page with the signatures of the signers and the Vellumark QR code.\nIf "
         "--additional-page=false, --page, --position-x, --position-y, and --height need to be submitted;\nif, in "
         "addition, --vellumark=true, --qr-llx, --qr-lly, --qr-height, and --qr-page are required.");
  f.String(&v.Language, "language", 'l', "", "Overrides the default language.");
  f.Bool(&v.Placeholder, "placeholder", 0, false,
         "Enable placeholder mode to store placeholder positions and remove placeholder text from PDF.");
  f.StringArray(&v.SignatureAnchors, "signature-anchors", 0, {}, std::string(kSignatureAnchorsHelp));
  // The key flags are already included here, so a command that calls this must not call
  // AddPasswordFlags too, or both names would be registered twice.
  AddPasswordFlags(cmd, v);
}

void AddPasswordFlags(Command& cmd, PrepareFlags& v) {
  FlagSet& f = cmd.Flags();
  f.String(&v.EncryptionKey, "encryption-key", 0, "",
           "Encryption key in hexadecimal format. Generate one with `generate-keys`. If none is given, a new one is "
           "generated for you.");
  f.String(&v.PasswordAlgorithm, "password-algorithm", 0, "",
           "Password encryption algorithm. Either empty (with no password) or xor-b58");
}

// Copies the coordinates even when a placeholder id is set; which of them counts is decided by
// whoever uses the position.
operations::SignaturePosition GetSignaturePosition(const Context& ctx, const SignaturePositionFlags& v) {
  operations::SignaturePosition position;
  position.Positioning = operations::CheckedPositioning(ctx, v.Positioning, operations::kPositioningFallback);
  position.PageNo = v.Page;
  position.Llx = v.PositionX;
  position.Lly = v.PositionY;
  position.Height = v.Height;
  position.Rotate = v.Rotate;
  position.Placeholder = v.PlaceholderID;
  return position;
}

// All or nothing: the first text that does not decode ends the call, and the positions decoded
// before it are dropped with the local list.
Result<std::vector<operations::SignaturePosition>> GetSignaturePositions(const Context& ctx,
                                                                         const SignaturePositionFlags& v) {
  std::vector<operations::SignaturePosition> positions;
  int index = 0;
  for (const std::string& text : v.SignaturePositions) {
    // Raised before decoding so that messages count from 1: a bad second value is reported as
    // position 2.
    ++index;
    auto position = json::DecodeStrict<operations::SignaturePosition>(text);
    if (!position) {
      return Fail(Err::Wrap(fmt::format("invalid JSON in signature position {}", index), position.error()));
    }
    // An absent or empty positioning stays empty and is not passed to the check.
    if (!position->Positioning.empty()) {
      position->Positioning =
          operations::CheckedPositioning(ctx, position->Positioning, operations::kListPositioningFallback, index);
    }
    positions.push_back(*std::move(position));
  }
  return positions;
}

// Works in the order language, key, anchors, options. A bad language therefore fails before a key
// is generated, while a bad anchor fails when a generated key is already stored in `v`, where a
// later call finds it.
Result<pdf::processor::PrepareParams> GetPrepareParams(const Context& ctx, std::string_view scope, PrepareFlags& v,
                                                       const SignaturePositionFlags& position) {
  auto lang = NV_TRY(language::ParseLang(ctx, v.Language));

  if (!v.EncryptionKey.empty()) {
    // A key of another form would be found out only once a copy is encrypted, or never (a link
    // carrying a short key): refused before any work.
    NV_TRY(pdf::crypt::CheckDocumentKeyHex(v.EncryptionKey));
    // Records a digest in place of the key, so log records can be matched to a key without
    // containing it.
    logs::Debug(ctx, "Using the encryption key given on the command line",
                {{"encryption_key", crypto::KeyDigest(v.EncryptionKey)}, {"password_algorithm", v.PasswordAlgorithm}});
  } else {
    auto keys = NV_TRY(pdf::crypt::GenerateDigitalArchiveEncryptionKeys(""));
    // Kept in the flag's value, so a later call of this run uses the same key.
    v.EncryptionKey = keys.EncryptionKeyHex();
    // The algorithm is used only with a key that was given: --password-algorithm=xor-b58 without
    // --encryption-key ends up empty. Clearing it before the log call makes the record show the
    // value in effect.
    v.PasswordAlgorithm.clear();
    logs::Debug(ctx, "No --encryption-key given, generated a new document encryption key",
                {{"encryption_key", crypto::KeyDigest(v.EncryptionKey)}, {"password_algorithm", v.PasswordAlgorithm}});
  }

  // Has to come before the mode is chosen, because a single anchor is enough to turn placeholder
  // mode on.
  auto anchors = NV_TRY(pdf::placeholders::ParseSignatureAnchors(v.SignatureAnchors));

  pdf::processor::PrepareParams params;
  params.Lang = lang;
  // Example: --placeholder-id=sig1 alone makes this true, so SignaturePage becomes false although
  // --additional-page is true by default. Must be worked out before `anchors` is moved from below.
  const bool placeholder = v.Placeholder || !position.PlaceholderID.empty() || !anchors.empty();
  if (placeholder) {
    logs::Info(ctx, "Placeholder enabled, disabling signature page",
               {{"placeholder", v.Placeholder},
                {"signatureAnchors", static_cast<std::int64_t>(anchors.size())},
                {"signaturePage", false}});
    params.SignaturePage = false;
  } else {
    params.SignaturePage = v.AdditionalPage;
  }
  params.SignatureAnchors = std::move(anchors);
  params.Scope = std::string(scope);
  params.DigitalArchive = v.Vellumark;
  params.VellumarkOptions.LLx = v.QRLLx;
  params.VellumarkOptions.LLy = v.QRLLy;
  params.VellumarkOptions.Height = v.QRHeight;
  params.VellumarkOptions.Page = v.QRPage;
  params.PdfA = v.PdfA;
  params.UseGS = !v.NoGS;
  // Copied, not moved, since `v` has to keep the key for later calls.
  params.EncryptionHexKey = v.EncryptionKey;
  params.PasswordEncryptionAlgorithm = v.PasswordAlgorithm;
  params.Upload = v.Upload;
  // The derived mode, not the bare --placeholder flag, so an anchor or a placeholder id has the
  // same effect as the flag.
  params.Placeholder = placeholder;
  params.Form = v.Form;
  return params;
}

}  // namespace norvanta::cli
