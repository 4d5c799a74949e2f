// How a module of the suite uses the agent: load Lanvane.DLL through the
// suite's loader, take the agent, list the adapters and enable those that are
// disabled. The README shows this program.
#include <windows.h>

#include <cstdio>

#include "Helper.h"
#include "QelAdapterAgentIntf.h"
#include "QelDebug.h"

CQelDebug g_QelDebug;  // every module of the suite carries its own trace object

int main() {
  // Found through the registry: the agent key's "InstalledDir", else the suite's.
  HMODULE module = CHelper::KOPLoadLibrary(kQelAgentModuleName);
  if (!module) return 1;
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void*>(GetProcAddress(module, "GetAdapterAgent")));
  CQelAdapterAgentIntf* agent = getAgent ? getAgent() : nullptr;  // process-wide; never deleted
  if (!agent) return 1;

  AdapterList adapters;  // (adapter identifier, first hardware identifier) pairs
  agent->EnumeratePhysicalAdapters(adapters);
  for (const auto& [id, hardwareId] : adapters) {
    CQelString description;
    agent->GetDescription(id, description);
    bool disabled = false;
    if (agent->IsDisabled(id, disabled) && disabled) agent->EnableDevice(id);
    fwprintf(stdout, TEXT("%s  %s%s\n"), id.c_str(), description.c_str(),
             disabled ? TEXT("  (enabled now)") : TEXT(""));
  }
  FreeLibrary(module);
  return 0;
}
