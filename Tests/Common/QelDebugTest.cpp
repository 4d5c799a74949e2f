/*
 * Runs CQelDebug against real files in the fixture's directory m_Dir and checks what Configure,
 * Print and Error leave there. A typical test configures an object, usually through
 * ConfigureInTemp, writes a few lines, and compares Messages(), QelReadLog or the raw bytes of the
 * log with the expected text. The log is read while the object still has it open, so these tests
 * need lines to reach the file before Print or Error returns. IsFree tells from outside whether a
 * log is still held. Expected bytes beyond ASCII depend on the platform: QelTextModeWritesUtf8
 * chooses between UTF-8 and one byte a character.
 */
#include "QelDebug.h"

#include <gtest/gtest.h>
#include <share.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QelPlatformTraits.h"
#include "TraceLogFixture.h"

namespace {

using Text = std::basic_string<WCHAR>;

using QelDebugTest = TraceLogTest;

// True when another writer may open the file, that is when no one holds it.
bool IsFree(const std::filesystem::path& path) {
  // Append mode asks for write access, which the share check refuses while another handle denies
  // writing, and it leaves the content alone. It also creates a missing file, so a path that was
  // never opened counts as free and exists afterwards.
  FILE* file = _wfsopen(QelWidePath(path).c_str(), TEXT("a"), _SH_DENYWR);
  if (file == nullptr) {
    return false;
  }
  // Closed at once, or the probe itself would keep the next writer out.
  fclose(file);
  return true;
}

TEST_F(QelDebugTest, NewObjectIsUnconfiguredAndSilent) {
  CQelDebug debug;
  EXPECT_FALSE(debug.IsConfigured());
  EXPECT_EQ(debug.GetCurrentLogLevel(), 0u);
  EXPECT_EQ(debug.m_nDepth.load(), 0);
  debug.Print(TEXT("nothing %d"), 1);
  debug.Error(TEXT("Unit"), 1, TEXT("nothing"));
  // Neither call may create a file, not even an empty one.
  EXPECT_TRUE(std::filesystem::is_empty(m_Dir.Path()));
}

TEST_F(QelDebugTest, LevelZeroFailsAndOnlySilences) {
  CQelDebug fresh;
  EXPECT_EQ(ConfigureInTemp(fresh, 0), -1);
  EXPECT_FALSE(fresh.IsConfigured());
  EXPECT_FALSE(std::filesystem::exists(LogPath()));

  CQelDebug configured;
  ASSERT_EQ(ConfigureInTemp(configured, 3), 0);
  configured.Print(TEXT("before"));
  // A different file name makes the order visible: other.txt never appears, so level 0 is refused
  // before any open, while the new level still takes effect on the log already held.
  EXPECT_EQ(ConfigureInTemp(configured, 0, TEXT("other.txt")), -1);
  EXPECT_TRUE(configured.IsConfigured()) << "the flag and the file stay";
  EXPECT_EQ(configured.GetCurrentLogLevel(), 0u);
  configured.Print(TEXT("hidden"));
  configured.Error(TEXT("Unit"), 1, TEXT("hidden"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"before"});
  EXPECT_FALSE(std::filesystem::exists(LogPath("other.txt")));
  EXPECT_FALSE(IsFree(LogPath())) << "the log stays open";
}

// Without the suite's key (an empty store) the default levels are refused.
TEST_F(QelDebugTest, LevelsOneAndTwoNeedTheSuiteKey) {
  for (DWORD level : {1u, 2u}) {
    CQelDebug debug;
    EXPECT_EQ(ConfigureInTemp(debug, level), -1) << level;
    EXPECT_FALSE(debug.IsConfigured()) << level;
  }
  // An empty directory shows that the refusal comes before the log is opened, not after.
  EXPECT_TRUE(std::filesystem::is_empty(m_Dir.Path()));
}

TEST_F(QelDebugTest, LevelsFromThreeUpWriteEveryLineAndFourAlsoTheDebugger) {
  const std::filesystem::path debugger = m_Dir / "debugger.txt";
  QelScopedEnvironment output("QEL_DEBUG_OUTPUT", debugger.string());
  // Only level 4 exactly reaches the debugger; 5 and the largest DWORD behave like 3. The last row
  // prints as 4294967295 in both the file name and the messages.
  const struct {
    DWORD level;
    bool toDebugger;
  } cases[] = {{3, false}, {4, true}, {5, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    // Text sent at an earlier level would otherwise be counted for this one.
    std::filesystem::remove(debugger);
    const std::string name = "level" + std::to_string(c.level) + ".txt";
    CQelDebug debug;
    ASSERT_EQ(ConfigureInTemp(debug, c.level, QelWide(name).c_str()), 0) << c.level;
    EXPECT_EQ(debug.GetCurrentLogLevel(), c.level);
    debug.Print(TEXT("print %u"), c.level);
    debug.Error(TEXT("Unit"), 9, TEXT("error %u"), c.level);
    const std::string n = std::to_string(c.level);
    const std::vector<std::string> expected = {"print " + n, "Unit (9): error " + n};
    EXPECT_EQ(Messages(name), expected) << c.level;

    // Placed after the log checks, so those still run where debugger output cannot be read back.
    if (!QelDebuggerOutputReadable()) continue;
    const std::string sent = QelReadFile(debugger);
    if (c.toDebugger) {
      // The debugger gets the same two lines, prefix included, with plain line ends.
      const std::vector<std::string> lines = QelReadLogLines(LogPath(name));
      // Stops the test before the two lines are indexed.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(sent, lines[0] + "\n" + lines[1] + "\n");
    } else {
      EXPECT_EQ(sent, "") << c.level;
    }
  }
}

TEST_F(QelDebugTest, LinePrefixNamesModuleProcessThreadTimeCounterAndDepth) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  debug.Print(TEXT("first"));
  DWORD otherThread = 0;
  // Joined at once, so otherThread is set before it is read and "second" surely follows "first".
  // The main thread is still alive, so the two thread ids cannot be equal.
  std::thread([&] {
    otherThread = GetCurrentThreadId();
    debug.Print(TEXT("second"));
  }).join();

  // The raw bytes are kept beside the parsed lines because parsing turns the ids into numbers and
  // drops the line ends, which hides letter case and CR LF.
  const std::string raw = QelReadFile(LogPath());
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 2);
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  ASSERT_EQ(log.size(), 2u);
  for (const QelLogLine& line : log) {
    EXPECT_EQ(line.module, "FOUNDATIONTEST");
    EXPECT_EQ(line.processId, GetCurrentProcessId());
    EXPECT_EQ(line.tier, 0) << "other objects than g_QelDebug keep depth 0";
  }
  EXPECT_EQ(log[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(log[1].threadId, otherThread);
  EXPECT_NE(log[0].threadId, log[1].threadId);
  EXPECT_LT(log[0].counter, log[1].counter);
  EXPECT_EQ(log[1].message, "second");

  // PID and TID in lower-case hexadecimal, the counter in upper case.
  char expectedStart[64];
  std::snprintf(expectedStart, sizeof(expectedStart), "FOUNDATIONTEST\tPID:%x\tTID:%x\t",
                static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(GetCurrentThreadId()));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. A process id of 6699, for example, must read PID:1a2b.
  EXPECT_EQ(raw.rfind(expectedStart, 0), 0u) << raw;
}

TEST_F(QelDebugTest, ASecondConfigureNamesTheNewModuleInEveryLine) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  debug.Print(TEXT("first"));
  // Any part of the prefix kept from the first Configure would show here as the old module name or
  // a damaged process id.
  ASSERT_EQ(debug.Configure(TEXT("OTHERMODULE"), TEXT("other.txt"), 3, 0, 0, nullptr), 0);
  debug.Print(TEXT("second"));
  const std::vector<QelLogLine> first = QelReadLog(LogPath());
  const std::vector<QelLogLine> second = QelReadLog(LogPath("other.txt"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].module, "FOUNDATIONTEST");
  EXPECT_EQ(second[0].module, "OTHERMODULE");
  EXPECT_EQ(second[0].processId, GetCurrentProcessId());
  EXPECT_EQ(second[0].message, "second");
}

// The prefix is built without the general formatter; it must read exactly as
// its format gives it, and a line whose prefix would pass 1023 characters is dropped.
TEST_F(QelDebugTest, PrefixReadsAsItsFormatGivesIt) {
  // Besides the module name a prefix takes at least 38 characters: 12 for the time, one for each
  // of the two ids, the counter and the depth, the rest fixed text. So 1000 + 38 = 1038 passes
  // 1023, while 900 stays at 967 or less even with ids of 8 digits and a counter of 16.
  const struct {
    std::string module;
    int depth;
    bool written;
  } cases[] = {
      {"M", 0, true},
      {"FOUNDATIONTEST", 12, true},
      {"NEGATIVE", -3, true},              // an unbalanced depth shows its sign
      {std::string(900, 'm'), 1, true},    // long, but the prefix still fits
      {std::string(1000, 'm'), 1, false},  // the prefix does not fit: no line
  };
  for (const auto& c : cases) {
    // The object of the previous row went out of scope and closed the log, so it can be removed.
    // Without the removal, a dropped line could be mistaken for an old one.
    std::filesystem::remove(LogPath());
    CQelDebug debug;
    ASSERT_EQ(debug.Configure(QelWide(c.module).c_str(), TEXT("trace.txt"), 3, 0, 0, nullptr), 0);
    // Set by hand because an object other than g_QelDebug stays at depth 0 by itself.
    debug.m_nDepth = c.depth;
    debug.Print(TEXT("body"));
    const std::vector<std::string> lines = QelReadLogLines(LogPath());
    if (!c.written) {
      EXPECT_TRUE(lines.empty()) << c.module.size();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = QelParseLogLine(lines[0]);
    ASSERT_TRUE(fields);
    const std::string& time = fields->time;
    CQelString expected;
    // Time, ids and counter can't be known beforehand, so they are parsed from the line and
    // formatted again. The comparison then checks their spelling: padding such as 7 to 07 or 5 to
    // 005, letter case and separators.
    expected.FormatString(TEXT("%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t%s"),
                          QelWide(c.module).c_str(), fields->processId, fields->threadId, std::stoi(time.substr(0, 2)),
                          std::stoi(time.substr(3, 2)), std::stoi(time.substr(6, 2)), std::stoi(time.substr(9, 3)),
                          static_cast<unsigned long long>(fields->counter), c.depth, TEXT("body"));
    EXPECT_EQ(lines[0], QelNarrow(expected));
  }
}

// Puts a time on one scale so that two can be compared by subtraction: 01:02:03.004 gives ((1 * 60
// + 2) * 60 + 3) * 1000 + 4 = 3723004. The largest value, 86399999, fits an int.
int MillisecondOfDay(const SYSTEMTIME& time) {
  return ((time.wHour * 60 + time.wMinute) * 60 + time.wSecond) * 1000 + time.wMilliseconds;
}

// Relies on the fixed widths of the text: the fields start at 0, 3, 6 and 9. The result is on the
// same scale as that of the SYSTEMTIME overload.
int MillisecondOfDay(const std::string& time) {  // HH:MM:SS.mmm
  return ((std::stoi(time.substr(0, 2)) * 60 + std::stoi(time.substr(3, 2))) * 60 + std::stoi(time.substr(6, 2))) *
             1000 +
         std::stoi(time.substr(9, 3));
}

// The time of a line is taken at most once a millisecond, so it may lag by one.
TEST_F(QelDebugTest, LineTimeIsTheLocalTimeOfTheLine) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  debug.Print(TEXT("first"));
  // Five milliseconds, less the one by which the second time may lag, leave the four that are
  // demanded below. A time cached from the first line would fail that check.
  Sleep(5);
  debug.Print(TEXT("second"));
  GetLocalTime(&after);
  // The scale starts again at midnight, so a run across it cannot be compared and is skipped.
  if (MillisecondOfDay(after) < MillisecondOfDay(before)) {
    GTEST_SKIP() << "the day changed during the test";
  }
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  ASSERT_EQ(log.size(), 2u);
  const int first = MillisecondOfDay(log[0].time), second = MillisecondOfDay(log[1].time);
  EXPECT_GE(first, MillisecondOfDay(before) - 1);
  EXPECT_GE(second, first + 4) << "a later line takes the time afresh";
  EXPECT_LE(second, MillisecondOfDay(after));
}

TEST_F(QelDebugTest, LogFileNameIsOneTo245Characters) {
  // 241 characters and the four of ".txt" make 245, the longest name accepted; one more 'n' makes
  // 246.
  const std::string longest(241, 'n');
  const struct {
    const char* edge;
    std::string name;
    bool isNull;
    int result;
  } cases[] = {
      {"245 characters", longest + ".txt", false, 0},
      {"246 characters", longest + "n.txt", false, -1},
      {"empty", "", false, -1},
      {"null", "", true, -1},
  };
  for (const auto& c : cases) {
    CQelDebug debug;
    const Text name = QelWide(c.name);
    // A std::string cannot be null, so the flag selects the null pointer.
    EXPECT_EQ(ConfigureInTemp(debug, 3, c.isNull ? nullptr : name.c_str()), c.result) << c.edge;
    EXPECT_EQ(debug.IsConfigured(), c.result == 0) << c.edge;
  }
  EXPECT_TRUE(std::filesystem::exists(LogPath(cases[0].name)));
  // The distance to the end iterator counts the directory's entries. Only the file of the
  // 245-character name may be there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir.Path()), {}), 1)
      << "the refused names open nothing";
  CQelDebug debug;
  EXPECT_EQ(debug.Configure(nullptr, TEXT("trace.txt"), 3, 0, 0, nullptr), -1) << "null module name";
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(QelDebugTest, ModuleNameChoosesTheDirectory) {
  // Used only with KopSetup, in two spellings, which takes the log file name as a full path; the
  // other modules get a bare name that is placed in "Temp".
  const Text fullPath = QelWidePath(m_Dir / "kop.txt");
  const struct {
    const WCHAR* module;
    const WCHAR* logFileName;
    std::string expectedFile;
  } cases[] = {
      {TEXT("KopSetup"), fullPath.c_str(), "kop.txt"},     // the name is the whole path
      {TEXT("kOPsETUP"), fullPath.c_str(), "kop.txt"},     // compared ignoring case
      {TEXT("Qel2Setp"), TEXT("setup.txt"), "setup.txt"},  // "Temp"
      {TEXT("QEL2SETP"), TEXT("setup.txt"), "setup.txt"},
      {TEXT("ANYOTHER"), TEXT("other.txt"), "other.txt"},  // no suite key: "Temp"
  };
  for (const auto& c : cases) {
    std::filesystem::remove(m_Dir / c.expectedFile);
    CQelDebug debug;
    // The last argument names a key here, yet the logs are expected in the same places as with
    // null.
    ASSERT_EQ(debug.Configure(c.module, c.logFileName, 3, 0, 0, TEXT("SOFTWARE\\Ignored")), 0) << c.expectedFile;
    debug.Print(TEXT("here"));
    const std::vector<QelLogLine> log = QelReadLog(m_Dir / c.expectedFile);
    ASSERT_EQ(log.size(), 1u) << c.expectedFile;
    // The comparison of module names ignores case, but the prefix shows the name as it was given:
    // kOPsETUP stays kOPsETUP.
    EXPECT_EQ(QelWide(log[0].module), Text(c.module));
  }
}

// A name without a backslash has nowhere else to go: configured, writing nothing.
TEST_F(QelDebugTest, BareNameThatCannotBeOpenedIsConfiguredButWritesNothing) {
  // A directory of the same name makes the open fail, whatever the access rights of the user.
  std::filesystem::create_directory(m_Dir / "adirectory");
  // Forward slashes only, which Windows takes as well.
  const std::filesystem::path name = (m_Dir / "adirectory").generic_string();
  CQelDebug debug;
  EXPECT_EQ(debug.Configure(TEXT("KopSetup"), QelWidePath(name).c_str(), 3, 0, 0, nullptr), 0);
  EXPECT_TRUE(debug.IsConfigured());
  debug.Print(TEXT("lost"));
  debug.Error(TEXT("Unit"), 1, TEXT("lost"));
  // The one entry is the directory itself, so no log was created beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Dir.Path()), {}), 1);
}

TEST_F(QelDebugTest, PathThatCannotBeOpenedFallsBackToTemp) {
  std::filesystem::create_directory(m_Dir / "held");
  // Stays open through the loop: its share mode lets others read the file but refuses a second
  // writer, which sends the second row to the fallback.
  FILE* holder = _wfsopen(QelWidePath(m_Dir / "held" / "log.txt").c_str(), TEXT("w"), _SH_DENYWR);
  ASSERT_NE(holder, nullptr);
  // The fallback keeps what follows the last backslash, so both rows end up as log.txt in "Temp",
  // where LogPath finds it.
  const struct {
    const char* edge;
    Text logFileName;
  } cases[] = {
      {"missing directory", QelWidePath(m_Dir / "missing") + TEXT("\\log.txt")},
      {"held by another writer", QelWidePath(m_Dir / "held") + TEXT("\\log.txt")},
  };
  for (const auto& c : cases) {
    // Removes the previous row's fallback file, so each row proves its own.
    std::filesystem::remove(LogPath("log.txt"));
    CQelDebug debug;
    ASSERT_EQ(debug.Configure(TEXT("KopSetup"), c.logFileName.c_str(), 3, 0, 0, nullptr), 0) << c.edge;
    debug.Print(TEXT("fallback"));
    EXPECT_EQ(Messages("log.txt"), std::vector<std::string>{"fallback"}) << c.edge;
  }
  fclose(holder);
  // Still empty: the line went to the fallback and nothing reached the held file.
  EXPECT_EQ(QelReadFile(m_Dir / "held" / "log.txt"), "");

  // When the first path is "Temp" itself, the second attempt meets the same holder.
  FILE* tempHolder = _wfsopen(QelWidePath(LogPath()).c_str(), TEXT("w"), _SH_DENYWR);
  ASSERT_NE(tempHolder, nullptr);
  CQelDebug refused;
  // Both attempts name the same file and tempHolder refuses both, so Configure has no file left to
  // use and reports failure.
  EXPECT_EQ(ConfigureInTemp(refused), -1);
  EXPECT_FALSE(refused.IsConfigured());
  fclose(tempHolder);
}

TEST_F(QelDebugTest, FallbackPathMustFit259Characters) {
  // A "Temp" of 100 characters leaves room for the first path's missing directory.
  constexpr size_t tempLength = 100;
  const size_t baseLength = QelWidePath(m_Dir.Path()).size();
  // The length of the padding is computed below in unsigned numbers and would wrap to a huge value
  // if the base were too long. This also guarantees at least one 'p'.
  ASSERT_LT(baseLength + 1, tempLength) << "the temporary directory's name is too long for this test";
  // The base, a backslash and the padding make exactly tempLength: a base of 40 characters gets
  // 100 - 40 - 1 = 59 times 'p'.
  const std::filesystem::path temp = m_Dir / std::string(tempLength - baseLength - 1, 'p');
  std::filesystem::create_directory(temp);
  ASSERT_EQ(QelWidePath(temp).size(), tempLength);
  QelScopedEnvironment tempVariable("Temp", temp.string());
  const Text missing = QelWidePath(m_Dir / "missing");
  // The longer tail has 160 characters, so the missing directory may take 85. Beyond that,
  // Configure would refuse the name for its own length and the -1 expected below would prove
  // nothing about the fallback path.
  ASSERT_LE(missing.size() + 260 - tempLength, 245u) << "the log file name would pass 245 characters";
  const struct {
    size_t tailLength;  // "\" and the file name
    int result;
  } cases[] = {
      {259 - tempLength, 0},   // the fallback path is 259 characters
      {260 - tempLength, -1},  // one more does not fit
  };
  for (const auto& c : cases) {
    // The length includes the backslash. A tail of 159 gives 100 + 159 = 259 characters in "Temp",
    // which fits; a tail of 160 gives 260, which does not.
    const Text tail = TEXT("\\") + Text(c.tailLength - 1, TEXT('t'));
    CQelDebug debug;
    EXPECT_EQ(debug.Configure(TEXT("KopSetup"), (missing + tail).c_str(), 3, 0, 0, nullptr), c.result) << c.tailLength;
  }
}

TEST_F(QelDebugTest, AppendFlagKeepsOrEmptiesTheLog) {
  // The steps build on each other: each one opens the file left by the step before, so their order
  // matters.
  const struct {
    int append;
    const WCHAR* message;
    std::vector<std::string> expected;
  } steps[] = {
      {0, TEXT("first"), {"first"}},
      {1, TEXT("second"), {"first", "second"}},
      {7, TEXT("third"), {"first", "second", "third"}},  // any non-zero flag appends
      {0, TEXT("fourth"), {"fourth"}},                   // zero empties
  };
  for (const auto& step : steps) {
    CQelDebug debug;
    ASSERT_EQ(ConfigureInTemp(debug, 3, TEXT("trace.txt"), step.append), 0);
    debug.Print(step.message);
    EXPECT_EQ(Messages(), step.expected);
  }
}

TEST_F(QelDebugTest, MaximumSizeDropsEveryLineOnceReached) {
  CQelDebug debug;
  // The limit is 1000 bytes. A line here takes at least 61: 14 for the module name, 38 for the
  // rest of the prefix, 7 for the message and 2 for the line end. So 17 lines or fewer reach it,
  // well within the 40 tried.
  ASSERT_EQ(ConfigureInTemp(debug, 3, TEXT("trace.txt"), 0, 1000), 0);
  std::vector<uintmax_t> sizes;
  for (int i = 0; i < 40; ++i) {
    debug.Print(TEXT("line %02d"), i);
    sizes.push_back(std::filesystem::file_size(LogPath()));
  }
  debug.Error(TEXT("Unit"), 1, TEXT("error lines obey the limit too"));
  const auto full = std::find_if(sizes.begin(), sizes.end(), [](uintmax_t size) { return size >= 1000; });
  ASSERT_NE(full, sizes.end());
  const size_t written = static_cast<size_t>(full - sizes.begin()) + 1;
  EXPECT_LT(sizes[written - 1], 1000u + sizes[0]) << "passes the limit by at most one line";
  // Neither the remaining Print calls nor the Error call may have added a byte.
  EXPECT_EQ(std::filesystem::file_size(LogPath()), sizes[written - 1]);
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), written);
  EXPECT_EQ(messages.back(), "line " + std::string(written <= 10 ? "0" : "") + std::to_string(written - 1));
}

TEST_F(QelDebugTest, LongMessagesAreCutAndTheirLinesStillEnd) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  const Text payload(2000, TEXT('x'));
  debug.Print(TEXT("%s"), payload.c_str());
  debug.Error(TEXT("Unit"), 5, TEXT("%s"), payload.c_str());
  debug.Print(TEXT("next"));
  const std::vector<std::string> lines = QelReadLogLines(LogPath());
  ASSERT_EQ(lines.size(), 3u) << "every line ends with its own line break";
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], std::string(1023, 'x'));
  // "Unit (5): " takes 10 characters of the same 1023, leaving 1013 for the text. The line's own
  // prefix is not counted in this limit.
  EXPECT_EQ(messages[1], "Unit (5): " + std::string(1023 - 10, 'x'));
  EXPECT_EQ(messages[2], "next");
}

// A message is the formatted text up to its first NUL, as FormatString keeps it.
TEST_F(QelDebugTest, AMessageEndsAtAnEmbeddedNul) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  // The conversion puts a NUL between the letters, giving a, NUL, b. What follows the NUL is lost,
  // but the line must still get its line break, which the third message shows.
  debug.Print(TEXT("a%cb"), 0);
  debug.Error(TEXT("Unit"), 7, TEXT("c%cd"), 0);
  debug.Print(TEXT("next"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"a", "Unit (7): c", "next"}));
  EXPECT_EQ(QelReadFile(LogPath()).find('\0'), std::string::npos);
}

// The "C" locale holds one byte a character up to U+00FF; the line goes on past
// the characters it cannot hold, each written as one '?'.
TEST_F(QelDebugTest, TextIsWrittenWholeInTheLogsBytes) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  debug.Print(TEXT("%s and %S"), TEXT("Gr\u00fc\u00dfe \u4e2d \U0001F600"), "narrow");
  if (!QelTextModeWritesUtf8()) {
    // The literal is split because a hexadecimal escape takes in all hex digits that follow: \xdf
    // directly before e would be read as \xdfe.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Gr\xfc\xdf"
                                                   "e ? ? and narrow"});
    return;
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f"
                                                 "e \xe4\xb8\xad \xf0\x9f\x98\x80 and narrow"});
}

// A character the log's bytes cannot hold takes one replacement; the line keeps
// the rest of its text and its CR LF, so the next line starts on its own.
TEST_F(QelDebugTest, ALineBeyondTheLogsBytesStaysWholeBetweenItsNeighbours) {
  // In UTF-8 a lone surrogate becomes U+FFFD, the bytes ef bf bd, and the text after it goes on.
  // In the one-byte form a surrogate pair gives one '?', not two.
  const struct {
    const char* edge;
    Text text;
    std::string utf8;
    std::string cLocale;
  } cases[] = {
      {"a character beyond U+00FF", TEXT("x\u4e2dy\u0100z"), "x\xe4\xb8\xady\xc4\x80z", "x?y?z"},
      {"a surrogate pair is one character", TEXT("x\U0001F600y"), "x\xf0\x9f\x98\x80y", "x?y"},
      {"a lone surrogate", Text{TEXT('x'), 0xD800, TEXT('y'), 0xDC00}, "x\xef\xbf\xbdy\xef\xbf\xbd", "x?y?"},
      {"Latin-1 keeps its bytes", TEXT("\u00e9\u0080\u00ff \u4e2d"), "\xc3\xa9\xc2\x80\xc3\xbf \xe4\xb8\xad",
       "\xe9\x80\xff ?"},
  };
  for (DWORD level : {3u, 4u}) {  // at level 4 every line is built wide
    const std::string name = "level" + std::to_string(level) + ".txt";
    CQelDebug debug;
    ASSERT_EQ(ConfigureInTemp(debug, level, QelWide(name).c_str()), 0);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
      debug.Print(TEXT("before"));
      debug.Print(TEXT("%s"), c.text.c_str());
      debug.Error(TEXT("Unit"), 3, TEXT("%s"), c.text.c_str());
      const std::string& bytes = QelTextModeWritesUtf8() ? c.utf8 : c.cLocale;
      // The same order as the three calls above. The plain line before each special one would show
      // any damage left by its predecessor.
      for (const std::string& message : {std::string("before"), bytes, "Unit (3): " + bytes}) {
        expected.push_back(message);
      }
    }
    debug.Print(TEXT("after"));
    expected.push_back("after");
    EXPECT_EQ(Messages(name), expected) << level;
    const std::string raw = QelReadFile(LogPath(name));
    // Four rows of three lines and the final one make 13. Equal counts of LF and CR show that no
    // line end was lost or doubled.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), static_cast<long>(expected.size())) << level;
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\r'), static_cast<long>(expected.size())) << level;
  }
}

// The bytes the log holds for a text of ASCII and Latin-1 characters.
std::string FileBytes(const Text& text) {
  // The second branch narrows each character to one byte, so U+00E9 becomes e9. That holds only up
  // to U+00FF, which is why texts beyond it are spelled out in the tests instead.
  return QelTextModeWritesUtf8() ? QelNarrow(text) : std::string(text.begin(), text.end());
}

// A message as the general formatter makes it: at most 1023 characters, up to its first NUL.
Text Formatted(const WCHAR* format, ...) {
  WCHAR buffer[1024];
  va_list args;
  va_start(args, format);
  // With _TRUNCATE a text that is too long is cut to 1023 characters and a terminator instead of
  // being treated as an error.
  _vsnwprintf_s(buffer, 1024, _TRUNCATE, format, args);
  va_end(args);
  return Text(buffer);
}

// One message to print and the text it must give. The call is stored as a function because the
// rows have arguments of different numbers and types.
struct FormatCase {
  const char* edge;
  std::function<void(CQelDebug&)> print;
  Text expected;
};

// Makes both sides from one format and one set of arguments, so they cannot drift apart. The
// expected text is formatted at once, the print runs later. Arguments are captured by value, but
// for a string that copies only the pointer, so the characters must outlive the row.
template <class... Args>
FormatCase Case(const char* edge, const WCHAR* format, Args... args) {
  return {edge, [=](CQelDebug& debug) { debug.Print(format, args...); }, Formatted(format, args...)};
}

// Plain conversions of ASCII text take a path of their own; every message
// must still read as the general formatter makes it.
TEST_F(QelDebugTest, EveryMessageReadsAsTheGeneralFormatterMakesIt) {
  // Declared before the rows, which keep pointers into both strings. The first just fits; the
  // second loses its last character.
  const Text longest(1023, TEXT('x'));
  const Text tooLong(1024, TEXT('y'));
  // The decimal row, for example, must read -2147483648|-1|4294967295|0 and the hexadecimal one
  // beef|BEEF|0|HRESULT=0X80004005.
  const FormatCase cases[] = {
      Case("a scope's name", TEXT("ENTRY:  %s"), TEXT("CQelAdapterAgent::EnumeratePhysicalAdapters")),
      Case("decimal edges", TEXT("%d|%i|%u|%d"), INT_MIN, -1, UINT_MAX, 0),
      Case("hexadecimal", TEXT("%x|%X|%x|HRESULT=0X%x"), 0xbeefu, 0xbeefu, 0u, 0x80004005u),
      Case("a doubled percent sign", TEXT("100%% of %s"), TEXT("it")),
      Case("an empty text and an empty format", TEXT("%s"), TEXT("")),
      Case("no conversion at all", TEXT("")),
      Case("width and precision", TEXT("[%5d|%-4s|%.2s|%02x]"), 7, TEXT("ab"), TEXT("abc"), 0xau),
      Case("size prefixes", TEXT("%I64X %ws %hs %ls"), 0x1234ABCD5678ull, TEXT("w"), "h", TEXT("l")),
      Case("characters and narrow text", TEXT("%c%C|%S"), TEXT('w'), 'n', "narrow"),
      Case("a pointer", TEXT("%p"), reinterpret_cast<void*>(0x12ab)),
      Case("a null text", TEXT("<%s>"), static_cast<const WCHAR*>(nullptr)),
      Case("the longest message", TEXT("%s"), longest.c_str()),
      Case("one character too many", TEXT("%s"), tooLong.c_str()),
      Case("a literal beyond ASCII", TEXT("Gr\u00fc\u00dfe %d"), 3),
      Case("a text beyond ASCII", TEXT("name=%s, nReturn=%d"), TEXT("na\u00efve"), 1),
  };
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  std::vector<std::string> expected;
  for (const FormatCase& c : cases) {
    c.print(debug);
    expected.push_back(FileBytes(c.expected));
  }
  const std::vector<std::string> messages = Messages();
  // An empty message still makes a line, so the count must match before messages and rows are
  // paired by index.
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i], expected[i]) << cases[i].edge;
  }
}

// ASCII lines and the others go out by different writes to the same file.
TEST_F(QelDebugTest, LinesOfEveryKindStayWholeAndInOrder) {
  std::vector<std::string> expected;
  // The second round appends to the first one's file, so the expected list grows across both.
  for (int append : {0, 1}) {
    CQelDebug debug;
    ASSERT_EQ(ConfigureInTemp(debug, 3, TEXT("trace.txt"), append), 0);
    debug.Print(TEXT("plain %d"), append);
    debug.Print(TEXT("caf\u00e9 %d"), append);
    debug.Error(TEXT("Unit"), 4, TEXT("plain"));
    debug.Error(TEXT("Unit"), 5, TEXT("%s"), TEXT("\u00e0 la carte"));
    debug.Print(TEXT("plain again"));
    const std::string n = std::to_string(append);
    for (const std::string& message : {"plain " + n, FileBytes(TEXT("caf\u00e9 ")) + n, std::string("Unit (4): plain"),
                                       "Unit (5): " + FileBytes(TEXT("\u00e0 la carte")), std::string("plain again")}) {
      expected.push_back(message);
    }
  }
  EXPECT_EQ(Messages(), expected);
  const std::string raw = QelReadFile(LogPath());
  // Two rounds of five lines.
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 10);
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\r'), 10) << "every line ends with CR LF";
}

TEST_F(QelDebugTest, AModuleNameBeyondAsciiNamesEveryLine) {
  // The name is in the prefix, so even a line with a plain ASCII message has characters beyond
  // ASCII to write.
  const Text module = TEXT("M\u00d6DUL");
  CQelDebug debug;
  ASSERT_EQ(debug.Configure(module.c_str(), TEXT("trace.txt"), 3, 0, 0, nullptr), 0);
  debug.Print(TEXT("plain %d"), 1);
  debug.Print(TEXT("caf\u00e9"));
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].module, FileBytes(module));
  EXPECT_EQ(log[0].message, "plain 1");
  EXPECT_EQ(log[1].module, FileBytes(module));
  EXPECT_EQ(log[1].message, FileBytes(TEXT("caf\u00e9")));
}

// Makes a text that identifies its writer: thread 3 fills its line with 100 times 'd', so a
// foreign piece inside a line would show. The thread number stands at index 7, right after "thread
// ", and must have one digit.
std::string ThreadMessage(int thread, int index) {
  return "thread " + std::to_string(thread) + " line " + std::to_string(index) + " " +
         std::string(100, static_cast<char>('a' + thread));
}

TEST_F(QelDebugTest, LinesOfManyThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&debug, t] {
      for (int i = 0; i < kLines; ++i) {
        const Text message = QelWide(ThreadMessage(t, i));
        // The three ways of writing take turns within each thread, so lines built differently also
        // compete with each other.
        if (i % 3 == 0) {
          debug.Print(TEXT("%s"), message.c_str());
        } else if (i % 3 == 1) {
          debug.Error(TEXT("Unit"), t, TEXT("%s"), message.c_str());
        } else {  // built wide, then converted to the log's bytes
          debug.Print(TEXT("%s \u4e2d"), message.c_str());
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> lines = QelReadLogLines(LogPath());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::string beyondLatin1 = QelTextModeWritesUtf8() ? " \xe4\xb8\xad" : " ?";
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const auto parsed = QelParseLogLine(line);
    ASSERT_TRUE(parsed) << line;
    std::string message = parsed->message;
    if (message.rfind("Unit (", 0) == 0) {
      // Error puts "Unit (3): " before the text; cut off, the message has the same layout as one
      // from Print.
      message = message.substr(message.find(": ") + 2);
    }
    // Reads the one digit after "thread ". The range check below must come before it is used as an
    // index.
    const int t = message[7] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // The thread's lines must arrive in the order it wrote them, so the count seen so far is the
    // index expected next. An index of 2, 5, 8 and so on belongs to the wide form and carries the
    // extra character.
    const int index = next[t]++;
    EXPECT_EQ(message, ThreadMessage(t, index) + (index % 3 == 2 ? beyondLatin1 : ""))
        << "each thread's lines whole and in order";
  }
}

// Error's message buffer is its own for each call, so objects with different
// locks never write into each other's messages.
TEST_F(QelDebugTest, ErrorsOfTwoObjectsAtOnceStayApart) {
  CQelDebug first, second;
  ASSERT_EQ(ConfigureInTemp(first, 3, TEXT("first.txt")), 0);
  ASSERT_EQ(ConfigureInTemp(second, 3, TEXT("second.txt")), 0);
  constexpr int kLines = 300;
  const auto report = [](CQelDebug& debug, char letter) {
    // With "Unit (299): " before it a message has at most 912 characters, so none is cut, yet each
    // is long enough to be overwritten midway if a buffer were shared.
    const Text payload = QelWide(std::string(900, letter));
    for (int i = 0; i < kLines; ++i) {
      debug.Error(TEXT("Unit"), i, TEXT("%s"), payload.c_str());
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Threads 0 and 2 write 'f' through the first object, 1 and 3 write 's' through the second,
    // which gives 600 messages a file. std::ref is needed because std::thread would otherwise try
    // to copy the object.
    threads.emplace_back(report, std::ref(t % 2 == 0 ? first : second), t % 2 == 0 ? 'f' : 's');
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const auto& [file, letter] : {std::pair{"first.txt", 'f'}, std::pair{"second.txt", 's'}}) {
    const std::vector<std::string> messages = Messages(file);
    EXPECT_EQ(messages.size(), 2u * kLines);
    for (const std::string& message : messages) {
      ASSERT_EQ(message.substr(message.find(": ") + 2), std::string(900, letter)) << file;
    }
  }
}

TEST_F(QelDebugTest, SecondConfigureClosesTheEarlierLogAndTakesTheNewName) {
  CQelDebug debug;
  ASSERT_EQ(debug.Configure(TEXT("FIRST"), TEXT("first.txt"), 3, 0, 0, nullptr), 0);
  debug.Print(TEXT("one"));
  ASSERT_EQ(debug.Configure(TEXT("SECOND"), TEXT("second.txt"), 4, 0, 0, nullptr), 0);
  EXPECT_EQ(debug.GetCurrentLogLevel(), 4u);
  debug.Print(TEXT("two"));
  EXPECT_TRUE(IsFree(LogPath("first.txt")));

  // Configuring onto the file it holds itself is no conflict.
  ASSERT_EQ(debug.Configure(TEXT("THIRD"), TEXT("second.txt"), 3, 1, 0, nullptr), 0);
  debug.Print(TEXT("three"));

  const std::vector<QelLogLine> first = QelReadLog(LogPath("first.txt"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].module, "FIRST");
  const std::vector<QelLogLine> second = QelReadLog(LogPath("second.txt"));
  // The third Configure passed a non-zero append flag, so the line written under SECOND is still
  // there. Had it kept its own handle open, that handle would have refused the new one.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].module + " " + second[0].message, "SECOND two");
  EXPECT_EQ(second[1].module + " " + second[1].message, "THIRD three");
}

TEST_F(QelDebugTest, ConfigureRefusedBeforeTheOpenKeepsTheEarlierLog) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  // An empty file name and a null module name are found out before the old log is closed, unlike a
  // failed open, so tracing goes on in the same file.
  EXPECT_EQ(ConfigureInTemp(debug, 3, TEXT("")), -1);
  EXPECT_EQ(debug.Configure(nullptr, TEXT("x.txt"), 3, 0, 0, nullptr), -1);
  EXPECT_TRUE(debug.IsConfigured());
  debug.Print(TEXT("still here"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"still here"});
}

TEST_F(QelDebugTest, FailedOpenOnASecondConfigureLeavesNoFile) {
  CQelDebug debug;
  ASSERT_EQ(ConfigureInTemp(debug), 0);
  FILE* holder = _wfsopen(QelWidePath(LogPath("held.txt")).c_str(), TEXT("w"), _SH_DENYWR);
  ASSERT_NE(holder, nullptr);
  // The bare name leads to "Temp" on both attempts and the holder refuses both. By then the
  // earlier log has been given up, which leaves the object configured but with no file.
  EXPECT_EQ(debug.Configure(TEXT("RENAMED"), TEXT("held.txt"), 3, 0, 0, nullptr), -1);
  fclose(holder);
  EXPECT_TRUE(debug.IsConfigured());
  EXPECT_TRUE(IsFree(LogPath())) << "the earlier log is closed";
  debug.Print(TEXT("nowhere"));
  EXPECT_EQ(QelReadFile(LogPath("held.txt")), "");
  // The log was emptied when it was opened and the probe only appends, so any text here would come
  // from the Print above.
  EXPECT_EQ(QelReadFile(LogPath()), "");
}

TEST_F(QelDebugTest, DestructorClosesTheLog) {
  {
    CQelDebug debug;
    ASSERT_EQ(ConfigureInTemp(debug), 0);
    EXPECT_FALSE(IsFree(LogPath())) << "other writers are kept out while it is open";
  }
  // Checked after the scope has ended, when only the destructor can have closed the file.
  EXPECT_TRUE(IsFree(LogPath()));
}

}  // namespace
