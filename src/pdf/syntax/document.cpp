#include "pdf/syntax/document.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

namespace norvanta::pdf::syntax {

const Err WrongPassword = Err::New("wrong password");
const Err NotPdf = Err::New("not a PDF document");

namespace {

// qpdf looks for the header in the first kilobyte, as readers commonly do.
constexpr size_t kHeaderWindow = 1024;
constexpr std::string_view kHeader = "%PDF-";

// Where qpdf takes the header to be: the first "%PDF-" in the first kilobyte that is followed
// by a version number (digits, a dot, digits). qpdf counts the file's offsets from there, or
// from the start when no "%PDF-" has a version. Empty when there is no "%PDF-" at all.
std::optional<size_t> FindHeader(std::string_view data) {
  const std::string_view window = data.substr(0, kHeaderWindow);
  std::optional<size_t> header;
  for (size_t at = window.find(kHeader); at != std::string_view::npos; at = window.find(kHeader, at + 1)) {
    header = 0;
    size_t p = at + kHeader.size();
    const size_t major = p;
    while (p < data.size() && QUtil::is_digit(data[p])) ++p;
    if (p == major || p + 1 >= data.size() || data[p] != '.' || !QUtil::is_digit(data[p + 1])) {
      continue;
    }
    return at;
  }
  return header;
}

// The length of `data` without the white space and NUL bytes that follow its last %%EOF; all
// of it when anything else follows.
size_t WithoutTrailingBlanks(std::string_view data) {
  constexpr std::string_view kEof = "%%EOF";
  size_t end = data.find_last_not_of(std::string_view("\0\t\n\f\r ", 6));
  if (end == std::string_view::npos) return data.size();
  ++end;
  if (end < kEof.size() || data.substr(end - kEof.size(), kEof.size()) != kEof) {
    return data.size();
  }
  return end;
}

// A signature value: the dictionary that holds the signed byte ranges and the signature.
bool IsSignatureValue(QPDFObjectHandle obj) {
  return obj.isDictionary() && obj.hasKey("/ByteRange") && obj.hasKey("/Contents");
}

// A signature value, or a signature field whose value is one (a direct value is no object of
// its own, so the field is where it is found). An empty signature field is a placeholder for a
// signature yet to come and signs nothing.
bool HoldsSignature(QPDFObjectHandle obj) {
  if (!obj.isDictionary()) return false;
  if (IsSignatureValue(obj)) return true;
  return obj.getKey("/FT").isNameAndEquals("/Sig") && IsSignatureValue(obj.getKey("/V"));
}

}  // namespace

Result<Document> Document::Open(const Context& ctx, std::string bytes) {
  if (Err e = ctx.Error()) return Fail(e);
  auto state = std::make_shared<State>();
  state->bytes = std::make_shared<const std::string>(std::move(bytes));
  const std::string& data = *state->bytes;

  std::optional<size_t> header = FindHeader(data);
  if (!header) return Fail(NotPdf);
  state->header_offset = *header;

  state->qpdf = QPDF::create();
  QPDF& q = *state->qpdf;
  q.setSuppressWarnings(true);
  try {
    state->parsed_size = WithoutTrailingBlanks(data);
    q.processMemoryFile("document", data.data(), state->parsed_size, "");
    // Resolve every object now, so that repairs qpdf makes on demand happen while opening.
    for (const auto& [og, entry] : q.getXRefTable()) {
      if (ctx.Done()) return Fail(ctx.Error());
      (void)q.getObject(og).getTypeCode();
    }
    // Objects qpdf knows beyond the table (dangling references) count too: new objects are
    // numbered above all of them.
    state->highest_object = static_cast<int>(q.getObjectCount());
    for (const auto& [og, entry] : q.getXRefTable()) {
      state->highest_object = std::max(state->highest_object, og.getObj());
    }
    state->encrypted = q.isEncrypted();
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return Fail(WrongPassword);
    return Fail(e.what());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  for (const QPDFExc& w : q.getWarnings()) {
    state->warnings.emplace_back(w.what());
    if (w.getMessageDetail().find("reconstruct") != std::string::npos) state->repaired = true;
  }
  Document doc(std::move(state));
  if (doc.Repaired()) doc.state_->repaired_with_signatures = doc.CarriesSignatures();
  return doc;
}

bool Document::CarriesSignatures() const {
  try {
    for (QPDFObjectHandle obj : Qpdf().getAllObjects()) {
      if (HoldsSignature(obj)) return true;
    }
  } catch (const std::exception&) {
    // A document qpdf can't walk is treated as possibly signed: callers use this to refuse.
    return true;
  }
  return false;
}

}  // namespace norvanta::pdf::syntax
