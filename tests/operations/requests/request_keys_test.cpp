// Request keys, their forms in links and in the service's request body, and wrapping document
// keys into envelope links.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/requests/request_keys.hpp"
#include "operations/requests/request_links.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "requests_test_support.hpp"
#include "support/external_tool.hpp"

namespace norvanta::operations::requests_test {
namespace {

// Checks how a request key is chosen, protected, written into link fragments or the request body,
// and used to wrap document keys. The tests call the key and link functions directly, without the
// fake service. KeyService supplies a Service with predictable keys, and UnwrapLink reverses the
// wrapping so that a result can be compared with the document key it started from. Each test
// builds its own keys and shares no state with the others.
std::string HexOf(std::string_view text) { return encoding::HexEncode(encoding::Bytes(text.begin(), text.end())); }

// A Service with only the PDF processor (for wrapping) and a key generator that hands out the
// given key and pad.
Service KeyService(const std::string& key_hex, const std::string& pad_hex = KeyHex('\x11')) {
  auto processor = pdf::processor::NewProcessor();
  EXPECT_TRUE(processor);
  ServiceParts parts;
  parts.pdfProcessor = std::move(*processor);
  parts.keysGeneratorFunction =
      [key_hex, pad_hex](std::string_view algorithm) -> Result<pdf::crypt::DigitalArchiveEncryptionKeys> {
    // An empty algorithm yields just the plain key, and "xor-b58" adds the protected key and a
    // password. Any other name fails, so a custom password cannot get its key from this generator
    // unnoticed.
    if (!algorithm.empty() && algorithm != "xor-b58") return Fail("password encryption algorithm not supported");
    pdf::crypt::DigitalArchiveEncryptionKeys keys;
    keys.EncryptionKey = *encoding::HexDecode(key_hex);
    if (algorithm == "xor-b58") {
      auto pad = *encoding::HexDecode(pad_hex);
      keys.XORKey = keys.EncryptionKey;
      // The pad may not be longer than the key, as the loop runs over the pad. With key bytes 0x42
      // and pad bytes 0x11 each protected byte is 0x53.
      for (std::size_t i = 0; i < pad.size(); ++i) keys.XORKey[i] ^= pad[i];
      // A fixed text, not the real encoding of the pad. Tests using it can check that the password
      // is handed on, but not that it opens the key.
      keys.Password = "pad-in-base58";
    }
    return keys;
  };
  return NewCmdService(std::move(parts));
}

// The document key that a wrapped "enc_doc_enc_key" link opens with the request key.
std::string UnwrapLink(const std::string& link, const std::string& request_key_hex) {
  auto scheme = SchemeOf(link);
  EXPECT_EQ(scheme.Type, "enc_doc_enc_key");
  EXPECT_EQ(scheme.PasswordEncryptionScheme, "");
  auto wrapped = encoding::Base64Decode(scheme.Key, encoding::kURLEncoding);
  EXPECT_TRUE(wrapped);
  // GoogleTest's fatal assertions need a void function, so this helper records the failure and
  // returns an empty string, which then fails the caller's comparison too.
  if (!wrapped) return {};
  EXPECT_EQ(wrapped->size(), 105u);
  auto opened = pdf::crypt::DecryptEncryptionKey(Context(), std::string(wrapped->begin(), wrapped->end()),
                                                 request_key_hex, "", "");
  EXPECT_TRUE(opened) << opened.error().Text();
  return opened ? *opened : std::string();
}

TEST(RequestKeyModes, ChosenFromTheOptions) {
  const std::string k = KeyHex('\x42');
  Service s = KeyService(k);
  struct Case {
    const char* name;
    bool with_password;
    std::string custom;
    std::string algorithm;
  };
  // The last row sets both options: a custom password takes precedence over WithPassword, and no
  // generated password is returned.
  for (const Case& c : std::vector<Case>{{"plain", false, "", ""},
                                         {"generated", true, "", "xor-b58"},
                                         {"custom", false, "my secret", "xor-argon"},
                                         {"custom wins", true, "my secret", "xor-argon"}}) {
    SCOPED_TRACE(c.name);
    SignatureRequestOptions options;
    options.WithPassword = c.with_password;
    options.CustomPassword = c.custom;
    auto keys = s.newRequestEncryptionKey(Context(), options);
    ASSERT_TRUE(keys) << keys.error().Text();
    EXPECT_EQ(keys->EncryptionAlgorithm, c.algorithm);
    EXPECT_EQ(keys->EncryptionKey.size(), 64u);
    if (c.algorithm.empty()) {
      EXPECT_EQ(keys->EncryptionKey, k);
      EXPECT_EQ(keys->Password, "");
      EXPECT_EQ(keys->EncryptedEncryptionKey, "");
    } else if (c.algorithm == "xor-b58") {
      EXPECT_EQ(keys->EncryptionKey, k);
      EXPECT_EQ(keys->Password, "pad-in-base58");
      // The generator's default pad is 0x11 in each byte, so this expects 0x42 ^ 0x11 = 0x53
      // throughout.
      EXPECT_EQ(keys->EncryptedEncryptionKey, KeyHex('\x42' ^ '\x11'));
    } else {
      // The custom password's key is drawn at random, not from the generator.
      EXPECT_NE(keys->EncryptionKey, k);
      EXPECT_EQ(keys->Password, "my secret");
      // 89 characters are 24 of Base64 for the 16-byte salt, one colon and 64 hex digits for the
      // 32-byte protected key.
      EXPECT_EQ(keys->EncryptedEncryptionKey.size(), 89u);
    }
  }
  // The algorithm cannot be asked for by name; it is reached through the custom password call,
  // which in turn refuses an empty password.
  EXPECT_EQ(s.GenerateEncryptionKeys(Context(), "xor-argon").error().Text(),
            "password encryption algorithm not supported");
  EXPECT_EQ(s.GenerateEncryptionKeysWithCustomPassword(Context(), "").error().Text(),
            "custom password cannot be empty");
}

// The Argon2id protection as the system's own tool computes it: salt, 1 pass, 6144 KiB, 4 lanes.
TEST(RequestKeyModes, CustomPasswordKeyMatchesTheArgon2Tool) {
  Service s = KeyService(KeyHex('\x01'));
  const std::string password = "correct horse battery";
  // The salt is new in each attempt. A random 16-byte salt holds a zero byte in about 6% of cases,
  // so 32 attempts practically always include a usable one.
  for (int attempt = 0; attempt < 32; ++attempt) {
    auto keys = s.GenerateEncryptionKeysWithCustomPassword(Context(), password);
    ASSERT_TRUE(keys) << keys.error().Text();
    const std::string& text = keys->EncryptedEncryptionKey;
    const std::size_t colon = text.find(':');
    // 16 bytes in padded Base64 take 24 characters, so the colon sits at index 24.
    ASSERT_EQ(colon, 24u);
    auto salt = encoding::Base64Decode(text.substr(0, colon), encoding::kURLEncoding);
    ASSERT_TRUE(salt);
    ASSERT_EQ(salt->size(), 16u);
    // The tool takes the salt as an argument, which cannot hold a zero byte.
    if (std::find(salt->begin(), salt->end(), 0) != salt->end()) continue;
    // The password goes in on standard input. The tool is asked for 32 bytes of raw output, which
    // it prints as 64 hex digits.
    auto run = test_support::RunTool({"argon2", std::string(salt->begin(), salt->end()), "-id", "-t", "1", "-k", "6144",
                                      "-p", "4", "-l", "32", "-r"},
                                     password);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Cuts off the line end that follows the 64 hex digits and would not decode.
    auto derived = encoding::HexDecode(run.output.substr(0, 64));
    auto protected_key = encoding::HexDecode(text.substr(colon + 1));
    ASSERT_TRUE(derived && protected_key);
    // XOR undoes itself: the protected key is the plain key XORed with the derived bytes, so
    // applying those bytes again must give back the plain key.
    for (std::size_t i = 0; i < 32; ++i) (*protected_key)[i] ^= (*derived)[i];
    EXPECT_EQ(encoding::HexEncode(*protected_key), keys->EncryptionKey);
    // One matching key is enough. The failure below is reached only if each of the 32 salts held a
    // zero byte.
    return;
  }
  FAIL() << "no salt without a zero byte in 32 tries";
}

TEST(KeyBytes, PerAlgorithm) {
  const std::string k = KeyHex('\x05');
  const std::string p = KeyHex('\x06');
  struct Case {
    EncryptionKeys keys;
    std::string want_hex;  // empty: a failure with `want_error`
    std::string want_error;
  };
  // The values are the key, the password, the protected key and the algorithm. Plain and xor-b58
  // keys are decoded from hex, while the xor-argon text is written as its own characters, colon
  // and salt included. In the last row the plain key is present but must not stand in for the
  // missing protected key, since that would send it unprotected.
  std::vector<Case> cases = {
      {{k, "", "", ""}, k, ""},
      {{k, "pw", p, "xor-b58"}, p, ""},
      {{k, "pw", "c2FsdA==:abcd", "xor-argon"}, HexOf("c2FsdA==:abcd"), ""},
      {{k, "", "", "rot13"}, "", "unknown password encryption algorithm: \"rot13\""},
      {{"", "", "", ""}, "", "no encryption key to write for password algorithm \"\""},
      {{k, "pw", "", "xor-b58"}, "", "no encryption key to write for password algorithm \"xor-b58\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.EncryptionAlgorithm + " " + c.want_error);
    auto bytes = encryptionKeyBytesForPasswordAlgorithm(Context(), c.keys);
    if (c.want_hex.empty()) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().Text(), c.want_error);
    } else {
      ASSERT_TRUE(bytes) << bytes.error().Text();
      EXPECT_EQ(encoding::HexEncode(*bytes), c.want_hex);
    }
  }
}

TEST(KeyFragments, WrittenInTheQueryFormWithTheEscapedPadding) {
  // The URL starts with a fragment to show that writing a key replaces it and leaves the rest of
  // the address alone.
  auto url = urls::ParseURL("https://da.example/AbCdEfGhIjK#old-fragment");
  ASSERT_TRUE(url);
  EncryptionKeys keys{KeyHex('\x07'), "", "", ""};
  ASSERT_TRUE(writeEncryptionKeyToUriFragment(Context(), "key_enc_key", *url, keys));
  const std::string text = url->String();
  EXPECT_EQ(text.substr(0, text.find('#')), "https://da.example/AbCdEfGhIjK");
  // 32 bytes in Base64 end in one "=". The query form turns it into %3D, and the fragment then
  // escapes the percent sign, giving %253D.
  EXPECT_NE(text.find("%253D&type=key_enc_key&v=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("pass_enc"), std::string::npos) << text;
  auto scheme = SchemeOf(text);
  // Reading the link must undo both escapings, or the key would not come back whole.
  EXPECT_EQ(scheme.KeyInHex(Context()), keys.EncryptionKey);
}

// Document links given to a request: each must carry a key that can be wrapped as it stands.
TEST(DocumentLinks, KeysThatCannotBeWrappedAreRefused) {
  const std::string key_b64 = encoding::Base64Encode(encoding::Bytes(32, 9), encoding::kURLEncoding);
  struct Case {
    std::string link;
    std::string input_error;  // documentKeysFromInputURL
    std::string file_error;   // documentKeyFromFileURL
  };
  // A link without a readable key gets a different error from each of the two functions, while a
  // password-protected key gets the same one from both.
  const std::string unreadable = "invalid_request_url: Unable to read the document encryption key from the input URL";
  const std::string protected_b58 =
      "invalid_request_url: Cannot use a password protected document URL here: its key is encrypted with xor-b58";
  // The rows cover a link without a fragment, the short form with the algorithm after "&", the
  // query form with pass_enc, and a bare key. Only the bare key is accepted, because wrapping a
  // protected key would leave the reader needing its password as well.
  std::vector<Case> cases = {
      {"https://da.example/AbCdEfGhIjK", unreadable,
       "digital_archive_url_missing: The document URL https://da.example/AbCdEfGhIjK carries no readable encryption "
       "key to wrap"},
      {"https://da.example/AbCdEfGhIjK#" + key_b64 + "&xor-b58", protected_b58, protected_b58},
      {"https://da.example/AbCdEfGhIjK#key=" + key_b64 + "&pass_enc=xor-argon&type=doc_enc_key&v=1",
       "invalid_request_url: Cannot use a password protected document URL here: its key is encrypted with xor-argon",
       "invalid_request_url: Cannot use a password protected document URL here: its key is encrypted with xor-argon"},
      {"https://da.example/AbCdEfGhIjK#" + key_b64, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto input = documentKeysFromInputURL(Context(), c.link);
    auto file = documentKeyFromFileURL(Context(), c.link);
    if (c.input_error.empty()) {
      ASSERT_TRUE(input) << input.error().Text();
      ASSERT_TRUE(file) << file.error().Text();
      EXPECT_EQ(input->EncryptionKey, encoding::HexEncode(encoding::Bytes(32, 9)));
      EXPECT_EQ(input->EncryptionAlgorithm, "");
      EXPECT_EQ(file->Keys.EncryptionKey, input->EncryptionKey);
      continue;
    }
    ASSERT_FALSE(input);
    ASSERT_FALSE(file);
    EXPECT_EQ(CodeAndMessage(input.error()), c.input_error);
    EXPECT_EQ(CodeAndMessage(file.error()), c.file_error);
    // No key material in what the caller may print.
    EXPECT_EQ(input.error().Text().find(key_b64.substr(0, 20)), std::string::npos);
  }
}

// A processed document whose metadata keeps its key password-protected: the envelope link must
// carry the plain document key wrapped with the request key, not the protected key.
TEST(Wrapping, ProtectedMetadataKeyIsWrappedAsThePlainKey) {
  const std::string request_key = KeyHex('\x21');
  const std::string document_key = KeyHex('\x22');
  Service s = KeyService(request_key);
  pdf::model::PdfMetadata metadata;
  auto& archive = metadata.DocumentOptions.DigitalArchiveOptions;
  // The fragment's key part is no real key, so a correct result can only come from the metadata
  // fields below.
  archive.Uri = "https://da.example/AbCdEfGhIjK#protected&xor-b58";
  archive.EncryptionKey = document_key;
  // Differs from the document key, so wrapping the wrong field shows up as 0x23 bytes where 0x22
  // is expected.
  archive.EncryptedEncryptionKey = KeyHex('\x23');
  archive.PasswordEncryptionAlgorithm = "xor-b58";

  EncryptionKeys keys{request_key, "", "", ""};
  auto first = s.encryptEncryptionKey(Context(), archive.Uri, metadata, RequestDocument{}, keys);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(UnwrapLink(*first, request_key), document_key);
  // Wrapping changes the fragment only; the archive address stays as it was.
  EXPECT_EQ(first->substr(0, first->find('#')), "https://da.example/AbCdEfGhIjK");

  // A fresh nonce every time.
  auto second = s.encryptEncryptionKey(Context(), archive.Uri, metadata, RequestDocument{}, keys);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(UnwrapLink(*second, request_key), document_key);

  // The key of a document given by link overrides the metadata.
  RequestDocument by_link;
  by_link.File.URL = "https://da.example/ZyXwVuTsRqP#" + encoding::Base64Encode(encoding::Bytes(32, 0x24));
  auto from_link = s.encryptEncryptionKey(Context(), by_link.File.URL, {}, by_link, keys);
  ASSERT_TRUE(from_link) << from_link.error().Text();
  EXPECT_EQ(UnwrapLink(*from_link, request_key), KeyHex('\x24'));

  // The same key must come out when just the link is given, without a RequestDocument or metadata.
  auto from_file_url = s.encryptEncryptionKeyFromFileURL(Context(), by_link.File.URL, keys);
  ASSERT_TRUE(from_file_url) << from_file_url.error().Text();
  EXPECT_EQ(UnwrapLink(*from_file_url, request_key), KeyHex('\x24'));

  // Neither the link, the metadata nor the document offers a key, so this fails instead of
  // returning a link that opens nothing.
  auto none = s.encryptEncryptionKey(Context(), "https://da.example/AbCdEfGhIjK", {}, RequestDocument{}, keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeAndMessage(none.error()), "digital_archive_url_missing: Document has no encryption key to wrap");
}

TEST(SignLink, QueryAndFragment) {
  EncryptionKeys keys{KeyHex('\x31'), "", "", ""};
  struct Case {
    std::string app_domain;
    std::string token;
    SignatureRequestOptions options;
    std::string want_before_fragment;
  };
  SignatureRequestOptions all;
  all.SigningProcessID = "sp 1";
  all.ForceIdentification = "qes";
  all.TSP = "tsp-a";
  // The domain's path is replaced by /sign and its own query is kept. The parameters come out
  // sorted by name, and the space in "sp 1" becomes "+". An empty token or option is left out
  // entirely, and an empty domain gives a relative link.
  std::vector<Case> cases = {
      {"https://app.example/base?lang=de", "tok", all,
       "https://app.example/sign?forceIdentification=qes&lang=de&signatureRequestID=sr-9&signerToken=tok&"
       "signingProcessID=sp+1&tsp=tsp-a"},
      {"https://app.example", "", {}, "https://app.example/sign?signatureRequestID=sr-9"},
      {"", "", {}, "sign?signatureRequestID=sr-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_domain);
    api::SignatureRequest created;
    created.ID = "sr-9";
    created.SignerToken = c.token;
    created.AppDomain = c.app_domain;
    auto link = buildAppDomainSignURL(Context(), created, c.options, keys);
    ASSERT_TRUE(link) << link.error().Text();
    EXPECT_EQ(link->substr(0, link->find('#')), c.want_before_fragment);
    auto scheme = SchemeOf(*link);
    EXPECT_EQ(scheme.Type, "key_enc_key");
    EXPECT_EQ(scheme.KeyInHex(Context()), keys.EncryptionKey);
  }
  // Only the fragment goes; the query stays in place.
  EXPECT_EQ(*urlRemoveFragment("https://da.example/AbC?x=1#key=abc"), "https://da.example/AbC?x=1");
}

TEST(KeyLogs, NoKeyPasswordOrLinkKeyInTheRecords) {
  // The capture has to exist before the first key is made, so that the records of both steps are
  // covered.
  test_support::LogCapture logs;
  const std::string request_key = KeyHex('\x41');
  Service s = KeyService(request_key);
  SignatureRequestOptions options;
  options.CustomPassword = "a-password-to-hide";
  auto keys = s.newRequestEncryptionKey(Context(), options);
  ASSERT_TRUE(keys);
  auto wrapped = s.encryptEncryptionKeyFromFileURL(
      Context(), "https://da.example/AbCdEfGhIjK#" + encoding::Base64Encode(encoding::Bytes(32, 0x42)), *keys);
  ASSERT_TRUE(wrapped);
  const std::string text = logs.Text();
  // Proves that the wrapping was logged and captured; with an empty log the checks below would
  // pass without showing anything.
  EXPECT_NE(text.find("Document key encrypted with the request key"), std::string::npos) << text;
  // Covers the request key in its plain and protected forms, its password, and the document key in
  // hex, in Base64 and wrapped. Prefixes are used for the Base64 texts so that shortened values
  // are found too.
  for (const std::string& secret :
       {keys->EncryptionKey, keys->Password, keys->EncryptedEncryptionKey, KeyHex('\x42'),
        encoding::Base64Encode(encoding::Bytes(32, 0x42)).substr(0, 30), SchemeOf(*wrapped).Key.substr(0, 30)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace norvanta::operations::requests_test
