#include "AgentSession.h"

#include "Helper.h"
#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"
#include "ToolText.h"

namespace {

// Where the loader will look, for the message when it finds nothing.
std::string ConfiguredAgentPath() {
  CQelRegKey key;
  CQelString path;
  if (key.Open(HKEY_LOCAL_MACHINE, CQelString(kQelAgentsKey) + CQelString(kQelAgentModuleName), kQelRegReadOnly) &&
      key.GetValue(TEXT("InstalledDir"), path)) {
    return Utf8(path);
  }
  return Utf8(kQelAgentModuleName) + ".DLL";
}

}  // namespace

AgentSession::~AgentSession() {
  if (m_hModule) FreeLibrary(m_hModule);
}

Failure AgentSession::Load() {
  m_hModule = CHelper::KOPLoadLibrary(kQelAgentModuleName);
  if (!m_hModule) {
    return Fail(kExitFailed, "agent-not-loaded", Text(IDS_TOOL_AGENT_NOT_LOADED, {ConfiguredAgentPath()}));
  }
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "GetAdapterAgent")));
  m_pAgent = getAgent ? getAgent() : nullptr;
  if (!m_pAgent) {
    return Fail(kExitFailed, "agent-not-loaded", Text(IDS_TOOL_AGENT_NOT_LOADED, {ConfiguredAgentPath()}));
  }
  return std::nullopt;
}
