// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

// Answers the configuration manager's device-node calls with CR_CALL_NOT_IMPLEMENTED, whatever the
// arguments. Nothing is read, changed or written through the output pointers, so a caller's
// variables keep what they held before the call. Unlike a placeholder that goes through
// QelStubReached, these return to the caller, which must check the result and carry on without
// device information.
CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

// The length is not set, so a caller must not size a buffer from pulLen after this result.
CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG pulLen, PCWSTR pszFilter, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_Device_ID_ListW(PCWSTR pszFilter, PZZWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer, PULONG pulLength, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Set_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PCVOID Buffer, ULONG ulLength, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Enable_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Uninstall_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

// No veto is reported: pVetoType and pszVetoName stay as the caller left them, and the result
// alone tells of the refusal.
CONFIGRET CM_Query_And_Remove_SubTreeW(DEVINST dnAncestor, PPNP_VETO_TYPE pVetoType, LPWSTR pszVetoName, ULONG ulNameLength, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Setup_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

// A tree walk gets this code rather than CR_NO_SUCH_DEVNODE, so it should stop on anything but
// CR_SUCCESS.
CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}

CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  return CR_CALL_NOT_IMPLEMENTED;
}
