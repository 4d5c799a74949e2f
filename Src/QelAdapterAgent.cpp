// The adapter agent's life, the slots of the device-node cache and the root
// node, and the enumeration and validation of physical Ethernet adapters.
#include "QelAdapterAgent.h"

#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterOperation.h"
#include "QelAdapterValidation.h"
#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLookup.h"
#include "QelRegistryPaths.h"
#include "QelString.h"

namespace {

// Key name of the suite's FCoE agent module under the agents' settings key.
constexpr WCHAR kFcoeAgentKeyName[] = TEXT("Fcoevane");

// How the agent configures its module's trace object.
constexpr WCHAR kTraceModuleName[] = TEXT("ADAPTERAGENT");
constexpr DWORD kTraceDefaultLevel = 1;  // the suite's "TRACE" value may replace it
constexpr int kTraceRewrite = 0;         // the append flag: the log is rewritten at each load
constexpr DWORD kTraceNoSizeLimit = 0;

}  // namespace

// ---- life

CQelAdapterAgent::CQelAdapterAgent() {
  // Tracing is configured only below, so this scope's entry line goes nowhere.
  CQelTraceScope trace(AgentOp::kConstructor.name);
  CQelString settingsKeyPath(kQelAgentsKey);
  settingsKeyPath += kFcoeAgentKeyName;
  // Unconfigured tracing only means that nothing is logged.
  g_QelDebug.Configure(kTraceModuleName, kQelAgentLogFileName, kTraceDefaultLevel, kTraceRewrite, kTraceNoSizeLimit,
                       settingsKeyPath.c_str());
}

CQelAdapterAgent::~CQelAdapterAgent() { CQelTraceScope trace(AgentOp::kDestructor.name); }

void* CQelAdapterAgent::DeletingDestructor(unsigned int flags) {
  this->~CQelAdapterAgent();
  if ((flags & kReleaseMemory) != 0) ::operator delete(this);
  return this;
}

bool CQelAdapterAgent::Initialize() {
  bool result = false;
  CQelTraceScope trace(AgentOp::kInitialize.name, &result);
  result = true;
  return result;
}

// ---- device-node cache and the root node

bool CQelAdapterAgent::RemoveCachedDevice(CQelString adapterId) {
  const CDeviceChangeScope change(m_portNumberingMemo);
  m_devNodeCache.Drop(adapterId);
  return true;
}

bool CQelAdapterAgent::LocateRootDevNode() {
  DEVINST root = 0;
  CONFIGRET status = CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kRootNotLocated, status);
    return false;
  }
  return true;
}

// ---- enumeration and validation

bool CQelAdapterAgent::EnumeratePhysicalAdapters(AdapterList& adapters) {
  bool result = true;
  CQelTraceScope trace(AgentOp::kEnumeratePhysicalAdapters.name, &result);
  CPresentDeviceList devices;
  if (!devices.Fetch()) return result;
  CEthernetAdapterTest test;
  CQelString hardwareId;  // each read empties it first
  CQelString adapterId;
  devices.ForEachDevNode([&](const WCHAR*, DEVINST node) {
    if (!test.IsValidEthernetAdapter(node) || !GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId)) return true;
    GetFieldFromRegistry(node, kNetCfgInstanceIdValue, adapterId);  // listed even when unreadable
    adapters.emplace_back(adapterId, hardwareId);
    m_devNodeCache.Add(adapterId, node);
    return true;
  });
  return result;
}

bool CQelAdapterAgent::IsValidAdapter(CQelString adapterId, bool& valid) {
  valid = false;
  CAdapterOperation operation(m_devNodeCache, AgentOp::kIsValidAdapter, adapterId, &valid);
  if (operation.Located()) valid = IsValidEthernetAdapter(operation.Node());
  return true;
}
