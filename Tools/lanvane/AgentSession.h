// The agent as the suite's other modules reach it: Lanvane.DLL loaded as a
// module, the agent taken from GetAdapterAgent and used only through
// CQelAdapterAgentIntf.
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

  // The module that Load loads: the one given (--agent), or when none is,
  // the agent of the tool's own installation.
  static void Choose(const std::string& module);
  // Loads the chosen module, never one that the store names (a store that
  // names another is noted on standard error); fails with the reason.
  Failure Load();
  CQelAdapterAgentIntf& Agent() { return *m_pAgent; }

 private:
  HMODULE m_hModule = nullptr;
  CQelAdapterAgentIntf* m_pAgent = nullptr;
};
