// Shows the trace facility at work: configures the program's trace object,
// writes a scope with a progress line and an error line inside, and prints
// the log file. The log and an empty registry store live in a directory of
// the demo's own, which it removes at the end.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "QelDebug.h"
#include "QelRegistryPaths.h"
#include "QelString.h"

CQelDebug g_QelDebug;

namespace {

std::basic_string<WCHAR> Wide(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

std::filesystem::path MakeDirectory() {
  std::random_device random;
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("lanvane-tracedemo-" + std::to_string(random()));
  std::filesystem::create_directories(directory);
  return directory;
}

// An operation traced as the agent's are: a scope bound to its result.
bool CountPorts(int& ports) {
  bool bReturn = false;
  CQelTraceScope trace(TEXT("TraceDemo::CountPorts"), &bReturn);
  g_QelDebug.Print(TEXT("Counting the ports of %s"), TEXT("PCI\\VEN_1E5A&DEV_0D10"));
  g_QelDebug.Error(TEXT("Tools\\tracedemo\\TraceDemo"), __LINE__, TEXT("CM_Get_Sibling failed: %x"), 0x0D);
  ports = 2;
  bReturn = true;
  return bReturn;
}

}  // namespace

int main() {
  const std::filesystem::path directory = MakeDirectory();
  SetEnvironmentVariableW(TEXT("Temp"), Wide(directory).c_str());
  SetEnvironmentVariableW(TEXT("QEL_REGISTRY"), Wide(directory / "registry.db").c_str());

  // Level 3 writes every line and needs no "TRACE" switch in the registry.
  constexpr DWORD kEveryLine = 3;
  constexpr int kRewrite = 0;
  constexpr DWORD kNoSizeLimit = 0;
  const CQelString settingsKey = CQelString(kQelAgentsKey) + CQelString(TEXT("TRACEDEMO"));
  if (g_QelDebug.Configure(TEXT("TRACEDEMO"), TEXT("tracedemo.txt"), kEveryLine, kRewrite, kNoSizeLimit,
                           settingsKey.c_str()) != 0) {
    std::cerr << "tracedemo: the trace log could not be opened in " << directory << "\n";
    std::filesystem::remove_all(directory);
    return 1;
  }
  g_QelDebug.Print(TEXT("tracedemo: writing a few lines"));
  int ports = 0;
  CountPorts(ports);
  g_QelDebug.Print(TEXT("tracedemo: %d ports, done"), ports);

  const std::filesystem::path log = directory / "tracedemo.txt";
  std::cerr << "==> " << log.string() << "\n";
  std::ifstream file(log, std::ios::binary);
  std::cout << file.rdbuf();
  std::cout.flush();
  std::filesystem::remove_all(directory);
  return 0;
}
