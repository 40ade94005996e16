/*
 * Moves documents between plain streams and the encrypted archive. Fetching and comparing both
 * start in OpenLink, which turns link and password into a request URL, a hex key and its key hash;
 * FetchDocument then decrypts the answer in its buffer, while CompareDocument pushes it through a
 * StoredDataReader into a DocumentComparison as it arrives. StoreDocument works out whether the
 * document is new, appended to or replaced, picks a driver and hands it a body that encrypts while
 * it is read. The plain bytes are views there, so what they point into must stay in place until
 * the driver returns.
 */
#include "archive/client/digital_archive.hpp"

#include <span>
#include <spanstream>

#include "archive/client/file_url.hpp"
#include "archive/client/password_protected_key.hpp"
#include "archive/client/stored_data.hpp"
#include "archive/error.hpp"
#include "archive/storage/embedded_driver.hpp"
#include "archive/storage/external_driver.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

constexpr std::string_view kStorageBucket = "storage";

// The key hash of a key given as lower-case hex.
Result<std::string> KeyHash(const Context& ctx, const digitalArchivePdfProcessor& processor, std::string_view hex_key) {
  // The hex text itself is hashed as if it were a document, so the same key in upper case would
  // give another hash and find nothing.
  auto hashes = NV_TRY(processor.Hash(ctx, hex_key));
  std::string value =
      pdf::model::GetHash(hashes, pdf::model::kHashAlgorithmKeccak256, pdf::model::kHashSourceWholeDocument);
  if (value.empty()) {
    logs::Error(ctx, "failed to hash encryption key");
    return Fail(NewError(ctx, errors::codes::kUnknownError, "failed to hash encryption key"));
  }
  return value;
}

// What a fetch under a key-carrying link needs: the link without its fragment, the key opened by
// the password (in hex, wiped with the value) and its key hash.
struct KeyedFetch {
  std::string url;
  std::string hex_key;
  std::string key_hash;

  // Declaring a destructor leaves the struct without an implicit move, so returning it copies the
  // key, and each copy wipes its own when it goes.
  ~KeyedFetch() { crypto::Wipe(hex_key); }
};

Result<KeyedFetch> OpenLink(const Context& ctx, const digitalArchivePdfProcessor& processor, std::string_view link,
                            std::string_view password) {
  auto parsed = NV_TRY(ParseFileURLToFileURI(ctx, link));
  auto file = NV_TRY(DecryptPasswordProtectedEncryptionKey(ctx, password, std::move(parsed)));
  KeyedFetch out;
  out.hex_key = file.EncryptionScheme.KeyInHex(ctx);
  out.key_hash = NV_TRY(KeyHash(ctx, processor, out.hex_key));
  // The key stays out of the request: the link goes without its fragment.
  out.url = LinkWithoutFragment(file.URL);
  return out;
}

Err FetchFailure(const Context& ctx, const Err& err) {
  return errors::HandleAPIError(ctx, err, [&ctx](const Err& e) -> Err {
    // An empty Err leaves other statuses to HandleAPIError; only a 404 gets its own error here.
    if (errors::GetStatusCodeFromError(e) != 404) return {};
    return NewError(ctx, errors::codes::kDocumentNotFound, "There is no document stored at given url", e);
  });
}

// Whether the document begins with the previous version's bytes; at once when those are the
// document's own first bytes (a signature appended where the version lay).
bool HasPrefix(std::string_view document, std::string_view previous) {
  // This must come before the pointer test: a previous version that starts at the same address but
  // is longer is no prefix. An empty previous version counts as a prefix of any document, which is
  // why StoreDocument also asks whether there is one.
  if (previous.size() > document.size()) return false;
  return previous.data() == document.data() || document.starts_with(previous);
}

// The stream's whole bytes: where it holds them, else read into `read`.
Result<std::string_view> BytesOf(const Context& ctx, std::istream& stream, std::string& read) {
  // The view points either into the stream's own bytes or into `read`, so the caller keeps both
  // alive for as long as it uses the result.
  if (auto held = pdf::reader::HeldBytes(stream)) return *held;
  read = NV_TRY(pdf::reader::ReadWholeStream(ctx, stream));
  return std::string_view(read);
}

// Compares bytes handed in order with a document: the stream's bytes where it holds them, else
// read from it as far as the bytes go.
class DocumentComparison {
 public:
  explicit DocumentComparison(std::istream& document) : document_(document), held_(pdf::reader::HeldBytes(document)) {
    // The error state is cleared first because seekg does nothing on a stream whose failbit is
    // set.
    document_.clear();
    document_.seekg(0);
  }

  Status Compare(std::string_view bytes) {
    // After the first difference the remaining bytes are accepted unread. That is no error, so the
    // caller goes on reading the stored data and still learns of a piece that cannot be decrypted.
    if (!same_) return {};
    if (held_) {
      // Bytes that reach past the document's end meet a shorter piece and so count as a
      // difference: with 10 bytes held and at_ at 8, 4 arriving bytes are compared with 2.
      same_ = held_->substr(std::min(at_, held_->size()), bytes.size()) == bytes;
    } else {
      buffer_.resize(bytes.size());
      document_.read(buffer_.data(), static_cast<std::streamsize>(bytes.size()));
      // A short read sets eofbit and failbit but not badbit, so a document that ends early is a
      // difference, found by gcount below, and only a real read error fails.
      if (document_.bad()) return Fail("read document: " + files::StreamFailure(document_));
      same_ = static_cast<std::size_t>(document_.gcount()) == bytes.size() && buffer_ == bytes;
    }
    at_ += bytes.size();
    return {};
  }

  // Whether the bytes were the document's, all of them.
  bool Same() {
    if (!same_) return false;
    // Matching so far is not enough, since the document may go on after the last byte compared.
    // Held bytes are settled by their size, a read stream by peeking for its end.
    if (held_) return at_ == held_->size();
    return document_.peek() == std::char_traits<char>::eof() && !document_.bad();
  }

 private:
  std::istream& document_;
  std::optional<std::string_view> held_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// The encrypted form of a document, made while it is uploaded.
class EncryptedUpload final : public http::BodySource {
 public:
  // Takes over the reader and passes the calls on to it, so the size announced for the upload is
  // the reader's own and not that of the plain data.
  explicit EncryptedUpload(std::unique_ptr<pdf::crypt::EncryptingReader> reader) : reader_(std::move(reader)) {}
  std::uint64_t Size() const override { return reader_->Size(); }
  void Rewind() override { reader_->Rewind(); }
  std::size_t Read(std::span<char> buffer) override { return reader_->Read(buffer); }

 private:
  std::unique_ptr<pdf::crypt::EncryptingReader> reader_;
};

}  // namespace

const digitalArchivePdfProcessor& ProcessorOrDefault(const digitalArchivePdfProcessor* processor) {
  // Made once, on first use, and kept until the program ends, so the reference stays valid for
  // callers. A processor passed in must itself outlive the reference.
  static const defaultDigitalArchivePdfProcessor fallback;
  return processor ? *processor : fallback;
}

Result<std::size_t> defaultDigitalArchivePdfProcessor::Decrypt(const Context& ctx, char* out, std::span<char> sealed,
                                                               std::string_view key, std::string_view password,
                                                               std::string_view algorithm) const {
  // Asked before decrypting, since the work overwrites the buffer: a context that already has an
  // error leaves the bytes as they were.
  if (Err e = ctx.Error()) return Fail(e);
  return pdf::crypt::DecryptInPlace(out, sealed, key, password, algorithm);
}

Result<std::unique_ptr<pdf::crypt::DecryptingWriter>> defaultDigitalArchivePdfProcessor::DecryptAsItArrives(
    std::string_view hex_key, pdf::crypt::DecryptingWriter::Sink sink) const {
  return pdf::crypt::DecryptingWriter::Make(hex_key, std::move(sink));
}

Result<std::shared_ptr<http::BodySource>> defaultDigitalArchivePdfProcessor::Encrypt(const Context& ctx,
                                                                                     std::string_view data,
                                                                                     std::string_view hex_key) const {
  auto reader = NV_TRY(pdf::crypt::EncryptingReader::Make(ctx, data, hex_key));
  return std::shared_ptr<http::BodySource>(std::make_shared<EncryptedUpload>(std::move(reader)));
}

Result<pdf::model::Hashes> defaultDigitalArchivePdfProcessor::Hash(const Context& ctx, std::string_view data) const {
  // Reads the bytes where they lie, without the copy a string stream would make.
  std::ispanstream in(std::span<const char>(data.data(), data.size()));
  return pdf::reader::Hash(ctx, in);
}

Result<FetchedDocument> FetchDocument(const Context& ctx, const docapi::Client& fetcher,
                                      const digitalArchivePdfProcessor* processor_or_null, std::string_view link,
                                      std::string_view password) {
  const auto& processor = ProcessorOrDefault(processor_or_null);
  const auto target = NV_TRY(OpenLink(ctx, processor, link, password));
  auto fetched = fetcher.FetchDocument(ctx, target.url, target.key_hash);
  if (!fetched) return Fail(FetchFailure(ctx, fetched.error()));
  NV_TRY(DecryptStoredData(ctx, processor, fetched->Body, target.hex_key));
  // `fetched` is a Result, so its value has to be moved out explicitly; otherwise the whole
  // document would be copied.
  return std::move(*fetched);
}

Result<ArchivedCopy> CompareDocument(const Context& ctx, const docapi::Client& fetcher,
                                     const digitalArchivePdfProcessor* processor_or_null, std::string_view link,
                                     std::string_view password, std::istream& document) {
  const auto& processor = ProcessorOrDefault(processor_or_null);
  const auto target = NV_TRY(OpenLink(ctx, processor, link, password));
  // Declared before the reader, whose handler refers to it. Bytes travel from StreamDocument
  // through stored.Write to Compare, which sees them already decrypted.
  DocumentComparison comparison(document);
  StoredDataReader stored(ctx, processor, target.hex_key,
                          [&](std::string_view plain) { return comparison.Compare(plain); });
  // A failure of reading the stored data is its own, not the fetch's.
  Err unreadable;
  auto fetched = fetcher.StreamDocument(ctx, target.url, target.key_hash, [&](std::string_view bytes) {
    Status written = stored.Write(bytes);
    if (!written) unreadable = written.error();
    return written;
  });
  // Asked before the fetch result: a failed write is passed back to StreamDocument as well, and
  // FetchFailure would then treat it as an error of the service.
  if (unreadable) return Fail(unreadable);
  if (!fetched) return Fail(FetchFailure(ctx, fetched.error()));
  // Finish has to succeed before Same is asked, so that stored data with a faulty end is a failure
  // and not a mere difference. Same must in turn run before the stream is rewound, because it
  // peeks at the position reading has reached.
  NV_TRY(stored.Finish());
  ArchivedCopy out{comparison.Same(), std::move(fetched->Metadata)};
  document.clear();
  document.seekg(0);
  return out;
}

Result<std::string> getDigitalArchiveUriParts(const Context& ctx, const urls::URL& link) {
  std::string_view path = link.path;
  std::size_t first = path.find('/');
  // The path is expected to begin with a slash: "/abc/def" gives "abc", but "abc/def" gives "def".
  // Both "/" and a path without a slash are refused below.
  std::string_view rest = first == std::string_view::npos ? std::string_view() : path.substr(first + 1);
  std::string_view id = rest.substr(0, rest.find('/'));
  if (first == std::string_view::npos || id.empty()) {
    return Fail(NewError(ctx, errors::codes::kUnknownError, "Unable to find the short identifier of the archive link"));
  }
  return std::string(id);
}

Result<std::string> getStorageId(const Context& ctx, std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail(NewError(ctx, errors::codes::kUnknownError, "Unable to parse uri"));
  std::string_view path = url->path;
  // "/files/x7" gives "x7" and a path without a slash is taken whole. A path that ends in a slash
  // gives an empty identifier without failing, so the caller has to check for that.
  std::size_t last = path.rfind('/');
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

Status StoreDocument(const Context& ctx, const std::shared_ptr<const docapi::Client>& api_client,
                     const digitalArchivePdfProcessor* processor_or_null, const storage::Service* driver,
                     const DocumentStore& store, std::istream* previous_version, std::istream& document,
                     std::string_view version, std::string_view file_url, std::string_view password,
                     std::string_view bucket) {
  const auto& processor = ProcessorOrDefault(processor_or_null);
  // Filled in before the driver is chosen, so that an empty bucket passes the embedded store's
  // bucket test below.
  if (bucket.empty()) bucket = kStorageBucket;
  auto file = NV_TRY(ParseFileURLToFileURI(ctx, file_url));
  // Has to come before the next line, which moves `file` away.
  auto short_id = NV_TRY(getDigitalArchiveUriParts(ctx, file.URL));
  auto opened = NV_TRY(DecryptPasswordProtectedEncryptionKey(ctx, password, std::move(file)));

  // Declared at function level because `plain`, `previous` and the upload made from them may point
  // into these strings until the driver has returned.
  std::string read_document, read_previous;
  const std::string_view plain = NV_TRY(BytesOf(ctx, document, read_document));
  std::string_view previous;
  if (previous_version != nullptr) previous = NV_TRY(BytesOf(ctx, *previous_version, read_previous));
  // An empty previous version counts as none. With "AB" stored, "ABC" is an appendix, while "AXC"
  // or "A" replaces the stored version; without a previous version both flags are false, although
  // has_prefix is true.
  const bool has_previous = !previous.empty();
  const bool has_prefix = HasPrefix(plain, previous);
  const bool is_appendix = has_previous && has_prefix;
  const bool override_stored = has_previous && !has_prefix;
  logs::Debug(ctx, "StoreDocument",
              {{"has_previous_version", has_previous},
               {"has_prefix", has_prefix},
               {"is_appendix", is_appendix},
               {"override", override_stored}});

  // Owns a driver made here, while `driver` merely points to the one in use. A driver passed in
  // skips the refusals below, which concern the embedded store alone.
  std::unique_ptr<storage::Service> own_driver;
  if (driver == nullptr) {
    if (!store.StoreBaseUrl.empty()) {
      own_driver = std::make_unique<storage::externalDriver>(api_client);
    } else {
      if (is_appendix) {
        return Fail(NewError(ctx, errors::codes::kAppendixStorageNotSupport,
                             "Adding appendix is not support by embedded storage driver"));
      }
      if (bucket != kStorageBucket) {
        return Fail(NewError(ctx, errors::codes::kBucketStorageNotSupport,
                             "Buckets are not support by embedded storage driver"));
      }
      // The embedded store cannot replace what it holds: a changed version would be stored
      // where no link leads, so it is refused as well.
      if (override_stored) {
        return Fail(NewError(ctx, errors::codes::kAppendixStorageNotSupport,
                             "Replacing a stored version is not support by embedded storage driver"));
      }
      own_driver = std::make_unique<storage::embeddedDriver>(api_client);
    }
    driver = own_driver.get();
  }

  std::string_view upload = plain;
  // The prefix test has shown that `previous` is no longer than `plain`, so this cannot run past
  // the end. For "AB" and "ABC" just "C" is uploaded; for equal versions nothing remains.
  if (is_appendix) upload.remove_prefix(previous.size());

  auto key = NV_TRY(decodeEncryptionKey(ctx, opened.EncryptionScheme.Key));
  // Both wipes run on every return below, the failing ones included. Each guard is declared after
  // its string and so is destroyed before it, while the string still exists.
  crypto::WipeOnExit wipe_key(key);
  std::string hex_key = encoding::HexEncode(key);
  crypto::WipeOnExit wipe_hex(hex_key);
  auto encrypted = NV_TRY(processor.Encrypt(ctx, upload, hex_key));
  auto key_hash = NV_TRY(KeyHash(ctx, processor, hex_key));

  std::string storage_id;
  if (has_previous) {
    // The short link leads to the stored document's URL, whose last path segment is the identifier
    // the driver needs to find the earlier version.
    auto resolved = NV_TRY(api_client->TryResolveShortenedDocumentURL(ctx, LinkWithoutFragment(opened.URL)));
    auto id = NV_TRY(getStorageId(ctx, resolved));
    // Without it the driver would store the version as a new document that no link reaches.
    if (id.empty()) return Fail(NewError(ctx, errors::codes::kUnknownError, "Unable to parse uri"));
    storage_id = std::move(id);
  }

  // The driver tells the cases apart by the last two arguments: an empty identifier with false for
  // a new document, an identifier with false for added bytes, an identifier with true for a
  // replacement.
  auto stored_url =
      driver->StoreDocument(ctx, store, std::move(encrypted), key_hash, version, bucket, storage_id, override_stored);
  if (!stored_url) return Fail(stored_url.error());
  // Registration needs the URL the store has just given, so it comes last. A new version is not
  // registered again, because its short link was resolved above.
  if (!has_previous) {
    if (auto registered = api_client->ShortenerPut(ctx, short_id, *stored_url); !registered) {
      return Fail(registered.error());
    }
  }
  // Reading to the end may have left eofbit or failbit set, which would make the seek fail.
  // Returns before this point do not rewind the stream.
  document.clear();
  document.seekg(0);
  return {};
}

Result<std::string> StoreFile(const Context& ctx, const std::shared_ptr<const docapi::Client>& api_client,
                              const digitalArchivePdfProcessor* processor_or_null, const storage::Service* driver,
                              const DocumentStore& store, std::istream& file, std::string_view hex_key,
                              std::string_view bucket) {
  const auto& processor = ProcessorOrDefault(processor_or_null);
  std::unique_ptr<storage::Service> own_driver;
  if (driver == nullptr) {
    // Without a driver or a store base URL there is nowhere to put the file, as the embedded store
    // is not used for generic files.
    if (store.StoreBaseUrl.empty()) {
      return Fail(NewError(ctx, errors::codes::kStoreFileStorageNotSupport, "generic file storage not supported"));
    }
    own_driver = std::make_unique<storage::externalDriver>(api_client);
    driver = own_driver.get();
  }
  std::string read;
  const std::string_view data = NV_TRY(BytesOf(ctx, file, read));
  auto encrypted = NV_TRY(processor.Encrypt(ctx, data, hex_key));
  auto key_hash = NV_TRY(KeyHash(ctx, processor, hex_key));
  // Version and identifier are empty and nothing is replaced, so each call stores a new file. No
  // short link is registered, and the bucket goes on as given, without the default StoreDocument
  // fills in.
  return driver->StoreDocument(ctx, store, std::move(encrypted), key_hash, "", bucket, "", false);
}

}  // namespace norvanta::archive::client
