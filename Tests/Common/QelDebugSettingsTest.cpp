// The trace facility's settings in the suite's registry key: the "TRACE"
// switch over the default levels, and "InstalledDir" as the log's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QelDebug.h"
#include "QelPlatformTraits.h"
#include "TraceLogFixture.h"

namespace {

using Text = std::basic_string<WCHAR>;

// The messages of the debugger output, whose lines end with a plain LF.
std::vector<std::string> DebuggerMessages(const std::filesystem::path& path) {
  std::vector<std::string> messages;
  const std::string text = QelReadFile(path);
  // Each pass takes the text up to the next LF and continues one character after it. Empty text
  // gives no messages.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "debugger output without its last line end: " << text;
      // Leaving the loop is necessary: npos + 1 wraps to 0, and the scan would start over without
      // end.
      break;
    }
    const auto line = QelParseLogLine(text.substr(start, end - start));
    // A line that cannot be parsed stays in the list with its text, so the caller's comparison
    // fails and shows it.
    messages.push_back(line ? line->message : "malformed: " + text.substr(start, end - start));
  }
  return messages;
}

// Keeps the suite's key open during a test, so that the cases can write and delete its values
// before they configure a trace object.
class QelDebugSettingsTest : public TraceLogTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &m_hSuiteKey, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(m_hSuiteKey); }

  void SetDword(const WCHAR* name, DWORD value) {
    ASSERT_EQ(RegSetValueExW(m_hSuiteKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
  }
  void SetString(const WCHAR* name, const Text& value) {
    // The size is in bytes and includes the terminating null, as REG_SZ data requires: the text
    // "2" is stored as two characters.
    ASSERT_EQ(RegSetValueExW(m_hSuiteKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }

  HKEY m_hSuiteKey = nullptr;
};

// Each case configures a new object, writes one progress line and one error line, and checks which
// of them reach the log and the debugger output. Level 9 is kept as 9 although it writes what
// level 3 does.
TEST_F(QelDebugSettingsTest, TraceSwitchOverridesTheDefaultLevels) {
  const std::filesystem::path debugger = m_Dir / "debugger.txt";
  // Sends the debugger output to a file that the test can read back.
  QelScopedEnvironment output("QEL_DEBUG_OUTPUT", debugger.string());
  const struct {
    const char* edge;
    DWORD level;
    std::optional<DWORD> traceSwitch;
    int result;
    DWORD levelAfter;
    bool printWritten, errorWritten, toDebugger;
  } cases[] = {
      {"no switch keeps level 1", 1, std::nullopt, 0, 1, true, true, false},
      {"no switch keeps level 2", 2, std::nullopt, 0, 2, false, true, false},
      {"switch 2: errors only", 1, 2, 0, 2, false, true, false},
      {"switch 4: the debugger too", 1, 4, 0, 4, true, true, true},
      {"switch 3 over level 2", 2, 3, 0, 3, true, true, false},
      {"switch 9 acts as 3", 1, 9, 0, 9, true, true, false},
      {"switch 0: tracing off", 1, 0, -1, 0, false, false, false},
      {"level 3 never reads the switch", 3, 0, 0, 3, true, true, false},
  };
  for (const auto& c : cases) {
    // Removes the previous case's switch, since the cases without one would otherwise still see
    // it. The result is ignored because there may be none to delete.
    RegDeleteValueW(m_hSuiteKey, TEXT("TRACE"));
    if (c.traceSwitch) {
      SetDword(TEXT("TRACE"), *c.traceSwitch);
    }
    // Both outputs start empty for each case, otherwise the lines of earlier cases would be
    // compared too.
    std::filesystem::remove(LogPath());
    std::filesystem::remove(debugger);
    {
      // The inner block ends the object's life before the next pass removes the log it wrote to.
      CQelDebug debug;
      EXPECT_EQ(debug.Configure(TEXT("Qel2Setp"), TEXT("trace.txt"), c.level, 0, 0, nullptr), c.result) << c.edge;
      EXPECT_EQ(debug.GetCurrentLogLevel(), c.levelAfter) << c.edge;
      debug.Print(TEXT("print"));
      debug.Error(TEXT("Unit"), 3, TEXT("error"));
    }
    std::vector<std::string> expected;
    if (c.printWritten) expected.push_back("print");
    // Error puts the unit and the number before the text, so unit "Unit" with 3 gives "Unit (3):
    // error".
    if (c.errorWritten) expected.push_back("Unit (3): error");
    EXPECT_EQ(Messages(), expected) << c.edge;
    // The debugger output cannot be read back everywhere; where it can, it must hold the same
    // lines as the log or none at all.
    if (QelDebuggerOutputReadable()) {
      EXPECT_EQ(DebuggerMessages(debugger), c.toDebugger ? expected : std::vector<std::string>{}) << c.edge;
    }
  }
}

// A "TRACE" value of another type than REG_DWORD is no switch.
TEST_F(QelDebugSettingsTest, TraceSwitchOfAnotherTypeIsIgnored) {
  // The text is a valid level on purpose: if the type were not checked, the level would change
  // from 1 to 2.
  SetString(TEXT("TRACE"), TEXT("2"));
  CQelDebug debug;
  ASSERT_EQ(debug.Configure(TEXT("Qel2Setp"), TEXT("trace.txt"), 1, 0, 0, nullptr), 0);
  EXPECT_EQ(debug.GetCurrentLogLevel(), 1u);
}

using QelDebugLevelTwoTest = QelDebugSettingsTest;

TEST_F(QelDebugLevelTwoTest, ScopesWriteNothingButStillCount) {
  SetDword(TEXT("TRACE"), 2);
  // The global object is configured because CQelTraceScope is not given one and counts its depth
  // there.
  ASSERT_EQ(g_QelDebug.Configure(TEXT("Qel2Setp"), TEXT("trace.txt"), 1, 0, 0, nullptr), 0);
  {
    CQelTraceScope scope(TEXT("Quiet"));
    EXPECT_EQ(g_QelDebug.m_nDepth.load(), 1);
    g_QelDebug.Error(TEXT("Unit"), 1, TEXT("inside"));
  }
  EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  // The error is the only line, so the scope wrote neither its entry nor its exit. Its tier of 1
  // equals the depth counted inside the scope.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message, "Unit (1): inside");
  EXPECT_EQ(log[0].tier, 1);
  // The global object outlives this test, so it must not keep the settings that name the test's
  // log.
  g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr);
}

// Writing an error line does not open the level to other threads' progress lines.
TEST_F(QelDebugLevelTwoTest, ErrorLinesLetNoProgressLineThrough) {
  // Three threads print without pause while this one writes errors. If an error raised the shared
  // level even for a moment, a progress line could slip into the log.
  SetDword(TEXT("TRACE"), 2);
  CQelDebug debug;
  ASSERT_EQ(debug.Configure(TEXT("Qel2Setp"), TEXT("trace.txt"), 1, 0, 0, nullptr), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> printers;
  for (int t = 0; t < 3; ++t) {
    printers.emplace_back([&] {
      while (!stop.load()) {
        debug.Print(TEXT("progress"));
      }
    });
  }
  constexpr int kErrors = 2000;
  for (int i = 0; i < kErrors; ++i) {
    debug.Error(TEXT("Unit"), i, TEXT("error"));
  }
  // Stopped and joined before the log is read and before the test returns, as the threads use
  // debug and stop by reference. Destroying a thread that was not joined would end the program.
  stop.store(true);
  for (std::thread& printer : printers) {
    printer.join();
  }
  const std::vector<std::string> messages = Messages();
  // Exactly 2000 lines means that no error was lost and nothing else was written.
  EXPECT_EQ(messages.size(), static_cast<size_t>(kErrors));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "progress"), 0);
  EXPECT_EQ(debug.GetCurrentLogLevel(), 2u);
}

TEST_F(QelDebugSettingsTest, LogGoesToTheInstalledDirectory) {
  const std::filesystem::path installed = m_Dir / "install";
  std::filesystem::create_directory(installed);
  SetString(TEXT("InstalledDir"), QelWidePath(installed));
  // Both cases use the same file name, so only the directory tells them apart. The registry path
  // in the last argument of Configure must not affect the place.
  const struct {
    const char* edge;
    const WCHAR* module;
    std::filesystem::path expected;
  } cases[] = {
      {"a suite module", TEXT("ADAPTERAGENT"), installed / "Lanvane.txt"},
      {"the setup module always uses Temp", TEXT("Qel2Setp"), m_Dir / "Lanvane.txt"},
  };
  for (const auto& c : cases) {
    CQelDebug debug;
    ASSERT_EQ(debug.Configure(c.module, TEXT("Lanvane.txt"), 1, 0, 0, TEXT("SOFTWARE\\Ignored")), 0) << c.edge;
    debug.Print(TEXT("here"));
    EXPECT_EQ(QelReadLogMessages(c.expected), std::vector<std::string>{"here"}) << c.edge;
  }
}

// The fallback to "Temp" also serves an install directory that cannot hold the
// log: one that is missing, and one so long that the path cannot be built.
TEST_F(QelDebugSettingsTest, InstalledDirectoryThatCannotHoldTheLogFallsBackToTemp) {
  // The second path is built to length: the directory's s characters, one slash and 1022 - s
  // letters add up to 1023 for any s up to 1022.
  const struct {
    const char* edge;
    Text installedDir;
  } cases[] = {
      {"missing directory", QelWidePath(m_Dir / "missing")},
      {"1023 characters", QelWidePath(m_Dir.Path()) + TEXT("/") + Text(1022 - QelWidePath(m_Dir.Path()).size(), 'd')},
  };
  for (const auto& c : cases) {
    SetString(TEXT("InstalledDir"), c.installedDir);
    // Both cases fall back to the same file, so the first one's line has to go before the second
    // is checked.
    std::filesystem::remove(LogPath("Lanvane.txt"));
    CQelDebug debug;
    // A suite module is used because the setup module writes to "Temp" anyway and would not show
    // the fallback.
    ASSERT_EQ(debug.Configure(TEXT("ADAPTERAGENT"), TEXT("Lanvane.txt"), 1, 0, 0, nullptr), 0) << c.edge;
    debug.Print(TEXT("fallback"));
    EXPECT_EQ(Messages("Lanvane.txt"), std::vector<std::string>{"fallback"}) << c.edge;
  }
}

}  // namespace
