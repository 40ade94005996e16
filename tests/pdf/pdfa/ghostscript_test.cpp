/*
 * Tests the PDF/A conversion that runs Ghostscript as a child process, from the command line and
 * the pdfmark text up to a whole conversion. The conversion tests point TMPDIR at a scratch
 * directory and choose the program through GS_PATH, then look at the returned stream or error and
 * at what is left in that directory. One of them cancels a running conversion from outside, which
 * needs a second thread. The last tests exercise the child process runner alone, with large
 * streams, a working directory and a deadline. Environment variables are shared by the whole
 * process, so these tests must not run at the same time as others in one process.
 */
#include "pdf/pdfa/ghostscript.hpp"

#include <gtest/gtest.h>

#include <future>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "pdf/pdf_test_support.hpp"
#include "pdf/pdfa/child_process.hpp"
#include "platform/errors/error.hpp"

namespace norvanta::pdf::pdfa {
namespace {

namespace ts = test_support;

// Points the system's temporary directory (and GS_PATH) at test values for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value has to be copied before setenv, which may invalidate the pointer that getenv
    // gave.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  // Empty when the variable was not set before, which differs from being set to an empty string:
  // the destructor then unsets it.
  std::optional<std::string> old_;
};

bool FolderIsEmpty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

// A value from the document that tries to end the string, the array or the pdfmark, or to run
// PostScript, must come out as the same text.
const std::string kHostileValue = "a) /Author (x) /DOCINFO pdfmark (quit) cvx exec (\\";

std::string FixtureWithInfo() {
  ts::FixtureOptions options;
  // The salt and options entries are not standard /Info keys, so they show that custom entries
  // survive as well as /Title.
  options.info = {{"/Title", "Contract"}, {"/NorvantaSalt", "c2FsdA=="}, {"/NorvantaDocumentOptions", kHostileValue}};
  return ts::MakeFixturePdf(options);
}

TEST(GhostscriptConversion, RealGhostscriptGivesPdfAKeepsTheInformationAndCleansUp) {
  ts::ScratchDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
  ScopedEnv gs("GS_PATH", "");
  std::istringstream in(FixtureWithInfo());
  auto out = MakePDFA(Context(), in);
  ASSERT_TRUE(out) << out.error().Text();
  // Checked while the returned stream is still unread: a result that relied on a file still listed
  // in the folder would fail here.
  EXPECT_TRUE(FolderIsEmpty(tmp.Path()));

  std::string converted((std::istreambuf_iterator<char>(**out)), std::istreambuf_iterator<char>());
  ts::ScratchDir dir;
  auto pdf = dir.Put("out.pdf", converted);
  ts::ToolRun meta = ts::RunTool({"pdfinfo", "-meta", pdf.string()});
  ASSERT_EQ(meta.status, 0) << meta.errors;
  // Looking for the bare property first tells a missing PDF/A marking apart from one with the
  // wrong part number.
  EXPECT_NE(meta.output.find("pdfaid:part"), std::string::npos) << meta.output;
  EXPECT_NE(meta.output.find("pdfaid:part='2'"), std::string::npos) << meta.output;

  QPDF q;
  q.processMemoryFile("out", converted.data(), converted.size());
  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Contract");
  EXPECT_EQ(info.getKey("/NorvantaSalt").getUTF8Value(), "c2FsdA==");
  // Equality with the original text shows that the parentheses, the backslash and the PostScript
  // words were carried as data and not executed.
  EXPECT_EQ(info.getKey("/NorvantaDocumentOptions").getUTF8Value(), kHostileValue);
  EXPECT_TRUE(q.getRoot().getKey("/OutputIntents").isArray());
}

TEST(GhostscriptConversion, AProgramThatCannotRunOrFailsIsReportedAndTheFolderIsRemoved) {
  // Two different failures must give the same error: a path that does not exist, and the standard
  // utility false, which does nothing but exit with a non-zero status.
  for (const char* program : {"/nonexistent/gs", "false"}) {
    SCOPED_TRACE(program);
    ts::ScratchDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    ScopedEnv gs("GS_PATH", program);
    std::istringstream in(ts::MakeFixturePdf());
    auto out = MakePDFA(Context(), in);
    ASSERT_FALSE(out);
    auto error = errors::GetError(out.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, "unable_to_process_input_file");
    EXPECT_EQ(error->Message, "failed to run ghostscript");
    EXPECT_TRUE(FolderIsEmpty(tmp.Path()));
  }
}

// Ghostscript's own temporary files go into the conversion's folder: a conversion interrupted
// mid-way leaves nothing in the system's temporary directory.
TEST(GhostscriptConversion, AnInterruptedConversionLeavesNoTemporaryFiles) {
  ts::ScratchDir tmp, bin;
  // The script leaves a marker where TMPDIR points and then uses exec, so that sleep takes over
  // the shell's process. Ending the child therefore ends the sleep itself, with no grandchild left
  // behind.
  const auto program = bin.Put("gs", "#!/bin/sh\n: > \"${TMPDIR:-/tmp}/gs_leftover\"\nexec sleep 30\n");
  // The file has to be executable by its owner, or the program could not be started at all.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
  ScopedEnv gs("GS_PATH", program.string());
  auto [ctx, cancel] = Context().WithCancel();
  // The conversion blocks until its child ends, so it runs on its own thread with its own copy of
  // the context, leaving this thread free to cancel.
  auto converted = std::async(std::launch::async, [ctx = ctx] {
    std::istringstream in(ts::MakeFixturePdf());
    return MakePDFA(ctx, in);
  });
  // Searches below tmp recursively, because the marker is expected inside the folder that the
  // conversion makes there.
  auto leftovers = [&] {
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.Path())) {
      if (entry.path().filename() == "gs_leftover") ++found;
    }
    return found;
  };
  // Cancelling before the marker exists would prove nothing about cleaning up. The wait is at most
  // 3000 polls of 10 ms, about 30 seconds, and ends as soon as the marker appears.
  for (int i = 0; i < 3000 && leftovers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(leftovers(), 1u) << "the program never ran";
  cancel();
  ASSERT_EQ(converted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(converted.get());
  EXPECT_TRUE(FolderIsEmpty(tmp.Path()));
}

TEST(GhostscriptConversion, TheCommandRunsTheConfiguredProgramSafely) {
  {
    ScopedEnv gs("GS_PATH", "");
    EXPECT_EQ(GhostscriptCommand("/t").front(), "gs");
  }
  {
    ScopedEnv gs("GS_PATH", "bin/gs");
    // A relative path comes back absolute, resolved against the current directory of the test.
    EXPECT_EQ(GhostscriptCommand("/t").front(), (std::filesystem::current_path() / "bin/gs").string());
  }
  ScopedEnv gs("GS_PATH", "/opt/gs/bin/gs");
  auto argv = GhostscriptCommand("/t");
  EXPECT_EQ(argv.front(), "/opt/gs/bin/gs");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-dSAFER"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-dPDFA=2"), argv.end());
  // Guards the indexing from the end below, which needs at least three arguments.
  ASSERT_GE(argv.size(), 3u);
  // Ghostscript handles its inputs in the order given, so the definitions come first, then
  // standard input ("-_"), then the document information.
  EXPECT_EQ(argv[argv.size() - 3], "/t/PDFA_def.ps");
  EXPECT_EQ(argv[argv.size() - 2], "-_");
  EXPECT_EQ(argv.back(), "/t/doc_info.pdf");
}

TEST(GhostscriptConversion, DocInfoPdfmark) {
  // One fixture and the exact pdfmark text it must give. A null edit leaves the document as built,
  // and an empty info map gives a document without /Info.
  struct Case {
    const char* name;
    std::function<void(QPDF&)> edit;
    std::map<std::string, std::string> info;
    std::string want;
  };
  // Special characters are expected as three-digit octal escapes: a tab (9) is \011, an opening
  // parenthesis (40) is \050, a backslash (92) is \134. Keys come out sorted, so /Author precedes
  // /Title.
  const Case cases[] = {
      {"no information dictionary", nullptr, {}, "[ /DOCINFO pdfmark\n"},
      {"strings escaped, keys in order",
       nullptr,
       {{"/Title", "a(b)\\c\n"}, {"/Author", "tab\there"}},
       "[ /Author (tab\\011here) /Title (a\\050b\\051\\134c\\012) /DOCINFO pdfmark\n"},
      {"numbers, names, booleans; other kinds left out; indirect values resolved",
       [](QPDF& q) {
         QPDFObjectHandle info = q.getTrailer().getKey("/Info");
         info.replaceKey("/Count", QPDFObjectHandle::newInteger(7));
         info.replaceKey("/Ratio", QPDFObjectHandle::newReal("0.5"));
         info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
         info.replaceKey("/Flag", QPDFObjectHandle::newBool(true));
         // The array here and the dictionary after it have no place in the expected text: they are
         // dropped without making the call fail.
         info.replaceKey("/List", QPDFObjectHandle::parse("[1 2]"));
         info.replaceKey("/Dict", QPDFObjectHandle::parse("<< /A 1 >>"));
         // Neither the space in this key nor the parenthesis in this value can stand in a plain
         // PostScript name, so both are expected as strings turned into names by cvn.
         info.replaceKey("/Odd key", QPDFObjectHandle::newName("/x)y"));
         info.replaceKey("/Ref", q.makeIndirectObject(QPDFObjectHandle::newString("via ref")));
       },
       {{"/Title", "T"}},
       "[ /Count 7 /Flag true (Odd key) cvn (x\\051y) cvn /Ratio 0.5 /Ref (via ref) /Title (T) /Trapped /False "
       "/DOCINFO pdfmark\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::FixtureOptions options;
    options.info = c.info;
    if (c.edit) options.edit = c.edit;
    auto mark = extractDocInfo(Context(), ts::MakeFixturePdf(options));
    ASSERT_TRUE(mark) << mark.error().Text();
    EXPECT_EQ(*mark, c.want);
  }
}

TEST(ChildProcess, LargeInputAndOutputOnBothStreamsDoNotStall) {
  // 8 MiB is far more than a pipe holds. A runner that wrote all input before reading, or drained
  // one output before the other, would block forever against tee.
  std::string input(8 << 20, 'x');
  // A changing letter every 4096 bytes ('a' at 0, 'o' at 4096, 'c' at 8192) lets the comparison
  // notice blocks that are lost or swapped, which a run of equal bytes would hide.
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + i % 26);
  ChildOutput output;
  // tee writes its input to the child's own standard error, named through the child's own
  // descriptors rather than a device path of the machine.
  auto ran = RunChild(Context(), {"tee", "/proc/self/fd/2"}, std::filesystem::temp_directory_path(), input, output);
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(output.Out, input);
  EXPECT_EQ(output.Err, input);
}

TEST(ChildProcess, RunsInTheWorkingDirectoryAndEndsWithTheContext) {
  ts::ScratchDir dir;
  ChildOutput output;
  ASSERT_TRUE(RunChild(Context(), {"pwd"}, dir.Path(), "", output));
  // canonical() resolves symbolic links in the scratch path, so that it can be compared with the
  // directory the child reports.
  EXPECT_EQ(output.Out, std::filesystem::canonical(dir.Path()).string() + "\n");

  auto [ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(200));
  ChildOutput slow;
  auto ran = RunChild(ctx, {"sleep", "30"}, dir.Path(), "", slow);
  EXPECT_FALSE(ran);  // a child left to its end would have succeeded
  // Called only after RunChild has returned, so the failure above comes from the 200 ms deadline
  // and not from this call.
  cancel();
}

}  // namespace
}  // namespace norvanta::pdf::pdfa
