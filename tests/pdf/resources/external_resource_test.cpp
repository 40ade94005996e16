// Resource texts: the Base64 forms, data links, and the origin rule for addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "pdf/resources/external_resource.hpp"

namespace norvanta::pdf::resources {
namespace {

// Records the addresses it is asked for and answers with a fixed body.
class RecordingFetcher final : public ResourceFetcher {
 public:
  // Ignores the allowed origins, so a refusal seen in these tests comes from GetExternalResource
  // before it fetches.
  Result<std::string> Fetch(const Context&, std::string_view address, const AllowedOrigins&) const override {
    std::lock_guard lock(mu_);
    asked_.emplace_back(address);
    return std::string("fetched");
  }
  // Returns a copy made under the lock, so no caller holds a reference into a list that a later
  // Fetch may grow.
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  // Both fields are mutable because Fetch is const in the interface and still has to record the
  // address.
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// With all origins open and a working fetcher, a refusal here comes from the form of the text
// alone. The eight characters of "aGVsbG8-" need no padding and give six bytes; the seven of
// "aGVsbG8" are reported as an error at byte 7, where the input ends.
TEST(ExternalResource, DecodingRules) {
  const Context ctx;
  auto fetcher = std::make_shared<RecordingFetcher>();
  const ExternalResources open{AllowedOrigins{}, fetcher};
  const struct {
    std::string text;
    bool ok;
    std::string bytes_or_error;
  } cases[] = {
      {"aGVsbG8=", true, "hello"},                                        // standard, padded
      {"aGVs\r\nbG8=", true, "hello"},                                    // line breaks ignored
      {"aGVsbG8", false, "illegal base64 data at input byte 7"},          // rule 1 takes it; padding missing
      {"aGVsbG8-", true, "hello>"},                                       // URL-safe without padding
      {"aGVsbG8-_w==", true, "hello>\xff"},                               // URL-safe with padding
      {"data:image/png;base64,aGVsbG8=", true, "hello"},                  // data link
      {"data:whatever/thing;base64,aGk=", true, "hi"},                    // the media type is not checked
      {"data:;base64,aGk=", false, "access to resource is forbidden"},    // no media type: no rule fits
      {"data:image/png,aGk=", false, "access to resource is forbidden"},  // not Base64
      {"ftp://files.example/logo.png", false, "access to resource is forbidden"},
      {"javascript:alert(1)", false, "access to resource is forbidden"},
      {"", false, "access to resource is forbidden"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = GetExternalResource(ctx, c.text, open);
    // A mismatch can go either way, a text wrongly taken or wrongly refused, so the message prints
    // whichever of bytes and error exists.
    ASSERT_EQ(got.has_value(), c.ok) << c.text << ": " << (got ? *got : got.error().Text());
    if (c.ok) {
      EXPECT_EQ(*got, c.bytes_or_error) << c.text;
    } else {
      EXPECT_EQ(got.error().Text(), c.bytes_or_error) << c.text;
    }
  }
  // Nothing may have been fetched: the accepted texts carry their own bytes, and the rest, the ftp
  // address among them, are refused first.
  EXPECT_TRUE(fetcher->Asked().empty());
}

TEST(ExternalResource, AddressesNeedAnAllowedOrigin) {
  const Context ctx;
  auto fetcher = std::make_shared<RecordingFetcher>();
  const struct {
    std::string allowed;
    std::string address;
    bool fetched;
  } cases[] = {
      {"", "https://cdn.example/logo.png", true},  // no list: every origin
      {"https://cdn.example", "https://cdn.example/logo.png", true},
      {"https://cdn.example", "https://CDN.example/logo.png", true},
      {"https://cdn.example", "https://cdn.example:8443/logo.png", false},
      {"https://cdn.example:8443", "https://cdn.example:8443/logo.png", true},
      {"https://cdn.example", "http://cdn.example/logo.png", false},
      {"https://cdn.example", "https://evil.example/logo.png", false},
      {"https://cdn.example", "https://cdn.example.evil.example/logo.png", false},
      {"https://cdn.example", "https://cdn.example@evil.example/logo.png", false},
      {"https://cdn.example", "https://cdn.example\\@evil.example/", false},
      {"https://a.example,https://cdn.example", "https://cdn.example/x", true},
      // Parts keep their spaces: only the first entry of "a, b" can ever match.
      {"https://a.example, https://cdn.example", "https://cdn.example/x", false},
      {"https://a.example, https://cdn.example", "https://a.example/x", true},
  };
  for (const auto& c : cases) {
    // The fetcher answers each address alike, so has_value() alone shows what the origin rule
    // decided.
    const ExternalResources resources{AllowedOrigins::Parse(c.allowed), fetcher};
    Result<std::string> got = GetExternalResource(ctx, c.address, resources);
    EXPECT_EQ(got.has_value(), c.fetched) << c.allowed << " | " << c.address;
    // If an address was fetched against expectation, the check above has failed already and there
    // is no error text to read.
    if (!c.fetched && !got) {
      EXPECT_EQ(got.error().Text(), "access to resource is forbidden");
    }
  }

  // The empty list lets the address pass, so it is the absent fetcher that stops it; its own error
  // text keeps this apart from a refused origin.
  const ExternalResources no_fetcher{AllowedOrigins{}, nullptr};
  Result<std::string> got = GetExternalResource(ctx, "https://cdn.example/logo.png", no_fetcher);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "external resources are not available");
}

// The variable is unset before the first check, so a failed expectation can't leave the list
// behind for other tests in the process.
TEST(ExternalResource, AllowListFromEnvironment) {
  ::setenv(std::string(kAllowedOriginVariable).c_str(), "https://a.example,http://b.example:81", 1);
  AllowedOrigins listed = AllowedOrigins::FromEnvironment();
  ::unsetenv(std::string(kAllowedOriginVariable).c_str());
  // Compared after the variable is gone, so the list must own its strings and not point into the
  // environment.
  EXPECT_EQ(listed.origins, (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
  // Without the variable the list is empty, which means that every origin is allowed.
  EXPECT_TRUE(AllowedOrigins::FromEnvironment().origins.empty());
}

// Four characters carry three bytes, so 4,000,000 characters give 3,000,000 bytes, and as the
// length divides by four no padding is needed. A matcher that recurses or backtracks for each
// character could run out of stack or time on such a text.
TEST(ExternalResource, LongBase64IsScannedLinearly) {
  // A signature image of a few megabytes: decided and decoded without backtracking.
  std::string text(4'000'000, 'A');
  Result<std::string> got = GetExternalResource(Context(), text, ExternalResources{});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 3'000'000u);
  // The same text as a data link must give the same size: the prefix is dropped, not decoded.
  std::string link = "data:image/png;base64," + text;
  got = GetExternalResource(Context(), link, ExternalResources{});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 3'000'000u);
}

}  // namespace
}  // namespace norvanta::pdf::resources
