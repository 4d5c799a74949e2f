// The agent as the suite's other modules reach it: Lanvane.DLL loaded through
// the suite's module loader, the agent taken from GetAdapterAgent and used
// only through CQelAdapterAgentIntf.
#pragma once

#include <windows.h>

#include "QelAdapterAgentIntf.h"
#include "ToolError.h"

class AgentSession {
 public:
  AgentSession() = default;
  ~AgentSession();  // releases the module
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // Loads the module of the machine in the store; fails with the reason.
  Failure Load();
  CQelAdapterAgentIntf& Agent() { return *m_pAgent; }

 private:
  HMODULE m_hModule = nullptr;
  CQelAdapterAgentIntf* m_pAgent = nullptr;
};
