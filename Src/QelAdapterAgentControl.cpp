// Run-state control of one adapter's device node: enable, disable, restart,
// uninstall, and the questions whether it exists and whether it is disabled.
#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterAgent.h"
#include "QelDebug.h"

namespace {

// The status query's answers that mean the node is gone.
bool IsAbsentStatus(CONFIGRET status) { return status == CR_NO_SUCH_DEVNODE || status == CR_NO_SUCH_VALUE; }

}  // namespace

bool CQelAdapterAgent::EnableDevice(CQelString adapterId) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::EnableDevice"), &result);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("EnableDevice:  Error 0x%x locating device.\n"), node)) return result;
  CONFIGRET status = CM_Enable_DevNode(node, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("Failed to enable device %ws - Error 0x%08x\n"), adapterId.c_str(), status);
    return result;
  }
  result = true;
  return result;
}

bool CQelAdapterAgent::DeviceExists(CQelString adapterId, bool& exists) {
  bool result = true;
  exists = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::DeviceExists"), &exists);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("IsDisabled:  Error 0x%x locating device.\n"), node)) return result;
  ULONG nodeStatus = 0;
  ULONG problem = 0;
  exists = !IsAbsentStatus(CM_Get_DevNode_Status(&nodeStatus, &problem, node, 0));
  return result;
}

bool CQelAdapterAgent::DisableDevice(CQelString adapterId) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::DisableDevice"), &result);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("IsDisabled:  Error 0x%x locating device.\n"), node)) return result;
  CONFIGRET status = CM_Disable_DevNode(node, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("Failed to disable device %ws - Error 0x%08x\n"), adapterId.c_str(), status);
    return result;
  }
  result = true;
  return result;
}

bool CQelAdapterAgent::RestartDevice(CQelString adapterId) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::RestartDevice"), &result);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("RestartDevice:  Error 0x%x locating device.\n"), node)) return result;
  // Removal keeps the subtree stopped; the setup below starts the same node again.
  CONFIGRET status = CM_Query_And_Remove_SubTreeW(node, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("RestartDevice:  failed to query and remove device %s - Error:  0x%x.\n"), adapterId.c_str(),
                    status);
    return result;
  }
  status = CM_Setup_DevNode(node, CM_SETUP_DEVNODE_READY);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("RestartDevice:  failed to start device %s - Error:  0x%x.\n"), adapterId.c_str(), status);
    return result;
  }
  g_QelDebug.Print(TEXT("Successfully restarted device %s\n"), adapterId.c_str());
  result = true;
  return result;
}

bool CQelAdapterAgent::IsDisabled(CQelString adapterId, bool& disabled) {
  bool result = false;
  disabled = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::IsDisabled"), &disabled);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("IsDisabled:  Error 0x%x locating device.\n"), node)) return result;
  ULONG nodeStatus = 0;
  ULONG problem = 0;
  CONFIGRET status = CM_Get_DevNode_Status(&nodeStatus, &problem, node, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("IsDisabled:  Error 0x%x reading device status.\n"), status);
    return result;
  }
  disabled = (nodeStatus & DN_HAS_PROBLEM) != 0 && problem == CM_PROB_DISABLED;
  result = true;
  return result;
}

bool CQelAdapterAgent::UnInstallAdapter(CQelString adapterId) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::UnInstallAdapter"), &result);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("UnInstallAdapter:  Error 0x%x locating device.\n"), node)) return result;
  CONFIGRET status = CM_Uninstall_DevNode(node, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("UnInstallAdapter:  Error 0x%x when attempting to uninstall device.\n"), status);
    return result;
  }
  // The node is gone: its handle must not be handed out again.
  DropCachedDevNodeHandle(node);
  result = true;
  return result;
}

bool CQelAdapterAgent::ReloadMiniport(CQelString adapterId, DWORD mode, DWORD& outValue) {
  bool result = true;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::ReloadMiniport"), &result);
  if (mode == 0) {
    DisableDevice(adapterId);
  } else {
    RestartDevice(adapterId);
  }
  outValue = 0;
  return result;
}

bool CQelAdapterAgent::ResetDevice(CQelString adapterId) {
  DisableDevice(adapterId);
  RestartDevice(adapterId);
  LocateRootDevNode();
  return true;
}
