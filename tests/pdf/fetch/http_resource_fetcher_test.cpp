// Fetching external resources from a loopback server: allowed origins, redirects, sizes,
// statuses and the refusal of non-public peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>

#include "fake/fake_service.hpp"
#include "pdf/fetch/http_resource_fetcher.hpp"
#include "pdf/fetch/peer_address.hpp"
#include "pdf/pages/signature_pages.hpp"
#include "pdf/pdf_test_support.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/signature_card.hpp"
#include "pdf/resources/render_context.hpp"
#include "platform/http/transport.hpp"

namespace norvanta::pdf::fetch {
namespace {

using fake::Answer;
using fake::Base;

class ResourceFetchTest : public ::testing::Test {
 protected:
  // The member initialiser makes both origins first, because the Location of /away needs the
  // partner's URL. /moved redirects with a relative path, which must be resolved against the URL
  // asked for; /loop redirects to itself.
  ResourceFetchTest() : fake_({Base::Store, Base::Partner}) {
    fake_.On(Base::Store, "GET", "/logo.png", Answer::Text(200, "logo bytes"));
    fake_.On(Base::Store, "GET", "/moved", Answer{302, {{"Location", "/logo.png"}}, ""});
    fake_.On(Base::Store, "GET", "/away", Answer{302, {{"Location", fake_.Url(Base::Partner) + "/logo.png"}}, ""});
    fake_.On(Base::Store, "GET", "/loop", Answer{302, {{"Location", "/loop"}}, ""});
    // 2 << 20 is 2,097,152 bytes, twice the 1,048,576 that fetcher_ accepts.
    fake_.On(Base::Store, "GET", "/big", Answer::Text(200, std::string(2 << 20, 'x')));
    fake_.On(Base::Store, "GET", "/missing", Answer::Text(404, "not here"));
    fake_.On(Base::Store, "GET", "/broken", Answer::Text(500, "oops"));
    fake_.On(Base::Partner, "GET", "/logo.png", Answer::Text(200, "partner bytes"));
  }

  std::string Store(std::string_view path) const { return fake_.Url(Base::Store) + std::string(path); }

  fake::FakeService fake_;
  HttpResourceFetcher fetcher_{ResourceFetchOptions{.transport = nullptr, .max_bytes = std::size_t{1} << 20}};
};

TEST_F(ResourceFetchTest, AllowedOriginsRedirectsSizesAndStatuses) {
  const auto only_store = resources::AllowedOrigins::Parse(fake_.Url(Base::Store));
  // On success body_or_error is the whole body; on failure it is a fragment that must occur in the
  // error text.
  const struct {
    std::string path;
    bool ok;
    std::string body_or_error;
  } cases[] = {
      {"/logo.png", true, "logo bytes"},
      {"/moved", true, "logo bytes"},  // a redirect within the allowed origin
      {"/away", false, "access to resource is forbidden"},
      {"/loop", false, "redirect answer 302 not followed"},
      {"/big", false, "exceeds"},
      {"/missing", false, "answer 404"},
      {"/broken", false, "answer 500"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = fetcher_.Fetch(Context(), Store(c.path), only_store);
    // Has to stop the test on a mismatch: below, *got is read only for a success and error() only
    // for a failure. The message picks the side that exists for the same reason.
    ASSERT_EQ(got.has_value(), c.ok) << c.path << ": " << (got ? *got : got.error().Text());
    if (c.ok) {
      EXPECT_EQ(*got, c.body_or_error);
    } else {
      EXPECT_NE(got.error().Text().find(c.body_or_error), std::string::npos) << c.path << ": " << got.error().Text();
    }
  }
  // The disallowed origin a redirect pointed to was never asked.
  EXPECT_TRUE(fake_.Requests(Base::Partner).empty());
}

// The origin is listed and /slow would answer 200, so the time limit is what makes this fetch
// fail.
TEST_F(ResourceFetchTest, TheWholeFetchIsBoundedInTime) {
  using namespace std::chrono_literals;
  // A delay of 3 s is ten times the limit of 300 ms, which leaves room for a slow machine.
  fake_.On(Base::Store, "GET", "/slow", Answer{200, {}, "late", 3s});
  const HttpResourceFetcher quick(ResourceFetchOptions{.transport = nullptr, .timeout = 300ms});
  Result<std::string> got =
      quick.Fetch(Context(), Store("/slow"), resources::AllowedOrigins::Parse(fake_.Url(Base::Store)));
  EXPECT_FALSE(got.has_value());
}

TEST_F(ResourceFetchTest, UnlistedPeersMustBePublic) {
  // No list: every origin is allowed, but not at a loopback address; the request is never sent.
  Result<std::string> got = fetcher_.Fetch(Context(), Store("/logo.png"), resources::AllowedOrigins{});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("connection to 127.0.0.1 is not allowed"), std::string::npos) << got.error().Text();
  // The error text alone wouldn't show that nothing was sent; the server's own record does.
  EXPECT_TRUE(fake_.Requests(Base::Store, "GET", "/logo.png").empty());

  // A redirect from a listed origin to an unlisted one at a loopback address is refused too.
  const auto both = resources::AllowedOrigins::Parse(fake_.Url(Base::Store));
  // The list holds only the store, so the first request may go out and the hop to the partner is
  // what fails.
  EXPECT_FALSE(fetcher_.Fetch(Context(), Store("/away"), both).has_value());
}

// Follows an image URL from the signature options through the render context to the fetcher and
// into the drawn card, with list and fetcher handed in directly.
TEST_F(ResourceFetchTest, SignatureImageFromAnAllowedOrigin) {
  const raster::Rgba red{230, 0, 0, 255};
  raster::Image image = raster::NewImage(40, 10).value();
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) image.Set(x, y, red);
  }
  fake_.On(Base::Store, "GET", "/signature.png",
           Answer{200, {{"Content-Type", "image/png"}}, raster::EncodePng(image).value()});
  const resources::ExternalResources external{resources::AllowedOrigins::Parse(fake_.Url(Base::Store)),
                                              std::make_shared<HttpResourceFetcher>()};
  Result<resources::RenderContext> render = resources::RenderContext::Make("en", "norvanta", {}, external);
  ASSERT_TRUE(render.has_value());
  model::SignatureOptions options;
  options.SignatureImage = Store("/signature.png");
  Result<raster::Image> card = raster::GenerateSignatureCard(Context(), *render, 500, options);
  ASSERT_TRUE(card.has_value()) << card.error().Text();
  // The source image is red throughout, so one pixel inside the drawn image is enough; the
  // comparison is exact, alpha included.
  EXPECT_EQ(card->At(30, 30), red);

  // The partner does serve this path, with bytes that are no PNG. The exact error text shows that
  // the list refused the URL, not the server or the decoder.
  options.SignatureImage = fake_.Url(Base::Partner) + "/logo.png";
  card = raster::GenerateSignatureCard(Context(), *render, 500, options);
  ASSERT_FALSE(card.has_value());
  EXPECT_EQ(card.error().Text(), "access to resource is forbidden");
}

// Hands requests for the service's content host to a loopback origin: the clinic themes name
// their logos on that host, which no test can serve under its own name.
class ContentHostOnLoopback final : public http::Transport {
 public:
  // No trailing slash: what follows the prefix then keeps its leading slash and can be appended to
  // the loopback URL.
  static constexpr std::string_view kContentHost = "https://content.norvanta.example";
  explicit ContentHostOnLoopback(std::string loopback) : loopback_(std::move(loopback)) {}
  Result<http::Response> RoundTrip(http::Request& request) override {
    // Swaps scheme and host and keeps the path, so /brands/jev-pro-welm/logo.png is asked for
    // under the same path at the loopback origin. Other URLs pass unchanged. The request is
    // changed in place, so the caller sees the new URL afterwards.
    if (request.url.starts_with(kContentHost)) request.url = loopback_ + request.url.substr(kContentHost.size());
    return inner_->RoundTrip(request);
  }

 private:
  std::string loopback_;
  std::shared_ptr<http::Transport> inner_ = http::DefaultTransport();
};

// The program's way to external resources, installed as start-up installs it, for one test; the
// earlier one comes back afterwards.
class InstalledForTest {
 public:
  // The initialiser reads the current setting before the body replaces it; the other way round the
  // new setting would be saved as the earlier one.
  InstalledForTest(std::string_view allowed, std::shared_ptr<http::Transport> transport)
      : earlier_(resources::InstalledExternalResources()) {
    InstallHttpResources(allowed, ResourceFetchOptions{.transport = std::move(transport)});
  }
  // Runs also when a failed ASSERT leaves the test early, so the setting doesn't leak into later
  // tests.
  ~InstalledForTest() { resources::InstallExternalResources(earlier_); }
  InstalledForTest(const InstalledForTest&) = delete;
  InstalledForTest& operator=(const InstalledForTest&) = delete;

 private:
  resources::ExternalResources earlier_;
};

// Both clinic themes draw their logos, fetched from the content host their themes name, on the
// signature pages the program adds: through the preparation and the processor's road to signing,
// with the way to resources installed as start-up installs it and nothing handed in by hand.
// pdfimages reads the logo out of every added page; an allow-list without that host refuses.
TEST_F(ResourceFetchTest, ClinicThemesDrawTheirLogosFromTheContentHost) {
  namespace ts = test_support;
  const struct {
    std::string theme;
    raster::Rgba colour;
  } clinics[] = {{"jev-pro-welm", {10, 200, 30, 255}}, {"jev-pro-vadr", {120, 20, 160, 255}}};
  for (const auto& clinic : clinics) {
    // The size of 60 by 30, together with the colour, is the mark by which the logo is found again
    // among the extracted images.
    raster::Image logo = raster::NewImage(60, 30).value();
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 60; ++x) logo.Set(x, y, clinic.colour);
    }
    fake_.On(Base::Store, "GET", "/brands/" + clinic.theme + "/logo.png",
             Answer{200, {{"Content-Type", "image/png"}}, raster::EncodePng(logo).value()});
  }
  const auto rerouting = std::make_shared<ContentHostOnLoopback>(fake_.Url(Base::Store));
  const std::string input = ts::MakeFixturePdf();
  // The two roads that add signature pages: the preparation, and the processor's preparation
  // for signing (what `prepare --scope sign`, `sign` and POST /sign take).
  auto prepare = [&](const std::string& theme) -> Result<std::string> {
    model::DocumentOptions options;
    options.Branding = theme;
    options.DigitalArchiveOptions.Uri = "https://archive.example/files/f-1";
    options.DigitalArchiveOptions.EncryptionKey = ts::kTestKeyHex;
    std::istringstream in(input);
    auto prepared = prepare::PrepareForSigning(Context(), in, options);
    if (!prepared) return Fail(prepared.error());
    return prepared->Document.str();
  };
  auto process = [&](const std::string& theme) -> Result<std::string> {
    processor::PrepareParams params;
    params.SignaturePage = true;
    params.EncryptionHexKey = ts::kTestKeyHex;
    api::User account;
    account.Theme = api::Theme{};
    account.Theme->Name = theme;
    std::istringstream in(input);
    auto prepared =
        processor::defaultProcessor().PrepareForPAdES(Context(), account, in, "https://archive.example/d/1", params);
    if (!prepared) return Fail(prepared.error());
    // The first * opens the Result, the second the pointer to the stream. istreambuf_iterator
    // copies raw bytes, where formatted reading would skip whitespace and damage the PDF.
    return std::string(std::istreambuf_iterator<char>(**prepared), std::istreambuf_iterator<char>());
  };
  const struct {
    const char* name;
    std::function<Result<std::string>(const std::string&)> road;
  } roads[] = {{"preparation", prepare}, {"processor", process}};

  for (const auto& road : roads) {
    for (const auto& clinic : clinics) {
      SCOPED_TRACE(std::string(road.name) + ", " + clinic.theme);
      {
        // The braces end this installation before the refusing one below is made, so each saves
        // and restores the setting from before the test.
        InstalledForTest installed("https://content.norvanta.example", rerouting);
        auto out = road.road(clinic.theme);
        ASSERT_TRUE(out.has_value()) << out.error().Text();
        ts::ScratchDir dir;
        const auto pdf = dir.Put("out.pdf", *out);
        // -f 2 starts at the second page, which leaves the first page out of the count.
        auto written = ts::RunTool({"pdfimages", "-f", "2", "-png", pdf.string(), (dir / "i").string()});
        ASSERT_EQ(written.status, 0) << written.errors;
        int logos = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
          if (entry.path().extension() != ".png") continue;
          auto image = raster::DecodePng(ts::ReadFile(entry.path()));
          // Size and the pixel at the centre, (30, 15), must both match, so other images on the
          // pages aren't counted. A PNG that can't be decoded is passed over.
          if (image && image->width == 60 && image->height == 30 && image->At(30, 15) == clinic.colour) ++logos;
        }
        EXPECT_EQ(logos, 1);
      }
      // The transport is the same as above, so the list alone makes the difference.
      InstalledForTest elsewhere("https://other.example", rerouting);
      auto refused = road.road(clinic.theme);
      ASSERT_FALSE(refused.has_value());
      EXPECT_NE(refused.error().Text().find("access to resource is forbidden"), std::string::npos)
          << refused.error().Text();
    }
  }
  // Two successful runs used this theme, one per road, and each fetched the logo once. The refused
  // runs add nothing, so the refusal came before any request.
  EXPECT_EQ(fake_.Requests(Base::Store, "GET", "/brands/jev-pro-welm/logo.png").size(), 2u);
}

TEST(PeerAddress, PublicAndSpecialRanges) {
  const struct {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"8.8.8.8", true},
      {"93.184.216.34", true},
      {"127.0.0.1", false},
      {"127.8.9.10", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"fc00::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::a00:1", false},
      {"2001:db8::1", false},
      {"2606:4700::1111", true},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPublicAddress(c.ip), c.is_public) << c.ip;
}

}  // namespace
}  // namespace norvanta::pdf::fetch
