#pragma once
// The authorities TLS connections trust: one store for the whole process, made from the file and
// the folder of certificates libcurl reads by default, with the checks libcurl sets on a store of
// its own (an authority of the store is looked for before one the peer sent; a certificate of the
// store ends a chain, also one that is not self-signed). Left to itself, libcurl 7.88 reads and
// parses the whole file again for every connection (it keeps a store between connections only
// when no folder is set, and then one per multi handle, that is per session): megabytes for each
// caller of the Local API, which the allocator keeps once the session is gone. The store follows
// its source: an exchange that asks for it looks at the file and the folder again, never more
// often than every few seconds, and a change of either (a new file renamed over the old one, as
// the system's updater does, or one written in place; a file of the folder added, removed or
// renamed) has the store read again, so that an authority withdrawn from the system's list is no
// longer trusted by the next connections, and one added is. A file of the folder rewritten in
// place shows when the store is read again, once a day.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace norvanta::http {

struct TrustStoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// A reference of its own to a store: the store lives as long as any reference, or a connection
// that was given it.
using TrustStoreRef = std::unique_ptr<X509_STORE, TrustStoreFree>;

// Where the authorities are read from: a file of certificates and a folder of them by their hashed
// names; either may be empty (none).
struct TrustSource {
  std::string file;
  std::string folder;
};

// The file and folder libcurl reads when a connection is given neither.
TrustSource LibraryTrustSource();

// What a look at a source's file and folder saw of each: the error that kept it from being seen,
// or its device, inode, size and times of change. Two looks that saw the same saw no change.
struct TrustSourceStamp {
  struct Entry {
    int error = 0;  // errno of stat(2); 0: seen
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Entry& other) const;
  };
  Entry file;
  Entry folder;
  bool operator==(const TrustSourceStamp& other) const = default;
};

class TrustStore {
 public:
  using Clock = std::chrono::steady_clock;
  // The file and the folder are looked at again when the store is asked for this long after the
  // last look; a store is read again, changed or not, once it is this old.
  static constexpr auto kLookAgainAfter = std::chrono::seconds(2);
  static constexpr auto kReadAgainAfter = std::chrono::hours(24);

  explicit TrustStore(TrustSource source, std::function<Clock::time_point()> now = Clock::now);

  // The store, read from the source the first time, again once a look finds the file or the folder
  // changed since the store was read, and once it is a day old (one caller reads; the others wait
  // for it). Null when the source names nothing, or what it names cannot be read as certificates:
  // whoever uses the store then reads the source itself, and fails as it would. A reference given
  // out keeps the store it was given whatever comes later.
  TrustStoreRef Current();

 private:
  TrustSource source_;
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  TrustStoreRef store_;
  // What the look before the store was read saw, when it was read, and when the source was last
  // looked at.
  TrustSourceStamp read_stamp_;
  Clock::time_point read_at_{};
  Clock::time_point looked_at_{};
};

// Hands the transfers of `easy` (as its options stand until it is reset) the process's store of
// libcurl's own authorities for the check of every TLS peer, in place of the file and folder that
// libcurl would read for each connection. The returned reference keeps the store alive while
// `easy` may open connections with these options. When no store can be had the options are left
// as they are: libcurl reads its file and folder itself, and reports what it cannot read.
TrustStoreRef TrustProcessAuthorities(CURL* easy);

}  // namespace norvanta::http
