// What the tests start (a tool, the program run to its end, the program in the background) holds
// none of the test process's sockets. The fake service lives in the test process; a connection
// of the fake held by a child stays open after the fake closes it, so the program's next request
// on that kept-alive connection waits for an answer nobody sends, until the child ends. And what
// a run preloads into the program reaches the program alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <Poco/Net/StreamSocket.h>

#include "e2e/run_program.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "support/external_tool.hpp"
#include "support/sanitizer_runtime.hpp"
#include "support/waiting.hpp"

namespace norvanta::e2e {
namespace {

using fake::Base;

// Lists the descriptors the shell was started with.
const std::vector<std::string> kListDescriptors = {"-c", "ls -l /proc/$$/fd"};

TEST(StartedProcesses, HoldNoneOfTheTestsSockets) {
  fake::FakeService fake({Base::Api});
  fake.On(Base::Api, "GET", "/ping", fake::Answer::Status(204));
  // A kept-alive connection, open on both sides while the children start.
  Poco::Net::StreamSocket caller(Poco::Net::SocketAddress("127.0.0.1", fake.Port(Base::Api)));
  const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  caller.sendBytes(request.data(), static_cast<int>(request.size()));
  std::string head;
  char buffer[512];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = caller.receiveBytes(buffer, sizeof buffer);
    ASSERT_GT(got, 0) << head;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_TRUE(head.starts_with("HTTP/1.1 204")) << head;

  Scratch scratch("started-processes");
  const struct {
    const char* how;
    std::function<std::string()> listing;
  } cases[] = {
      {"a tool",
       [] {
         return test_support::RunTool(std::vector<std::string>{"sh", kListDescriptors[0], kListDescriptors[1]}).output;
       }},
      {"the program run to its end", [&] { return RunProgram("/bin/sh", kListDescriptors, {}, scratch).out; }},
      {"the program in the background",
       [&] {
         Background child("/bin/sh", kListDescriptors, {}, scratch, "child");
         EXPECT_TRUE(test_support::Eventually([&] { return !child.Running(); }));
         return child.Out();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string listing = c.listing();
    EXPECT_NE(listing.find(" 2 -> "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  }
}

// A library a run preloads into the program (a shim, behind a sanitizer build's runtime) is loaded
// by the program alone: the shell the run goes through and the tools it runs before the program
// start without it, while the program's own calls reach it.
class PreloadedRuns : public UxmTest {
 protected:
  PreloadedRuns() : UxmTest({Base::Api}) { service_args = {"--api", fake.Url(Base::Api), "--api-key", "key"}; }
};

TEST_F(PreloadedRuns, LoadTheLibraryIntoTheProgramAlone) {
  const std::filesystem::path doc = scratch.dir() / "doc.pdf";
  std::ofstream(doc) << "%PDF-1.4\n%%EOF\n";
  const std::filesystem::path marker = scratch.dir() / "shim-calls";
  env["LD_PRELOAD"] = test_support::PreloadList(NORVANTA_PRELOAD_SHIM);
  env["SHIM_MARKER"] = marker.string();
  Ran hash = UxmAfter("cat /proc/$$/maps > shell.maps && cat /proc/self/maps > tool.maps && exec", {"hash", "doc.pdf"});
  ASSERT_EQ(hash.status, 0) << hash.err;
  EXPECT_NE(Slurp(marker).find("curl_easy_cleanup"), std::string::npos) << "the program did not load the library";
  const std::string shim = std::filesystem::path(NORVANTA_PRELOAD_SHIM).filename().string();
  for (const char* process : {"shell", "tool"}) {
    SCOPED_TRACE(process);
    const std::string maps = Slurp(scratch.dir() / (std::string(process) + ".maps"));
    ASSERT_FALSE(maps.empty());
    for (const std::string& library : {shim, std::string("libasan.so"), std::string("libtsan.so")}) {
      EXPECT_EQ(maps.find(library), std::string::npos) << library << " was loaded:\n" << maps;
    }
  }
}

}  // namespace
}  // namespace norvanta::e2e
