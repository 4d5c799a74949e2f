// Run-state control of one adapter's device node: enable, disable, restart,
// uninstall, and the questions whether it exists and whether it is disabled.
#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterAgent.h"
#include "QelAdapterOperation.h"
#include "QelAgentMessages.h"
#include "QelDebug.h"

namespace {

// The status query's answers that mean the node is gone.
bool IsAbsentStatus(CONFIGRET status) { return status == CR_NO_SUCH_DEVNODE || status == CR_NO_SUCH_VALUE; }

// The modes of ReloadMiniport: 0 disables the adapter; any other restarts it.
constexpr DWORD kReloadByDisabling = 0;

}  // namespace

// Success is recorded only after the Configuration Manager accepts, so a failed lookup and a
// refusal both return the initial false. The operation holds the address of result, which
// therefore has to be set before the return.
bool CQelAdapterAgent::EnableDevice(CQelString adapterId) {
  bool result = false;
  // Built ahead of the lookup, so it is in place even when the adapter is not located, and
  // destroyed after the operation, since locals go in reverse order. The port numbering keeps its
  // reusable facts in this same memo.
  const CDeviceChangeScope change(m_portNumberingMemo);
  CAdapterOperation operation(m_devNodeCache, AgentOp::kEnableDevice, adapterId, &result);
  if (!operation.Located()) return result;
  CONFIGRET status = CM_Enable_DevNode(operation.Node(), 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kEnableFailed, adapterId.c_str(), status);
    return result;
  }
  result = true;
  return result;
}

// The operation is given exists, not result, because result is true on every path and carries no
// answer.
bool CQelAdapterAgent::DeviceExists(CQelString adapterId, bool& exists) {
  bool result = true;
  exists = false;
  CAdapterOperation operation(m_devNodeCache, AgentOp::kDeviceExists, adapterId, &exists);
  if (!operation.Located()) return result;
  ULONG nodeStatus = 0;
  ULONG problem = 0;
  // Only the two absent codes give false. A disabled node still answers CR_SUCCESS and so exists,
  // and an unrelated error such as CR_FAILURE also leaves exists true.
  exists = !IsAbsentStatus(CM_Get_DevNode_Status(&nodeStatus, &problem, operation.Node(), 0));
  return result;
}

bool CQelAdapterAgent::DisableDevice(CQelString adapterId) {
  bool result = false;
  const CDeviceChangeScope change(m_portNumberingMemo);
  CAdapterOperation operation(m_devNodeCache, AgentOp::kDisableDevice, adapterId, &result);
  if (!operation.Located()) return result;
  // CM_DISABLE_PERSIST is not passed, so the disable is not asked to outlast a reboot.
  CONFIGRET status = CM_Disable_DevNode(operation.Node(), 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kDisableFailed, adapterId.c_str(), status);
    return result;
  }
  result = true;
  return result;
}

bool CQelAdapterAgent::RestartDevice(CQelString adapterId) {
  bool result = false;
  const CDeviceChangeScope change(m_portNumberingMemo);
  CAdapterOperation operation(m_devNodeCache, AgentOp::kRestartDevice, adapterId, &result);
  if (!operation.Located()) return result;
  // Removal keeps the subtree stopped; the setup below starts the same node again.
  CONFIGRET status = CM_Query_And_Remove_SubTreeW(operation.Node(), nullptr, nullptr, 0, CM_REMOVE_NO_RESTART);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kRemoveFailed, adapterId.c_str(), status);
    return result;
  }
  status = CM_Setup_DevNode(operation.Node(), CM_SETUP_DEVNODE_READY);
  // Unlike the earlier failures, this one comes after the subtree was removed, so false here can
  // mean an adapter left stopped.
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kStartFailed, adapterId.c_str(), status);
    return result;
  }
  g_QelDebug.Print(AgentLog::kRestarted, adapterId.c_str());
  result = true;
  return result;
}

// An unreadable status also leaves disabled false, so callers must check the return value before
// taking the adapter as enabled.
bool CQelAdapterAgent::IsDisabled(CQelString adapterId, bool& disabled) {
  bool result = false;
  disabled = false;
  CAdapterOperation operation(m_devNodeCache, AgentOp::kIsDisabled, adapterId, &disabled);
  if (!operation.Located()) return result;
  ULONG nodeStatus = 0;
  ULONG problem = 0;
  CONFIGRET status = CM_Get_DevNode_Status(&nodeStatus, &problem, operation.Node(), 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kStatusFailed, status);
    return result;
  }
  // The problem code counts only while DN_HAS_PROBLEM is set. A node with that flag and
  // CM_PROB_FAILED_START has a problem but is not reported as disabled.
  disabled = (nodeStatus & DN_HAS_PROBLEM) != 0 && problem == CM_PROB_DISABLED;
  result = true;
  return result;
}

bool CQelAdapterAgent::UnInstallAdapter(CQelString adapterId) {
  bool result = false;
  const CDeviceChangeScope change(m_portNumberingMemo);
  CAdapterOperation operation(m_devNodeCache, AgentOp::kUnInstallAdapter, adapterId, &result);
  if (!operation.Located()) return result;
  CONFIGRET status = CM_Uninstall_DevNode(operation.Node(), 0);
  // A refusal returns before the cache is touched, so the node's entry stays for later lookups.
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kUninstallFailed, status);
    return result;
  }
  // The node is gone: its handle must not be handed out again.
  m_devNodeCache.DropNode(operation.Node());
  result = true;
  return result;
}

// Makes no lookup of its own, as the method it calls does that; modes 1 and 7, for example, both
// restart.
bool CQelAdapterAgent::ReloadMiniport(CQelString adapterId, DWORD mode, DWORD& outValue) {
  bool result = true;
  CQelTraceScope trace(AgentOp::kReloadMiniport.name, &result);
  if (mode == kReloadByDisabling) {
    DisableDevice(adapterId);
  } else {
    RestartDevice(adapterId);
  }
  outValue = 0;
  return result;
}

// Each step runs whatever the one before it returned, so a refused disable is still followed by
// the restart.
bool CQelAdapterAgent::ResetDevice(CQelString adapterId) {
  DisableDevice(adapterId);
  RestartDevice(adapterId);
  LocateRootDevNode();
  return true;
}
