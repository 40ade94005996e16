#include <gtest/gtest.h>

#include "platform/crypto/key_digest.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/url.hpp"
#include "platform/urlschemas/multidoc_url.hpp"

using namespace norvanta;

namespace {

const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kDigest = "digest_630dcd29";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(KeyDigest, SameDigestForHexAndBase64Forms) {
  EXPECT_EQ(crypto::KeyDigest(kHex), kDigest);
  EXPECT_EQ(crypto::KeyDigest(Upper(kHex)), kDigest);
  EXPECT_EQ(crypto::KeyDigest("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="), kDigest);
  // A key whose URL-safe and standard Base64 forms differ.
  EXPECT_EQ(crypto::KeyDigest("-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8="), "digest_d25dec8a");
  EXPECT_EQ(crypto::KeyDigest("+//7//v/+//7//v/+//7//v/+//7//v/+//7//v/+/8="), "digest_d25dec8a");
}

TEST(KeyDigest, OtherInputs) {
  EXPECT_EQ(crypto::KeyDigest(""), "");
  EXPECT_EQ(crypto::KeyDigest("not-a-key!"), "digest_f55bccf5");  // its own bytes
  EXPECT_EQ(crypto::KeyDigest("abc"), "digest_ba7816bf");         // odd length: not hex, not Base64
  EXPECT_EQ(crypto::KeyDigest("abcd"), "digest_123d4c7e");        // even hex digits: read as hex
  std::string d = crypto::KeyDigest("anything");
  ASSERT_EQ(d.size(), 15u);
  EXPECT_EQ(d.substr(0, 7), "digest_");
}

TEST(DigestedFragmentURL, KeyOnlyAppearsAsDigest) {
  std::string link = "https://da.example.com/v/abcDEF12345#key=" + kHex + "&v=2";
  std::string out = urls::DigestedFragmentURL(link);
  EXPECT_EQ(out, "https://da.example.com/v/abcDEF12345#key=" + kDigest + "&v=2");
  EXPECT_EQ(out.find(kHex), std::string::npos);
  // Parameters are re-sorted: "key" first.
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/p?q=1#v=2&key=" + kHex),
            "https://x.test/p?q=1#key=" + kDigest + "&v=2");
  // An empty key keeps "key=".
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/p#key=&v=1"), "https://x.test/p#key=&v=1");
  // Values are re-escaped as query values, and the "%" then escaped for the fragment.
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/p#key=" + kHex + "&n=a%20b"),
            "https://x.test/p#key=" + kDigest + "&n=a+b");
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/p#key=" + kHex + "&n=a/b"),
            "https://x.test/p#key=" + kDigest + "&n=a%252Fb");
}

TEST(DigestedFragmentURL, BareKeysAndOddFragments) {
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/d/1#" + kHex), "https://x.test/d/1#" + kDigest);
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/d/1#" + kHex + "&rest=1"),
            "https://x.test/d/1#" + kDigest + "&rest=1");
  // ";" does not parse as a parameter list: the bare-key rule applies.
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/d/1#key=" + kHex + ";x&y=1"),
            "https://x.test/d/1#" + crypto::KeyDigest("key=" + kHex + ";x") + "&y=1");
  EXPECT_EQ(urls::DigestedFragmentURL("https://x.test/d/1?a=b"), "https://x.test/d/1?a=b");
  EXPECT_EQ(urls::DigestedFragmentURL(""), "");
  EXPECT_EQ(urls::DigestedFragmentURL("%zz"), "<unparsable url>");
}

TEST(URL, ParseAndStringRoundTrip) {
  for (std::string s : {"https://user:pa%40ss@host.test:8443/a%2Fb/c?x=1&y=%20#frag%20ment", "http://h/p?",
                        "mailto:someone@example.com", "/relative/path?q#f", "https://h", "https://h/a b"}) {
    auto u = urls::ParseURL(s);
    ASSERT_TRUE(u) << s;
    auto again = urls::ParseURL(u->String());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->String(), u->String()) << s;
  }
  auto u = urls::ParseURL("HTTPS://h.test/a%2Fb?x=1#f%20g");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->EscapedPath(), "/a%2Fb");
  EXPECT_EQ(u->fragment, "f g");
  EXPECT_EQ(u->String(), "https://h.test/a%2Fb?x=1#f%20g");
  auto bad = urls::ParseURL("%zz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "parse \"%zz\": invalid URL escape \"%zz\"");
  EXPECT_FALSE(urls::ParseURL("http://h:port/"));
  EXPECT_FALSE(urls::ParseURL("a:b/c:d").has_value() == false);  // opaque
  EXPECT_FALSE(urls::ParseURL("1a:b"));                          // first segment with colon
}

// Writing a parsed URL and parsing it again gives the same scheme, host and path: a path can
// never turn into a host on the way out.
TEST(URL, WrittenURLsReparseToTheSameSchemeHostAndPath) {
  std::vector<std::string> inputs = {
      "https:/%2fevil.example/doc<",
      "https:%2f%2fevil.example",
      "/%2F%2Fevil.example/x",
      "%2F%2Fevil.example",
      "https:///%2fx",
      "mailto:a@b",
      "https://h.example//a//b",
      "//h.example/p",
      "http:/a/b<c>#f",
  };
  // Random mixes of the characters that matter to the grammar.
  const std::string alphabet = "/:%2fF@?#<>.ahs";
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    std::string text = i % 2 ? "https:" : "";
    const int length = 1 + static_cast<int>((seed >> 8) % 14);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    inputs.push_back(text);
  }
  for (const std::string& text : inputs) {
    auto first = urls::ParseURL(text);
    if (!first) continue;
    const std::string written = first->String();
    auto again = urls::ParseURL(written);
    ASSERT_TRUE(again) << text << " -> " << written << ": " << again.error().Text();
    EXPECT_EQ(again->scheme, first->scheme) << text << " -> " << written;
    EXPECT_EQ(again->host, first->host) << text << " -> " << written;
    EXPECT_EQ(again->path, first->path) << text << " -> " << written;
  }
  auto tricky = urls::ParseURL("https:/%2fevil.example/doc<");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->String(), "https:/%2Fevil.example/doc%3C");
}

// Bytes past ASCII in a bracketed host, raw or escaped, UTF-8 or not, before or inside the
// zone: the written URL parses back to the same host. Escapes of characters a host may not
// hold stay refused.
TEST(URL, BracketedHostsWithBytesPastAsciiRoundTrip) {
  struct Case {
    std::string text;
    std::string host;     // decoded, as parsed; "" when the URL is refused
    std::string written;  // the written URL
  } cases[] = {
      {"http://[fe80::1%25\xff]/", "[fe80::1%\xff]", "http://[fe80::1%25%FF]/"},
      {"http://[fe80::1%25%FF]/", "[fe80::1%\xff]", "http://[fe80::1%25%FF]/"},
      {"http://[fe80::1%25\xc3\xbc]/", "[fe80::1%\xc3\xbc]", "http://[fe80::1%25%C3%BC]/"},
      {"http://[fe80::1%25en0%C3%BC]:8080/", "[fe80::1%en0\xc3\xbc]:8080", "http://[fe80::1%25en0%C3%BC]:8080/"},
      {"http://[\xff%25a]/", "[\xff%a]", "http://[%FF%25a]/"},
      {"http://[\xc3\xbc]/", "[\xc3\xbc]", "http://[%C3%BC]/"},
      {"http://[fe80::1%25en0]/", "[fe80::1%en0]", "http://[fe80::1%25en0]/"},
      {"http://[fe80::1%25a%20b]/", "[fe80::1%a b]", "http://[fe80::1%25a%20b]/"},
      {"http://[fe80::1%25a%2Fb]/", "", ""},
      {"http://[fe80::1%25a/b]/", "", ""},
      {"http://[fe80::1%25a%3Fb]/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto first = urls::ParseURL(c.text);
    if (c.written.empty()) {
      EXPECT_FALSE(first) << first->String();
      continue;
    }
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->host, c.host);
    const std::string written = first->String();
    EXPECT_EQ(written, c.written);
    auto again = urls::ParseURL(written);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->host, first->host);
    EXPECT_EQ(again->String(), written);
  }
}

TEST(URL, PathSegmentsCannotAddSegmentsQueriesOrFragments) {
  EXPECT_EQ(urls::PathEscape("a/b?c#d;e,f%g h"), "a%2Fb%3Fc%23d%3Be%2Cf%25g%20h");
  EXPECT_EQ(urls::PathEscape("$&+:=@-._~AZaz09"), "$&+:=@-._~AZaz09");
  EXPECT_EQ(urls::PathEscape(".."), "..");
  EXPECT_EQ(urls::PathSegment(".."), "%2E%2E");
  EXPECT_EQ(urls::PathSegment("."), "%2E");
  EXPECT_EQ(urls::PathSegment("..."), "...");
  EXPECT_EQ(urls::PathSegment("a/.."), "a%2F..");
  EXPECT_EQ(urls::PathEscape("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(urls::QueryEscape("a b&c=d+e/f"), "a+b%26c%3Dd%2Be%2Ff");
  urls::Values v;
  v.Set("z", "1");
  v.Set("a key", "x&y");
  v.Add("m", "2");
  v.Add("m", "3");
  EXPECT_EQ(v.Encode(), "a+key=x%26y&m=2&m=3&z=1");
}

TEST(URL, QueryEncoding) {
  urls::Values v;
  v.Add("b", "2");
  v.Add("a", "x y&z");
  v.Add("a", "");
  EXPECT_EQ(v.Encode(), "a=x+y%26z&a=&b=2");
  auto [parsed, err] = urls::ParseQuery("a=1&b=%zz&c=3");
  EXPECT_TRUE(err);
  EXPECT_EQ(parsed.Get("a"), "1");
  EXPECT_EQ(parsed.Get("c"), "3");
  EXPECT_FALSE(parsed.Has("b"));
}

// Multi-document links.

const std::string kDoc1 = "https://da.test/v/AAA#key=k1";
const std::string kDoc2 = "https://da.test/v/BBB";

std::string MultiLink(const std::string& extra = "") {
  return "https://app.test/sign?file-d1=" + urls::QueryEscape(kDoc1) + "&file-d2=" + urls::QueryEscape(kDoc2) +
         "&lang=de" + extra;
}

TEST(MultidocURL, SplitsIntoSingleDocumentLinks) {
  auto [m, err] = urlschemas::ParseMultidocURL(MultiLink());
  ASSERT_FALSE(err) << err.Text();
  auto links = m.GetDAFileURLs();
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ(links->at("d1"), "https://app.test/sign?file=https%3A%2F%2Fda.test%2Fv%2FAAA%23key%3Dk1&lang=de");
  EXPECT_EQ(links->at("d2"), "https://app.test/sign?file=https%3A%2F%2Fda.test%2Fv%2FBBB&lang=de");
  for (const auto& [id, l] : *links) EXPECT_EQ(l.find("file-"), std::string::npos);
  auto ids = m.GetFileIDs();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(m.GetSignatureRequestID(), "");
}

TEST(MultidocURL, Recognition) {
  EXPECT_TRUE(errors::Is(urlschemas::ParseMultidocURL(MultiLink("&file=x")).second, urlschemas::ErrNotMultidocURL));
  EXPECT_FALSE(urlschemas::ParseMultidocURL(MultiLink("&file=")).second);
  EXPECT_FALSE(urlschemas::ParseMultidocURL("https://app.test/x/sign/?file-a=" + urls::QueryEscape(kDoc2)).second);
  auto [m, err] = urlschemas::ParseMultidocURL("https://app.test/signing?file-a=" + urls::QueryEscape(kDoc2));
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, urlschemas::ErrNotMultidocURL));
  EXPECT_EQ(err.Text(), "not a multidoc URL: https://app.test/signing?file-a=" + urls::QueryEscape(kDoc2));
  EXPECT_EQ(m.url.String(), "https://app.test/signing?file-a=" + urls::QueryEscape(kDoc2));
  EXPECT_TRUE(urlschemas::ParseMultidocURL("https://app.test/sign?x=1").second);
  EXPECT_FALSE(urlschemas::ParseMultidocURL("https://app.test/sign?file-=" + urls::QueryEscape(kDoc2)).second);
  auto [none, perr] = urlschemas::ParseMultidocURL("%zz");
  ASSERT_TRUE(perr);
  EXPECT_FALSE(errors::Is(perr, urlschemas::ErrNotMultidocURL));
}

// Keys in link fragments never reach error texts: they appear digested, as in logs.
TEST(URL, ErrorsShowFragmentKeysDigested) {
  const std::string secret = "c2VjcmV0LWtleS1tYXRlcmlhbA";
  struct Case {
    const char* name;
    Err err;
  };
  const Case cases[] = {
      {"malformed fragment", urls::ParseURL("https://da.test/v/AAA#key=" + secret + "%zz").error()},
      {"not a multidoc link", urlschemas::ParseMultidocURL("https://app.test/signing?file-a=x#key=" + secret).second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.Text().find(secret), std::string::npos) << c.err.Text();
    EXPECT_NE(c.err.Text().find("digest_"), std::string::npos) << c.err.Text();
  }
}

TEST(MultidocURL, SParameterComesFirstWithoutValue) {
  auto [m, err] = urlschemas::ParseMultidocURL(MultiLink("&s=abc&signatureRequestID=req-1"));
  ASSERT_FALSE(err);
  auto links = m.GetDAFileURLs();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->at("d2"),
            "https://app.test/sign?s&file=https%3A%2F%2Fda.test%2Fv%2FBBB&lang=de&signatureRequestID=req-1");
  EXPECT_EQ(m.GetSignatureRequestID(), "req-1");
}

TEST(MultidocURL, BadDocumentLinkFailsWhole) {
  auto [m, err] = urlschemas::ParseMultidocURL("https://app.test/sign?file-a=%25zz&file-b=" + urls::QueryEscape(kDoc2));
  ASSERT_FALSE(err);
  auto links = m.GetDAFileURLs();
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().Text(), "parse \"%zz\": invalid URL escape \"%zz\"");
  EXPECT_FALSE(m.GetFileIDs());
  EXPECT_FALSE(m.ExtractSingleDocURLs());
}

TEST(MultidocURL, KeepsFragmentOfMultiLink) {
  auto [m, err] = urlschemas::ParseMultidocURL(MultiLink() + "#top");
  ASSERT_FALSE(err);
  auto urls = m.ExtractSingleDocURLs();
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->at("d2").fragment, "top");
  EXPECT_EQ(urls->at("d2").String().substr(urls->at("d2").String().size() - 4), "#top");
}

}  // namespace
