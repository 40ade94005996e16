// download, delete-access, export claims and generate-keys through the built program.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/document_commands.hpp"
#include "e2e/local_api.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/urls/url.hpp"
#include "support/sanitizer_runtime.hpp"
#include "support/waiting.hpp"

namespace norvanta::e2e {
namespace {

using fake::Base;
using nlohmann::json;
using test_support::RunTool;

const std::string kDocumentKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string Sealed(const std::string& plain) {
  std::istringstream in(plain);
  auto sealed = pdf::crypt::EncryptFile(Context(), in, kDocumentKey);
  EXPECT_TRUE(sealed) << sealed.error().Text();
  return sealed ? *sealed : std::string();
}

class DownloadCommands : public CommandsOnDocuments {
 protected:
  DownloadCommands() {
    for (const char* id : {"f1", "f2"}) {
      fake.On(Base::Store, "GET", std::string("/") + id, fake::Answer{200, {}, Sealed(Document(id)), {}});
    }
    fake.On(Base::Api, "GET", "/file/a1", fake::Answer::Json(200, R"({"name":"contract.pdf"})"));
    fake.On(Base::Api, "GET", "/file/b2", fake::Answer::Json(200, R"({"name":"annex.pdf"})"));
  }

  static std::string Document(const std::string& id) { return DocumentPdf(" /Lang (" + id + ")"); }

  // A signing link of archive documents (file id, stored path), the key in its fragment.
  std::string SigningLink(const std::vector<std::pair<std::string, std::string>>& files) const {
    std::string query;
    for (const auto& [id, path] : files) {
      query +=
          std::string(query.empty() ? "" : "&") + "file-" + id + "=" + urls::QueryEscape(fake.Url(Base::Store) + path);
    }
    return fake.Url(Base::Api) + "/sign?" + query + "#" + kDocumentKey;
  }

  std::vector<fake::Request> StoreRequests() const { return fake.Requests(Base::Store); }
};

TEST_F(DownloadCommands, OneDocumentIsWrittenAsItIsAndSeveralAsOneArchive) {
  const std::string one = Path("one.pdf").string();
  Ran single = Uxm({"download", SigningLink({{"a1", "/f1"}}), "-o", one});
  ASSERT_EQ(single.status, 0) << single.err << single.out;
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(Slurp(one), Document("f1"));
  EXPECT_EQ(RunTool({"qpdf", "--check", one}).status, 0);

  const std::string both = Path("both.zip").string();
  Ran archive = Uxm({"download", SigningLink({{"a1", "/f1"}, {"b2", "/f2"}}), "--output", both});
  ASSERT_EQ(archive.status, 0) << archive.err << archive.out;
  EXPECT_EQ(RunTool({"unzip", "-tq", both}).status, 0);
  EXPECT_EQ(RunTool({"zipinfo", "-1", both}).output, "contract.pdf\nannex.pdf\n");
  EXPECT_EQ(RunTool({"unzip", "-p", both, "annex.pdf"}).output, Document("f2"));

  // Without -o, and with "-o -", the document goes to standard output.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"download", SigningLink({{"a1", "/f1"}})},
        std::vector<std::string>{"download", SigningLink({{"a1", "/f1"}}), "-o", "-"}}) {
    Ran to_stdout = Uxm(args);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, Document("f1"));
  }
}

TEST_F(DownloadCommands, AnOutputThatCannotBeCreatedFailsBeforeTheDownload) {
  Ran r = Uxm({"download", SigningLink({{"a1", "/f1"}}), "-o", Path("no-such-dir/out.pdf").string()});
  EXPECT_EQ(r.status, 1);
  json error = json::parse(r.out);
  EXPECT_EQ(error["error_code"], "file_not_found");
  EXPECT_EQ(error["message"], "Unable to open output file");
  EXPECT_TRUE(error.contains("cause"));
  EXPECT_TRUE(StoreRequests().empty());
  EXPECT_TRUE(CommandRequests().empty());
}

TEST_F(DownloadCommands, AFailedDownloadLeavesNoOutputAndKeepsAnExistingFile) {
  fake.On(Base::Store, "GET", "/f2", fake::Answer::Text(502, "bad gateway"));
  const std::string fresh = Path("fresh.zip").string();
  Ran r = Uxm({"download", SigningLink({{"a1", "/f1"}, {"b2", "/f2"}}), "-o", fresh});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("502"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(fresh));

  const std::string existing = Put("existing.zip", "earlier content");
  Ran again = Uxm({"download", SigningLink({{"a1", "/f1"}, {"b2", "/f2"}}), "-o", existing});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Slurp(existing), "earlier content");
  // No temporary file is left beside the target either.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.dir())) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "stdin" && name != "stdout" && name != "stderr") left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{"existing.zip"});
}

// A request the service no longer knows (404) is a failure that leaves the output as it was;
// one it knows that truly has no files gives the empty archive.
TEST_F(DownloadCommands, ARequestTheServiceNoLongerKnowsIsAFailure) {
  fake.On(Base::Api, "GET", "/signature/request/gone", fake::Answer::Json(404, R"({"message":"not found"})"));
  fake.On(Base::Api, "GET", "/signature/request/empty", fake::Answer::Json(200, R"({"id":"empty","envelope":[]})"));
  const std::string keep = Put("keep.pdf", "earlier content");
  Ran gone = Uxm({"download", fake.Url(Base::Api) + "/sign?signatureRequestID=gone#" + kDocumentKey, "-o", keep});
  EXPECT_EQ(gone.status, 1) << gone.out << gone.err;
  EXPECT_NE(gone.out.find("signature_request_not_found"), std::string::npos) << gone.out;
  EXPECT_EQ(Slurp(keep), "earlier content");

  const std::string empty = Path("empty.zip").string();
  Ran none = Uxm({"download", fake.Url(Base::Api) + "/sign?signatureRequestID=empty#" + kDocumentKey, "-o", empty});
  EXPECT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_EQ(std::filesystem::file_size(empty), 22u) << "an empty archive";
}

// Whether process `pid` holds a file without a name made in `dir` (an output not complete yet).
bool HoldsUnnamedFileIn(pid_t pid, const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with(dir.string() + "/#") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// A run ended while its output is being made leaves the target as it was and nothing beside it:
// SIGTERM, SIGINT, SIGHUP (a closed terminal) and SIGQUIT, which the program handles, and SIGKILL
// (as the OOM killer ends a run), which it cannot, since the output has no name until it is
// complete. The signal still ends the process.
TEST_F(DownloadCommands, AnInterruptedOrKilledRunLeavesTheTargetAndNothingBesideIt) {
  fake::Answer held = fake::Answer{200, {}, Sealed(Document("f1")), {}};
  held.delay = std::chrono::hours(1);
  fake.On(Base::Store, "GET", "/f1", held);
  struct Case {
    int signal_number;
    bool old_target;
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}, {SIGQUIT, true}, {SIGKILL, true}, {SIGKILL, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.signal_number) + (c.old_target ? "-old" : "-new");
    SCOPED_TRACE(name);
    const std::filesystem::path dir = Path("out-" + name);
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "target.pdf").string();
    if (c.old_target) std::ofstream(target) << "the old target";
    fake.ClearJournal();
    Background run(kUxm, {"download", SigningLink({{"a1", "/f1"}}), "-o", target, "--api", fake.Url(Base::Api)}, {},
                   scratch, "download-" + name);
    // Ended once the download is asked for, while the program holds its output.
    ASSERT_TRUE(fake.WaitForRequests(2, std::chrono::seconds(60))) << run.Err();
    ASSERT_TRUE(test_support::Eventually([&] { return HoldsUnnamedFileIn(run.Pid(), dir); }))
        << "the program holds no output in " << dir;
    const int wstatus = run.Interrupt(c.signal_number);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.signal_number) << wstatus;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, c.old_target ? std::vector<std::string>{"target.pdf"} : std::vector<std::string>{});
    if (c.old_target) {
      EXPECT_EQ(Slurp(target), "the old target");
    }
  }
}

// Where no file can be made without a name (a file system or kernel without them), the output is
// made under a temporary name of its own and renamed over the target when complete: the target
// is replaced whole, a hard link to the old file keeps the old content, and nothing is left.
TEST_F(DownloadCommands, WithoutUnnamedFilesTheOutputIsRenamedOverTheTarget) {
  const std::filesystem::path dir = Path("out");
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "target.pdf").string();
  std::ofstream(target) << "the old target";
  std::filesystem::create_hard_link(target, dir / "link.pdf");
  Ran ran = RunProgram(NORVANTA_REFUSE_CALLS,
                       {"--tmpfile", std::to_string(EOPNOTSUPP), kUxm, "download", SigningLink({{"a1", "/f1"}}), "-o",
                        target, "--api", fake.Url(Base::Api)},
                       env, scratch);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(Slurp(target), Document("f1"));
  EXPECT_EQ(Slurp(dir / "link.pdf"), "the old target");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link.pdf", "target.pdf"}));
}

TEST_F(DownloadCommands, TheDocumentKeyAndPasswordNeverReachTheLogs) {
  Ran r = Uxm({"-vvvv", "download", SigningLink({{"a1", "/f1"}}), "-o", Path("one.pdf").string(), "--password",
               "SECRET-PASSWORD"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("level=DEBUG"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kDocumentKey), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SECRET-PASSWORD"), std::string::npos) << r.err;
}

TEST_F(DownloadCommands, DeleteAccessRemovesTheAccessToTheDocumentsFile) {
  fake.On(Base::Api, "DELETE", "/file/*/access", fake::Answer::Status(204));
  const std::string prepared =
      Put("prepared.pdf", DocumentPdf("", "", {"<< /NorvantaSalt (s) /NorvantaFileUID (fid-9) >>"}, " /Info 4 0 R"));
  Ran r = Uxm({"delete-access", prepared});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "");
  auto deleted = fake.Requests(Base::Api, "DELETE", "/file/*/access");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].Path(), "/file/fid-9/access");

  Ran unprocessed = Uxm({"delete-access", Put("plain.pdf", DocumentPdf())});
  EXPECT_EQ(unprocessed.status, 1);
  EXPECT_EQ(json::parse(unprocessed.out)["message"], "Missing file content");

  const std::string missing = Path("missing.pdf").string();
  Ran unopened = Uxm({"delete-access", missing});
  EXPECT_EQ(unopened.status, 1);
  EXPECT_TRUE(unopened.out.starts_with("error opening input file " + missing + " err: ")) << unopened.out;

  fake.On(Base::Api, "DELETE", "/file/*/access", fake::Answer::Json(403, R"({"message":"no"})"));
  Ran refused = Uxm({"delete-access", prepared});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(json::parse(refused.out)["error_code"], "forbidden");
}

// One record of the stored-document chunk form: "NVT", version 1, the big-endian length, the data.
std::string Record(const std::string& data) {
  std::string out = "NVT\x01";
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + data;
}

// The archive's answers through both fronts: `download` and the Local API's GET /download.
class ArchiveAnswers : public DownloadCommands {
 protected:
  Answer DownloadFrom(const LocalApiServer& server, const std::string& link) {
    return Curl({"-G", "--data-urlencode", "file=" + link, server.Url("/download")});
  }

  // `log_flag` as LocalApiServer takes it.
  LocalApiServer Server(const std::string& log_flag = kServerLogFlag) {
    return LocalApiServer(kUxm, {"--api", fake.Url(Base::Api), "--api-key", "server-key"}, env, scratch, log_flag);
  }
};

// Each hop of the chain names the next link relative to the one asked for (RFC 3986): a relative
// path, a path from the root, dot segments. All stay on the store's origin, so each is asked
// with the document's key hash. The document comes in three pieces, decrypted one by one.
TEST_F(ArchiveAnswers, ARelativeRedirectChainLeadsToTheDocument) {
  const std::string document = DocumentPdf(" /Lang (relative)");
  const std::size_t third = document.size() / 3;
  fake.On(Base::Store, "GET", "/a/d0", fake::Answer{301, {{"Location", "d1"}}, ""});
  fake.On(Base::Store, "GET", "/a/d1", fake::Answer{307, {{"Location", "/b/d2?v=2"}}, ""});
  fake.On(Base::Store, "GET", "/b/d2", fake::Answer{308, {{"Location", "../a/./d3"}}, ""});
  fake.On(Base::Store, "GET", "/a/d3",
          fake::Answer{200,
                       {},
                       Record(Sealed(document.substr(0, third))) + Record(Sealed(document.substr(third, third))) +
                           Record(Sealed(document.substr(2 * third)))});
  auto server = Server();
  ASSERT_TRUE(server.Ready());

  const std::string out = Path("out.pdf").string();
  Ran command = Uxm({"download", SigningLink({{"a1", "/a/d0"}}), "-o", out});
  ASSERT_EQ(command.status, 0) << command.out << command.err;
  EXPECT_EQ(Slurp(out), document);
  EXPECT_EQ(test_support::RunTool({"qpdf", "--check", out}).status, 0);
  Answer local_api = DownloadFrom(server, SigningLink({{"a1", "/a/d0"}}));
  ASSERT_EQ(local_api.status, 200) << local_api.body;
  EXPECT_EQ(local_api.body, document);

  std::vector<std::string> asked;
  for (const auto& r : fake.Requests(Base::Store)) {
    asked.push_back(r.target);
    EXPECT_TRUE(r.Header("Authorization").starts_with("0x")) << r.target;
  }
  const std::vector<std::string> chain = {"/a/d0", "/a/d1", "/b/d2?v=2", "/a/d3"};
  std::vector<std::string> twice = chain;
  twice.insert(twice.end(), chain.begin(), chain.end());
  EXPECT_EQ(asked, twice);
}

// A stored document of N empty chunk records (8 bytes each, made by the fake while it sends
// them) costs the program the answer and a bounded overhead, nothing per record: between 5 and 10
// million records the peak grows by about the 40 MB the answer grows, on the command line and in
// the Local API. Each empty piece cannot be decrypted, so both fail with that piece's error
// once the whole form has been read.
TEST_F(ArchiveAnswers, EmptyRecordsCostNothingEach) {
  constexpr std::uint64_t kFewer = 5'000'000, kMore = 10'000'000;
  const std::string empty_record = Record("");
  auto serve = [&](std::uint64_t records) {
    fake.On(Base::Store, "GET", "/records", fake::Answer::Made(200, {"", empty_record, records, "", true}));
  };
  const long answer_growth_kib = static_cast<long>((kMore - kFewer) * empty_record.size() / 1024);
  const long allowed_kib = answer_growth_kib * 3 / 2 * test_support::TouchedMemoryFactor();

  // Each size in a process of its own: a server's peak would keep what an earlier request took.
  long command_peak[2] = {}, local_api_peak[2] = {};
  int i = 0;
  for (const std::uint64_t records : {kFewer, kMore}) {
    SCOPED_TRACE(records);
    serve(records);
    Ran command = Uxm({"download", SigningLink({{"a1", "/records"}}), "-o", Path("out.pdf").string()});
    EXPECT_EQ(command.status, 1);
    EXPECT_NE(command.out.find("encrypted data too short"), std::string::npos) << command.out;
    command_peak[i] = command.peak_kib;

    // At its default level: the records of each chunk record (two at the debug level) would fill
    // gigabytes of log.
    auto server = Server("");
    ASSERT_TRUE(server.Ready());
    Answer local_api = DownloadFrom(server, SigningLink({{"a1", "/records"}}));
    EXPECT_EQ(local_api.status, 500);
    EXPECT_NE(local_api.body.find("encrypted data too short"), std::string::npos) << local_api.body;
    local_api_peak[i] = server.Process().PeakKib();
    ++i;
  }
  EXPECT_LE(command_peak[1] - command_peak[0], allowed_kib)
      << "peaks " << command_peak[0] << " and " << command_peak[1] << " KiB";
  EXPECT_LE(local_api_peak[1] - local_api_peak[0], allowed_kib)
      << "peaks " << local_api_peak[0] << " and " << local_api_peak[1] << " KiB";
}

class ExportCommand : public CommandsOnDocuments {
 protected:
  ExportCommand() {
    fake.On(Base::Api, "GET", "/claim",
            fake::Answer::Json(200, json::array({{{"claim_hash", h1}, {"file_hash", "0x1"}, {"scope", "register"}},
                                                 {{"claim_hash", h2}, {"file_hash", "0x2"}, {"scope", "register"}}})
                                        .dump()));
    fake.On(Base::Api, "GET", "/claim/" + h1, fake::Answer::Json(200, Claim("0x1").dump()));
    fake.On(Base::Api, "GET", "/claim/" + h2, fake::Answer::Json(200, Claim("0x2").dump()));
  }

  // A claim about the file hash; its canonical form is its compact dump (sorted members, ASCII
  // texts, an "exp"), so its hash is computed here without the program.
  static json Claim(const std::string& file_hash) {
    return {{"@context", "https://schema.norvanta.com/claim/v1"},
            {"@id", "cert:hash:" + file_hash},
            {"exp", {{"value", 0}}},
            {"scope", "register"}};
  }
  std::string ClaimHash(const json& claim) { return IndependentKeccak256(Put("claim.json", claim.dump())); }

  const std::string h1 = ClaimHash(Claim("0x1"));
  const std::string h2 = ClaimHash(Claim("0x2"));

  // The shell command that runs uxm in the test's folder.
  std::string InFolder(const std::string& args) const {
    return "cd '" + scratch.dir().string() + "' && '" + kUxm + "' " + args + " --api " + fake.Url(Base::Api);
  }
};

TEST_F(ExportCommand, TheArgumentMustBeClaims) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"export"}, "only one parameter allowed\n"},
      {{"export", "users"}, "only claims can be exported. Please execute 'export claims'\n"},
  };
  for (const auto& c : cases) {
    Ran r = Uxm(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(CommandRequests().empty());
}

TEST_F(ExportCommand, ClaimsGoToClaimsZipInTheWorkingFolderWithoutABarWhenPiped) {
  Ran r = RunProgram("/bin/sh", {"-c", InFolder("export claims")}, {}, scratch);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("2/2"), std::string::npos) << r.err;
  const std::string zip = Path("claims.zip").string();
  EXPECT_EQ(RunTool({"unzip", "-tq", zip}).status, 0);
  EXPECT_EQ(RunTool({"zipinfo", "-1", zip}).output, h1 + ".json\n" + h2 + ".json\n");
  EXPECT_EQ(json::parse(RunTool({"unzip", "-p", zip, h2 + ".json"}).output)["@id"], "cert:hash:0x2");
}

// A claim is named by its hash: one served under a hash it does not have is not written, and
// the run fails there. An export that fails is no export: the complete archive of an earlier
// export stays byte for byte, whether named by its path or through a descriptor the caller opened
// for appending, and a new path gets no file. Through such a descriptor, an export that succeeds
// arrives whole.
TEST_F(ExportCommand, AClaimThatDoesNotHaveItsHashIsNotExported) {
  Ran earlier = RunProgram("/bin/sh", {"-c", InFolder("export claims")}, {}, scratch);
  ASSERT_EQ(earlier.status, 0) << earlier.out << earlier.err;
  const std::string kept = Slurp(Path("claims.zip"));
  ASSERT_EQ(RunTool({"zipinfo", "-1", Path("claims.zip").string()}).output, h1 + ".json\n" + h2 + ".json\n");
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(scratch.dir())) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };

  json forged = Claim("0x2");
  forged["scope"] = "revoke";
  fake.On(Base::Api, "GET", "/claim/" + h2, fake::Answer::Json(200, forged.dump()));
  struct Case {
    std::string args;  // after "export claims", with the shell's redirections
    std::string target;
  } cases[] = {
      {"", "claims.zip"},
      {"--output new.zip", "new.zip"},
      {"--output /dev/fd/3 3>>claims.zip", "claims.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::vector<std::string> before = names();
    Ran r = RunProgram("/bin/sh", {"-c", InFolder("export claims " + c.args)}, {}, scratch);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("claim " + h2 + " does not have its hash"), std::string::npos) << r.out;
    if (c.target == "claims.zip") {
      EXPECT_TRUE(Slurp(Path("claims.zip")) == kept) << "the earlier export changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(Path(c.target)));
    }
    EXPECT_EQ(names(), before);
  }

  fake.On(Base::Api, "GET", "/claim/" + h2, fake::Answer::Json(200, Claim("0x2").dump()));
  Ran through = RunProgram("/bin/sh", {"-c", InFolder("export claims --output /dev/fd/3 3>fresh.zip")}, {}, scratch);
  ASSERT_EQ(through.status, 0) << through.out << through.err;
  EXPECT_EQ(RunTool({"unzip", "-tq", Path("fresh.zip").string()}).status, 0);
  EXPECT_EQ(RunTool({"zipinfo", "-1", Path("fresh.zip").string()}).output, h1 + ".json\n" + h2 + ".json\n");
}

TEST_F(ExportCommand, ATerminalShowsTheProgressBar) {
  // The typescript goes to a file of the test's own.
  Ran r = RunProgram("/usr/bin/script",
                     {"-qec", InFolder("export claims --output on-tty.zip"), Path("typescript").string()}, {}, scratch);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("] 2/2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[#"), std::string::npos) << r.out;
  EXPECT_EQ(RunTool({"zipinfo", "-1", Path("on-tty.zip").string()}).output, h1 + ".json\n" + h2 + ".json\n");
}

// The base58 password opens the protected key: the key XOR the password's bytes.
constexpr const char* kKeyCheckScript = R"(
import json, sys
k = json.load(sys.stdin)
alphabet = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
n = 0
for ch in k['password']:
    n = n * 58 + alphabet.index(ch)
pad = n.to_bytes(32, 'big')
key = bytes.fromhex(k['encryption_key'])
sys.stdout.write('ok' if bytes(a ^ b for a, b in zip(key, pad)) == bytes.fromhex(k['encrypted_encryption_key']) else 'no')
)";

TEST_F(CommandsOnDocuments, GenerateKeysPrintsTheKeyMaterial) {
  Ran bare = Uxm({"generate-keys"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  ASSERT_TRUE(bare.out.ends_with("}\n"));
  json key = json::parse(bare.out);
  ASSERT_EQ(key.size(), 1u) << bare.out;
  const std::string hex = key["encryption_key"];
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(json::parse(Uxm({"generate-keys"}).out)["encryption_key"], hex);

  Ran protected_key = Uxm({"generate-keys", "--password-algorithm", "xor-b58"});
  ASSERT_EQ(protected_key.status, 0) << protected_key.err;
  json all = json::parse(protected_key.out);
  EXPECT_TRUE(protected_key.out.starts_with("{\n  \"encryption_key\": ")) << protected_key.out;
  EXPECT_EQ(all["encryption_algorithm"], "xor-b58");
  EXPECT_EQ(RunTool({"python3", "-c", kKeyCheckScript}, protected_key.out).output, "ok");

  Ran refused = Uxm({"generate-keys", "--password-algorithm", "xor-argon"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "password encryption algorithm not supported\n");
}

}  // namespace
}  // namespace norvanta::e2e
