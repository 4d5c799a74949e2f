// Lanvane.DLL as the system's loader sees it: the two exports by their plain
// names, the static objects built at load and destroyed at unload in order,
// and the log lines they leave.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgentModuleFixture.h"
#include "QelAdapterAgentIntf.h"
#include "QelLogFile.h"

namespace {

TEST_F(LanvaneModuleTest, LoadCallAndUnload) {
  const std::string path = QEL_LANVANE_PATH;
  HMODULE module = LoadLibraryW(QelWide(path).c_str());
  ASSERT_NE(module, nullptr) << path << ": error " << GetLastError();
  auto getAgent = Export<PFN_GetAdapterAgent>(module, "GetAdapterAgent");
  auto getCodePage = Export<PFN_GetCodePage>(module, "GetCodePage");
  ASSERT_NE(getAgent, nullptr) << "exported under its plain name";
  ASSERT_NE(getCodePage, nullptr) << "exported under its plain name";

  CQelAdapterAgentIntf* agent = getAgent();
  EXPECT_NE(agent, nullptr);
  EXPECT_EQ(getAgent(), agent);
  EXPECT_EQ(getCodePage(1), 65001u);
  EXPECT_EQ(getCodePage(-1), 65001u);
  EXPECT_EQ(getCodePage(0), GetACP());
  EXPECT_TRUE(FreeLibrary(module));

  // Built at load, the trace object first; destroyed at unload, the agent first.
  const std::vector<std::string> expected = {
      "EXIT:  CQelAdapterAgent::CQelAdapterAgent",         "ENTRY:  CQelAdapterAgent::Initialize",
      "EXIT:  CQelAdapterAgent::Initialize, bReturn=true", "ENTRY:  CQelAdapterAgent::Initialize",
      "EXIT:  CQelAdapterAgent::Initialize, bReturn=true", "ENTRY:  CQelAdapterAgent::~CQelAdapterAgent",
      "EXIT:  CQelAdapterAgent::~CQelAdapterAgent",
  };
  EXPECT_EQ(QelReadLogMessages(m_Dir / "Lanvane.txt"), expected);
}

}  // namespace
