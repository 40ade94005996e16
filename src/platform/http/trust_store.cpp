#include "platform/http/trust_store.hpp"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/memory/account.hpp"

namespace norvanta::http {

namespace {

// What libcurl does with the source of a connection that checks its peer: every certificate of
// the file and the folder's lookup, or no store at all.
TrustStoreRef Read(const TrustSource& source) {
  if (source.file.empty() && source.folder.empty()) return nullptr;
  TrustStoreRef store(X509_STORE_new());
  if (!store) return nullptr;
  if (!source.file.empty() && X509_STORE_load_file(store.get(), source.file.c_str()) != 1) return nullptr;
  if (!source.folder.empty() && X509_STORE_load_path(store.get(), source.folder.c_str()) != 1) return nullptr;
  // The checks libcurl sets on its own store.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

TrustSourceStamp::Entry StampEntry(const std::string& path) {
  TrustSourceStamp::Entry entry;
  if (path.empty()) return entry;
  struct stat about{};
  if (::stat(path.c_str(), &about) != 0) {
    entry.error = errno != 0 ? errno : EIO;
    return entry;
  }
  entry.device = about.st_dev;
  entry.inode = about.st_ino;
  entry.size = about.st_size;
  entry.modified = about.st_mtim;
  entry.changed = about.st_ctim;
  return entry;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The source as it stands; a part it does not name is seen as nothing.
TrustSourceStamp StampOf(const TrustSource& source) { return {StampEntry(source.file), StampEntry(source.folder)}; }

TrustStoreRef Share(X509_STORE* store) {
  if (store == nullptr || X509_STORE_up_ref(store) != 1) return nullptr;
  return TrustStoreRef(store);
}

// Runs as libcurl sets a new connection's TLS context up: its peer's chain is checked against the
// process's store (the context takes a reference of its own), not against the context's own one,
// which libcurl may still fill and mark.
CURLcode GiveStore(CURL*, void* ssl_ctx, void* store) {
  const memory::NoRefusalHere in_curl;
  return SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store)) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

TrustSource LibraryTrustSource() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  TrustSource source;
  if (info != nullptr && info->age >= CURLVERSION_NINTH) {
    if (info->cainfo != nullptr) source.file = info->cainfo;
    if (info->capath != nullptr) source.folder = info->capath;
  }
  return source;
}

bool TrustSourceStamp::Entry::operator==(const Entry& other) const {
  return error == other.error && device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

TrustStore::TrustStore(TrustSource source, std::function<Clock::time_point()> now)
    : source_(std::move(source)), now_(std::move(now)) {}

TrustStoreRef TrustStore::Current() {
  std::lock_guard lock(mu_);
  const Clock::time_point now = now_();
  if (store_ && now - looked_at_ < kLookAgainAfter && now - read_at_ < kReadAgainAfter) return Share(store_.get());
  // Looked at before it is read: a change while it is read shows at the next look.
  TrustSourceStamp stamp = StampOf(source_);
  looked_at_ = now;
  if (!store_ || stamp != read_stamp_ || now - read_at_ >= kReadAgainAfter) {
    // The process's, not the request's that happens to come first: counted to the process's
    // account. Connections given the earlier store keep it as long as they need it; one that
    // cannot be read leaves none, never the earlier one.
    const memory::AccountScope process_account(nullptr);
    store_ = Read(source_);
    read_stamp_ = stamp;
    read_at_ = now;
  }
  return Share(store_.get());
}

TrustStoreRef TrustProcessAuthorities(CURL* easy) {
  // Never destroyed: a request thread that a stop left running may still open a connection.
  static auto* const authorities = new TrustStore(LibraryTrustSource());
  TrustStoreRef store = authorities->Current();
  if (!store) return nullptr;
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &GiveStore) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store.get()) != CURLE_OK) {
    // A TLS library libcurl cannot hand the context of: it reads the authorities itself.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return nullptr;
  }
  // Nothing for libcurl to read for each connection.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  return store;
}

}  // namespace norvanta::http
