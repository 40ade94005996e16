// The document security store: the certificates, CRLs and OCSP responses that let a verifier
// check the signatures later without fetching them, kept in the catalog's /DSS as streams of
// their DER bytes.
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <openssl/evp.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::signing {
namespace {

// Room kept behind a document read for the store, so the update is appended to its bytes
// where they lie (a larger one is appended to a copy); unused room costs no memory.
constexpr std::size_t kStoreRoom = std::size_t{1} << 20;

using DigestKey = std::array<unsigned char, 32>;

// Identifies an entry by the SHA-256 of its bytes, so that entries are compared by content and not
// by PDF object.
DigestKey EntryKey(std::string_view der) {
  DigestKey key{};
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), key.data(), &size, EVP_sha256(), nullptr);
  return key;
}

// One list of the store (/Certs, /CRLs or /OCSPs): its entries and the digests of their bytes.
struct StoreList {
  std::vector<QPDFObjectHandle> entries;
  // Also grows while entries are added, which catches repeats among the new values as well as
  // those already stored.
  std::set<DigestKey> present;
};

// Collects the streams of one list of an existing store. A list that is absent or not an array
// counts as empty, and elements that are not streams are left out. A stream whose data cannot be
// read fails the whole list.
Result<StoreList> ReadList(QPDFObjectHandle dss, const char* key) {
  StoreList list;
  QPDFObjectHandle array = dss.getKey(key);
  if (!array.isArray()) return list;
  for (QPDFObjectHandle entry : array.getArrayAsVector()) {
    if (!entry.isStream()) continue;
    try {
      // General filters such as Flate are undone before the digest is taken, so a compressed entry
      // still matches the plain DER bytes of a new one.
      std::shared_ptr<Buffer> data = entry.getStreamData(qpdf_dl_generalized);
      list.present.insert(
          EntryKey(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())));
    } catch (const std::exception& e) {
      return Fail(fmt::format("read {} entry: {}", key, e.what()));
    }
    // Keeps the handle and not the data, so the new array can refer to the same object. Entries
    // already stored are kept even when two have equal bytes; only additions are filtered.
    list.entries.push_back(entry);
  }
  return list;
}

// Adds a stream for each value whose bytes are not in the list yet. If the same new certificate
// comes twice, the first insert succeeds and the second reports false, so one stream is made.
void AddEntries(QPDF& q, StoreList& list, const std::vector<std::string>& ders) {
  for (const std::string& der : ders) {
    if (!list.present.insert(EntryKey(der)).second) continue;
    list.entries.push_back(form::NewFlateStream(q, der));
  }
}

// Decodes Base64 texts in their given order. One text that does not decode fails the whole list,
// so no partial result is returned.
Result<std::vector<std::string>> DecodeAll(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto bytes = NV_TRY(encoding::Base64Decode(text));
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

// Hands the result on unchanged and logs its error on the way, which lets it wrap a call directly
// inside NV_TRY.
template <class T>
Result<T> Logged(const Context& ctx, std::string_view message, Result<T> result) {
  if (!result) logs::Error(ctx, message, {logs::String("error", result.error().Text())});
  return result;
}

// The store's update of the document in `bytes`. The document is gone when this returns, so the
// update can be appended to `bytes` in place.
Result<syntax::IncrementalUpdate::Appendix> StoreUpdate(const Context& ctx, std::shared_ptr<const std::string> bytes,
                                                        const std::vector<std::string>& crls,
                                                        const std::vector<std::string>& ocsps,
                                                        const std::vector<std::string>& signing_certs,
                                                        const std::vector<std::string>& other_certs) {
  auto opened = NV_TRY(Logged(ctx, "Failed to create PDF reader", syntax::Document::Open(ctx, std::move(bytes))));
  syntax::IncrementalUpdate update(opened);
  QPDF& q = update.Qpdf();
  // qpdf reports trouble by throwing; the handler below turns that into a failed result, so
  // callers see one kind of error.
  try {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle old = root.getKey("/DSS");
    // A store that is absent or not a dictionary is replaced by an empty one, so the reads below
    // find no lists and need no special case.
    if (!old.isDictionary()) old = QPDFObjectHandle::newDictionary();

    auto certs_list = NV_TRY(Logged(ctx, "Failed to generate hash maps", ReadList(old, "/Certs")));
    auto crls_list = NV_TRY(Logged(ctx, "Failed to generate hash maps", ReadList(old, "/CRLs")));
    auto ocsps_list = NV_TRY(Logged(ctx, "Failed to generate hash maps", ReadList(old, "/OCSPs")));

    // Signing and other certificates share /Certs, signing ones first. A certificate given in both
    // lists is stored once, at its first position.
    std::vector<std::string> cert_texts = signing_certs;
    cert_texts.insert(cert_texts.end(), other_certs.begin(), other_certs.end());
    auto cert_ders = NV_TRY(Logged(ctx, "Failed to decode certificate", DecodeAll(cert_texts)));
    auto crl_ders = NV_TRY(Logged(ctx, "Failed to decode CRL", DecodeAll(crls)));
    auto ocsp_ders = NV_TRY(Logged(ctx, "Failed to decode OCSP", DecodeAll(ocsps)));

    // Streams are created only from here on, after every list has been read and every text
    // decoded, so bad input fails before anything is added.
    AddEntries(q, certs_list, cert_ders);
    AddEntries(q, crls_list, crl_ders);
    AddEntries(q, ocsps_list, ocsp_ders);

    // The store is written anew as one object; its entries keep their objects.
    QPDFObjectHandle dss = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    // Carries over all keys of the old store, so those not handled below survive. The three lists
    // are replaced or removed afterwards.
    for (const auto& key : old.getKeys()) dss.replaceKey(key, old.getKey(key));
    // An existing /VRI dictionary is kept as it is; otherwise an empty one is put in.
    if (!dss.getKey("/VRI").isDictionary()) dss.replaceKey("/VRI", QPDFObjectHandle::newDictionary());
    const std::pair<const char*, StoreList*> lists[] = {
        {"/Certs", &certs_list}, {"/CRLs", &crls_list}, {"/OCSPs", &ocsps_list}};
    for (const auto& [key, list] : lists) {
      if (list->entries.empty()) {
        // The copied key may hold an empty array or a value of the wrong type; removing it leaves
        // neither in the new store.
        dss.removeKey(key);
      } else {
        dss.replaceKey(key, QPDFObjectHandle::newArray(list->entries));
      }
    }
    dss.replaceKey("/Type", QPDFObjectHandle::newName("/DSS"));
    // The catalog is an existing object edited in place, so unlike the freshly made store it is
    // marked as changed explicitly.
    root.replaceKey("/DSS", dss);
    NV_TRY(Logged(ctx, "Failed to write PDF", update.MarkChanged(root)));
  } catch (const std::exception& e) {
    logs::Error(ctx, "Failed to write PDF", {logs::String("error", e.what())});
    return Fail(fmt::format("write document security store: {}", e.what()));
  }
  return Logged(ctx, "Failed to write PDF", update.WriteAppendix(ctx));
}

Result<std::istringstream> AddDssTo(const Context& ctx, std::shared_ptr<std::string> bytes,
                                    const std::vector<std::string>& crls, const std::vector<std::string>& ocsps,
                                    const std::vector<std::string>& signing_certs,
                                    const std::vector<std::string>& other_certs) {
  // Passes a copy of the pointer because the same bytes are needed again for the append, where the
  // last reference is moved on.
  auto appendix = NV_TRY(StoreUpdate(ctx, bytes, crls, ocsps, signing_certs, other_certs));
  auto out = NV_TRY(syntax::AppendUpdate(std::move(bytes), appendix.bytes));
  return std::istringstream(std::move(out));
}

}  // namespace

// Adds the validation data to a document from any input stream, which is first read whole into
// memory. The four lists hold Base64 texts; empty lists add nothing, but the store is still
// written.
Result<std::istringstream> AddDss(const Context& ctx, std::istream& document, const std::vector<std::string>& crls,
                                  const std::vector<std::string>& ocsps, const std::vector<std::string>& signing_certs,
                                  const std::vector<std::string>& other_certs) {
  auto read = NV_TRY(Logged(ctx, "Failed to create PDF reader", reader::ReadWholeStream(ctx, document, kStoreRoom)));
  return AddDssTo(ctx, std::make_shared<std::string>(std::move(read)), crls, ocsps, signing_certs, other_certs);
}

// For a string stream the caller gives up: str() on an rvalue moves the text out, so the document
// is not copied and the stream is left without it.
Result<std::istringstream> AddDss(const Context& ctx, std::istringstream&& document,
                                  const std::vector<std::string>& crls, const std::vector<std::string>& ocsps,
                                  const std::vector<std::string>& signing_certs,
                                  const std::vector<std::string>& other_certs) {
  return AddDssTo(ctx, std::make_shared<std::string>(std::move(document).str()), crls, ocsps, signing_certs,
                  other_certs);
}

}  // namespace norvanta::pdf::signing
