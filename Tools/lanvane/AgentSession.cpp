#include "AgentSession.h"

#include <qel_paths.h>

#include <filesystem>

#include "Console.h"
#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

std::string g_strChosenModule;

// The agent module that the store's machine names, as a native path; empty when none.
std::string ConfiguredAgentPath() {
  CQelRegKey key;
  CQelString path;
  std::string native;
  if (key.Open(HKEY_LOCAL_MACHINE, CQelString(kQelAgentsKey) + CQelString(kQelAgentModuleName), kQelRegReadOnly) &&
      key.GetValue(TEXT("InstalledDir"), path) && QelMapWindowsPath(path.c_str(), native)) {
    return std::filesystem::path(native).lexically_normal().string();
  }
  return std::string();
}

}  // namespace

void AgentSession::Choose(const std::string& module) { g_strChosenModule = module; }

AgentSession::~AgentSession() {
  if (m_hModule) FreeLibrary(m_hModule);
}

Failure AgentSession::Load() {
  // A store is data: the code the tool runs is its own, or the one asked for.
  const std::string module = g_strChosenModule.empty() ? ToolPaths::AgentModule() : g_strChosenModule;
  const std::string named = ConfiguredAgentPath();
  if (!named.empty() && named != std::filesystem::path(module).lexically_normal().string()) {
    Console::Err("lanvane: " + Text(IDS_TOOL_STORE_NAMES_OTHER_AGENT, {named, module}));
  }
  m_hModule = LoadLibraryW(Wide(module).c_str());
  auto getAgent =
      m_hModule
          ? reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void*>(GetProcAddress(m_hModule, "GetAdapterAgent")))
          : nullptr;
  m_pAgent = getAgent ? getAgent() : nullptr;
  if (!m_pAgent) return Fail(kExitFailed, "agent-not-loaded", Text(IDS_TOOL_AGENT_NOT_LOADED, {module}));
  return std::nullopt;
}
