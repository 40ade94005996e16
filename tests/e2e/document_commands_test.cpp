// End-to-end checks of the document commands (prepare, register, certify, sign, retract, seal)
// through the built program against the fake service, which signs with a test certificate;
// signed PDFs are judged by pdfsig, sealed XML by xmlsec1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <Poco/Net/StreamSocket.h>
#include <nlohmann/json.hpp>

#include "e2e/local_api.hpp"
#include "e2e/non_blocking_pipe.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "pdf/raster/image.hpp"
#include "pdf/raster/image_codec.hpp"
#include "support/certified_pdf.hpp"
#include "support/classic_pdf.hpp"
#include "support/external_tool.hpp"
#include "support/fake_signing.hpp"
#include "support/fake_user.hpp"
#include "support/form_bomb.hpp"
#include "support/image_pages.hpp"
#include "support/one_page_pdf.hpp"
#include "support/pdf_readers.hpp"
#include "support/quirky_pdf.hpp"
#include "support/reading_verdict_pdf.hpp"
#include "support/sanitizer_runtime.hpp"
#include "support/test_signer.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::e2e::documents {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using fake::Base;
using Json = nlohmann::json;

const std::string kApiKey = "SECRET-API-KEY-1";

class DocumentCommands : public UxmTest {
 protected:
  // The fake stops before the signers its handlers use are gone.
  ~DocumentCommands() override { fake.Stop(); }
  void SetUp() override {
    service_args = {"--api", fake.Url(Base::Api), "--api-key", kApiKey};
    work_dir = dir();
    fake.On(Base::Api, "GET", "/setting", Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})"));
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
    // The archive knows no link: documents are signed without a lock and stored nowhere.
    fake.On(Base::Api, "GET", "/shortener/*", Answer::Status(404));
    fake.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
    fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-1"})"));
    fake.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"success"})"));
    test_support::ServeSigning(fake, pdf_signer, xml_signer);
    ServeUser(true);
    fs::create_directories(dir());
  }

  void ServeUser(bool pades_sign) {
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, test_support::FakeUserJson(fake, pades_sign)));
  }

  fs::path dir() const { return scratch.dir() / "work"; }
  fs::path Put(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir() / name).parent_path());
    std::ofstream(dir() / name, std::ios::binary) << bytes;
    return dir() / name;
  }
  std::string File(const std::string& name) const { return Slurp(dir() / name); }

  static std::string PlainPdf(const std::string& title) {
    return test_support::OnePagePdf("<< /Title (" + title + ") >>");
  }

  std::size_t SignRequests() const { return fake.Requests(Base::Api, "POST", "/file/sign").size(); }

  test_support::TestSigner pdf_signer;
  test_support::XmlSealSigner xml_signer;
};

// A directory given where a document is expected is refused by every document command with one
// error naming it, before the service is asked to do anything with it and without an output.
TEST_F(DocumentCommands, ADirectoryAsInputIsRefusedByName) {
  fs::create_directories(dir() / "adir");
  const std::vector<std::vector<std::string>> commands = {
      {"prepare", "adir"},
      {"prepare", "adir", "-o", "out.pdf"},
      {"prepare", "adir", "--output-dir", "outdir"},
      {"register", "adir"},
      {"certify", "adir"},
      {"sign", "adir"},
      {"retract", "adir"},
      {"seal", "adir"},
      {"verify", "adir"},
      {"revoke", "adir"},
      {"info", "adir"},
      {"has-pades-signatures", "adir"},
      {"hash", "adir"},
      {"delete-access", "adir"},
      {"request", "create", "adir"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    Ran ran = Uxm(command);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE((ran.out + ran.err).find("open adir: Is a directory"), std::string::npos) << ran.out << ran.err;
    EXPECT_EQ((ran.out + ran.err).find("Something went wrong"), std::string::npos) << ran.out << ran.err;
    EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
    EXPECT_FALSE(fs::exists(dir() / "outdir" / "adir"));
  }
  EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
}

// A document that another program cuts or appends to while a command reads it fails the command
// with that reason and no output: what a command hashes and what it parses are the bytes the file
// holds, or nothing.
TEST_F(DocumentCommands, ADocumentChangedWhileItIsReadFailsTheCommandWithNoOutput) {
  // Larger than one read, so that the change falls between two reads of every reader.
  const std::string pdf = PlainPdf(std::string(300 * 1024, 'x'));
  const std::vector<std::vector<std::string>> commands = {
      {"info", "doc.pdf"},
      {"hash", "doc.pdf"},
      {"has-pades-signatures", "doc.pdf"},
      {"prepare", "doc.pdf", "-o", "out.pdf", "--scope", "sign"},
      {"register", "doc.pdf", "-o", "out.pdf"},
      {"sign", "doc.pdf", "-o", "out.pdf"},
      {"seal", "doc.pdf", "-o", "out.pdf"},
      {"verify", "doc.pdf"},
  };
  struct Change {
    const char* name;
    std::uintmax_t to;
  } changes[] = {{"cut", 1000}, {"grown by 1 MiB", pdf.size() + (1 << 20)}};
  for (const Change& change : changes) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(command[0]) + ", " + change.name);
      const fs::path doc = Put("doc.pdf", pdf);
      Ran ran = Uxm(command, "",
                    {{"LD_PRELOAD", test_support::PreloadList(NORVANTA_CUT_WHILE_READ)},
                     {"CUT_FILE", doc.string()},
                     {"CUT_TO", std::to_string(change.to)}});
      ASSERT_EQ(fs::file_size(doc), change.to) << "the document was not changed while it was read";
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_NE((ran.out + ran.err).find("the file changed while it was read"), std::string::npos)
          << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
      EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
    }
    // A document whose content stream changes while a rewrite copies it (a read in the middle of
    // the stream's data, which only the copy makes): the copy would be cut short.
    {
      SCOPED_TRACE(std::string("prepare, its content stream ") + change.name + " as it is copied");
      const std::string content(300 * 1024, ' ');
      const std::string streamed = test_support::ClassicPdf({
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
          "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      });
      const fs::path doc = Put("doc.pdf", streamed);
      const std::uintmax_t to = change.to > pdf.size() ? streamed.size() + (1 << 20) : change.to;
      Ran ran = Uxm({"prepare", "doc.pdf", "-o", "out.pdf"}, "",
                    {{"LD_PRELOAD", test_support::PreloadList(NORVANTA_CUT_WHILE_READ)},
                     {"CUT_FILE", doc.string()},
                     {"CUT_AFTER", std::to_string(content.size() / 3)},
                     {"CUT_BEFORE", std::to_string(content.size() * 2 / 3)},
                     {"CUT_TO", std::to_string(to)}});
      ASSERT_EQ(fs::file_size(doc), to) << "the document was not changed while it was read";
      EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
      EXPECT_NE((ran.out + ran.err).find("the file changed while it was read"), std::string::npos)
          << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
    }
    // A file on standard input that stands past its start (here after a byte before the PDF) is
    // held from there to its end: one whose size changed meanwhile fails as well.
    SCOPED_TRACE(std::string("info - from a file read on from its second byte, ") + change.name);
    const fs::path doc = Put("doc.pdf", "\n" + pdf);
    env["LD_PRELOAD"] = test_support::PreloadList(NORVANTA_CUT_WHILE_READ);
    env["CUT_FILE"] = doc.string();
    env["CUT_TO"] = std::to_string(change.to);
    Ran held = UxmAfter("exec < doc.pdf && dd bs=1 count=1 of=/dev/null 2>/dev/null && exec", {"info", "-"});
    env.erase("LD_PRELOAD");
    ASSERT_EQ(fs::file_size(doc), change.to) << "the document was not changed while it was read";
    EXPECT_EQ(held.status, 1) << held.out << held.err;
    EXPECT_NE((held.out + held.err).find("the file changed while it was read"), std::string::npos)
        << held.out << held.err;
  }
}

// The descriptors a stand-in converter reported beyond its three standard streams, one
// "NUMBER TARGET" a line; "<no report>" when it never ran.
std::vector<std::string> DescriptorsBeyondStandardStreams(const fs::path& report) {
  std::ifstream in(report);
  if (!in) return {"<no report>"};
  std::vector<std::string> beyond;
  for (std::string line; std::getline(in, line);) {
    if (std::atoi(line.c_str()) > 2) beyond.push_back(line);
  }
  return beyond;
}

// A child process holds no descriptor of the program beyond its three standard streams. While
// the PDF/A converter runs for a request, the server holds its listening socket, a kept-alive
// caller's connection and the converting request's own: a converter holding the listening socket
// would keep the port after the server ended, and one holding a caller's connection would keep
// it open. The command line's conversion is held to the same.
TEST_F(DocumentCommands, NoChildProcessHoldsADescriptorBeyondItsStandardStreams) {
  const fs::path report = dir() / "descriptors";
  const std::map<std::string, std::string> converter = {{"GS_PATH", NORVANTA_DESCRIPTOR_REPORT},
                                                        {"DESCRIPTOR_REPORT", report.string()}};
  const fs::path document = Put("a.pdf", PlainPdf("Contract"));
  {
    LocalApiServer server(kUxm, service_args, converter, scratch);
    ASSERT_TRUE(server.Ready());
    Poco::Net::StreamSocket kept_alive(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(server.Port()))));
    auto converted =
        e2e::Curl({"-X", "POST", "--data-binary", "@" + document.string(), server.Url("/prepare?pdf-a=true")});
    EXPECT_GE(converted.status, 400) << "the stand-in converter converts nothing";
    EXPECT_EQ(DescriptorsBeyondStandardStreams(report), std::vector<std::string>{}) << "the server's converter";
  }
  fs::remove(report);
  Ran command = Uxm({"prepare", document.string(), "-o", (dir() / "p.pdf").string(), "--pdf-a"}, "", converter);
  EXPECT_NE(command.status, 0) << command.out << command.err;
  EXPECT_EQ(DescriptorsBeyondStandardStreams(report), std::vector<std::string>{}) << "the command's converter";
}

// A PDF/A conversion interrupted mid-way (Ctrl-C) leaves nothing in the temporary directory:
// Ghostscript's own temporary files lie in the program's working folder, which goes with the run.
TEST_F(DocumentCommands, AnInterruptedPdfAConversionLeavesNoTemporaryFiles) {
  Put("a.pdf", PlainPdf("Contract"));
  const fs::path tmp = dir() / "tmp";
  fs::create_directories(tmp);
  const fs::path gs = Put("gs", "#!/bin/sh\n: > \"${TMPDIR:-/tmp}/gs_leftover\"\nexec sleep 60\n");
  fs::permissions(gs, fs::perms::owner_all);
  Background run(kUxm,
                 {"prepare", (dir() / "a.pdf").string(), "-o", (dir() / "p.pdf").string(), "--pdf-a", "--api",
                  fake.Url(Base::Api), "--api-key", kApiKey},
                 {{"TMPDIR", tmp.string()}, {"GS_PATH", gs.string()}}, scratch, "pdfa");
  auto leftovers = [&] {
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) found += entry.path().filename() == "gs_leftover";
    return found;
  };
  for (int i = 0; i < 6000 && leftovers() == 0 && run.Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(leftovers(), 1u) << "the conversion never started: " << run.Err();
  const int wstatus = run.Interrupt(SIGINT);
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT) << wstatus;
  EXPECT_TRUE(fs::is_empty(tmp)) << "left in the temporary directory: "
                                 << fs::directory_iterator(tmp)->path().filename();
  EXPECT_FALSE(fs::exists(dir() / "p.pdf"));
}

TEST_F(DocumentCommands, PrepareRegisterAndSignGiveAValidSignedDocument) {
  Put("a.pdf", PlainPdf("Contract"));
  // Prepared for signing: the signature's place is laid out now.
  Ran prepared = Uxm({"prepare", "a.pdf", "-o", "p.pdf", "--scope", "sign"});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  EXPECT_EQ(prepared.out, "");
  EXPECT_EQ(File("a.pdf"), PlainPdf("Contract"));

  // Only a prepared document passes --no-prepare.
  Ran registered = Uxm({"register", "p.pdf", "--no-prepare", "-o", "r.pdf"});
  ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
  EXPECT_EQ(registered.out, "");
  auto posts = fake.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].Query().find("scope=register"), std::string::npos) << posts[0].Query();
  EXPECT_EQ(Json::parse(posts[0].body)["name"], "p.pdf");
  EXPECT_EQ(File("r.pdf"), File("p.pdf"));

  Ran signed_run = Uxm({"sign", "p.pdf", "-o", "s.pdf"});
  ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;
  EXPECT_EQ(signed_run.out, "");
  test_support::ExpectValidSignature(File("s.pdf"));
  EXPECT_EQ(SignRequests(), 1u);
  for (const auto& r : fake.Requests(Base::Api)) EXPECT_EQ(r.Header("Authorization"), kApiKey) << r.target;
}

// A document prepared in one run and signed in the next is read once and signed in its own
// bytes: the hash sent is that of the whole prepared file and the signature covers the whole
// signed file, whether the document comes by name or on standard input and whether it is
// smaller or larger than the pieces it is read and hashed in.
TEST_F(DocumentCommands, APreparedDocumentSignedInASecondStepIsHashedAndSignedWhole) {
  // An image of 18 MiB of varied bytes makes the large document.
  const std::string large = test_support::ImagePagesPdf(1, std::size_t{18} << 20);
  // The document from its file, from standard input as a file, through a pipe (read in pieces
  // into a buffer that grows) and through a FIFO named as the input.
  enum class Feed { kFile, kStandardInput, kPipe, kFifo };
  struct Case {
    std::string name;
    const std::string* document;
    Feed feed;
  };
  const std::string small = PlainPdf("Second step");
  for (const Case& c : {Case{"small", &small, Feed::kFile}, Case{"piped", &small, Feed::kStandardInput},
                        Case{"large", &large, Feed::kFile}, Case{"large-pipe", &large, Feed::kPipe},
                        Case{"fifo", &small, Feed::kFifo}}) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Put(c.name + ".pdf", *c.document);
    Ran prepared = Uxm({"prepare", c.name + ".pdf", "-o", "p-" + c.name + ".pdf", "--scope", "sign"});
    ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
    const std::string prepared_pdf = File("p-" + c.name + ".pdf");
    const std::string in = "p-" + c.name + ".pdf", out = "s-" + c.name + ".pdf";
    Ran signed_run;
    switch (c.feed) {
      case Feed::kFile:
        signed_run = Uxm({"sign", in, "--no-prepare", "-o", out});
        break;
      case Feed::kStandardInput:
        signed_run = Uxm({"sign", "-", "--no-prepare", "-o", out}, prepared_pdf);
        break;
      case Feed::kPipe:
        signed_run = UxmAfter("cat " + in + " | exec", {"sign", "-", "--no-prepare", "-o", out});
        break;
      case Feed::kFifo:
        signed_run = UxmAfter("mkfifo in.fifo && { cat " + in + " > in.fifo & } && exec",
                              {"sign", "in.fifo", "--no-prepare", "-o", out});
        break;
    }
    ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;

    const std::string signed_pdf = File("s-" + c.name + ".pdf");
    EXPECT_EQ(signed_pdf.compare(0, prepared_pdf.size(), prepared_pdf), 0) << "the signature is not an update";
    test_support::ExpectValidSignature(signed_pdf);
    auto requests = fake.Requests(Base::Api, "POST", "/file/sign");
    ASSERT_EQ(requests.size(), 1u);
    Ran hashed = Uxm({"hash", "p-" + c.name + ".pdf"});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    EXPECT_EQ(Json::parse(requests[0].body)[0]["hash"], hashed.out);
  }
}

// A library whose own dependency lacks a function it calls (the drawing library's pixel library,
// in a broken release) ends the run where the program can still clean up: status 127, the
// program's own message naming the drawing library, an existing output left as it was and no
// temporary file beside it.
TEST_F(DocumentCommands, ALibraryThatCannotBeBoundEndsTheRunWithTheOutputUntouched) {
#if !NORVANTA_DEFERRED_LIBRARIES
  GTEST_SKIP() << "this build loads its libraries at start";
#endif
  Put("doc.pdf", PlainPdf("Drawn"));
  Put("out.pdf", "the old output");
  Ran run = Uxm({"sign", "doc.pdf", "-o", "out.pdf"}, "", {{"LD_LIBRARY_PATH", NORVANTA_BROKEN_PIXMAN_DIR}});
  EXPECT_EQ(run.status, 127) << run.err;
  EXPECT_TRUE(run.err.starts_with("uxm: cannot load libcairo.so.2 (for cairo_")) << run.err;
  EXPECT_NE(run.err.find("pixman_image_composite32"), std::string::npos) << run.err;
  EXPECT_EQ(File("out.pdf"), "the old output");
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".out.pdf")) << entry.path();
  }
}

// A document named by a path that cannot seek (a FIFO, as a shell's process substitution gives)
// is read whole once and taken as its file would be, by every command that takes a document: a
// one-step signature and a seal that pdfsig finds valid, and a verification, information and hash
// that answer as for the file.
TEST_F(DocumentCommands, APathThatCannotSeekIsReadWholeOnce) {
  Put("doc.pdf", PlainPdf("Through a FIFO"));
  const std::string fifo = "rm -f in.fifo && mkfifo in.fifo && { cat doc.pdf > in.fifo & } && exec";
  for (const char* command : {"sign", "seal"}) {
    SCOPED_TRACE(command);
    const std::string out = std::string(command) + "ed.pdf";
    Ran run = UxmAfter(fifo, {command, "in.fifo", "-o", out});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    test_support::ExpectValidSignature(File(out));
  }
  for (const char* command : {"verify", "info", "hash"}) {
    SCOPED_TRACE(command);
    Ran from_file = Uxm({command, "doc.pdf"});
    Ran from_fifo = UxmAfter(fifo, {command, "in.fifo"});
    EXPECT_EQ(from_fifo.status, from_file.status) << from_fifo.err;
    EXPECT_EQ(from_fifo.out, from_file.out);
  }
}

// Where the system gives no memory files (memfd_create missing before Linux 3.17, or denied by a
// sandbox) a document from a pipe is held in an unlinked file of TMPDIR, also where that file
// system makes no files without a name: the commands answer as for the file and leave nothing in
// the folder.
TEST_F(DocumentCommands, WithoutMemoryFilesAPipedDocumentIsHeldInAnUnlinkedFile) {
  const std::string pdf = PlainPdf("Held in a file");
  Put("doc.pdf", pdf);
  const fs::path tmp = dir() / "tmp";
  fs::create_directories(tmp);
  env["TMPDIR"] = tmp.string();
  Ran info_of_file = Uxm({"info", "doc.pdf"});
  ASSERT_EQ(info_of_file.status, 0) << info_of_file.err;
  struct Case {
    const char* name;
    std::string refusals;
  };
  const std::string refuse = std::string(NORVANTA_REFUSE_CALLS);
  for (const Case& c : {Case{"no memfd_create", refuse + " --memfd " + std::to_string(ENOSYS)},
                        Case{"memfd_create denied", refuse + " --memfd " + std::to_string(EPERM)},
                        Case{"nor O_TMPFILE", refuse + " --memfd " + std::to_string(ENOSYS) + " --tmpfile " +
                                                  std::to_string(EOPNOTSUPP)}}) {
    SCOPED_TRACE(c.name);
    Ran info = UxmAfter("cat doc.pdf | exec " + c.refusals, {"info", "-"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, info_of_file.out);
    Ran from_fifo = UxmAfter("rm -f in.fifo && mkfifo in.fifo && { cat doc.pdf > in.fifo & } && exec " + c.refusals,
                             {"has-pades-signatures", "in.fifo"});
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    EXPECT_EQ(from_fifo.out, "false");
    Ran signed_run = UxmAfter("cat doc.pdf | exec " + c.refusals, {"sign", "-", "-o", "signed.pdf"});
    ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;
    test_support::ExpectValidSignature(File("signed.pdf"));
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
  }
}

// With nowhere to hold a document (no memory files, and a TMPDIR that cannot take a file) the
// commands that read their input once (hash, revoke) still read a pipe, since they hold nothing;
// the others end with an error that names what failed and the way out, before they ask the
// service anything.
TEST_F(DocumentCommands, WithNowhereToHoldAPipedDocumentTheErrorSaysWhatFailedAndWhatToDo) {
  Put("doc.pdf", PlainPdf("Nowhere to hold it"));
  env["TMPDIR"] = (dir() / "missing").string();
  fake.On(Base::Api, "PUT", "/file/revoke", Answer::Status(200));
  Ran hash_of_file = Uxm({"hash", "doc.pdf"});
  ASSERT_EQ(hash_of_file.status, 0) << hash_of_file.err;
  for (const int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    const std::string prelude =
        "cat doc.pdf | exec " + std::string(NORVANTA_REFUSE_CALLS) + " --memfd " + std::to_string(error);
    Ran hashed = UxmAfter(prelude, {"hash", "-"});
    EXPECT_EQ(hashed.status, 0) << hashed.err;
    EXPECT_EQ(hashed.out, hash_of_file.out);
    fake.ClearJournal();
    Ran revoked = UxmAfter(prelude, {"revoke", "-"});
    EXPECT_EQ(revoked.status, 0) << revoked.out << revoked.err;
    auto sent = fake.Requests(Base::Api, "PUT", "/file/revoke");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body)[0]["hash"], hash_of_file.out);
    fake.ClearJournal();
    for (const char* command : {"info", "sign"}) {
      Ran refused = UxmAfter(prelude, {command, "-"});
      EXPECT_EQ(refused.status, 1) << command;
      const std::string said = refused.out + refused.err;
      for (const std::string& part :
           {std::string("read standard input: cannot hold the input"),
            "memfd_create: " + std::string(std::strerror(error)),
            "no file can be made in " + (dir() / "missing").string(), std::string("No such file or directory"),
            std::string("set TMPDIR"), std::string("save the input to a file")}) {
        EXPECT_NE(said.find(part), std::string::npos) << command << ": " << part << " in " << said;
      }
    }
    EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
  }
}

// A command that needs a PDF refuses what is none as soon as its first bytes show it: the rest of
// the pipe is left unread (the shell's next reader gets it), nothing is asked of the service, and
// the message is the one a file of the same bytes gets. A command that reads any bytes takes all.
TEST_F(DocumentCommands, APipedInputThatIsNoPdfIsRefusedAtItsFirstBytes) {
  constexpr std::size_t kSent = std::size_t{4} << 20;
  constexpr std::size_t kFirstBytes = 1028;
  const std::string sent = std::to_string(kSent);
  // Zeros through a pipe to the program, then the count of what it left unread. The zeros are a
  // file of the test's own, with no data on disk.
  constexpr const char* kThenCountTheRest =
      "cd \"$1\" && shift && head -c \"$1\" piped-zeros | { shift; \"$@\" 2>err.txt; echo \"status $?\"; wc -c; }";
  {
    std::ofstream{dir() / "piped-zeros"};
  }
  fs::resize_file(dir() / "piped-zeros", kSent);
  struct Case {
    std::vector<std::string> command;
    const char* message;  // empty: taken whole
  };
  const Case cases[] = {
      {{"info", "-"}, "not a PDF document"},
      {{"verify", "-"}, "not a PDF document"},
      {{"has-pades-signatures", "-"}, "not a PDF document"},
      {{"sign", "-", "-o", "out.pdf"}, "not a PDF document"},
      {{"register", "-", "-o", "out.pdf"}, "not a PDF document"},
      {{"prepare", "-", "-o", "out.pdf"}, "not a PDF document"},
      {{"delete-access", "-"}, "not a PDF document"},
      {{"seal", "-", "-o", "out.pdf"}, "not a PDF or XML document"},
      {{"hash", "-"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    fake.ClearJournal();
    std::vector<std::string> args = c.command;
    WithService(args);
    std::vector<std::string> words = {"-c", kThenCountTheRest, "sh", dir().string(), sent, kUxm};
    words.insert(words.end(), args.begin(), args.end());
    Ran run = RunProgram("/bin/sh", words, env, scratch);
    const std::string said = run.out + File("err.txt");
    if (*c.message == '\0') {
      EXPECT_NE(run.out.find("status 0\n0\n"), std::string::npos) << said;
      continue;
    }
    EXPECT_NE(run.out.find("status 1\n" + std::to_string(kSent - kFirstBytes) + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
    EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
  }
  // The same bytes in a file are no PDF either, in the same words.
  Put("zeros.bin", std::string(kFirstBytes, '\0'));
  Ran from_file = Uxm({"info", "zeros.bin"});
  EXPECT_EQ(from_file.status, 1);
  EXPECT_NE((from_file.out + from_file.err).find("not a PDF document"), std::string::npos)
      << from_file.out << from_file.err;
}

// Damaged documents that readers open are prepared for signing and signed through the commands
// into files qpdf opens without rebuilding anything, with their encryption kept, that poppler
// opens where it opened the input, and whose signature pdfsig finds valid. One without pages to
// add signature pages to is refused with its output left unwritten, and so is one that qpdf did
// not read whole, saying so.
TEST_F(DocumentCommands, DamagedDocumentsArePreparedAndSignedIntoReadableFiles) {
  for (const std::string& name : test_support::DamagedFixtureNames()) {
    SCOPED_TRACE(name);
    Put(name, test_support::DamagedFixture(name));
    const test_support::ReadersView before = test_support::ReadWithTools(dir() / name);
    ASSERT_TRUE(before.qpdf_opens) << before.report;
    Ran prepared = Uxm({"prepare", name, "-o", "p-" + name, "--scope", "sign"});
    if (!test_support::DamagedFixtureReadWhole(name)) {
      EXPECT_EQ(prepared.status, 1) << prepared.out << prepared.err;
      EXPECT_TRUE(prepared.out.starts_with("the document cannot be read whole: ")) << prepared.out;
      EXPECT_FALSE(std::filesystem::exists(dir() / ("p-" + name)));
      continue;
    }
    if (before.pages == 0) {
      EXPECT_EQ(prepared.status, 1) << prepared.out << prepared.err;
      EXPECT_FALSE(std::filesystem::exists(dir() / ("p-" + name)));
      continue;
    }
    ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
    const test_support::ReadersView after = test_support::ReadWithTools(dir() / ("p-" + name));
    EXPECT_TRUE(after.qpdf_opens) << after.report;
    EXPECT_FALSE(after.qpdf_repairs) << after.report;
    EXPECT_EQ(after.encryption, before.encryption) << after.report;
    if (before.poppler_opens) {
      EXPECT_TRUE(after.poppler_opens) << after.report;
    }
    Ran signed_run = Uxm({"sign", "p-" + name, "--no-prepare", "-o", "s-" + name});
    ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;
    test_support::ExpectValidSignature(File("s-" + name));
  }
}

TEST_F(DocumentCommands, SignReadsStandardInputAndWritesStandardOutput) {
  const std::string pdf = PlainPdf("Piped");
  Put("a.pdf", pdf);
  Ran by_name = Uxm({"sign", "a.pdf"});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  test_support::ExpectValidSignature(by_name.out);
  Ran piped = Uxm({"sign"}, pdf);
  ASSERT_EQ(piped.status, 0) << piped.err;
  test_support::ExpectValidSignature(piped.out);
  auto requests = fake.Requests(Base::Api, "POST", "/file/sign");
  ASSERT_EQ(requests.size(), 2u);
}

// A prepared document written to a non-blocking standard output that is read slowly comes whole:
// the program waits for room in the pipe each time it is full, rather than failing at the
// pipe's 64 KiB.
TEST_F(DocumentCommands, APreparedDocumentOnANonBlockingStandardOutputReadSlowlyComesWhole) {
  std::string content;
  for (int i = 0; i < 60000; ++i) content += std::to_string(i * 7919 % 10007) + " ";
  const std::string pdf = test_support::ClassicPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >> /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
      "");
  Put("big.pdf", pdf);
  std::vector<std::string> args{"prepare", (dir() / "big.pdf").string(), "-o", "-"};
  WithService(args);
  Ran ran = RunWithSlowPipe(kUxm, args, env, scratch, SlowEnd::kStandardOutput);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  // Many times what the pipe holds, and whole: readers find its end and every object.
  EXPECT_GT(ran.out.size(), pdf.size());
  Put("prepared.pdf", ran.out);
  const test_support::ReadersView prepared = test_support::ReadWithTools(dir() / "prepared.pdf");
  EXPECT_TRUE(prepared.qpdf_opens) << prepared.report;
  EXPECT_FALSE(prepared.qpdf_repairs) << prepared.report;
  EXPECT_EQ(prepared.pages, 1) << prepared.report;
}

#if NORVANTA_DEFERRED_LIBRARIES
// A library that cannot be loaded on the first call into it, in the middle of a command that has
// begun writing its output, ends the run as a missing library does (status 127, naming it), and
// leaves the old output as it was with no temporary file beside it.
TEST_F(DocumentCommands, ALibraryThatCannotBeLoadedMidCommandLeavesTheOldOutputAndNoTemporaryFile) {
  Put("a.pdf", PlainPdf("Contract"));
  Ran prepared = Uxm({"prepare", "a.pdf", "-o", "p.pdf", "--scope", "sign"});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  Put("out/signed.pdf", "the old output");
  // A damaged drawing library first in the search path: the signature card needs it.
  Put("libraries/libcairo.so.2", "not a library");

  Ran signed_run = Uxm({"sign", "p.pdf", "--no-prepare", "-o", "out/signed.pdf"}, "",
                       {{"LD_LIBRARY_PATH", (dir() / "libraries").string()}});
  EXPECT_EQ(signed_run.status, 127) << signed_run.out << signed_run.err;
  EXPECT_TRUE(signed_run.err.starts_with("uxm: cannot load libcairo.so.2 (for cairo_")) << signed_run.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir() / "out")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"signed.pdf"});
  EXPECT_EQ(File("out/signed.pdf"), "the old output");
}
#endif

TEST_F(DocumentCommands, SigningOntoTheInputReplacesItOnlyWithTheWholeSignedFile) {
  const std::string pdf = PlainPdf("In place");
  Put("doc.pdf", pdf);
  ::chmod((dir() / "doc.pdf").c_str(), 0640);
  Ran r = Uxm({"sign", "doc.pdf", "-o", "doc.pdf"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  test_support::ExpectValidSignature(File("doc.pdf"));
  EXPECT_EQ(fs::status(dir() / "doc.pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A failed signing leaves the input untouched and no other file behind.
  Put("other.pdf", pdf);
  fake.On(Base::Api, "POST", "/file/sign", Answer::Json(500, R"({"message":"down"})"));
  Ran failed = Uxm({"sign", "other.pdf", "-o", "other.pdf"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(File("other.pdf"), pdf);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

TEST_F(DocumentCommands, CertifyAndRetractRegisterUnderTheirScopes) {
  ServeUser(false);
  Put("a.pdf", PlainPdf("Certified"));
  Ran certified = Uxm({"certify", "a.pdf", "-o", "c.pdf", "--note", "checked", "--legal-weight", "SES"});
  ASSERT_EQ(certified.status, 0) << certified.out << certified.err;
  Ran retracted = Uxm({"retract", "c.pdf"});
  ASSERT_EQ(retracted.status, 0) << retracted.out << retracted.err;
  EXPECT_EQ(retracted.out, "");
  auto posts = fake.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].Query().find("legal_weight=SES&note=checked"), std::string::npos) << posts[0].Query();
  EXPECT_NE(posts[0].Query().find("scope=certify"), std::string::npos) << posts[0].Query();
  EXPECT_NE(posts[1].Query().find("scope=retract"), std::string::npos) << posts[1].Query();
  // The same hash: retract names the certified document.
  EXPECT_EQ(Json::parse(posts[0].body)["hash"], Json::parse(posts[1].body)["hash"]);

  // retract never prepares: an unprepared document is refused with the service untouched.
  Ran refused = Uxm({"retract", "a.pdf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Json::parse(refused.out)["error_code"], "unprocessed_file") << refused.out;
  EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/register").size(), 2u);
}

TEST_F(DocumentCommands, AHashIsRegisteredUnderTheArgumentsNameWithoutOpeningIt) {
  ServeUser(false);
  Ran r = Uxm({"register", "https://files.example/x/contract.pdf?token=SECRET-T#key=SECRET-K", "--hash", "0xabc", "-o",
               "out.pdf"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
  auto posts = fake.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0].body);
  EXPECT_EQ(body["name"], "contract.pdf");
  EXPECT_EQ(body["hash"], "0xabc");
}

TEST_F(DocumentCommands, FailuresBeforeTheRegistrationLeaveNoOutput) {
  Put("a.pdf", PlainPdf("Plain"));
  Ran placeholder = Uxm({"sign", "a.pdf", "--placeholder-id", "buyer", "-o", "s.pdf"});
  EXPECT_EQ(placeholder.status, 1);
  EXPECT_TRUE(placeholder.out.starts_with("error validating placeholder in file a.pdf: ")) << placeholder.out;
  Ran missing = Uxm({"sign", "missing.pdf", "-o", "s.pdf"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with("error opening input file missing.pdf err: ")) << missing.out;
  EXPECT_FALSE(fs::exists(dir() / "s.pdf"));
  EXPECT_EQ(SignRequests(), 0u);
  // certify has no --scope.
  Ran scoped = Uxm({"certify", "a.pdf", "--scope", "sign"});
  EXPECT_EQ(scoped.status, 1);
  EXPECT_NE(scoped.err.find("unknown flag: --scope"), std::string::npos) << scoped.err;
}

TEST_F(DocumentCommands, PrepareWritesEachInputUnderTheOutputDirectory) {
  Put("a/one.pdf", PlainPdf("One"));
  Put("b/two.pdf", PlainPdf("Two"));
  fs::create_directories(dir() / "out");
  Ran r = Uxm({"prepare", "a/one.pdf", "b/two.pdf", "--output-dir", "out", "--encryption-key", std::string(64, '7')});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  for (const char* name : {"one.pdf", "two.pdf"}) {
    ASSERT_TRUE(fs::exists(dir() / "out" / name)) << name;
    auto info = test_support::RunTool({"pdfinfo", (dir() / "out" / name).string()});
    EXPECT_EQ(info.status, 0) << info.output;
  }
  // Each prepared output registers with --no-prepare.
  Ran registered = Uxm({"register", "out/two.pdf", "--no-prepare", "-o", "-"});
  EXPECT_EQ(registered.status, 0) << registered.out << registered.err;
}

TEST_F(DocumentCommands, PrepareRefusesOutputNamesItCannotUseBeforeOpeningAnything) {
  Put("a/same.pdf", PlainPdf("A"));
  Put("b/same.pdf", PlainPdf("B"));
  fs::create_directories(dir() / "out");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prepare", "a/same.pdf", "b/same.pdf"},
       "missing output directory: pass output directory when preparing multiple files\n"},
      {{"prepare", "a/same.pdf", "b/same.pdf", "--output-dir", "out"},
       "two inputs would be written to the same output file out/same.pdf\n"},
      {{"prepare", "a/..", "--output-dir", "out"}, "cannot name an output file after a/..\n"},
      {{"prepare", "https://files.example/doc/..?k=SECRET#key=SECRET", "--output-dir", "out"},
       "cannot name an output file after https://files.example/doc/..\n"},
  };
  for (const auto& c : cases) {
    Ran r = Uxm(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message);
  }
  EXPECT_TRUE(fs::is_empty(dir() / "out"));
  EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/user").empty());
}

// A command holds at most the memory available to it, here what /proc/meminfo shows in a private
// mount namespace (128 MiB). A document that unfolds past that (a form field of 400,000 small
// dictionaries in a compressed object stream: some 10 KB that hold about 250 MB once read) ends
// `prepare` with status 1 and a message saying what it needs and what there is, before the kernel
// would have to stop it, and leaves no output; an ordinary document under the same figure is
// prepared.
TEST_F(DocumentCommands, PrepareOfADocumentPastTheAvailableMemoryEndsWithAMessageAndNoOutput) {
  if (test_support::RunTool({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no private mount namespace here";
  const fs::path meminfo =
      Put("meminfo", "MemTotal:        1048576 kB\nMemFree:          131072 kB\nMemAvailable:     131072 kB\n");
  test_support::MakeFormBomb(dir() / "bomb.pdf", 400000);
  Put("ordinary.pdf", PlainPdf("Ordinary"));
  const std::string limited =
      "exec unshare -m sh -c 'mount --bind \"$0\" /proc/meminfo && exec \"$@\"' " + meminfo.string();

  Ran refused = UxmAfter(limited, {"prepare", "bomb.pdf", "-o", "out.pdf"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find("not enough memory for the document: it needs more than "), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find(" MiB, all the memory available to this command ("), std::string::npos) << refused.out;
  // What the command may hold is what is available with what it holds already, less the few MiB
  // it will hold beyond its counted blocks: close to the 128 MiB shown.
  const std::size_t figure = refused.out.find("it needs more than ");
  ASSERT_NE(figure, std::string::npos) << refused.out;
  const int mib = std::stoi(refused.out.substr(figure + std::string_view("it needs more than ").size()));
  EXPECT_GE(mib, 116) << refused.out;
  EXPECT_LE(mib, 132) << refused.out;
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"bomb.pdf", "meminfo", "ordinary.pdf"}));

  Ran served = UxmAfter(limited, {"prepare", "ordinary.pdf", "-o", "out.pdf"});
  ASSERT_EQ(served.status, 0) << served.out << served.err;
  EXPECT_EQ(test_support::RunTool({"qpdf", "--check", (dir() / "out.pdf").string()}).status, 0);
}

// What a command may hold follows what it holds: with 58 MiB available (a private /proc/meminfo),
// a document of 107 pages of images (41 MiB) is prepared, its output's room reserved at about its
// own size; with 48 MiB, a document whose one image of 16 MiB the rewrite holds three times
// (qpdf gathers each stream's bytes, then copies them out) ends with status 1 and the message,
// leaving no output, instead of ending the process with an allocation refused inside the rewrite.
TEST_F(DocumentCommands, PrepareHoldsWhatTheDocumentNeedsWithinTheAvailableMemory) {
  if (test_support::RunTool({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no private mount namespace here";
  if (!test_support::SanitizerRuntime().empty()) GTEST_SKIP() << "a sanitizer's runtime owns the allocator";
  struct Case {
    std::string name;
    int pages;
    std::size_t image;
    int available_mib;
    bool prepared;
  };
  const Case cases[] = {
      {"many pages within the memory", 107, 400 * 1024, 58, true},
      {"one image held three times past it", 1, std::size_t{16} << 20, 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path meminfo = Put("meminfo", fmt::format("MemTotal:        8388608 kB\nMemFree:         {} kB\n"
                                                        "MemAvailable:    {} kB\n",
                                                        c.available_mib * 1024, c.available_mib * 1024));
    Put("in.pdf", test_support::ImagePagesPdf(c.pages, c.image));
    fs::remove(dir() / "out.pdf");
    const std::string limited =
        "exec unshare -m sh -c 'mount --bind \"$0\" /proc/meminfo && exec \"$@\"' " + meminfo.string();
    Ran r = UxmAfter(limited, {"prepare", "in.pdf", "-o", "out.pdf"});
    if (c.prepared) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (r.status == 0) {
        EXPECT_EQ(test_support::RunTool({"qpdf", "--check", (dir() / "out.pdf").string()}).status, 0);
      }
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("not enough memory for the document: it needs more than "), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
    }
  }
}

// Every block a command takes in proportion to its document is weighed against the memory
// available to it (here what a private /proc/meminfo shows: 48 MiB) before it is taken: the
// document read whole for signing (prepare for signing, sign, seal, and the signing of a document
// prepared before), the rewrite's output and what qpdf's writer holds of the largest stream (some
// three times a 16 MB image), and a document downloaded whole (64 MiB announced). Each ends with
// status 1 and the message, leaves no output and spends nothing at the service; where the document
// alone tells, the service is asked nothing but its configuration.
TEST_F(DocumentCommands, ABlockPastTheAvailableMemoryIsRefusedBeforeItIsTaken) {
  if (test_support::RunTool({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no private mount namespace here";
  if (!test_support::SanitizerRuntime().empty()) GTEST_SKIP() << "a sanitizer's runtime owns the allocator";
  // 20 pages of 2 MB images: read whole with room for an update, or rewritten, past 48 MiB.
  Put("large.pdf", test_support::ImagePagesPdf(20, std::size_t{2} << 20));
  // One image of 16 MB: its rewrite's output fits, the writer's copies of the image beside it do
  // not.
  Put("image.pdf", test_support::ImagePagesPdf(1, std::size_t{16} << 20));
  ASSERT_EQ(Uxm({"prepare", "large.pdf", "--scope", "sign", "-o", "prepared.pdf"}).status, 0);
  const fs::path meminfo =
      Put("meminfo", "MemTotal:        8388608 kB\nMemFree:           49152 kB\nMemAvailable:      49152 kB\n");
  const std::string limited =
      "exec unshare -m sh -c 'mount --bind \"$0\" /proc/meminfo && exec \"$@\"' " + meminfo.string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool judged_from_the_document;  // refused before the account is read
  };
  const Case cases[] = {
      {"prepared for signing", {"prepare", "large.pdf", "--scope", "sign", "-o", "out.pdf"}, true},
      {"signed", {"sign", "large.pdf", "-o", "out.pdf"}, true},
      {"sealed", {"seal", "large.pdf", "-o", "out.pdf"}, true},
      {"prepared before, signed", {"sign", "prepared.pdf", "--no-prepare", "-o", "out.pdf"}, false},
      {"one large stream rewritten", {"prepare", "image.pdf", "-o", "out.pdf"}, true},
      {"downloaded whole", {"prepare", fake.Url(Base::Store) + "/large.pdf", "-o", "out.pdf"}, false},
  };
  fake::MadeBody download{"%PDF-1.7\n", std::string(64 * 1024, 'd'), 1024, "%%EOF\n"};
  fake.On(Base::Store, "GET", "/large.pdf", Answer::Made(200, download));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Ran r = UxmAfter(limited, c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("not enough memory for the document: it needs more than "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
    for (const Base base : fake::kAllBases) {
      for (const fake::Request& request : fake.Requests(base)) {
        EXPECT_NE(request.method, "POST") << request.target;
        if (c.judged_from_the_document) {
          EXPECT_EQ(request.Path(), "/config") << request.method << " " << request.target;
        }
      }
    }
  }
}

TEST_F(DocumentCommands, SealGivesXAdESForXml) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<Invoice xmlns=\"urn:example:invoice\"><Amount>12</Amount></Invoice>\n";
  Put("doc.xml", xml);
  Ran xades = Uxm({"seal", "doc.xml", "-o", "sealed.xml"});
  ASSERT_EQ(xades.status, 0) << xades.out << xades.err;
  auto verified = xml_signer.Verify(File("sealed.xml"));
  EXPECT_EQ(verified.status, 0) << verified.errors << File("sealed.xml");
  auto xml_requests = fake.Requests(Base::Api, "POST", "/file/sign");
  ASSERT_EQ(xml_requests.size(), 1u);
  EXPECT_EQ(Json::parse(xml_requests[0].body)[0]["name"], "doc.xml");

  // A PDF takes the PAdES road: Register with the legal weight "seal" and the sign scope, an
  // invisible signature on page 1 without a signature page.
  Put("doc.pdf", PlainPdf("Sealed"));
  Ran pades = Uxm({"seal", "doc.pdf", "-o", "sealed.pdf", "--upload"});
  ASSERT_EQ(pades.status, 0) << pades.out << pades.err;
  test_support::ExpectValidSignature(File("sealed.pdf"));
  auto pdf_requests = fake.Requests(Base::Api, "POST", "/file/sign");
  ASSERT_EQ(pdf_requests.size(), 2u);
  EXPECT_EQ(pdf_requests[1].Query(), "legal_weight=seal");
  EXPECT_TRUE(fake.Requests(Base::Store).empty());  // --upload is ignored by the seal

  // An element of more attributes than the parser reads in linear time is refused before
  // anything is signed.
  std::string wide = "<Invoice";
  for (int i = 0; i < 5000; ++i) wide += " a" + std::to_string(i) + "=\"v\"";
  Put("wide.xml", wide + "/>");
  Ran refused = Uxm({"seal", "wide.xml", "-o", "wide-sealed.xml"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("the element Invoice has more than 4096 attributes"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(dir() / "wide-sealed.xml"));
  EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/sign").size(), 2u);

  // A PDF whose catalog qpdf cannot find gives that error (the exception qpdf throws crosses
  // the program's frames, which AddressSanitizer must see unwound); one whose catalog it read as
  // null, nested too deep, says so. Neither is signed.
  Put("no-catalog.pdf", test_support::CatalogLessPdf());
  Ran no_catalog = Uxm({"seal", "no-catalog.pdf", "-o", "no-catalog-sealed.pdf"});
  EXPECT_EQ(no_catalog.status, 1);
  EXPECT_NE(no_catalog.out.find("unable to find /Root dictionary"), std::string::npos)
      << no_catalog.out << no_catalog.err;
  Put("deep.pdf", test_support::DeeplyNestedCatalogPdf());
  Ran deep = Uxm({"seal", "deep.pdf", "-o", "deep-sealed.pdf"});
  EXPECT_EQ(deep.status, 1);
  EXPECT_NE(deep.out.find("ignoring excessively deeply nested data structure"), std::string::npos)
      << deep.out << deep.err;
  EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/sign").size(), 2u);
}

// The signature image that the account's settings name by an address is fetched by the program
// from an origin ALLOWED_EXTERNAL_RESOURCE_ORIGIN lists and drawn on the card; from another
// origin it is refused and nothing is signed.
TEST_F(DocumentCommands, ASignatureImageByAddressComesFromAnAllowedOrigin) {
  namespace raster = pdf::raster;
  auto image = raster::NewImage(90, 30);
  ASSERT_TRUE(image);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 90; ++x) image->Set(x, y, raster::Rgba{20, 40, static_cast<std::uint8_t>(x * 2), 0xff});
  }
  auto png = raster::EncodePng(*image);
  ASSERT_TRUE(png);
  fake.On(Base::Store, "GET", "/signature.png", Answer{200, {{"Content-Type", "image/png"}}, *png});
  const std::string address = fake.Url(Base::Store) + "/signature.png";
  fake.On(Base::Api, "GET", "/setting",
          Answer::Json(200, Json::array({{{"id", "signing.signature.url"}, {"value", address}}}).dump()));
  Put("a.pdf", PlainPdf("Contract"));
  // The pixels of the signature's colour on the signature page's images, as pdfimages writes
  // them out.
  auto signature_pixels = [&](const std::string& name) {
    const fs::path out = dir() / (name + "-images");
    fs::create_directories(out);
    auto written = test_support::RunTool({"pdfimages", "-png", (dir() / name).string(), (out / "i").string()});
    EXPECT_EQ(written.status, 0) << written.errors;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      auto decoded = raster::DecodePng(Slurp(entry.path()));
      if (!decoded) continue;
      for (int y = 0; y < decoded->height; ++y) {
        for (int x = 0; x < decoded->width; ++x) {
          const raster::Rgba c = decoded->At(x, y);
          if (std::abs(c.r - 20) < 12 && std::abs(c.g - 40) < 12 && c.b < 200) ++count;
        }
      }
    }
    return count;
  };

  Ran allowed =
      Uxm({"sign", "a.pdf", "-o", "allowed.pdf"}, "", {{"ALLOWED_EXTERNAL_RESOURCE_ORIGIN", fake.Url(Base::Store)}});
  ASSERT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  test_support::ExpectValidSignature(File("allowed.pdf"));
  EXPECT_EQ(fake.Requests(Base::Store, "GET", "/signature.png").size(), 1u);
  // The card carries the fetched image.
  EXPECT_GT(signature_pixels("allowed.pdf"), 200);

  Ran refused =
      Uxm({"sign", "a.pdf", "-o", "refused.pdf"}, "", {{"ALLOWED_EXTERNAL_RESOURCE_ORIGIN", "https://images.example"}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("access to resource is forbidden"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(dir() / "refused.pdf"));
  EXPECT_EQ(fake.Requests(Base::Store, "GET", "/signature.png").size(), 1u);
}

// A given document key of another form than 64 hexadecimal characters is refused before any
// work: no output, nothing asked of the service, never a link that carries a short key.
TEST_F(DocumentCommands, AKeyOfAnotherFormIsRefusedBeforeAnyWork) {
  Put("a.pdf", PlainPdf("Contract"));
  struct Case {
    std::string key, reason;
  };
  for (const Case& c : {Case{"abcd", "key must be 32 bytes"}, Case{"abc", "hex: odd length hex string"}}) {
    for (const char* command : {"prepare", "register", "sign", "seal"}) {
      SCOPED_TRACE(std::string(command) + " " + c.key);
      fake.ClearJournal();
      Ran r = Uxm({command, "a.pdf", "-o", "out.pdf", "--encryption-key", c.key});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE((r.out + r.err).find(c.reason), std::string::npos) << r.out << r.err;
      EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
      EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
    }
  }
}

TEST_F(DocumentCommands, KeysNeverReachTheLogs) {
  Put("a.pdf", PlainPdf("Secret"));
  const std::string key = "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7";
  Ran r = Uxm({"-vvvv", "sign", "a.pdf", "-o", "s.pdf", "--encryption-key", key});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("level=DEBUG"), std::string::npos);
  EXPECT_EQ(r.err.find(key), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kApiKey), std::string::npos) << r.err;
  Ran seal = Uxm({"-vvvv", "seal", "a.pdf", "-o", "sealed.pdf", "--encryption-key", key});
  EXPECT_NE(seal.err.find("msg=\"Sealing document\""), std::string::npos) << seal.err;
  EXPECT_EQ(seal.err.find(key), std::string::npos) << seal.err;

  // A link that cannot be opened is named in its digested form in the error text.
  const std::string link = fake.Url(Base::Store) + "/docs/gone.pdf#key=" + key;
  Ran unopened = Uxm({"sign", link, "-o", "out.pdf"});
  EXPECT_EQ(unopened.status, 1);
  EXPECT_TRUE(
      unopened.out.starts_with("error opening input file " + fake.Url(Base::Store) + "/docs/gone.pdf#key=digest_"))
      << unopened.out;
  for (const Ran& failed : {unopened, Uxm({"request", "list", link})}) {
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.out.find(key), std::string::npos) << failed.out;
    EXPECT_EQ(failed.err.find(key), std::string::npos) << failed.err;
  }
}

// A one-page PDF whose form holds a chain of `depth` fields, each the only kid of the one before,
// that ends in a signature field holding a signature value (at depth 0, the form's one field).
std::string NestedSignedFieldPdf(int depth) {
  const int leaf = 4 + depth;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >> /Annots [{} 0 R] >>", leaf),
  };
  for (int i = 0; i < depth; ++i) objects.push_back(fmt::format("<< /T (level{}) /Kids [{} 0 R] >>", i, 5 + i));
  objects.push_back(fmt::format(
      "<< /FT /Sig /T (signed) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V {} 0 R >>", leaf + 1));
  objects.push_back(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 0 0 0] /Contents <00> >>");
  return test_support::ClassicPdf(objects);
}

// A signed field is found at any depth of the form's tree: has-pades-signatures says so, and
// preparing signature pages, which would break its signature, is refused.
TEST_F(DocumentCommands, ASignedFieldIsFoundAtAnyDepth) {
  for (int depth : {0, 64, 65, 10000}) {
    SCOPED_TRACE(depth);
    Put("nested.pdf", NestedSignedFieldPdf(depth));
    Ran asked = Uxm({"has-pades-signatures", "nested.pdf"});
    EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
    EXPECT_EQ(asked.out, "true");
    Ran prepared = Uxm({"prepare", "nested.pdf", "--scope", "sign", "-o", "p.pdf"});
    EXPECT_EQ(prepared.status, 1);
    EXPECT_EQ(prepared.out, "pades signatures exist\n");
    EXPECT_FALSE(fs::exists(dir() / "p.pdf"));
  }
}

// A one-page PDF whose form holds a chain of `depth` fields written inside one another as direct
// dictionaries, each the only kid of the one before, that ends in a signature field holding a
// signature value. Each level is two of qpdf's nested structures: the field and its /Kids.
// With an archive link `link`, it carries the system's metadata, prepared for signatures placed by
// hand.
std::string DirectlyNestedSignedFieldPdf(int depth, const std::string& link = "") {
  std::string outer, closing;
  for (int i = 0; i < depth; ++i) {
    outer += fmt::format("<< /T (level{}) /Kids [", i);
    closing += "] >>";
  }
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >> >>",
      outer + "<< /FT /Sig /T (signed) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>" + closing,
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 0 0 0] /Contents <00> >>",
  };
  if (link.empty()) return test_support::ClassicPdf(objects);
  objects.push_back(fmt::format(
      R"(<< /NorvantaSalt (salt) /NorvantaFileUID (f-1) /NorvantaDocumentOptions ({{"signaturePlacement":"manual",)"
      R"("digitalArchive":{{"uri":"{}"}}}}) >>)",
      link));
  return test_support::ClassicPdf(objects, " /Info 6 0 R");
}

// qpdf reads a structure nested deeper than its bound (500) as null: a signed field 250 levels
// down a tree of direct fields is gone from what it read. Every command that decides on
// signatures or writes the document, on the command line and in the Local API, refuses such a
// document, saying what was not read, with no output and nothing asked of the service; 245 levels
// down the field is found.
TEST_F(DocumentCommands, ASignedFieldTheReaderDroppedIsNeverTakenAsAbsent) {
  Put("found.pdf", DirectlyNestedSignedFieldPdf(245));
  Ran found = Uxm({"has-pades-signatures", "found.pdf"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_EQ(found.out, "true");
  Ran kept = Uxm({"prepare", "found.pdf", "--scope", "sign", "-o", "out.pdf"});
  EXPECT_EQ(kept.out, "pades signatures exist\n");

  const std::string link = fake.Url(Base::ShortLinks) + "/f-1";
  const std::string nested = "the document cannot be read whole: object 4 0 (offset ";
  const std::string not_read = "): ignoring excessively deeply nested data structure";
  struct Case {
    std::vector<std::string> args;  // the document goes after the first word
    bool processed;
  } cases[] = {
      {{"has-pades-signatures"}, false},     {{"prepare", "--scope", "sign", "-o", "out.pdf"}, false},
      {{"prepare", "-o", "out.pdf"}, false}, {{"sign", "-o", "out.pdf"}, false},
      {{"seal", "-o", "out.pdf"}, false},    {{"register", "-o", "out.pdf"}, false},
      {{"certify", "-o", "out.pdf"}, false}, {{"sign", "--no-prepare", "--page", "1", "-o", "out.pdf"}, true},
      {{"seal", "-o", "out.pdf"}, true},
  };
  for (int depth : {250, 1000, 10000}) {
    for (const Case& c : cases) {
      std::vector<std::string> command = c.args;
      command.insert(command.begin() + 1, "deep.pdf");
      SCOPED_TRACE(fmt::format("{}{} at depth {}", fmt::join(command, " "), c.processed ? " (processed)" : "", depth));
      Put("deep.pdf", DirectlyNestedSignedFieldPdf(depth, c.processed ? link : ""));
      fake.ClearJournal();
      Ran refused = Uxm(command);
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.out.find(nested), std::string::npos) << refused.out << refused.err;
      EXPECT_NE(refused.out.find(not_read), std::string::npos) << refused.out;
      EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
      EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
    }
  }

  LocalApiServer server(kUxm, service_args, {}, scratch);
  ASSERT_TRUE(server.Ready());
  const std::string routes[] = {"/prepare?scope=sign", "/sign", "/sign?no-prepare=true&page=1"};
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    Put("deep.pdf", DirectlyNestedSignedFieldPdf(10000, route.ends_with("page=1") ? link : ""));
    fake.ClearJournal();
    e2e::Answer refused = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary",
                                "@" + (dir() / "deep.pdf").string(), server.Url(route)});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find(nested), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find(not_read), std::string::npos) << refused.body;
    EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
    // An unprocessed document is refused before the account is read: whatever its road, it would
    // be written.
    if (!route.ends_with("page=1")) {
      EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/user").empty());
    }
  }
}

// pdfsig's count of the signatures it finds valid.
std::size_t ValidSignatures(const std::string& pdf) {
  test_support::ScratchDir scratch_dir;
  const std::string report = test_support::RunTool({"pdfsig", scratch_dir.Put("doc.pdf", pdf).string()}).output;
  std::size_t count = 0;
  for (std::size_t at = report.find("Signature is Valid."); at != std::string::npos;
       at = report.find("Signature is Valid.", at + 1)) {
    ++count;
  }
  return count;
}

// A certified document is changed only as its certification's permission allows: 1 nothing,
// 2 no new signature field, 3 a new signature field (a signature or a seal placed by hand) but
// no pages and no document written anew; whether the catalog names the certification or only
// the signature's DocMDP transform does. A refusal says why, leaves no output and asks the
// service nothing; what is allowed follows the certified bytes as an update, and the
// certification stays valid.
TEST_F(DocumentCommands, CertifiedDocumentsChangeOnlyAsTheirPermissionAllows) {
  const std::vector<std::string> by_hand = {
      "--additional-page=false", "--page", "1", "-x", "60", "-y", "300", "--height", "60"};
  auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int allowed_from;  // the lowest permission that allows it; 4: none does
    std::size_t signatures;
    std::string refusal;
  } cases[] = {
      {"sign by hand", with({"sign"}, by_hand), 3, 2, "does not allow adding a signature field"},
      {"seal", {"seal"}, 3, 2, "does not allow adding a signature field"},
      {"prepare for signing by hand",
       {"prepare", "--scope", "sign", "--additional-page=false"},
       3,
       1,
       "does not allow adding a signature field"},
      {"sign on a signature page", {"sign"}, 4, 0, "does not allow adding pages"},
      {"register", {"register"}, 4, 0, "does not allow writing the whole document anew"},
  };
  using test_support::NamedBy;
  for (const auto& [named_by, naming] : {std::pair{NamedBy::kCatalog, "named by the catalog"},
                                         std::pair{NamedBy::kReferenceOnly, "named by its signature alone"}})
    for (int permission : {1, 2, 3}) {
      const std::string certified = test_support::CertifiedPdf(pdf_signer, permission, named_by);
      ASSERT_EQ(ValidSignatures(certified), 1u);
      Put("certified.pdf", certified);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " under permission " + std::to_string(permission) + ", " + naming);
        fake.ClearJournal();
        fs::remove(dir() / "out.pdf");
        Ran r = Uxm(with(c.args, {"certified.pdf", "-o", "out.pdf"}));
        if (permission >= c.allowed_from) {
          ASSERT_EQ(r.status, 0) << r.out << r.err;
          const std::string out = File("out.pdf");
          EXPECT_EQ(out.compare(0, certified.size(), certified), 0) << "the change is not an update";
          EXPECT_EQ(ValidSignatures(out), c.signatures);
          auto checked = test_support::RunTool({"qpdf", "--check", (dir() / "out.pdf").string()});
          EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
          continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(fmt::format("certified document: its certification (DocMDP permission {}", permission)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
        EXPECT_EQ(SignRequests(), 0u);
        EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/file/register").empty());
      }
    }
}

// Signatures and certifications are decided from what every reader reads, through the built
// program and the Local API:
//  - a signature field that qpdf loses while resolving it, though its note names an object
//    nothing refers to (the object stream holding the field lacks /N and is read after that
//    object), is not taken as absent; with a sound object stream the field is found and signed
//    beside;
//  - documents that readers read two ways, where pdfsig sees a certification that qpdf's reading
//    lacks (an object stream listing the catalog twice, the trailers of a rebuilt file naming two
//    catalogs, the catalog defined twice in a rebuilt file), are refused, saying why, with no
//    output; the same defined twice alike is read as before;
//  - a certification whose signature only a page's annotations reach (no form, or a form and
//    /Perms that name nothing; a widget whose field only its /Parent names) is found.
// pdfsig judges the inputs where a signature is expected, and every signed output.
TEST_F(DocumentCommands, SignaturesAreDecidedFromWhatEveryReaderReads) {
  const std::vector<std::string> by_hand = {
      "--additional-page=false", "--page", "1", "-x", "60", "-y", "300", "--height", "60"};
  const std::string lost = "the document cannot be read whole: ";
  const std::string two_ways = "the document can be read two ways: ";
  const std::string certified = "certified document: its certification (DocMDP permission 1";
  struct Row {
    std::string name;
    std::string pdf;
    std::size_t valid;        // the signatures pdfsig finds valid in the input
    std::string has;          // has-pades-signatures' answer, or the start of its refusal
    std::string prepare;      // the start of the refusal of prepare --scope sign; "": prepared
    std::string sign;         // the same for a signature placed by hand
    std::string reason = "";  // what the refusals say too
  } rows[] = {
      {"a signature field in an object stream without /N", test_support::FieldInObjectStreamPdf(pdf_signer, false), 0,
       lost, lost, lost, "object stream 5 has incorrect keys"},
      {"a signature field in a sound object stream", test_support::FieldInObjectStreamPdf(pdf_signer, true), 1, "true",
       "pades signatures exist", ""},
      {"an object stream listing the catalog twice", test_support::CatalogListedTwicePdf(pdf_signer, false), 1,
       two_ways, two_ways, two_ways, "object 1 0 is listed twice in object stream 6, with different contents"},
      {"an object stream listing the catalog twice alike", test_support::CatalogListedTwicePdf(pdf_signer, true), 1,
       "true", certified, certified},
      {"trailers naming two catalogs", test_support::TwoTrailersPdf(pdf_signer, false), 1, two_ways, two_ways, two_ways,
       "its trailers name different catalogs (1 0 R, 6 0 R)"},
      {"trailers naming two catalogs, bytes passed over in one", test_support::TwoTrailersPdf(pdf_signer, true), 1,
       two_ways, two_ways, two_ways, "its trailers name different catalogs (1 0 R, 6 0 R)"},
      {"the catalog defined twice", test_support::CatalogDefinedTwicePdf(pdf_signer), 0, two_ways, two_ways, two_ways,
       "object 1 0 is defined twice, with different contents"},
      {"the catalog and the trailer twice alike", test_support::SameTwiceRebuiltPdf(), 0, "false", "", ""},
      {"a signature only the page names", test_support::SignedThroughThePagePdf(pdf_signer, ""), 1, "true", certified,
       certified},
      {"a signature the page names, form and permissions empty objects",
       test_support::SignedThroughThePagePdf(pdf_signer, " /AcroForm 6 0 R /Perms 7 0 R", {"", ""}), 1, "true",
       certified, certified},
      {"a signature the page names, form and permissions null",
       test_support::SignedThroughThePagePdf(pdf_signer, " /AcroForm null /Perms << /DocMDP null >>"), 1, "true",
       certified, certified},
      // pdfsig finds signatures through the form alone.
      {"a signature field only a page's widget names as its parent",
       test_support::SignedThroughAWidgetsParentPdf(pdf_signer), 0, "true", certified, certified},
  };
  LocalApiServer server(kUxm, service_args, {}, scratch);
  ASSERT_TRUE(server.Ready());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ValidSignatures(row.pdf), row.valid);
    const fs::path input = Put("in.pdf", row.pdf);
    auto refused = [&](const std::string& text, const std::string& refusal) {
      EXPECT_TRUE(text.starts_with(refusal)) << text;
      EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    };
    Ran asked = Uxm({"has-pades-signatures", input.string()});
    if (row.has == "true" || row.has == "false") {
      EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
      EXPECT_EQ(asked.out, row.has);
    } else {
      EXPECT_EQ(asked.status, 1);
      refused(asked.out, row.has);
    }
    const std::pair<std::vector<std::string>, const std::string*> commands[] = {
        {{"prepare", "--scope", "sign"}, &row.prepare},
        {[&] {
           std::vector<std::string> words{"sign"};
           words.insert(words.end(), by_hand.begin(), by_hand.end());
           return words;
         }(),
         &row.sign},
    };
    for (const auto& [words, expected] : commands) {
      std::vector<std::string> args = words;
      args.insert(args.begin() + 1, input.string());
      args.insert(args.end(), {"-o", "out.pdf"});
      SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
      fs::remove(dir() / "out.pdf");
      fake.ClearJournal();
      Ran r = Uxm(args);
      if (!expected->empty()) {
        EXPECT_EQ(r.status, 1);
        refused(r.out, *expected);
        EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
        EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(ValidSignatures(File("out.pdf")), row.valid + (words.front() == "sign" ? 1 : 0));
    }
    if (row.has == two_ways) {
      // A seal that fails is answered 500, whatever the reason.
      for (const auto& [route, status] : {std::pair{"/prepare?scope=sign", 400}, {"/sign", 400}, {"/seal", 500}}) {
        SCOPED_TRACE(std::string("POST ") + route);
        e2e::Answer answer = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary",
                                   "@" + input.string(), server.Url(route)});
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_NE(answer.body.find(two_ways + row.reason), std::string::npos) << answer.body;
      }
    }
  }
}

// What qpdf --check notes about a file: its warning lines without the file's name ("(object 2 0,
// offset 114): expected endobj"), and whether it found an error.
struct QpdfNotes {
  std::set<std::string> warnings;
  bool error = false;
};
QpdfNotes CheckedByQpdf(const fs::path& pdf) {
  const test_support::ToolRun r = test_support::RunTool({"qpdf", "--check", pdf.string()});
  QpdfNotes notes;
  notes.error = r.status != 0 && r.status != 3;
  std::istringstream lines(r.output + r.errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("WARNING: ")) continue;
    const std::size_t named = line.find(pdf.string());
    notes.warnings.insert(named == std::string::npos ? line : line.substr(named + pdf.string().size()));
  }
  return notes;
}

// Documents whose quirks qpdf notes but which lose nothing the document uses (an empty object
// nothing refers to, as an image converter writes one; a blank after the "stream" keyword; no
// "endobj" before the next object; a key held twice with the same value) are prepared, signed by
// hand and sealed, on the command line and through the Local API. Every output is one that qpdf
// reads with no note of its own (the input's notes stay in the bytes an update keeps) and whose
// signatures pdfsig finds valid.
TEST_F(DocumentCommands, DocumentsThatLoseNothingAreSignedAndSealed) {
  const std::vector<std::string> by_hand = {
      "--additional-page=false", "--page", "1", "-x", "60", "-y", "100", "--height", "40"};
  struct Command {
    std::vector<std::string> args;  // the document goes after the first word
    std::size_t signatures;
  } commands[] = {
      {{"prepare"}, 0},
      {{"prepare", "--scope", "sign"}, 0},
      {{"prepare", "--scope", "sign", "--additional-page=false"}, 0},
      {{"sign"}, 1},
      {{"seal"}, 1},
  };
  std::vector<Command> all(std::begin(commands), std::end(commands));
  Command signed_by_hand{{"sign"}, 1};
  signed_by_hand.args.insert(signed_by_hand.args.end(), by_hand.begin(), by_hand.end());
  all.push_back(signed_by_hand);
  const std::pair<const char*, std::string> documents[] = {
      {"an empty object nothing refers to", test_support::EmptyUnusedObjectPdf()},
      {"a blank after the stream keyword", test_support::BlankAfterStreamKeywordPdf()},
      {"no endobj before the next object", test_support::NoEndobjBeforeTheNextObjectPdf()},
      {"an image named twice with the same reference", test_support::ImageNamedTwicePdf()},
  };
  LocalApiServer server(kUxm, service_args, {}, scratch);
  ASSERT_TRUE(server.Ready());
  for (const auto& [name, pdf] : documents) {
    const fs::path input = Put("quirky.pdf", pdf);
    const QpdfNotes noted = CheckedByQpdf(input);
    ASSERT_EQ(noted.warnings.size(), 1u) << name;
    Ran asked = Uxm({"has-pades-signatures", input.string()});
    EXPECT_EQ(asked.status, 0) << name << asked.out << asked.err;
    EXPECT_EQ(asked.out, "false") << name;
    for (const Command& c : all) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, input.string());
      args.insert(args.end(), {"-o", "out.pdf"});
      SCOPED_TRACE(fmt::format("{}: {}", name, fmt::join(args, " ")));
      fs::remove(dir() / "out.pdf");
      Ran r = Uxm(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const QpdfNotes checked = CheckedByQpdf(dir() / "out.pdf");
      EXPECT_FALSE(checked.error);
      for (const std::string& warning : checked.warnings) EXPECT_TRUE(noted.warnings.contains(warning)) << warning;
      EXPECT_EQ(ValidSignatures(File("out.pdf")), c.signatures);
    }
    SCOPED_TRACE(std::string(name) + ": POST /seal");
    e2e::Answer sealed = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary",
                               "@" + input.string(), server.Url("/seal")});
    ASSERT_EQ(sealed.status, 200) << sealed.body.substr(0, 400);
    EXPECT_EQ(ValidSignatures(sealed.body), 1u);
  }
}

// The revisions the program adds to a document rewrite the objects they change with every entry
// as it stood: a certified document whose catalog holds /Perms << /DocMDP null >> (the
// certification named by its signature's /Reference alone) keeps that entry, as written, in each
// catalog a seal or a signature placed by hand writes after it (for the field, the widget and the
// validation material), so that a validator comparing the catalog revision by revision finds only
// what was added.
TEST_F(DocumentCommands, TheProgramsRevisionsKeepTheCatalogsEntriesAsTheyStood) {
  const std::string certified = test_support::CertifiedPdf(pdf_signer, 3, test_support::NamedBy::kNullCatalogEntry);
  ASSERT_NE(certified.find("/Perms << /DocMDP null >>"), std::string::npos);
  ASSERT_EQ(ValidSignatures(certified), 1u);
  Put("certified.pdf", certified);
  const std::vector<std::string> by_hand = {
      "--additional-page=false", "--page", "1", "-x", "60", "-y", "300", "--height", "60"};
  struct Case {
    std::vector<std::string> args;
    std::size_t signatures;
  } cases[] = {
      {{"seal", "certified.pdf"}, 2},
      {{"sign", "certified.pdf"}, 2},
  };
  cases[1].args.insert(cases[1].args.end(), by_hand.begin(), by_hand.end());
  for (Case& c : cases) {
    c.args.insert(c.args.end(), {"-o", "out.pdf"});
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    fs::remove(dir() / "out.pdf");
    Ran r = Uxm(c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string out = File("out.pdf");
    ASSERT_EQ(out.compare(0, certified.size(), certified), 0) << "the change is not an update";
    EXPECT_EQ(ValidSignatures(out), c.signatures);
    EXPECT_EQ(test_support::RunTool({"qpdf", "--check", (dir() / "out.pdf").string()}).status, 0);
    // Each catalog (object 1) the program wrote after the certified bytes.
    const std::string added = out.substr(certified.size());
    std::size_t catalogs = 0;
    for (std::size_t at = added.find("\n1 0 obj"); at != std::string::npos; at = added.find("\n1 0 obj", at + 1)) {
      const std::string catalog = added.substr(at, added.find("endobj", at) - at);
      EXPECT_NE(catalog.find("/Perms << /DocMDP null >>"), std::string::npos) << catalog;
      ++catalogs;
    }
    EXPECT_GT(catalogs, 0u) << added.substr(0, 2000);
  }
}

// What can be judged on this machine is judged before the service is asked anything but its
// configuration: an output that cannot be made, a document whose certification allows none of
// the command's changes, a document not processed where it must be, and a position that lies
// out of range. Such a run asks nothing more, and so spends and changes nothing; no output is left.
TEST_F(DocumentCommands, WhatThisMachineCanJudgeIsJudgedBeforeTheServiceIsAsked) {
  Put("a.pdf", PlainPdf("Local"));
  Put("doc.xml", "<Invoice><Amount>10</Amount></Invoice>");
  Put("certified.pdf", test_support::CertifiedPdf(pdf_signer, 2));
  const std::string no_folder = "missing/out.pdf";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"seal", "doc.xml", "-o", "missing/out.xml"}, "error opening output file missing/out.xml err: open "},
      {{"seal", "a.pdf", "-o", no_folder}, "error opening output file missing/out.pdf err: open "},
      {{"sign", "a.pdf", "-o", no_folder}, "error opening output file missing/out.pdf err: open "},
      {{"register", "a.pdf", "-o", no_folder}, "error opening output file missing/out.pdf err: open "},
      {{"prepare", "a.pdf", "--upload", "-o", no_folder}, "error opening output file missing/out.pdf err: open "},
      {{"sign", "certified.pdf", "-o", "out.pdf"}, "certified document: its certification (DocMDP permission 2"},
      {{"seal", "certified.pdf", "-o", "out.pdf"}, "certified document: its certification (DocMDP permission 2"},
      {{"register", "certified.pdf", "-o", "out.pdf"}, "does not allow writing the whole document anew"},
      {{"prepare", "certified.pdf", "--scope", "sign", "--upload", "-o", "out.pdf"},
       "certified document: its certification (DocMDP permission 2"},
      {{"request", "create", "certified.pdf", "--email", "signer@example.com", "--first-name", "Ann", "--last-name",
        "Lee"},
       "certified document: its certification (DocMDP permission 2"},
      {{"retract", "a.pdf"}, "Please provide processed file"},
      {{"sign", "a.pdf", "--no-prepare", "-o", "out.pdf"}, "Please provide processed file"},
      {{"sign", "a.pdf", "--additional-page=false", "--page", "1", "-x", "1e308", "-y", "10", "--height", "50", "-o",
        "out.pdf"},
       "signature position out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    fake.ClearJournal();
    Ran r = Uxm(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
    std::vector<std::string> asked;
    for (const fake::Request& request : fake.Journal()) asked.push_back(request.method + " " + request.Path());
    EXPECT_EQ(asked, std::vector<std::string>{"GET /config"});
    EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
    EXPECT_FALSE(fs::exists(dir() / "missing"));
  }
}

// Refusals name their real reason: a card placed beyond any page is out of range (not a card of
// no size), and a sealed document asked for a signature page is signed already, as a signed one
// is. Given a page, the sealed document is still signed.
TEST_F(DocumentCommands, RefusalsNameTheirReason) {
  Put("a.pdf", PlainPdf("Plain"));
  ASSERT_EQ(Uxm({"seal", "a.pdf", "-o", "sealed.pdf"}).status, 0);
  ASSERT_EQ(Uxm({"sign", "a.pdf", "--additional-page=false", "--page", "1", "-o", "by-hand.pdf"}).status, 0);
  fake.ClearJournal();
  const std::string out_of_range = "signature position out of range";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"sign", "a.pdf", "--additional-page=false", "--page", "1", "-x", "1e308", "-y", "10", "--height", "50"},
       out_of_range},
      {{"sign", "a.pdf", "--additional-page=false", "--page", "1", "-x", "10", "-y", "-40000", "--height", "50"},
       out_of_range},
      {{"sign", "a.pdf", "--additional-page=false", "--page", "1", "-x", "10", "-y", "10", "--height", "1e300"},
       out_of_range},
      {{"sign", "sealed.pdf"}, "pades signatures exist\n"},
      {{"sign", "by-hand.pdf"}, "pades signatures exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 7 ? c.args[6] + " " + c.args[8] + " " + c.args[10] : ""));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.pdf"});
    Ran r = Uxm(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.message)) << r.out;
    EXPECT_FALSE(fs::exists(dir() / "out.pdf"));
  }
  EXPECT_EQ(SignRequests(), 0u);
  Ran on_page = Uxm({"sign", "sealed.pdf", "--page", "1", "-o", "signed.pdf"});
  ASSERT_EQ(on_page.status, 0) << on_page.out << on_page.err;
  EXPECT_EQ(ValidSignatures(File("signed.pdf")), 2u);
}

}  // namespace
}  // namespace norvanta::e2e::documents
