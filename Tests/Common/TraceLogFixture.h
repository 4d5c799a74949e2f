// A trace log of its own for each test: "Temp" and the registry store point
// into a fresh directory, and a module outside the suite logs into "Temp".
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QelDebug.h"
#include "QelLogFile.h"
#include "QelString.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

class TraceLogTest : public ::testing::Test {
 protected:
  // Level 3 and above never read the registry.
  int ConfigureInTemp(CQelDebug& debug, DWORD level = 3, const WCHAR* logFileName = TEXT("trace.txt"), int append = 0,
                      DWORD maxFileSize = 0) {
    return debug.Configure(TEXT("FOUNDATIONTEST"), logFileName, level, append, maxFileSize, nullptr);
  }
  std::filesystem::path LogPath(const std::string& name = "trace.txt") const { return m_Dir / name; }
  std::vector<std::string> Messages(const std::string& name = "trace.txt") const {
    return QelReadLogMessages(LogPath(name));
  }

  QelTempDir m_Dir;
  QelScopedEnvironment m_Temp{"Temp", m_Dir.Path().string()};
  QelTempRegistry m_Registry;
};

// The same, with the module's own g_QelDebug logging into the test's directory.
class GlobalTraceLogTest : public TraceLogTest {
 protected:
  void SetUp() override { ASSERT_EQ(ConfigureInTemp(g_QelDebug), 0); }
  void TearDown() override { g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr); }
};
