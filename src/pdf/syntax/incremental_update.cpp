#include "pdf/syntax/incremental_update.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

#include "pdf/syntax/lexical.hpp"
#include "pdf/syntax/name_text.hpp"
#include "pdf/syntax/reachable.hpp"
#include "platform/crypto/random.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/memory/weighed_room.hpp"

namespace norvanta::pdf::syntax {

namespace {

constexpr size_t kByteRangeWidth = 48;  // "[" + four 10-digit numbers with blanks + "]", room to spare
// qpdf looks for the last startxref in the file's final 1054 bytes.
constexpr size_t kStartxrefWindow = 1054;
// The largest integer a PDF file holds (readers keep object numbers in 32 bits): a
// cross-reference section's /Size, one above its highest object number, can't go past it.
constexpr int64_t kMaxSize = 2147483647;
// The largest generation a cross-reference table's entry (five digits) holds.
constexpr int kMaxTableGeneration = 99999;

// True for objects a file can hold: cross-reference sections list objects from 1 up (object 0
// heads the free list), under generations from 0 up. qpdf's model also holds objects under
// other numbers and generations, made for references such as "-1 0 R" or "5 -3 R" in a damaged
// file; such an object always reads as null.
bool Numbered(QPDFObjGen og) { return og.getObj() >= 1 && og.getGen() >= 0; }

// The document's encryption as the writer needs it: key, revision and methods.
class Crypt {
 public:
  static Result<std::unique_ptr<Crypt>> For(QPDF& q) {
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
    if (!q.isEncrypted(r, p, v, stream, string, file)) return nullptr;
    // qpdf reports crypt-filter methods only for V4 and later; before that everything is RC4.
    if (v < 4) stream = string = QPDF::e_rc4;
    if (stream == QPDF::e_unknown || string == QPDF::e_unknown) {
      return Fail("unsupported crypt filter in encrypted document");
    }
    auto c = std::make_unique<Crypt>();
    c->key_ = q.getEncryptionKey();
    c->v_ = v;
    c->r_ = r;
    c->stream_ = stream;
    c->string_ = string;
    QPDFObjectHandle meta = q.getTrailer().getKey("/Encrypt").getKey("/EncryptMetadata");
    c->encrypt_metadata_ = !(meta.isBool() && !meta.getBoolValue());
    return c;
  }

  bool EncryptMetadata() const { return encrypt_metadata_; }
  Result<std::string> String(QPDFObjGen og, std::string_view data) const { return Encrypt(string_, og, data); }
  Result<std::string> Stream(QPDFObjGen og, std::string_view data) const { return Encrypt(stream_, og, data); }

 private:
  Result<std::string> Encrypt(QPDF::encryption_method_e method, QPDFObjGen og, std::string_view data) const {
    switch (method) {
      case QPDF::e_none:
        return std::string(data);
      case QPDF::e_rc4:
        return Rc4(QPDF::compute_data_key(key_, og.getObj(), og.getGen(), false, v_, r_), data);
      case QPDF::e_aes:
      case QPDF::e_aesv3:
        return Aes(QPDF::compute_data_key(key_, og.getObj(), og.getGen(), true, v_, r_), data);
      default:
        return Fail("unsupported encryption method");
    }
  }

  static Result<std::string> Rc4(const std::string& key, std::string_view data) {
    try {
      auto impl = QPDFCryptoProvider::getImpl();
      std::string out(data.size(), '\0');
      impl->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
      impl->RC4_process(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        reinterpret_cast<unsigned char*>(out.data()));
      impl->RC4_finalize();
      return out;
    } catch (const std::exception& e) {
      return Fail(fmt::format("rc4: {}", e.what()));
    }
  }

  // AES-CBC with a random IV in front and PKCS#5 padding, as PDF encryption wants it.
  static Result<std::string> Aes(const std::string& key, std::string_view data) {
    const EVP_CIPHER* cipher = nullptr;
    if (key.size() == 16) cipher = EVP_aes_128_cbc();
    if (key.size() == 32) cipher = EVP_aes_256_cbc();
    if (cipher == nullptr) return Fail("unexpected AES key length");
    std::string out(16 + data.size() + 16, '\0');
    auto* iv = reinterpret_cast<unsigned char*>(out.data());
    if (!crypto::RandomBytes(std::span<std::uint8_t>(iv, 16))) {
      return Fail("aes: no random initialisation vector");
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n1 = 0, n2 = 0;
    auto* dst = iv + 16;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
      return Fail("aes: encryption failed");
    }
    out.resize(16 + static_cast<size_t>(n1 + n2));
    return out;
  }

  std::string key_;
  int v_ = 0;
  int r_ = 0;
  QPDF::encryption_method_e stream_ = QPDF::e_none;
  QPDF::encryption_method_e string_ = QPDF::e_none;
  bool encrypt_metadata_ = true;
};

// Serializes objects of the update. Strings are encrypted with the key of the indirect object
// being written; reserved values are written verbatim and their offsets recorded.
class Serializer {
 public:
  // `renumbered` maps objects written under a new number to it: references to them are
  // written as references to the new number.
  // `origin` is the file offset of out[0]: reserved spans are file offsets.
  Serializer(std::string& out, const Crypt* crypt, const std::map<QPDFObjGen, QPDFObjGen>* renumbered = nullptr,
             int64_t origin = 0)
      : out_(out), crypt_(crypt), renumbered_(renumbered), origin_(origin) {}

  // Writes "n g obj ... endobj" for an indirect object.
  Status Object(QPDFObjectHandle obj, QPDFObjGen og, const std::vector<IncrementalUpdate::Reservation>* reserved,
                std::vector<ByteSpan>& spans) {
    og_ = og;
    out_ += fmt::format("{} {} obj\n", og.getObj(), og.getGen());
    if (obj.isStream()) {
      NV_TRY(Stream(obj, reserved, spans));
    } else {
      NV_TRY(Value(obj, /*top=*/true, reserved, spans));
    }
    out_ += "\nendobj\n";
    return {};
  }

  // A value that is never encrypted (trailer entries).
  Status Plain(QPDFObjectHandle obj) {
    const Crypt* saved = crypt_;
    crypt_ = nullptr;
    std::vector<ByteSpan> none;
    Status s = Value(obj, /*top=*/false, nullptr, none);
    crypt_ = saved;
    return s;
  }

 private:
  Status Stream(QPDFObjectHandle obj, const std::vector<IncrementalUpdate::Reservation>* reserved,
                std::vector<ByteSpan>& spans) {
    QPDFObjectHandle dict = obj.getDict();
    std::string data;
    try {
      std::shared_ptr<Buffer> raw = obj.getRawStreamData();
      data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::exception& e) {
      return Fail(fmt::format("read stream {} {}: {}", og_.getObj(), og_.getGen(), e.what()));
    }
    if (crypt_ != nullptr && ShouldEncrypt(dict)) {
      if (UsesCryptFilter(dict)) {
        return Fail("streams with their own crypt filter are not supported");
      }
      auto enc = NV_TRY(crypt_->Stream(og_, data));
      data = std::move(enc);
    }
    NV_TRY(Dict(dict, /*top=*/true, reserved, spans, "/Length", fmt::format(" /Length {}", data.size())));
    out_ += "\nstream\n";
    out_ += data;
    out_ += "\nendstream";
    return {};
  }

  bool ShouldEncrypt(QPDFObjectHandle dict) const {
    QPDFObjectHandle type = dict.getKey("/Type");
    if (type.isNameAndEquals("/XRef")) return false;
    if (type.isNameAndEquals("/Metadata") && !crypt_->EncryptMetadata()) return false;
    return true;
  }

  static bool UsesCryptFilter(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isNameAndEquals("/Crypt")) return true;
    if (filter.isArray()) {
      for (auto& f : filter.aitems()) {
        if (f.isNameAndEquals("/Crypt")) return true;
      }
    }
    return false;
  }

  Status Value(QPDFObjectHandle obj, bool top, const std::vector<IncrementalUpdate::Reservation>* reserved,
               std::vector<ByteSpan>& spans) {
    if (!top && obj.isIndirect()) {
      QPDFObjGen target = obj.getObjGen();
      if (renumbered_ != nullptr) {
        if (auto it = renumbered_->find(target); it != renumbered_->end()) target = it->second;
      }
      out_ += fmt::format("{} {} R", target.getObj(), target.getGen());
      return {};
    }
    switch (obj.getTypeCode()) {
      case ::ot_null:
      case ::ot_boolean:
      case ::ot_integer:
      case ::ot_real:
        // unparseResolved: an indirect object written at the top level is its value, never a
        // reference to itself.
        out_ += obj.unparseResolved();
        return {};
      case ::ot_name:
        out_ += NameText(obj.getName());
        return {};
      case ::ot_string:
        if (crypt_ != nullptr) {
          auto enc = NV_TRY(crypt_->String(og_, obj.getStringValue()));
          out_ += "<" + encoding::HexEncode(encoding::AsBytes(enc)) + ">";
        } else {
          out_ += obj.unparseResolved();
        }
        return {};
      case ::ot_array: {
        out_ += "[";
        bool first = true;
        for (auto& item : obj.aitems()) {
          if (!first) out_ += " ";
          first = false;
          NV_TRY(Value(item, false, nullptr, spans));
        }
        out_ += "]";
        return {};
      }
      case ::ot_dictionary:
        return Dict(obj, top, reserved, spans, "", "");
      case ::ot_stream:
        return Fail(fmt::format("object {} {} holds a direct stream", og_.getObj(), og_.getGen()));
      default:
        return Fail(fmt::format("object {} {} holds a value of type {} that can't be written", og_.getObj(),
                                og_.getGen(), obj.getTypeName()));
    }
  }

  Status Dict(QPDFObjectHandle dict, bool top, const std::vector<IncrementalUpdate::Reservation>* reserved,
              std::vector<ByteSpan>& spans, std::string_view skip, std::string_view extra) {
    out_ += "<<";
    std::set<std::string> done;
    // Every entry as it stands, a null value and a reference to an object that reads as null
    // included (ditems() leaves both out): a dictionary the update rewrites keeps what it held.
    for (auto& [key, value] : dict.getDictAsMap()) {
      if (key == skip) continue;
      const IncrementalUpdate::Reservation* r = nullptr;
      if (top && reserved != nullptr) {
        for (const auto& candidate : *reserved) {
          if (candidate.key == key) r = &candidate;
        }
      }
      out_ += " ";
      out_ += NameText(key);
      out_ += " ";
      if (r != nullptr) {
        WriteReserved(*r, spans);
        done.insert(key);
      } else {
        NV_TRY(Value(value, false, nullptr, spans));
      }
    }
    if (top && reserved != nullptr) {
      for (const auto& r : *reserved) {
        if (done.contains(r.key)) continue;
        out_ += " " + NameText(r.key) + " ";
        WriteReserved(r, spans);
      }
    }
    out_ += extra;
    out_ += " >>";
    return {};
  }

  void WriteReserved(const IncrementalUpdate::Reservation& r, std::vector<ByteSpan>& spans) {
    const int64_t start = origin_ + static_cast<int64_t>(out_.size());
    out_ += r.text;
    spans[r.index] = ByteSpan{start, origin_ + static_cast<int64_t>(out_.size())};
  }

  std::string& out_;
  const Crypt* crypt_;
  const std::map<QPDFObjGen, QPDFObjGen>* renumbered_;
  int64_t origin_;
  QPDFObjGen og_;
};

// True when `value` (an object's own value, or a direct value inside it) holds a reference to
// one of `targets`. References are not followed.
bool RefersTo(QPDFObjectHandle value, const std::map<QPDFObjGen, QPDFObjGen>& targets, bool top) {
  if (!top && value.isIndirect()) return targets.contains(value.getObjGen());
  if (value.isStream()) return RefersTo(value.getDict(), targets, false);
  if (value.isArray()) {
    for (auto& item : value.aitems()) {
      if (RefersTo(item, targets, false)) return true;
    }
  }
  if (value.isDictionary()) {
    for (auto& [key, item] : value.getDictAsMap()) {
      if (RefersTo(item, targets, false)) return true;
    }
  }
  return false;
}

// The input's last cross-reference section, as its final startxref names it.
struct LastXref {
  int64_t offset = 0;  // as written after startxref (relative to the header)
  bool is_stream = false;
};

// The offset after the last startxref as qpdf reads it: the last "startxref" in the final
// kStartxrefWindow bytes whose next token is a whole number ("12\xc9" is a word, not a number,
// and such a startxref is passed over for an earlier one).
std::optional<int64_t> LastStartxref(std::string_view bytes) {
  const size_t from = bytes.size() > kStartxrefWindow ? bytes.size() - kStartxrefWindow : 0;
  const std::string_view window = bytes.substr(from);
  constexpr std::string_view kKeyword = "startxref";
  for (size_t at = window.rfind(kKeyword); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : window.rfind(kKeyword, at - 1)) {
    size_t pos = from + at + kKeyword.size();
    if (pos < bytes.size() && !EndsWord(bytes[pos])) continue;  // a longer word
    while (pos < bytes.size() && IsWhiteSpace(bytes[pos])) ++pos;
    size_t end = pos;
    while (end < bytes.size() && !EndsWord(bytes[end])) ++end;
    const std::string_view token = bytes.substr(pos, end - pos);
    if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) continue;
    int64_t offset = 0;
    const auto [stop, ec] = std::from_chars(token.data(), token.data() + token.size(), offset);
    if (ec == std::errc() && stop == token.data() + token.size()) return offset;
  }
  return std::nullopt;
}

// The section the input's last valid startxref names, or none when it names none: no valid
// startxref, an offset beyond the end, or one that holds neither a table ("xref") nor an object
// (a cross-reference stream). White space at the offset is skipped, as qpdf does (files that miss
// by a byte or two are common).
std::optional<LastXref> FindLastXref(std::string_view bytes, size_t header_offset) {
  const std::optional<int64_t> offset = LastStartxref(bytes);
  if (!offset) return std::nullopt;
  size_t xref = header_offset + static_cast<size_t>(*offset);
  if (*offset < 0 || xref >= bytes.size()) return std::nullopt;
  while (xref < bytes.size() && QUtil::is_space(bytes[xref])) ++xref;
  if (bytes.compare(xref, 4, "xref") == 0 && xref + 4 < bytes.size() && QUtil::is_space(bytes[xref + 4])) {
    return LastXref{*offset, false};
  }
  if (!StartsWithObjectHeader(bytes.substr(xref))) return std::nullopt;
  return LastXref{*offset, true};
}

// Objects reachable from the trailer that qpdf holds but its (rebuilt) table does not list,
// such as an encryption dictionary read before the table had to be rebuilt: readers that follow
// the update's table would find nothing under their numbers.
Result<std::vector<QPDFObjGen>> Unlisted(QPDF& q, const Context& ctx) {
  const auto& table = q.getXRefTable();
  const std::set<QPDFObjGen> reachable = NV_TRY(ReachableObjects(ctx, q));
  std::vector<QPDFObjGen> found;
  for (QPDFObjGen og : reachable) {
    if (Numbered(og) && !table.contains(og) && !q.getObject(og).isNull()) found.push_back(og);
  }
  return found;
}

// One cross-reference entry of the update: type 1 (offset, generation) or type 2 (object
// stream number, index).
struct Entry {
  int type = 1;
  int64_t field2 = 0;
  int field3 = 0;
};

// The bytes a cross-reference stream field needs for values up to `widest`, at least `least`.
int FieldWidth(int64_t widest, int least) {
  int width = least;
  while (width < 8 && (widest >> (8 * width)) != 0) ++width;
  return width;
}

// Consecutive runs of object numbers: (first, count).
std::vector<std::pair<int64_t, int64_t>> Runs(const std::map<int64_t, Entry>& entries) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (const auto& [num, entry] : entries) {
    if (!runs.empty() && runs.back().first + runs.back().second == num) {
      ++runs.back().second;
    } else {
      runs.emplace_back(num, 1);
    }
  }
  return runs;
}

}  // namespace

IncrementalUpdate::IncrementalUpdate(Document doc) : doc_(std::move(doc)) {}

Status IncrementalUpdate::MarkChanged(QPDFObjectHandle obj) try {
  if (!obj.isIndirect()) return Fail("only indirect objects can be marked as changed");
  if (obj.getOwningQPDF() != &doc_.Qpdf()) return Fail("object belongs to another document");
  // The encryption dictionary of an encrypted document; in a document qpdf reads as
  // unencrypted (its /Encrypt names no usable dictionary) that object is like any other.
  QPDFObjectHandle encrypt = Qpdf().getTrailer().getKey("/Encrypt");
  if (doc_.Encrypted() && encrypt.isIndirect() && encrypt.getObjGen() == obj.getObjGen()) {
    return Fail("the encryption dictionary can't be changed by an update");
  }
  if (!Numbered(obj.getObjGen())) {
    // Nothing to write while it reads as null, as it always did; a value can't be written.
    if (obj.isNull()) return {};
    return Fail(fmt::format("object {} can't be written: object numbers start at 1 and generations at 0",
                            obj.getObjGen().unparse(' ')));
  }
  if (obj.getObjectID() > doc_.HighestObjectNumber()) return {};  // new: written anyway
  changed_.insert(obj.getObjGen());
  return {};
} catch (const std::exception& e) {
  return Fail(fmt::format("mark changed object: {}", e.what()));
}

Result<QPDFObjectHandle> IncrementalUpdate::Info() {
  try {
    QPDFObjectHandle trailer = Qpdf().getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isIndirect() && info.isDictionary()) {
      NV_TRY(MarkChanged(info));
      return info;
    }
    QPDFObjectHandle fresh = info.isDictionary() ? info.shallowCopy() : QPDFObjectHandle::newDictionary();
    fresh = Qpdf().makeIndirectObject(fresh);
    trailer.replaceKey("/Info", fresh);
    return fresh;
  } catch (const std::exception& e) {
    return Fail(fmt::format("document information: {}", e.what()));
  }
}

Result<size_t> IncrementalUpdate::Reserve(QPDFObjectHandle dict, std::string key, std::string text) try {
  if (!dict.isIndirect() || !dict.isDictionary()) {
    return Fail("a reserved value must sit in an indirect dictionary");
  }
  if (dict.getObjectID() <= doc_.HighestObjectNumber()) NV_TRY(MarkChanged(dict));
  if (key.empty() || key[0] != '/') key.insert(0, "/");
  auto& list = reserved_[dict.getObjGen()];
  for (const auto& r : list) {
    if (r.key == key) return Fail(fmt::format("value {} is already reserved", key));
  }
  list.push_back(Reservation{key, std::move(text), reservation_count_});
  return reservation_count_++;
} catch (const std::exception& e) {
  return Fail(fmt::format("reserve value: {}", e.what()));
}

Result<IncrementalUpdate::Output> IncrementalUpdate::Write(const Context& ctx) {
  auto appendix = NV_TRY(WriteAppendix(ctx));
  Output result;
  result.bytes.reserve(doc_.Bytes().size() + appendix.bytes.size());
  result.bytes = doc_.Bytes();
  result.bytes += appendix.bytes;
  result.spans = std::move(appendix.spans);
  return result;
}

Result<IncrementalUpdate::Appendix> IncrementalUpdate::WriteAppendix(const Context& ctx) {
  if (Err e = ctx.Error()) return Fail(e);
  if (written_) return Fail("update already written");
  if (doc_.RepairedWithSignatures()) {
    return Fail(
        "document is damaged (its cross-reference table had to be rebuilt) and carries "
        "signatures: it can't be updated without breaking them");
  }
  if (!doc_.HoldsBytes()) return Fail("a document opened from a stream can't be updated incrementally");
  QPDF& q = Qpdf();
  const std::string& input = doc_.Bytes();
  const int64_t base = static_cast<int64_t>(doc_.HeaderOffset());
  Appendix result;
  result.spans.resize(reservation_count_);
  std::string& out = result.bytes;
  // The file offset of out[0]; `at` adds it to out's size.
  const int64_t origin = static_cast<int64_t>(input.size());
  auto at = [&] { return origin + static_cast<int64_t>(out.size()); };

  try {
    auto crypt_or = NV_TRY(Crypt::For(q));
    const Crypt* crypt = crypt_or.get();

    // Object numbers the model holds under several generations: the highest keeps its number
    // (the encryption dictionary always keeps its own, it is never rewritten).
    std::map<int, int> kept;
    for (const auto& [og, entry] : q.getXRefTable()) {
      auto [it, fresh] = kept.try_emplace(og.getObj(), og.getGen());
      if (!fresh) it->second = std::max(it->second, og.getGen());
    }
    std::optional<QPDFObjGen> encryption;
    if (QPDFObjectHandle encrypt = q.getTrailer().getKey("/Encrypt"); doc_.Encrypted() && encrypt.isIndirect()) {
      encryption = encrypt.getObjGen();
      // It can't move: readers would take the update's strings for plain text.
      if (!Numbered(*encryption)) {
        return Fail(fmt::format("the encryption dictionary is object {}, which no cross-reference section can list",
                                encryption->unparse(' ')));
      }
      kept[encrypt.getObjectID()] = encrypt.getGeneration();
    }
    auto displaced = [&](QPDFObjGen og) {
      auto it = kept.find(og.getObj());
      return it != kept.end() && it->second != og.getGen();
    };

    // The update chains to the cross-reference data readers use; where that can't be found (a
    // rebuilt table, a startxref that names no section) it lists every object itself.
    std::optional<LastXref> last;
    if (!doc_.Repaired())
      last = FindLastXref(std::string_view(input).substr(0, doc_.ParsedSize()), doc_.HeaderOffset());
    const bool complete = !last;

    // An object a repaired table holds under a number no section can list ("-6 0 obj" read by
    // working around damage): kept under a new number, like a displaced generation.
    auto outside = [&](QPDFObjGen og) { return !Numbered(og) && !q.getObject(og).isNull(); };

    // The objects to write (what is written, under which number): changed ones, every object
    // made since opening, then the displaced generations and outside numbers of a repaired
    // table.
    std::vector<std::pair<QPDFObjGen, QPDFObjGen>> objects;
    std::set<QPDFObjGen> listed;
    for (QPDFObjGen og : changed_) objects.emplace_back(og, og);
    const int highest_now = std::max(doc_.HighestObjectNumber(), static_cast<int>(q.getObjectCount()));
    for (int num = doc_.HighestObjectNumber() + 1; num <= highest_now; ++num) {
      objects.emplace_back(QPDFObjGen(num, 0), QPDFObjGen(num, 0));
    }
    if (doc_.Repaired()) {
      for (const auto& [og, entry] : q.getXRefTable()) {
        if ((Numbered(og) && displaced(og) && !changed_.contains(og)) || outside(og)) objects.emplace_back(og, og);
      }
      // Objects read only by working around damage are written anew as they were read: listed
      // at their old offsets, a reader could read them otherwise once the update follows them
      // (a stream left open at the end of the file takes the update's "endstream" for its own).
      const auto& table = q.getXRefTable();
      for (QPDFObjGen og : doc_.DamagedObjects()) {
        if (!Numbered(og) || og == encryption || changed_.contains(og) || displaced(og) || !table.contains(og)) {
          continue;
        }
        objects.emplace_back(og, og);
      }
    }
    if (complete) {
      const std::vector<QPDFObjGen> unlisted = NV_TRY(Unlisted(q, ctx));
      for (QPDFObjGen og : unlisted) {
        if (!changed_.contains(og) && !displaced(og)) objects.emplace_back(og, og);
      }
      // The encryption dictionary is the one the document was read with, which qpdf holds from
      // before it rebuilt the table: the rebuilt table may list another text under its number.
      if (encryption &&
          std::none_of(objects.begin(), objects.end(), [&](const auto& o) { return o.first == *encryption; })) {
        objects.emplace_back(*encryption, *encryption);
      }
    }
    int64_t next_number = int64_t{highest_now} + 1;
    std::map<QPDFObjGen, QPDFObjGen> renumbered;
    for (auto& [from, to] : objects) {
      if (Numbered(from) && !displaced(from)) continue;
      if (next_number > kMaxSize) return Fail("no object number left for a renumbered object");
      to = QPDFObjGen(static_cast<int>(next_number++), 0);
      renumbered[from] = to;
    }
    // Objects that refer to a renumbered one are rewritten to refer to its new number.
    if (!renumbered.empty()) {
      for (const auto& [og, to] : objects) listed.insert(og);
      for (const auto& [og, entry] : q.getXRefTable()) {
        if (ctx.Done()) return Fail(ctx.Error());
        if (!Numbered(og) || displaced(og) || listed.contains(og)) continue;
        if (RefersTo(q.getObject(og), renumbered, /*top=*/true)) objects.emplace_back(og, og);
      }
    }
    for (const auto& [og, list] : reserved_) {
      if (std::none_of(objects.begin(), objects.end(), [&](const auto& o) { return o.first == og; })) {
        return Fail("a reserved value sits in an object the update doesn't write");
      }
    }
    // Nothing to write: an update section without objects would only be a cross-reference
    // section readers have to get past, so the input stays as it is.
    if (objects.empty()) {
      written_ = true;
      return result;
    }

    std::map<int64_t, Entry> entries;
    if (complete) {
      for (const auto& [og, xe] : q.getXRefTable()) {
        // Written under its new number; or a rebuilt table's object 0 (it reads as null).
        if (!Numbered(og) || displaced(og)) continue;
        if (xe.getType() == 1) entries[og.getObj()] = Entry{1, xe.getOffset(), og.getGen()};
        if (xe.getType() == 2) {
          entries[og.getObj()] = Entry{2, xe.getObjStreamNumber(), xe.getObjStreamIndex()};
        }
      }
    }
    bool needs_stream = last ? last->is_stream : false;
    for (const auto& [num, e] : entries) needs_stream = needs_stream || e.type == 2;

    // /Size: one above every object number, never below the file's own; an xref stream takes
    // the number at the old size for itself.
    QPDFObjectHandle old = q.getTrailer();
    int64_t size = next_number;
    if (QPDFObjectHandle s = old.getKey("/Size"); s.isInteger()) {
      size = std::max<int64_t>(size, s.getIntValue());
    }
    const int64_t self = size;
    // The file's own /Size may be as large as its number can be: the sum is taken unsigned.
    const uint64_t needed = static_cast<uint64_t>(size) + (needs_stream ? 1 : 0);
    if (needed > static_cast<uint64_t>(kMaxSize)) {
      return Fail(
          fmt::format("the update's cross-reference section would need /Size {}, beyond the largest a PDF "
                      "file can hold ({})",
                      needed, kMaxSize));
    }
    size = static_cast<int64_t>(needed);

    // The update starts on a line of its own.
    if (!input.empty() && input.back() != '\n' && input.back() != '\r') out += '\n';

    Serializer ser(out, crypt, &renumbered, origin);
    // The encryption dictionary, where the update must write it, is never encrypted itself.
    Serializer plain(out, nullptr, &renumbered, origin);
    for (const auto& [og, to] : objects) {
      if (ctx.Done()) return Fail(ctx.Error());
      entries[to.getObj()] = Entry{1, at() - base, to.getGen()};
      auto r = reserved_.find(og);
      NV_TRY((og == encryption ? plain : ser)
                 .Object(q.getObject(og), to, r == reserved_.end() ? nullptr : &r->second, result.spans));
    }

    // Trailer entries carried over from qpdf's current trailer.
    std::string tail;
    auto carry = [&](const char* key) -> Status {
      QPDFObjectHandle v = old.getKey(key);
      if (v.isNull()) return {};
      std::string text;
      Serializer plain(text, nullptr, &renumbered);
      NV_TRY(plain.Plain(v));
      tail += fmt::format(" {} {}", key, text);
      return {};
    };
    NV_TRY(carry("/Root"));
    NV_TRY(carry("/Info"));
    NV_TRY(carry("/Encrypt"));
    if (QPDFObjectHandle id = old.getKey("/ID"); id.isArray()) {
      tail += " /ID [";
      for (auto& item : id.aitems()) {
        tail += item.isString() ? "<" + encoding::HexEncode(encoding::AsBytes(item.getStringValue())) + ">"
                                : item.unparse();
      }
      tail += "]";
    }
    if (last) tail += fmt::format(" /Prev {}", last->offset);

    const int64_t xref_at = at() - base;
    if (!needs_stream) {
      out += "xref\n";
      for (auto [first, count] : Runs(entries)) {
        out += fmt::format("{} {}\n", first, count);
        for (int64_t num = first; num < first + count; ++num) {
          const Entry& e = entries[num];
          // An entry is a line of fixed width: five digits of generation at most (a rebuilt
          // table can hold objects under larger ones).
          if (e.field3 > kMaxTableGeneration) {
            return Fail(fmt::format("object {} {} has a generation a cross-reference table can't list", num, e.field3));
          }
          out += fmt::format("{:010d} {:05d} n\r\n", e.field2, e.field3);
        }
      }
      out += fmt::format("trailer\n<< /Size {}{} >>\n", size, tail);
    } else {
      entries[self] = Entry{1, xref_at, 0};
      // Fields as wide as their largest value: offsets from one byte, generations (and indexes
      // in object streams) from two; a file's own stream can list generations past 65535.
      int64_t widest = 1, widest3 = 0;
      for (const auto& [num, e] : entries) {
        widest = std::max(widest, e.field2);
        widest3 = std::max<int64_t>(widest3, e.field3);
      }
      const int w2 = FieldWidth(widest, 1);
      const int w3 = FieldWidth(widest3, 2);
      std::string rows;
      std::string index;
      for (auto [first, count] : Runs(entries)) {
        index += fmt::format("{}{} {}", index.empty() ? "" : " ", first, count);
        for (int64_t num = first; num < first + count; ++num) {
          const Entry& e = entries[num];
          rows.push_back(static_cast<char>(e.type));
          for (int b = w2 - 1; b >= 0; --b) rows.push_back(static_cast<char>(e.field2 >> (8 * b)));
          for (int b = w3 - 1; b >= 0; --b) rows.push_back(static_cast<char>(e.field3 >> (8 * b)));
        }
      }
      uLongf packed_size = compressBound(rows.size());
      std::string packed(packed_size, '\0');
      if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                    rows.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return Fail("compress cross-reference stream");
      }
      packed.resize(packed_size);
      out += fmt::format(
          "{} 0 obj\n<< /Type /XRef /Size {} /W [1 {} {}] /Index [{}]{} /Filter /FlateDecode "
          "/Length {} >>\nstream\n",
          self, size, w2, w3, index, tail, packed.size());
      out += packed;
      out += "\nendstream\nendobj\n";
    }
    out += fmt::format("startxref\n{}\n%%EOF\n", xref_at);
  } catch (const std::exception& e) {
    return Fail(fmt::format("write update: {}", e.what()));
  }
  written_ = true;
  return result;
}

Status AppendWeighed(std::string& bytes, std::string_view appendix) {
  NV_TRY(memory::ReserveWeighed(bytes, bytes.size() + appendix.size()));
  bytes += appendix;
  return {};
}

Result<std::string> AppendUpdate(std::shared_ptr<std::string> bytes, std::string_view appendix) {
  std::string out;
  if (bytes && bytes.use_count() == 1) {
    out = std::move(*bytes);
  } else if (bytes) {
    NV_TRY(memory::ReserveWeighed(out, bytes->size() + appendix.size()));
    out = *bytes;
  }
  NV_TRY(AppendWeighed(out, appendix));
  return out;
}

std::string HexPlaceholder(size_t n) { return "<" + std::string(2 * n, '0') + ">"; }

std::string ByteRangePlaceholder() {
  std::string s = "[0 0 0 0";
  s.resize(kByteRangeWidth - 1, ' ');
  return s + "]";
}

Status PatchByteRange(std::string& bytes, ByteSpan byte_range, ByteSpan contents) {
  const auto total = static_cast<int64_t>(bytes.size());
  if (byte_range.start < 0 || byte_range.end > total || byte_range.size() < 2 || contents.start < 0 ||
      contents.end > total || contents.size() < 2) {
    return Fail("byte span outside the document");
  }
  std::string text = fmt::format("[0 {} {} {}", contents.start, contents.end, total - contents.end);
  if (static_cast<int64_t>(text.size()) + 1 > byte_range.size()) {
    return Fail("byte range doesn't fit its placeholder");
  }
  text.resize(static_cast<size_t>(byte_range.size()) - 1, ' ');
  text += "]";
  bytes.replace(static_cast<size_t>(byte_range.start), text.size(), text);
  return {};
}

Status PatchHex(std::string& bytes, ByteSpan span, std::string_view value) {
  if (span.start < 0 || span.end > static_cast<int64_t>(bytes.size()) || span.size() < 2) {
    return Fail("byte span outside the document");
  }
  std::string hex = encoding::HexEncode(encoding::AsBytes(value));
  const auto room = static_cast<size_t>(span.size()) - 2;
  if (hex.size() > room) return Fail("value doesn't fit its placeholder");
  hex.resize(room, '0');
  bytes.replace(static_cast<size_t>(span.start) + 1, room, hex);
  return {};
}

}  // namespace norvanta::pdf::syntax
