// A host process of the agent: loads the module named on the command line,
// takes the agent, and ends without unloading it, as a service stops.
#include <windows.h>

#include <cstdio>
#include <string>

#include "QelAdapterAgentIntf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: AgentHost MODULE\n");
    return 2;
  }
  const std::string path = argv[1];
  HMODULE module = LoadLibraryW(std::basic_string<WCHAR>(path.begin(), path.end()).c_str());
  if (module == nullptr) return 3;
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void (*)()>(GetProcAddress(module, "GetAdapterAgent")));
  if (getAgent == nullptr || getAgent() == nullptr) return 4;
  return 0;
}
