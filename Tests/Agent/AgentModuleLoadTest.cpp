// Lanvane.DLL as the system's loader sees it: the two exports by their plain
// names, the static objects built at load and destroyed at unload in order,
// and the log lines they leave.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "QelLogFile.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

namespace {

class LanvaneModuleTest : public ::testing::Test {
 protected:
  // The suite's key names the install directory, where the agent writes its log.
  void SetUp() override {
    HKEY suite = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &suite, nullptr),
              ERROR_SUCCESS);
    const std::basic_string<WCHAR> dir = QelWidePath(m_Dir.Path());
    EXPECT_EQ(RegSetValueExW(suite, TEXT("InstalledDir"), 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                             static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(suite);
  }

  template <typename Function>
  Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }

  QelTempDir m_Dir;
  QelTempRegistry m_Registry;
};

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
