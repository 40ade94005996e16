// The store of authorities the transport's TLS connections share: what it vouches for, from a
// file and from a folder as libcurl reads them, when it is read again (a change of either, a day),
// and when there is none.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake/test_certificate.hpp"
#include "platform/http/trust_store.hpp"

namespace norvanta::http {
namespace {

namespace fs = std::filesystem;
using fake::MakeTestCertificate;
using fake::TestCertificate;

class TrustStoreTest : public ::testing::Test {
 protected:
  TrustStoreTest() {
    std::string pattern = (fs::temp_directory_path() / "trust-store-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~TrustStoreTest() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  fs::path Write(const std::string& name, const std::string& text) const {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }

  // Writes `text` to a new file beside `path` and renames it over `path`, as the system's updater
  // replaces its file of authorities.
  static void Replace(const fs::path& path, const std::string& text) {
    const fs::path fresh = path.string() + ".new";
    std::ofstream(fresh, std::ios::trunc) << text;
    fs::rename(fresh, path);
  }

  // The name libcurl's lookup finds a certificate by in a folder: the hash of its subject.
  static std::string HashedName(const TestCertificate& certificate) {
    char hashed[16];
    snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(certificate.certificate.get()));
    return hashed;
  }

  // True when `store` vouches for `leaf`, with `sent` the certificates the peer sent along.
  static bool Vouches(X509_STORE* store, const TestCertificate& leaf, const std::vector<const TestCertificate*>& sent) {
    const auto free_chain = [](STACK_OF(X509) * certificates) { sk_X509_free(certificates); };
    std::unique_ptr<STACK_OF(X509), decltype(free_chain)> chain(sk_X509_new_null(), free_chain);
    for (const TestCertificate* c : sent) sk_X509_push(chain.get(), c->certificate.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    return X509_STORE_CTX_init(ctx.get(), store, leaf.certificate.get(), chain.get()) == 1 &&
           X509_verify_cert(ctx.get()) == 1;
  }

  fs::path dir_;
};

// A root, an authority it issued, and a certificate that authority issued; and a stranger.
TEST_F(TrustStoreTest, VouchesForWhatItsFileAndFolderHold) {
  ASSERT_FALSE(dir_.empty());
  const TestCertificate root = MakeTestCertificate("root");
  const TestCertificate issuing = MakeTestCertificate("issuing", &root);
  const TestCertificate service = MakeTestCertificate("127.0.0.1", &issuing);
  const TestCertificate stranger = MakeTestCertificate("stranger");
  // The folder holds certificates by the hash of their name, as libcurl's lookup finds them.
  const std::string root_file = Write("root.pem", root.pem).string();
  const std::string root_folder = Write("folder/" + HashedName(root), root.pem).parent_path().string();
  const std::string issuing_file = Write("issuing.pem", issuing.pem).string();
  const std::string stranger_file = Write("stranger.pem", stranger.pem).string();
  const std::string empty_folder = Write("empty/README", "no certificates\n").parent_path().string();

  struct Case {
    const char* name;
    TrustSource source;
    bool service_alone;    // the service's certificate, sent alone
    bool service_with_ca;  // sent with the authority that issued it
    bool stranger;
  };
  const Case cases[] = {
      {"the root in the file", {root_file, ""}, false, true, false},
      {"the root in the folder", {"", root_folder}, false, true, false},
      // An authority of the store ends a chain, also one that is not self-signed.
      {"the issuing authority in the file", {issuing_file, ""}, true, true, false},
      {"a stranger in the file, a folder of none", {stranger_file, empty_folder}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustStore store(c.source);
    const TrustStoreRef current = store.Current();
    ASSERT_TRUE(current);
    EXPECT_EQ(Vouches(current.get(), service, {}), c.service_alone);
    EXPECT_EQ(Vouches(current.get(), service, {&issuing}), c.service_with_ca);
    EXPECT_EQ(Vouches(current.get(), stranger, {}), c.stranger);
  }
}

// A change of the file or the folder is seen at the first look after it, no sooner than a few
// seconds after the last one, and has the store read again: what was withdrawn is no longer
// vouched for, what was added is. A source that cannot be read after the change leaves no store,
// never the earlier one. A store given out keeps vouching as it did.
TEST_F(TrustStoreTest, FollowsAChangeOfItsFileOrFolder) {
  ASSERT_FALSE(dir_.empty());
  const TestCertificate first = MakeTestCertificate("first");
  const TestCertificate second = MakeTestCertificate("second");
  const fs::path file = dir_ / "authorities.pem";
  const fs::path folder = dir_ / "authorities";
  struct Case {
    const char* name;
    bool in_folder;                  // the first authority stands in the folder, not in the file
    std::function<void()> change;    // none: nothing changes
    const TestCertificate* vouched;  // after the change; none: no store
    const TestCertificate* withdrawn;
  };
  const Case cases[] = {
      {"nothing changed", false, nullptr, &first, &second},
      {"the file replaced by a new one", false, [&] { Replace(file, second.pem); }, &second, &first},
      {"the file written again in place", false,
       [&] { std::ofstream(file, std::ios::trunc) << second.pem << "# with the second authority\n"; }, &second, &first},
      {"the file removed", false, [&] { fs::remove(file); }, nullptr, nullptr},
      {"the file replaced by one of no certificates", false, [&] { Replace(file, "not a certificate\n"); }, nullptr,
       nullptr},
      {"a folder in place of the file", false,
       [&] {
         fs::remove(file);
         fs::create_directory(file);
       },
       nullptr, nullptr},
      {"the file replaced by a link to nowhere", false,
       [&] {
         fs::remove(file);
         fs::create_symlink(dir_ / "nowhere.pem", file);
       },
       nullptr, nullptr},
      {"an authority withdrawn from the folder, another added", true,
       [&] {
         fs::remove(folder / HashedName(first));
         std::ofstream(folder / HashedName(second)) << second.pem;
       },
       &second, &first},
      {"the folder replaced by another", true,
       [&] {
         const fs::path other = dir_ / "authorities.new";
         fs::create_directory(other);
         std::ofstream(other / HashedName(second)) << second.pem;
         fs::rename(folder, dir_ / "authorities.old");
         fs::rename(other, folder);
       },
       &second, &first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& path : {file, folder, dir_ / "authorities.old"}) fs::remove_all(path);
    fs::create_directory(folder);
    if (c.in_folder) {
      std::ofstream(folder / HashedName(first)) << first.pem;
      std::ofstream(file) << MakeTestCertificate("stranger").pem;
    } else {
      std::ofstream(file) << first.pem;
    }
    TrustStore::Clock::time_point now{};
    TrustStore store({file.string(), folder.string()}, [&now] { return now; });
    const TrustStoreRef read = store.Current();
    ASSERT_TRUE(read);
    ASSERT_TRUE(Vouches(read.get(), first, {}));

    if (c.change) c.change();
    now += TrustStore::kLookAgainAfter - std::chrono::milliseconds(1);
    EXPECT_EQ(store.Current().get(), read.get()) << "looked at again too soon";
    now += std::chrono::milliseconds(1);
    const TrustStoreRef after = store.Current();
    EXPECT_TRUE(Vouches(read.get(), first, {}));
    if (c.vouched == nullptr) {
      EXPECT_FALSE(after);
      continue;
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after.get() == read.get(), !c.change) << "read again only after a change";
    EXPECT_TRUE(Vouches(after.get(), *c.vouched, {}));
    EXPECT_FALSE(Vouches(after.get(), *c.withdrawn, {}));
  }
}

// A store is read again once it is a day old, also when neither its file nor its folder changed;
// a connection given the earlier store keeps it.
TEST_F(TrustStoreTest, IsReadAgainOnceADayOld) {
  ASSERT_FALSE(dir_.empty());
  const TestCertificate authority = MakeTestCertificate("authority");
  const fs::path file = Write("authorities.pem", authority.pem);
  TrustStore::Clock::time_point now{};
  TrustStore store({file.string(), ""}, [&now] { return now; });

  const TrustStoreRef read = store.Current();
  ASSERT_TRUE(read);
  now += TrustStore::kReadAgainAfter - std::chrono::seconds(1);
  EXPECT_EQ(store.Current().get(), read.get());
  now += std::chrono::seconds(1);
  const TrustStoreRef again = store.Current();
  ASSERT_TRUE(again);
  EXPECT_NE(again.get(), read.get());
  EXPECT_TRUE(Vouches(again.get(), authority, {}));
  EXPECT_TRUE(Vouches(read.get(), authority, {}));
}

// Where the source names nothing, or what it names holds no certificate, there is no store: the
// connection's library reads the source itself and says what it cannot read. Once the file can
// be read, the next connection gets a store.
TEST_F(TrustStoreTest, GivesNoneUntilItsSourceCanBeRead) {
  ASSERT_FALSE(dir_.empty());
  const fs::path file = dir_ / "authorities.pem";
  struct Case {
    const char* name;
    TrustSource source;
    const char* content;  // written to the file first; none: no file
  };
  const Case cases[] = {
      {"no file, no folder", {"", ""}, nullptr},
      {"a file that is not there", {file.string(), ""}, nullptr},
      {"a file of no certificates", {file.string(), ""}, "not a certificate\n"},
  };
  const TestCertificate authority = MakeTestCertificate("authority");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.content != nullptr) Write("authorities.pem", c.content);
    TrustStore store(c.source);
    EXPECT_FALSE(store.Current());
    if (c.source.file.empty()) continue;
    Write("authorities.pem", authority.pem);
    const TrustStoreRef read = store.Current();
    ASSERT_TRUE(read);
    EXPECT_TRUE(Vouches(read.get(), authority, {}));
  }
}

}  // namespace
}  // namespace norvanta::http
