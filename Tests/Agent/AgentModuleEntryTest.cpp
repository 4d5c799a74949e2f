// The module's face: its exports, its static objects and their trace lines.
#include "AgentFixture.h"
#include "QelLogFile.h"

#include <cstdlib>

namespace {

using ModuleEntryTest = AgentTest;

TEST_F(ModuleEntryTest, FirstLineAfterLoadIsTheConstructorsExit) {
  const std::vector<QelLogLine> log = QelReadLog(LogPath());
  ASSERT_GE(log.size(), 3u);
  // The constructor configures the log inside its own scope, so its entry is never written.
  EXPECT_EQ(log[0].message, "EXIT:  CQelAdapterAgent::CQelAdapterAgent");
  EXPECT_EQ(log[0].module, "ADAPTERAGENT");
  EXPECT_EQ(log[0].tier, 1);
  EXPECT_EQ(log[1].message, "ENTRY:  CQelAdapterAgent::Initialize");
  EXPECT_EQ(log[2].message, "EXIT:  CQelAdapterAgent::Initialize, bReturn=true");
}

TEST_F(ModuleEntryTest, EveryCallReturnsTheSameAgentAndInitializesAgain) {
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "GetAdapterAgent")));
  EXPECT_EQ(getAgent(), m_agent);
  EXPECT_EQ(getAgent(), m_agent);
  EXPECT_EQ(Count(NewMessages(), "EXIT:  CQelAdapterAgent::Initialize, bReturn=true"), 2);
}

TEST_F(ModuleEntryTest, CodePageIsUtf8ForAnyNonZeroArgument) {
  auto getCodePage =
      reinterpret_cast<PFN_GetCodePage>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "GetCodePage")));
  ASSERT_NE(getCodePage, nullptr);
  EXPECT_EQ(getCodePage(1), 65001u);
  EXPECT_EQ(getCodePage(-1), 65001u);
  EXPECT_EQ(getCodePage(0), GetACP());
}

// Runs a host process that loads the agent and ends with it loaded.
int RunHost() {
  const std::string command = std::string("'") + QEL_AGENT_HOST_PATH + "' '" + QEL_LANVANE_PATH + "'";
  return std::system(command.c_str());
}

// The module is loaded only by the host processes, which must be able to open the log.
class HostProcessTest : public AgentTest {
 protected:
  void SetUp() override { PrepareSuite(); }
};

TEST_F(HostProcessTest, ProcessEndTracesTheDestructorAndEachLoadRewritesTheLog) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(RunHost(), 0);
    // The trace object outlives the agent, so the agent's destructor still logs.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "EXIT:  CQelAdapterAgent::CQelAdapterAgent", "ENTRY:  CQelAdapterAgent::Initialize",
                  "EXIT:  CQelAdapterAgent::Initialize, bReturn=true", "ENTRY:  CQelAdapterAgent::~CQelAdapterAgent",
                  "EXIT:  CQelAdapterAgent::~CQelAdapterAgent"}))
        << "run " << run;
  }
}

TEST_F(HostProcessTest, LogGoesNowhereWhenTracingIsSwitchedOff) {
  HKEY suite = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), 0, KEY_ALL_ACCESS, &suite),
      ERROR_SUCCESS);
  DWORD off = 0;
  RegSetValueExW(suite, TEXT("TRACE"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off));
  RegCloseKey(suite);

  // An unconfigured log only silences the agent; it still hands itself out.
  Load();
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

}  // namespace
