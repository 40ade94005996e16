/*
 * Follows an encryption key through the fragment of a link: how it is written and read, which role
 * it plays between a signature request and its files, and how a password opens it. Most tests
 * compare an EncryptionSchemeV1, made of key text, password scheme and type, with the expected
 * one. The expected values start from one key, kKeyHex, in several text forms. For the password
 * schemes the tests build the protected key themselves, with a Base58 writer of their own and the
 * argon2 tool, so the product's code is not checked against itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/client/encryption_scheme.hpp"
#include "archive/client/file_url.hpp"
#include "archive/client/key_roles.hpp"
#include "archive/client/password_protected_key.hpp"
#include "archive_test_support.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

using namespace norvanta;
using namespace norvanta::archive_test;
using namespace norvanta::archive::client;

namespace {

const std::string kKeyB64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // kKeyHex, URL-safe Base64

urls::URL Parse(const std::string& link) {
  auto url = urls::ParseURL(link);
  // A helper that returns a value cannot use ASSERT, which returns void. It records the failure
  // and goes on with an empty URL.
  EXPECT_TRUE(url) << link;
  return url ? *url : urls::URL{};
}

TEST(KeyFragments, WriteTheQueryForm) {
  struct Case {
    EncryptionSchemeV1 scheme;
    std::string fragment;
  };
  // A scheme without any content writes nothing at all. Otherwise pass_enc is left out when empty
  // while type is written even then, and the key is form-encoded: "ab+/c=" becomes ab%2B%2Fc%3D.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"K", "", ""}, "key=K&type=&v=1"},
      {{"K", "xor-b58", "doc_enc_key"}, "key=K&pass_enc=xor-b58&type=doc_enc_key&v=1"},
      {{"ab+/c=", "", "key_enc_key"}, "key=ab%2B%2Fc%3D&type=key_enc_key&v=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scheme.ToFragment(), c.fragment) << c.scheme.Key;

  // The URL writer escapes the fragment once more: a form-encoded "=" shows as %253D.
  urls::URL link = Parse("https://da.example/abc");
  link.fragment = EncryptionSchemeV1{kKeyB64, "", "doc_enc_key"}.ToFragment();
  EXPECT_EQ(link.String(),
            "https://da.example/abc#key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8%253D&type=doc_enc_key&v=1");
  // Reading the written link gives the scheme back.
  auto back = ParseFileURLToFileURI(Context(), link.String());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->EncryptionScheme, (EncryptionSchemeV1{kKeyB64, "", "doc_enc_key"}));
}

TEST(KeyFragments, ReadEveryForm) {
  struct Case {
    std::string fragment;
    EncryptionSchemeV1 want;
  };
  // A bare key may be followed by a password scheme after "&"; unknown words there are dropped, as
  // "a&b&c" shows. After "#" xor-b58 is split off, but xor-argon stays part of the key text. In
  // the query form the order is free, the first of two keys counts and unknown names are ignored.
  const std::vector<Case> cases = {
      {"", {"", "", "doc_enc_key"}},
      {"abc", {"abc", "", "doc_enc_key"}},
      {"ab+/cd==", {"ab+/cd==", "", "doc_enc_key"}},
      {"abc&xor-b58", {"abc", "xor-b58", "doc_enc_key"}},
      {"abc&xor-argon", {"abc", "xor-argon", "doc_enc_key"}},
      {"a&b&c", {"a", "", "doc_enc_key"}},
      {"abc#xor-b58", {"abc", "xor-b58", "doc_enc_key"}},
      {"abc#xor-argon", {"abc#xor-argon", "", "doc_enc_key"}},
      {"key=K%3D&type=&v=1", {"K=", "", ""}},
      {"key=K&v=1", {"K", "", ""}},
      {"v=1&type=key_enc_key&pass_enc=xor-argon&key=K", {"K", "xor-argon", "key_enc_key"}},
      {"key=first&key=second&v=1&other=x", {"first", "", ""}},
  };
  for (const auto& c : cases) {
    // The last argument is the type for the bare forms. The query form does not fall back on it:
    // without a type the result stays empty.
    auto got = parseEncScheme(Context(), c.fragment, "doc_enc_key");
    ASSERT_TRUE(got) << c.fragment << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.fragment;
  }
}

TEST(KeyFragments, RefuseOtherVersionsAndMalformedQueries) {
  struct Case {
    std::string fragment;
    std::string want;
    bool has_cause;
  };
  // A version that is present but empty is refused like a wrong one, which leaves two spaces in
  // the message. A bare semicolon and a broken percent escape fail in the query parser, whose
  // error is kept as the cause.
  const std::vector<Case> cases = {
      {"key=K&v=2", "Unssuported version in fragment, got 2 expected 1", false},
      {"key=K&v=", "Unssuported version in fragment, got  expected 1", false},
      {"key=a;b&v=1", "Unable to fragment as query params", true},
      {"key=%zz&v=1", "Unable to fragment as query params", true},
  };
  for (const auto& c : cases) {
    auto got = parseEncScheme(Context(), c.fragment, "doc_enc_key");
    ASSERT_FALSE(got) << c.fragment;
    auto e = errors::GetError(got.error());
    ASSERT_TRUE(e) << c.fragment;
    EXPECT_EQ(e->Code, "failed_to_parse_signature_request_URL") << c.fragment;
    EXPECT_EQ(e->Message, c.want) << c.fragment;
    EXPECT_EQ(static_cast<bool>(e->Cause), c.has_cause) << c.fragment;
  }
}

TEST(KeyFragments, EarlierXorB58FormInLinkText) {
  // A second "#" and its escaped form %23 must read alike, because the fragment is unescaped
  // before it is split.
  for (std::string link :
       {"https://da.example/abc#" + kKeyHex + "#xor-b58", "https://da.example/abc#" + kKeyHex + "%23xor-b58"}) {
    auto file = ParseFileURLToFileURI(Context(), link);
    ASSERT_TRUE(file) << link << ": " << file.error().Text();
    EXPECT_EQ(file->EncryptionScheme, (EncryptionSchemeV1{kKeyHex, "xor-b58", "doc_enc_key"})) << link;
  }
  // The link parser puts its own message in place of the one about the version; the code stays the
  // same.
  auto bad = ParseFileURLToFileURI(Context(), "https://da.example/abc#key=K&v=3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(CodeAndMessage(bad.error()),
            "failed_to_parse_signature_request_URL: Unable to parse encryption scheme from fragment");
}

TEST(KeyFragments, KeyTextsDecodeToTheSameBytes) {
  std::string upper = kKeyHex;
  // The cast to unsigned char keeps toupper defined for every char value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto standard = encoding::Base64Encode(*encoding::HexDecode(kKeyHex), encoding::kStdEncoding);
  for (const std::string& key : {kKeyHex, upper, kKeyB64, standard}) {
    EXPECT_EQ((EncryptionSchemeV1{key, "", ""}.KeyInHex(Context())), kKeyHex) << key;
  }
  // Hex wins over Base64 for a text that is both.
  EXPECT_EQ((EncryptionSchemeV1{"abcd", "", ""}.KeyInHex(Context())), "abcd");
  // KeyInHex has no way to report an error, so an undecodable key gives an empty string;
  // decodeEncryptionKey reports the reason.
  EXPECT_EQ((EncryptionSchemeV1{"not*a*key", "", ""}.KeyInHex(Context())), "");
  auto err = decodeEncryptionKey(Context(), "not*a*key");
  ASSERT_FALSE(err);
  EXPECT_EQ(CodeAndMessage(err.error()), "unknown_error: Unable to decode encryption key");
  // An empty text decodes successfully to no bytes, so success alone does not mean that there is a
  // key.
  auto empty = decodeEncryptionKey(Context(), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// True takes the query form with its version and a type that is not empty; leaving out either one
// gives false.
TEST(KeyFragments, DeclaredTypes) {
  EXPECT_TRUE(fragmentDeclaresEncryptionKeyType("key=K&type=doc_enc_key&v=1"));
  EXPECT_FALSE(fragmentDeclaresEncryptionKeyType("key=K&type=&v=1"));
  EXPECT_FALSE(fragmentDeclaresEncryptionKeyType("key=K&v=1"));
  EXPECT_FALSE(fragmentDeclaresEncryptionKeyType("key=K&type=doc_enc_key"));
  EXPECT_FALSE(fragmentDeclaresEncryptionKeyType("abc&xor-b58"));
}

// A signature request with the given request fragment and file fragments ("" for none).
SignatureRequestURI Request(const std::string& fragment, const std::vector<std::string>& files) {
  SignatureRequestURI request;
  request.URL = Parse("https://app.example/sign?signatureRequestID=sr" + (fragment.empty() ? "" : "#" + fragment));
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string link = "https://da.example/f" + std::to_string(i) + (files[i].empty() ? "" : "#" + files[i]);
    // The scheme stays empty here; parseEncryptionSchemesFromFragments has to fill it in from the
    // URL.
    request.Files.push_back(FileURI{Parse(link), {}, "", ""});
  }
  return request;
}

// The bytes of kKeyHex in reverse order: the same length, but another key.
const std::string kOtherHex = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

TEST(KeyRoles, AssignWhichKeyWrapsWhich) {
  // No files: nothing is read.
  auto no_files = Request(kKeyHex, {});
  ASSERT_TRUE(parseEncryptionSchemesFromFragments(Context(), no_files));
  EXPECT_TRUE(no_files.EncryptionScheme.isZero());

  // No file fragment: every file shares the request key as its document key.
  auto shared = Request(kKeyHex, {"", ""});
  ASSERT_TRUE(parseEncryptionSchemesFromFragments(Context(), shared));
  EXPECT_EQ(shared.EncryptionScheme.Type, "doc_enc_key");
  for (const auto& file : shared.Files) {
    EXPECT_EQ(file.EncryptionScheme, (EncryptionSchemeV1{kKeyHex, "", "doc_enc_key"}));
    // The shared key is also written into the file's URL, so that the link can be used without the
    // request.
    EXPECT_EQ(file.URL.fragment, kKeyHex);
  }

  // A different file key makes the request key a key-encryption key; an equal one (in
  // another text form) stays a document key.
  auto wrapped = Request(kKeyHex, {kOtherHex, "key=" + urls::QueryEscape(kKeyB64) + "&v=1"});
  ASSERT_TRUE(parseEncryptionSchemesFromFragments(Context(), wrapped));
  EXPECT_EQ(wrapped.EncryptionScheme.Type, "key_enc_key");
  EXPECT_EQ(wrapped.Files[0].EncryptionScheme.Type, "enc_doc_enc_key");
  // The second file keeps its document key although the request key has become a key-encryption
  // key for the first: each file is judged by its own key. Comparing the texts would call these
  // keys different, as one is hex and the other Base64.
  EXPECT_EQ(wrapped.Files[1].EncryptionScheme.Type, "doc_enc_key");

  // ... and then a file without fragment has no key of its own.
  auto orphan = Request(kKeyHex, {kOtherHex, ""});
  auto failed = parseEncryptionSchemesFromFragments(Context(), orphan);
  ASSERT_FALSE(failed);
  EXPECT_EQ(CodeAndMessage(failed.error()),
            "failed_to_parse_signature_request_URL: unexpected parent encryption scheme got key_enc_key expected "
            "doc_enc_key");

  // Stated types win over the comparison.
  auto stated = Request("key=" + kKeyHex + "&type=doc_enc_key&v=1", {"key=" + kKeyHex + "&type=enc_doc_enc_key&v=1"});
  // Both fragments hold the same key, so the comparison alone would make the file's key a plain
  // document key.
  ASSERT_TRUE(parseEncryptionSchemesFromFragments(Context(), stated));
  EXPECT_EQ(stated.EncryptionScheme.Type, "doc_enc_key");
  EXPECT_EQ(stated.Files[0].EncryptionScheme.Type, "enc_doc_enc_key");
}

// Base58 (Bitcoin alphabet) written out by long division, independent of the product's codec.
std::string Base58ByHand(std::vector<std::uint8_t> number) {
  static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::string digits;
  std::size_t zeros = 0;
  while (zeros < number.size() && number[zeros] == 0) ++zeros;
  // Leading zero bytes have no weight in the number; each is written as a "1" of its own at the
  // end.
  std::size_t start = zeros;
  while (start < number.size()) {
    int remainder = 0;
    for (std::size_t i = start; i < number.size(); ++i) {
      // The remainder is below 58, so value is at most 57 * 256 + 255 = 14847 and the quotient, at
      // most 255, fits back into the byte. The number is divided in place, in the function's own
      // copy.
      int value = remainder * 256 + number[i];
      number[i] = static_cast<std::uint8_t>(value / 58);
      remainder = value % 58;
    }
    // Each pass yields the lowest digit that is left, so the text is reversed at the end. For the
    // bytes 0 and 59 the passes give "2" and "2", and the zero byte puts a "1" in front: "122".
    digits.push_back(kAlphabet[remainder]);
    while (start < number.size() && number[start] == 0) ++start;
  }
  return std::string(zeros, '1') + std::string(digits.rbegin(), digits.rend());
}

FileURI ProtectedLink(const std::string& key, const std::string& algorithm) {
  // The identifier and file name are there to show that opening the key leaves them alone.
  return FileURI{Parse("https://da.example/abc"), {key, algorithm, "doc_enc_key"}, "id", "name.pdf"};
}

TEST(PasswordProtectedKeys, XorBase58OpensWithTheBase58Pad) {
  const auto key = *encoding::HexDecode(kKeyHex);
  std::vector<std::uint8_t> pad(32), protected_key(32);
  for (std::size_t i = 0; i < 32; ++i) {
    pad[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // XOR with the same pad restores the key: byte 1 is 01, its pad 30 hex, the protected byte 31,
    // and 31 ^ 30 is 01 again. The password handed over below is the pad itself, written in
    // Base58.
    protected_key[i] = key[i] ^ pad[i];
  }
  auto opened = DecryptPasswordProtectedEncryptionKey(Context(), Base58ByHand(pad),
                                                      ProtectedLink(encoding::HexEncode(protected_key), "xor-b58"));
  ASSERT_TRUE(opened) << opened.error().Text();
  // The link held hex, but an opened key is written as URL-safe Base64.
  EXPECT_EQ(opened->EncryptionScheme.Key, kKeyB64);
  EXPECT_EQ(opened->ID, "id");
  EXPECT_EQ(opened->Filename, "name.pdf");
  // An opened key is written without its former protection, so no reader opens it twice.
  EXPECT_EQ(opened->EncryptionScheme.ToFragment().find("pass_enc"), std::string::npos);
}

// The Argon2id key of password and salt as the Debian argon2 tool computes it (hex), or "".
std::string ArgonTool(const std::string& password, const std::string& salt) {
  // printf adds no newline, which would otherwise count as part of the password. Password and salt
  // stand in single quotes and so must not contain one. The options ask for one pass over 6144 KiB
  // with four lanes and 32 bytes of output as bare hex; the product must use the same costs to get
  // the same key.
  const std::string command = "printf '%s' '" + password + "' | argon2 '" + salt + "' -id -t 1 -k 6144 -p 4 -l 32 -r";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[128] = {};
  std::string out;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(PasswordProtectedKeys, XorArgonOpensWithTheArgon2Key) {
  if (!std::filesystem::exists("/usr/bin/argon2")) GTEST_SKIP() << "the argon2 tool is not installed";
  const std::string salt = "0123456789abcdef";
  auto derived = encoding::HexDecode(ArgonTool("correct horse", salt));
  // A tool that could not be started or printed an error leaves no 32 bytes, so the test stops
  // here and not at a confusing mismatch later.
  ASSERT_TRUE(derived && derived->size() == 32);
  const auto key = *encoding::HexDecode(kKeyHex);
  std::vector<std::uint8_t> masked(32);
  for (std::size_t i = 0; i < 32; ++i) masked[i] = key[i] ^ (*derived)[i];
  const std::string salt_b64 = encoding::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()), encoding::kURLEncoding);
  // The protected key is text within text: the Base64 salt, a colon and the masked key in hex, all
  // encoded as Base64 once more for the link. The salt travels with the key because opening needs
  // it to derive the same bytes.
  const std::string text = salt_b64 + ":" + encoding::HexEncode(masked);
  const std::string link_key = encoding::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), encoding::kURLEncoding);

  auto opened = DecryptPasswordProtectedEncryptionKey(Context(), "correct horse", ProtectedLink(link_key, "xor-argon"));
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->EncryptionScheme.Key, kKeyB64);
  // The password scheme is cleared, as the key is no longer protected.
  EXPECT_EQ(opened->EncryptionScheme.PasswordEncryptionScheme, "");
}

TEST(PasswordProtectedKeys, RefusalsAndUnprotectedKeys) {
  struct Case {
    const char* name;
    std::string key, algorithm, password, want;
  };
  // The unknown scheme gets a password so that its name is the reason for the refusal. The last
  // case names no scheme and still fails: an unprotected key is decoded as a check.
  const std::vector<Case> cases = {
      {"no password", kKeyHex, "xor-b58", "",
       "no_encryption_key_password_provided: No encryption key password provided"},
      {"unknown scheme", kKeyHex, "rot13", "pw", "unknown_error: Unsupported password encryption scheme: rot13"},
      {"undecodable key", "not*a*key", "", "", "unknown_error: Unable to decode encryption key"},
  };
  for (const auto& c : cases) {
    auto got = DecryptPasswordProtectedEncryptionKey(Context(), c.password, ProtectedLink(c.key, c.algorithm));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(CodeAndMessage(got.error()), c.want) << c.name;
  }
  // Without a password scheme an empty password is accepted, and the key is not rewritten as
  // Base64 as an opened one is.
  auto plain = DecryptPasswordProtectedEncryptionKey(Context(), "", ProtectedLink(kKeyHex, ""));
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->EncryptionScheme.Key, kKeyHex) << "an unprotected key keeps its text";
}

}  // namespace
