#include "pdf/reader/norvanta_metadata.hpp"

#include <charconv>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <qpdf/QUtil.hh>

#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/decode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::pdf::reader {

const Err NoDocumentOptions = Err::New("no document options metadata found");

namespace {

constexpr std::string_view kSalt = "NorvantaSalt";
constexpr std::string_view kOlderSalt = "norvanta_salt";
constexpr std::string_view kPublicKey = "NorvantaEncryptionPublicKey";
constexpr std::string_view kPrivateKey = "NorvantaEncryptionPrivateKey";
constexpr std::string_view kFileUID = "NorvantaFileUID";
constexpr std::string_view kDocumentOptions = "NorvantaDocumentOptions";
constexpr std::size_t kPrivateKeyHexSize = 64;

// The entry's object; null when the information has no such key.
QPDFObjectHandle Entry(const DocumentInfo& info, std::string_view entry) {
  QPDFObjectHandle dict = info.Dict;  // qpdf's accessors are not const
  if (!dict.isDictionary()) return QPDFObjectHandle::newNull();
  std::string key(1, '/');
  key.append(entry);
  return dict.getKey(key);
}

bool IsStringEntry(const DocumentInfo& info, std::string_view entry) {
  try {
    return Entry(info, entry).isString();
  } catch (const std::exception&) {
    return false;
  }
}

// A signed decimal integer that fits an int: optional sign, digits only.
Result<int> ParseDecimal(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  std::string_view digits = plus ? text.substr(1) : text;
  if (digits.empty() || (plus && digits.front() == '-')) {
    return Fail(fmt::format("parsing {}: invalid syntax", logs::Quote(text)));
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return Fail(fmt::format("parsing {}: invalid syntax", logs::Quote(text)));
  }
  if (ec == std::errc::result_out_of_range || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return Fail(fmt::format("parsing {}: value out of range", logs::Quote(text)));
  }
  return static_cast<int>(value);
}

}  // namespace

std::string getMetadataString(const DocumentInfo& info, std::string_view entry) {
  try {
    QPDFObjectHandle value = Entry(info, entry);
    if (!value.isString()) return {};
    // Only the byte-order mark FE FF makes a text string UTF-16; any other bytes, other marks
    // included, are PDFDocEncoding.
    std::string raw = value.getStringValue();
    if (raw.starts_with("\xfe\xff")) return value.getUTF8Value();
    return QUtil::pdf_doc_to_utf8(raw);
  } catch (const std::exception&) {
    return {};
  }
}

std::string getNorvantaSalt(const DocumentInfo& info) {
  std::string salt = getMetadataString(info, kSalt);
  if (!salt.empty()) return salt;
  return getMetadataString(info, kOlderSalt);
}

bool HasNorvantaSalt(const DocumentInfo& info) { return IsStringEntry(info, kSalt) || IsStringEntry(info, kOlderSalt); }

Result<model::DocumentOptions> ExtractDocumentOptions(const DocumentInfo& info) {
  std::string raw;
  try {
    QPDFObjectHandle value = Entry(info, kDocumentOptions);
    if (value.isNull()) return Fail(NoDocumentOptions);
    // The JSON is read from the string's own bytes, not from its text decoding.
    if (value.isString()) raw = value.getStringValue();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  auto parsed = NV_TRY(json::Decode(raw));
  model::DocumentOptions options;
  NV_TRY(model::FromJson(parsed, options));
  return options;
}

Result<model::DocumentOptions> ExtractLegacyDocumentOptions(const DocumentInfo& info) {
  model::DocumentOptions options;
  options.Locale = getMetadataString(info, "NorvantaLocale");
  options.SignaturePlacement = getMetadataString(info, "NorvantaSignaturePlacement");
  options.DigitalArchiveOptions.Uri = getMetadataString(info, "NorvantaDigitalArchiveUri");
  const std::pair<std::string_view, std::int64_t model::DocumentOptions::*> numbers[] = {
      {"NorvantaSignaturePageStart", &model::DocumentOptions::SignaturePageStart},
      {"NorvantaSignaturePageEnd", &model::DocumentOptions::SignaturePageEnd},
      {"NorvantaSignatureColumns", &model::DocumentOptions::SignaturePageColumns},
      {"NorvantaSignatureMax", &model::DocumentOptions::SignatureCountMax},
  };
  for (const auto& [entry, field] : numbers) {
    std::string text = getMetadataString(info, entry);
    if (text.empty()) continue;
    auto value = NV_TRY(ParseDecimal(text));
    options.*field = value;
  }
  return options;
}

Result<model::PdfMetadata> ExtractNorvantaMetadata(const DocumentInfo& info) {
  model::PdfMetadata metadata;
  metadata.Salt = getNorvantaSalt(info);
  metadata.ClaimEncryptionPublicKey = getMetadataString(info, kPublicKey);
  metadata.ClaimEncryptionPrivateKey = getMetadataString(info, kPrivateKey);
  if (std::string& key = metadata.ClaimEncryptionPrivateKey; !key.empty() && key.size() < kPrivateKeyHexSize) {
    key.insert(0, kPrivateKeyHexSize - key.size(), '0');
  }
  metadata.FileUID = getMetadataString(info, kFileUID);
  auto options = ExtractDocumentOptions(info);
  if (!options && options.error() == NoDocumentOptions) {
    options = ExtractLegacyDocumentOptions(info);
  }
  if (!options) return Fail(options.error());
  metadata.DocumentOptions = std::move(*options);
  return metadata;
}

Result<model::PdfMetadata> ExtractNorvantaMetadataFromDocument(const Context& ctx, std::istream& document) {
  Result<model::PdfMetadata> metadata = Fail("not read");
  {
    // Read where it is (no copy of the document); the opened document is gone before the
    // hashing pass reads the stream again.
    auto read = NV_TRY(ReadPdfInPlace(ctx, document));
    metadata = ExtractNorvantaMetadata(read.Info);
  }
  if (!metadata) return Fail(metadata.error());
  document.clear();
  if (!document.seekg(0, std::ios::beg)) return Fail("read document: cannot seek to the start");
  // Hashes made while the document was written are not made again.
  if (const auto* hashed = dynamic_cast<const HashedDocument*>(&document); hashed != nullptr) {
    metadata->Hashes = hashed->Hashes();
    return metadata;
  }
  auto hashes = NV_TRY(Hash(ctx, document));
  metadata->Hashes = std::move(hashes);
  return metadata;
}

namespace {

// The document opened for the question whether the system processed it: input that is not a
// PDF fails with NotAPdfMessage.
Result<OpenedPdf> OpenToCheck(const Context& ctx, std::istream& document) {
  auto opened = ReadPdfInPlace(ctx, document);
  if (!opened && errors::Is(opened.error(), syntax::NotPdf)) {
    logs::Error(
        ctx, fmt::format("[processor][WasProcessed] {} | Pdf Library err: {}", kNotAPdfMessage, opened.error().Text()));
    // The message alone is shown; the sentinel stays in the chain, so that callers can tell
    // input that is not a PDF at all from a failure of their own.
    return Fail(Err::Wrapped(std::string(kNotAPdfMessage), opened.error()));
  }
  return opened;
}

}  // namespace

Result<bool> WasProcessed(const Context& ctx, std::istream& document) {
  auto opened = NV_TRY(OpenToCheck(ctx, document));
  return HasNorvantaSalt(opened.Info);
}

Result<std::optional<model::PdfMetadata>> ProcessedMetadata(const Context& ctx, std::istream& document) {
  auto opened = NV_TRY(OpenToCheck(ctx, document));
  if (!HasNorvantaSalt(opened.Info)) return std::optional<model::PdfMetadata>();
  auto metadata = NV_TRY(ExtractNorvantaMetadata(opened.Info));
  return std::optional<model::PdfMetadata>(std::move(metadata));
}

}  // namespace norvanta::pdf::reader
