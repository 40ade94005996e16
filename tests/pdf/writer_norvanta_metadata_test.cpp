/*
 * Checks how the archive link and its key end up in a PDF's information dictionary. The tests work
 * on bare qpdf dictionaries and option structs, so no PDF is written or opened. One test covers
 * the step that puts the key into the link's fragment; the others run addMetadata or
 * addNorvantaMetadata and read the entries back through Entry. Dates, salts and key pairs differ
 * from run to run and are therefore matched by pattern or against the returned keys.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/writer/norvanta_metadata.hpp"
#include "pdf_test_support.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::writer {
namespace {

// URL-alphabet Base64 of those 32 bytes, with padding.
const std::string kKeyB64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// A missing entry, or one that is not a string, comes back as a marker such as "</NorvantaSalt
// absent>". It therefore differs from an entry that is present but empty, and a failed comparison
// shows which key was meant.
std::string Entry(QPDFObjectHandle info, const std::string& key) {
  QPDFObjectHandle v = info.getKey(key);
  return v.isString() ? v.getStringValue() : "<" + key + " absent>";
}

TEST(NorvantaMetadataTest, EnhanceArchiveLink) {
  struct Case {
    const char* name;
    std::string uri, key, algorithm, encrypted;
    std::string want_uri, want_qr;  // empty want_uri: an error is expected
    std::string want_error;
  };
  // 64 hex digits, so 32 bytes: 31 of 0xFF and a final 0x00. In the URL alphabet the 0xFF bytes
  // encode to underscores where standard Base64 has slashes, so the expected link also depends on
  // the right alphabet.
  const std::string protected_hex = std::string(62, 'f') + "00";
  const std::string protected_b64 = encoding::Base64Encode(*encoding::HexDecode(protected_hex), encoding::kURLEncoding);
  // With xor-b58 the link carries the protected key and the algorithm's name, while the QR code
  // link carries the plain key. Where both link and key are missing, the link is reported. A
  // want_error of "*" accepts any error text.
  const Case cases[] = {
      {"plain key", "https://da.example/v1/files/abc", test_support::kTestKeyHex, "", "",
       "https://da.example/v1/files/abc#" + kKeyB64, "https://da.example/v1/files/abc#" + kKeyB64, ""},
      {"query kept", "https://da.example/f/abc?x=1&y=2", test_support::kTestKeyHex, "", "",
       "https://da.example/f/abc?x=1&y=2#" + kKeyB64, "https://da.example/f/abc?x=1&y=2#" + kKeyB64, ""},
      {"xor-b58", "https://da.example/f/abc", test_support::kTestKeyHex, "xor-b58", protected_hex,
       "https://da.example/f/abc#" + protected_b64 + "&xor-b58", "https://da.example/f/abc#" + kKeyB64, ""},
      {"no link", "", test_support::kTestKeyHex, "", "", "", "", "no digital archive URI"},
      {"no key", "https://da.example/f/abc", "", "", "", "", "", "no digital archive encryption key"},
      {"no link before no key", "", "", "", "", "", "", "no digital archive URI"},
      {"already enhanced", "https://da.example/f/abc#xyz", test_support::kTestKeyHex, "", "", "", "",
       "digital archive URI already enhanced"},
      {"xor-argon", "https://da.example/f/abc", test_support::kTestKeyHex, "xor-argon", "", "", "",
       "password encryption algorithm not supported"},
      {"bad key hex", "https://da.example/f/abc", "zz", "", "", "", "", "*"},
      {"bad protected key hex", "https://da.example/f/abc", test_support::kTestKeyHex, "xor-b58", "abc", "", "", "*"},
      {"bad link", "https://da.example/%zz", test_support::kTestKeyHex, "", "", "", "", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::DocumentOptions options;
    options.DigitalArchiveOptions.Uri = c.uri;
    options.DigitalArchiveOptions.EncryptionKey = c.key;
    options.DigitalArchiveOptions.PasswordEncryptionAlgorithm = c.algorithm;
    options.DigitalArchiveOptions.EncryptedEncryptionKey = c.encrypted;
    Status s = enhanceDigitalArchiveUriWithFragment(options);
    if (c.want_uri.empty()) {
      ASSERT_FALSE(s);
      if (c.want_error != "*") {
        EXPECT_EQ(s.error().Text(), c.want_error);
      }
      // The options are changed in place, so a failed call must leave the link as it was given.
      EXPECT_EQ(options.DigitalArchiveOptions.Uri, c.uri) << "unchanged on failure";
      continue;
    }
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(options.DigitalArchiveOptions.Uri, c.want_uri);
    EXPECT_EQ(options.DigitalArchiveOptions.QrCodeUri, c.want_qr);
  }
}

TEST(NorvantaMetadataTest, WritesEveryEntry) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  // A creator that is already there must be overwritten, unlike the salt and creation date in the
  // next test.
  info.replaceKey("/Creator", QPDFObjectHandle::newString("Someone else"));
  auto written = addMetadata(info, "https://da.example/v1/files/f-123", test_support::kTestKeyHex);
  ASSERT_TRUE(written) << written.error().Text();

  EXPECT_EQ(Entry(info, "/Creator"), std::string(kCreatorText));
  EXPECT_EQ(Entry(info, "/Producer"), std::string(kCreatorText) + " - PDF library v4.11.0");
  // Fourteen digits and an optional zone, as in D:20240131120000+01'00'.
  EXPECT_TRUE(std::regex_match(Entry(info, "/ModDate"), std::regex(R"(D:\d{14}(Z|[+-]\d\d'\d\d')?)")))
      << Entry(info, "/ModDate");
  // The dictionary started without a creation date, so it gets the modification date.
  EXPECT_EQ(Entry(info, "/CreationDate"), Entry(info, "/ModDate"));
  EXPECT_TRUE(std::regex_match(Entry(info, "/NorvantaSalt"), std::regex("[A-Za-z0-9]{64}")));
  EXPECT_EQ(Entry(info, "/NorvantaEncryptionPrivateKey"), written->Keys.PrivateKey);
  EXPECT_EQ(Entry(info, "/NorvantaEncryptionPublicKey"), written->Keys.PublicKey);
  // 64 hex digits are a 32-byte private key. The public key below is an uncompressed curve point:
  // the prefix 04, then two coordinates of 32 bytes, 130 digits together.
  EXPECT_TRUE(std::regex_match(written->Keys.PrivateKey, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(written->Keys.PublicKey, std::regex("04[0-9a-f]{128}")));
  EXPECT_EQ(Entry(info, "/NorvantaFileUID"), "f-123");

  const std::string link = "https://da.example/v1/files/f-123#" + kKeyB64;
  EXPECT_EQ(written->Uri, link);
  // Compared as one exact string, so the order of the JSON fields counts, and so does leaving out
  // the options that are not set.
  EXPECT_EQ(Entry(info, "/NorvantaDocumentOptions"), R"({"digitalArchive":{"uri":")" + link + R"(","qrCodeUri":")" +
                                                         link + R"(","encryptionKey":")" + test_support::kTestKeyHex +
                                                         R"("}})");
}

// Runs addMetadata twice on one dictionary, as when a finished document is processed again. The
// salt is tried under both of its key names.
TEST(NorvantaMetadataTest, RewriteKeepsSaltAndCreationDateButRenewsKeys) {
  for (const char* salt_key : {"/NorvantaSalt", "/norvanta_salt"}) {
    SCOPED_TRACE(salt_key);
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey(salt_key, QPDFObjectHandle::newString("old-salt"));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString("D:20200102030405Z"));
    info.replaceKey("/NorvantaFileUID", QPDFObjectHandle::newString("kept"));

    auto first = addMetadata(info, "", test_support::kTestKeyHex);
    ASSERT_TRUE(first) << first.error().Text();
    // Copied now because the second call writes the same entry again.
    const std::string first_options = Entry(info, "/NorvantaDocumentOptions");
    auto second = addMetadata(info, "", "");
    ASSERT_TRUE(second) << second.error().Text();

    EXPECT_EQ(Entry(info, salt_key), "old-salt");
    // A salt under the lower-case name is used where it is; no second one is added under the other
    // name.
    if (std::string(salt_key) == "/norvanta_salt") {
      EXPECT_FALSE(info.hasKey("/NorvantaSalt"));
    }
    EXPECT_EQ(Entry(info, "/CreationDate"), "D:20200102030405Z");
    EXPECT_NE(first->Keys.PrivateKey, second->Keys.PrivateKey);
    EXPECT_EQ(Entry(info, "/NorvantaEncryptionPrivateKey"), second->Keys.PrivateKey);
    // An empty link has no path segment to take an identifier from, so the existing one stays.
    EXPECT_EQ(Entry(info, "/NorvantaFileUID"), "kept");
    // Without a link the key is ignored.
    EXPECT_EQ(first_options, R"({"digitalArchive":{"uri":""}})");
    EXPECT_EQ(Entry(info, "/NorvantaDocumentOptions"), first_options);
    EXPECT_EQ(second->Uri, "");
  }
}

TEST(NorvantaMetadataTest, FileIdentifierIsTheLastPathSegment) {
  struct Case {
    const char* link;
    const char* uid;
  };
  // A trailing slash or a link without a path gives an empty identifier that is still written,
  // since Entry would otherwise return its marker. The slash in "?x=/y" belongs to the query and
  // does not split the path, "%20" is decoded to a blank, and a bare "da-id" is its own last
  // segment.
  const Case cases[] = {
      {"https://da.example/v1/files/abc", "abc"}, {"https://da.example/v1/files/abc/", ""}, {"https://da.example", ""},
      {"https://da.example/abc?x=/y", "abc"},     {"https://da.example/a%20b", "a b"},      {"da-id", "da-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    model::DocumentOptions options;
    options.DigitalArchiveOptions.Uri = c.link;
    // Called directly with options that hold just a link: addMetadata would refuse a link without
    // a key.
    ASSERT_TRUE(addNorvantaMetadata(info, options));
    EXPECT_EQ(Entry(info, "/NorvantaFileUID"), c.uid);
  }
}

TEST(NorvantaMetadataTest, FailuresWriteNothingOfTheOptions) {
  struct Case {
    const char* link;
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"https://da.example/f/abc", "", "no digital archive encryption key"},
      {"https://da.example/f/abc#k", test_support::kTestKeyHex.c_str(), "digital archive URI already enhanced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    auto written = addMetadata(info, c.link, c.key);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), c.error);
    // The link is checked before these entries are written, so a refused call leaves neither
    // options nor a salt behind.
    EXPECT_FALSE(info.hasKey("/NorvantaDocumentOptions"));
    EXPECT_FALSE(info.hasKey("/NorvantaSalt"));
  }
}

}  // namespace
}  // namespace norvanta::pdf::writer
