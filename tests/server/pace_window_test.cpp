// The least pace of a caller, sending a body or taking an answer, judged on a clock of the test's
// own.
#include "server/pace_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvanta::server::listening {
namespace {

using namespace std::chrono_literals;
using Clock = PaceWindow::Clock;

TEST(PaceWindow, ACallerMustMoveTheFloorWithinEachIdlePeriod) {
  struct Step {
    Clock::duration at;  // from the window's start
    std::size_t bytes;
  };
  struct Case {
    std::string name;
    std::vector<Step> moves;
    Clock::duration ends;  // when the window is over, from its start
  };
  constexpr std::size_t kFloor = kPaceFloorBytes;
  const std::vector<Case> cases = {
      {"silent", {}, 60s},
      // The sockets' buffers fill at once: that counts once, then nothing more comes.
      {"a burst at the start, then nothing", {{10ms, 4 << 20}}, 60s + 10ms},
      // A little every moment, never the floor within a period.
      {"below the floor", {{10s, 4096}, {30s, 4096}, {50s, 4096}, {70s, 4096}}, 60s},
      // The floor at 50 s opens a new period; the next floor comes 55 s later, then no more.
      {"the floor, then too little", {{20s, kFloor / 2}, {50s, kFloor / 2}, {105s, kFloor}, {150s, 1}}, 165s},
      // What is left over from one period's floor does not count towards the next.
      {"a remainder starts nothing", {{10s, kFloor + kFloor / 2}, {60s, kFloor / 2}}, 70s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    PaceWindow pace;
    pace.Start(60s, start);
    for (const Step& step : c.moves) {
      if (pace.Over(start + step.at)) break;
      pace.Moved(step.bytes, start + step.at);
    }
    EXPECT_EQ(pace.End() - start, c.ends);
    EXPECT_FALSE(pace.Over(start + c.ends - 1ms));
    EXPECT_TRUE(pace.Over(start + c.ends));
  }
}

// Between an answer's pieces the server, not the caller, takes the time: a pause moves the end.
TEST(PaceWindow, APauseOfTheServerDoesNotCount) {
  const Clock::time_point start{};
  PaceWindow pace;
  pace.Start(60s, start);
  pace.Resume(start + 10s, start + 40s);
  EXPECT_EQ(pace.End() - start, 90s);
  pace.Resume(start + 50s, start + 50s);  // no pause at all
  EXPECT_EQ(pace.End() - start, 90s);
}

}  // namespace
}  // namespace norvanta::server::listening
