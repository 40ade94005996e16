// The export of an account's claims into one ZIP file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "claims/claim/claim.hpp"
#include "operations/downloads/progress_bar.hpp"
#include "operations/service_test_support.hpp"

namespace norvanta::operations::downloads_test {
namespace {

namespace fs = std::filesystem;

// A claim as the service writes it: compact JSON, members in byte order, "<", ">", "&" and the
// line separators escaped.
std::string ClaimJson(int i) {
  return R"({"@context":"https://schema.norvanta.com/claim/v1","claim":{"file_hash":"0x)" + std::to_string(i) +
         R"(","note":"\u003cb\u003e\u0026co \u2028"},"exp":{"value":0},)" + R"("hash":"h)" + std::to_string(i) +
         R"(","n":)" + std::to_string(i) + R"(,"ratio":0.5,"scope":"register"})";
}

// The hash that names a claim at the service.
std::string HashOf(const std::string& claim_json) {
  auto claim = claims::claim::Claim::Parse(claim_json);
  auto hash = claim ? claim->Hash(Context()) : Result<std::string>(Fail(claim.error()));
  return hash ? *hash : "(no hash: " + hash.error().Text() + ")";
}

class ClaimsExportTest : public ServiceTest {
 protected:
  // Lists the claims 1 to `count` of the account, each served under its own hash, which it returns.
  std::vector<std::string> Claims(int count) {
    std::vector<std::string> hashes;
    for (int i = 1; i <= count; ++i) hashes.push_back(HashOf(ClaimJson(i)));
    List(hashes);
    fake.On(Base::Api, "GET", "/claim/*", [hashes](const fake::Request& r) {
      const std::string hash = r.Path().substr(std::string("/claim/").size());
      const auto at = std::ranges::find(hashes, hash);
      if (at == hashes.end()) return Answer::Json(404, R"({"message":"no such claim"})");
      return Answer::Json(200, ClaimJson(static_cast<int>(at - hashes.begin()) + 1));
    });
    return hashes;
  }
  void List(const std::vector<std::string>& hashes) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& h : hashes) list.push_back({{"claim_hash", h}, {"file_hash", "0x1"}, {"scope", "register"}});
    fake.On(Base::Api, "GET", "/claim", Answer::Json(200, list.dump()));
  }

  Status Export(const Service& s, std::ostream* bar_out = nullptr) {
    std::ostringstream sink;
    ProgressBar bar(bar_out ? bar_out : &sink, bar_out != nullptr);
    return s.ExportClaims(Context(), target.string(), &bar);
  }

  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir;
  fs::path target = dir.Path() / "out" / "claims.zip";
  void SetUp() override { fs::create_directory(dir.Path() / "out"); }
};

TEST_F(ClaimsExportTest, EveryClaimByteEqualAndNothingElseWritten) {
  const auto hashes = Claims(250);
  std::ostringstream bar;
  auto done = Export(Make(), &bar);
  ASSERT_TRUE(done) << done.error().Text();

  Unzipped zip = Unzip(Read(target));
  EXPECT_TRUE(zip.intact);
  ASSERT_EQ(zip.names.size(), 250u);
  for (int i = 1; i <= 250; ++i) {
    const std::string name = hashes[static_cast<std::size_t>(i - 1)] + ".json";
    EXPECT_EQ(zip.names[static_cast<std::size_t>(i - 1)], name);
    EXPECT_EQ(zip.contents[name], ClaimJson(i)) << name;
  }
  EXPECT_NE(zip.methods.find(" def"), std::string::npos);
  // Each entry carries the permissions of the file its claim passed through: 0644.
  const auto listing = test_support::RunTool({"zipinfo", target.string()});
  EXPECT_EQ(listing.status, 0) << listing.errors;
  std::size_t readable = 0;
  for (std::size_t at = listing.output.find("\n-rw-r--r--"); at != std::string::npos;
       at = listing.output.find("\n-rw-r--r--", at + 1)) {
    ++readable;
  }
  EXPECT_EQ(readable, 250u) << listing.output.substr(0, 400);
  EXPECT_EQ(Files(), (std::vector<std::string>{"claims.zip", "out"}));
  EXPECT_NE(bar.str().find("250/250"), std::string::npos) << bar.str();
  // A new file gets 0666 less the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

// An export that fails part-way is no export: the archive of an earlier one stays as it was, and
// where there was none, none is left (nor anything beside it). A claim the service no longer
// finds is skipped on the way, with a warning.
TEST_F(ClaimsExportTest, AFailureMidwayLeavesTheTargetAsItWas) {
  const auto hashes = Claims(120);
  fake.On(Base::Api, "GET", "/claim/" + hashes[99], Answer::Json(500, R"({"message":"down"})"));
  fake.On(Base::Api, "GET", "/claim/" + hashes[6], Answer::Json(404, R"({"message":"gone"})"));
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier export" : "to a new path");
    if (earlier) std::ofstream(target, std::ios::binary) << "an earlier export";
    test_support::LogCapture logs;
    auto done = Export(Make());
    ASSERT_FALSE(done);
    EXPECT_EQ(errors::GetStatusCodeFromError(done.error()), 500);
    EXPECT_NE(logs.Text().find("Claim hash " + hashes[6] + " not found"), std::string::npos) << logs.Text();
    if (earlier) {
      EXPECT_EQ(Read(target), "an earlier export");
      EXPECT_EQ(Files(), (std::vector<std::string>{"claims.zip", "out"}));
    } else {
      EXPECT_EQ(Files(), (std::vector<std::string>{"out"}));
    }
  }
}

// An entry is named by its claim's hash: a claim that does not have the hash the service lists it
// under is not written, and the export ends there, with no archive.
TEST_F(ClaimsExportTest, AClaimWithoutItsHashEndsTheExport) {
  const auto hashes = Claims(3);
  const std::string forged =
      ClaimJson(2).replace(ClaimJson(2).find(R"("scope":"register")"), 18, R"("scope":"revoke")");
  ASSERT_NE(HashOf(forged), hashes[1]);
  fake.On(Base::Api, "GET", "/claim/" + hashes[1], Answer::Json(200, forged));
  auto done = Export(Make());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(), "claim " + hashes[1] + " does not have its hash");
  EXPECT_EQ(Files(), (std::vector<std::string>{"out"}));
}

TEST_F(ClaimsExportTest, HashesFromTheServiceNeverLeaveTheArchive) {
  // Listed under names that are paths: none is the hash of what is served under it, and no
  // name becomes a path.
  List({"../x1", "/tmp/x2", "x3/../../x4"});
  fake.On(Base::Api, "GET", "/claim/*", Answer::Json(200, ClaimJson(1)));
  ASSERT_FALSE(Export(Make()));
  EXPECT_EQ(Files(), (std::vector<std::string>{"out"}));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "x1.json"));
}

TEST_F(ClaimsExportTest, ExistingTargetIsReplacedOnlyByAWholeArchive) {
  {
    std::ofstream old(target);
    old << "previous content that is longer than an empty archive";
  }
  fs::permissions(target, static_cast<fs::perms>(0640));
  // The claim list fails: nothing is written.
  fake.On(Base::Api, "GET", "/claim", Answer::Json(500, R"({"message":"down"})"));
  ASSERT_FALSE(Export(Make()));
  EXPECT_EQ(Read(target), "previous content that is longer than an empty archive");

  Claims(0);
  std::ostringstream bar;
  ASSERT_TRUE(Export(Make(), &bar));
  EXPECT_EQ(Read(target).substr(0, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
  EXPECT_NE(bar.str().find("0/0"), std::string::npos);

  // A folder that does not exist: the error comes before any claim is read.
  fake.ClearJournal();
  target = dir.Path() / "missing" / "claims.zip";
  ASSERT_FALSE(Export(Make()));
  EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/claim/*").empty());
}

TEST(ProgressBar, CountsRateAndElapsedTimeOnlyOnATerminal) {
  auto now = std::chrono::steady_clock::time_point();
  std::ostringstream out;
  ProgressBar bar(&out, true, [&] { return now; });
  bar.Start(4);
  for (int i = 0; i < 4; ++i) {
    now += std::chrono::seconds(1);
    bar.Add();
  }
  bar.Finish();
  EXPECT_NE(out.str().find("4/4 1.0/s 00:04"), std::string::npos) << out.str();
  EXPECT_TRUE(out.str().ends_with("\n"));

  std::ostringstream quiet;
  ProgressBar off(&quiet, false);
  off.Start(4);
  off.Add();
  off.Finish();
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
