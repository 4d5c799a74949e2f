#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QelDebug.h"
#include "TraceLogFixture.h"

namespace {

using TraceScopeTest = GlobalTraceLogTest;

std::vector<std::pair<int, std::string>> TiersAndMessages(const std::filesystem::path& path) {
  std::vector<std::pair<int, std::string>> lines;
  for (const QelLogLine& line : QelReadLog(path)) {
    lines.emplace_back(line.tier, line.message);
  }
  return lines;
}

TEST_F(TraceScopeTest, NestedScopesShowTheirDepthOnEntryAndExit) {
  g_QelDebug.Print(TEXT("outside"));
  {
    CQelTraceScope outer(TEXT("Outer"));
    {
      CQelTraceScope middle(TEXT("Middle"));
      {
        CQelTraceScope inner(TEXT("Inner"));
        g_QelDebug.Print(TEXT("inside"));
      }
    }
  }
  g_QelDebug.Print(TEXT("after"));
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "outside"},      {1, "ENTRY:  Outer"}, {2, "ENTRY:  Middle"}, {3, "ENTRY:  Inner"}, {3, "inside"},
      {3, "EXIT:  Inner"}, {2, "EXIT:  Middle"}, {1, "EXIT:  Outer"},   {0, "after"},
  };
  EXPECT_EQ(TiersAndMessages(LogPath()), expected);
  EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
}

// Each row runs a scope whose watched value is set after the tracer is made,
// so the exit line must show the value at the end of the scope.
TEST_F(TraceScopeTest, ExitLineShowsTheFinalWatchedResult) {
  const struct {
    std::function<void()> scope;
    const char* exitLine;
    // clang-format off
  } cases[] = {
      {[] { bool r = true; CQelTraceScope t(TEXT("Op"), &r); r = false; }, "EXIT:  Op, bReturn=false"},
      {[] { bool r = false; CQelTraceScope t(TEXT("Op"), &r); r = true; }, "EXIT:  Op, bReturn=true"},
      {[] { int r = 0; CQelTraceScope t(TEXT("Op"), &r); r = -7; }, "EXIT:  Op, nReturn=-7"},
      {[] { QelResult r{0}; CQelTraceScope t(TEXT("Op"), &r); r.ulErrCode = 5; }, "EXIT:  Op, res.ulErrCode=5"},
      // Lower-case digits after an upper-case "0X".
      {[] { HRESULT r = S_OK; CQelTraceScope t(TEXT("Op"), &r, CQelTraceScope::HResultTag{}); r = E_OUTOFMEMORY; },
       "EXIT:  Op, HRESULT=0X8007000e"},
      {[] { CQelTraceScope t(TEXT("Op")); }, "EXIT:  Op"},
      // A null result pointer gives the plain exit line, whatever its kind.
      {[] { CQelTraceScope t(TEXT("Op"), static_cast<bool*>(nullptr)); }, "EXIT:  Op"},
      {[] { CQelTraceScope t(TEXT("Op"), static_cast<int*>(nullptr)); }, "EXIT:  Op"},
      {[] { CQelTraceScope t(TEXT("Op"), static_cast<QelResult*>(nullptr)); }, "EXIT:  Op"},
      {[] { CQelTraceScope t(TEXT("Op"), static_cast<HRESULT*>(nullptr), CQelTraceScope::HResultTag{}); }, "EXIT:  Op"},
  };
  // clang-format on
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    c.scope();
    expected.push_back("ENTRY:  Op");
    expected.push_back(c.exitLine);
  }
  EXPECT_EQ(Messages(), expected);
}

// Short names are kept in the tracer itself and long ones on the heap: either
// way the tracer keeps its own copy, whole, for the exit line.
TEST_F(TraceScopeTest, NameOfAnyLengthIsCopiedWhole) {
  std::vector<std::string> expected;
  for (size_t length : {1, 94, 95, 96, 97, 300}) {
    std::basic_string<WCHAR> name(length, TEXT('n'));
    name.back() = TEXT('z');
    {
      CQelTraceScope trace(name.c_str());
      name.assign(length, TEXT('x'));  // the caller's text changes while the scope lives
    }
    const std::string narrow = std::string(length - 1, 'n') + "z";
    expected.push_back("ENTRY:  " + narrow);
    expected.push_back("EXIT:  " + narrow);
  }
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
}

TEST_F(TraceScopeTest, NullNameWritesNothingAndLeavesTheDepth) {
  {
    CQelTraceScope nameless(nullptr);
    EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
  }
  EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
  EXPECT_TRUE(Messages().empty());
}

// The depth is one count for the process, not one per thread.
TEST_F(TraceScopeTest, DepthIsSharedByAllThreadsAndOnlyByG_QelDebug) {
  CQelDebug other;
  ASSERT_EQ(ConfigureInTemp(other, 3, TEXT("other.txt")), 0);
  std::promise<void> entered, release;
  std::thread holder([&] {
    CQelTraceScope scope(TEXT("Holder"));
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  {
    CQelTraceScope scope(TEXT("Main"));
    other.Print(TEXT("other object"));
  }
  release.set_value();
  holder.join();

  const std::vector<std::pair<int, std::string>> expected = {
      {1, "ENTRY:  Holder"}, {2, "ENTRY:  Main"}, {2, "EXIT:  Main"}, {1, "EXIT:  Holder"}};
  EXPECT_EQ(TiersAndMessages(LogPath()), expected);
  EXPECT_EQ(TiersAndMessages(LogPath("other.txt")), (std::vector<std::pair<int, std::string>>{{0, "other object"}}));
}

TEST_F(TraceScopeTest, SilencedScopesStillCount) {
  g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr);
  {
    CQelTraceScope scope(TEXT("Silent"));
    EXPECT_EQ(g_QelDebug.m_nDepth.load(), 1);
  }
  EXPECT_EQ(g_QelDebug.m_nDepth.load(), 0);
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
