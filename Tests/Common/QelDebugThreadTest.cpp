// The trace object shared by threads: one thread reconfigures it while others
// trace and ask for its level and state. Meant for the ThreadSanitizer build,
// which fails on any unguarded access; the plain build checks that every line
// that was written is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QelLogFile.h"
#include "QelPlatformTraits.h"
#include "TraceLogFixture.h"

namespace {

using QelDebugThreadTest = TraceLogTest;

TEST_F(QelDebugThreadTest, ReconfiguringWhileOtherThreadsTrace) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  std::atomic<bool> stop{false};
  std::atomic<unsigned> oddLevels{0};
  auto trace = [&] {
    while (!stop.load()) {
      debug.Print(TEXT("progress %d"), 1);
      debug.Error(TEXT("Unit"), 7, TEXT("failure %d"), 2);
      debug.Print(TEXT("wide %s"), TEXT("\u4e2d"));  // built wide, then converted
      const DWORD level = debug.GetCurrentLogLevel();
      // Only the levels that the reconfiguring thread sets are ever seen.
      if (level != 0 && level != 3 && level != 4) ++oddLevels;
      if (!debug.IsConfigured()) ++oddLevels;
    }
  };
  std::vector<std::thread> tracers;
  for (int i = 0; i < 3; ++i) tracers.emplace_back(trace);
  // Level 0 silences and keeps the file; 3 and 4 reopen it (4 also for the debugger).
  const DWORD levels[] = {0, 3, 4, 0, 3};
  for (int round = 0; round < 40; ++round) {
    ConfigureInTemp(debug, levels[round % 5], TEXT("trace.txt"), 1);
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& tracer : tracers) tracer.join();

  EXPECT_EQ(oddLevels.load(), 0u);
  const std::string wide = QelTextModeWritesUtf8() ? "wide \xe4\xb8\xad" : "wide ?";
  for (const QelLogLine& line : QelReadLog(LogPath())) {
    EXPECT_TRUE(line.message == "progress 1" || line.message == "Unit (7): failure 2" || line.message == wide)
        << line.message;
  }
}

}  // namespace
