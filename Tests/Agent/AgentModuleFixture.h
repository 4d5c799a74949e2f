// Lanvane.DLL loaded over a fresh registry store.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "QelTempDir.h"
#include "QelTempRegistry.h"

// Gives each test an empty registry and a temporary directory, and registers that directory as the
// suite's install directory. SetUp does not load the module: the test does so afterwards, since
// the agent and its log are set up during the load.
class LanvaneModuleTest : public ::testing::Test {
 protected:
  // The suite's key names the install directory, where the agent writes its log.
  void SetUp() override {
    HKEY suite = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &suite, nullptr),
              ERROR_SUCCESS);
    const std::basic_string<WCHAR> dir = QelWidePath(m_Dir.Path());
    // The size is in bytes and includes the terminator, as REG_SZ data requires.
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
