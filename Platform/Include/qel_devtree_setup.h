// Set-up of the device tree for tests and sample machines (Linux platform layer
// only): nodes added and removed, problems and open handles of devices, and
// Configuration Manager calls made to fail or to run a callback first.
#pragma once

#include "cfgmgr32.h"

// One value of a node's Enum key, stored as given.
typedef struct _QEL_DEVNODE_VALUE {
  LPCWSTR Name;
  DWORD Type;
  const void* Data;
  DWORD Size;  // in bytes
} QEL_DEVNODE_VALUE;

// The Configuration Manager calls that faults and callbacks can aim at.
typedef enum _QEL_CM_OPERATION {
  QelCmLocateDevNode,          // CM_Locate_DevNodeW
  QelCmGetDeviceIdListSize,    // CM_Get_Device_ID_List_SizeW
  QelCmGetDeviceIdList,        // CM_Get_Device_ID_ListW
  QelCmGetDeviceIdSize,        // CM_Get_Device_ID_Size
  QelCmGetDeviceId,            // CM_Get_Device_IDW
  QelCmGetDevNodeStatus,       // CM_Get_DevNode_Status
  QelCmGetDevNodeProperty,     // CM_Get_DevNode_Registry_PropertyW
  QelCmSetDevNodeProperty,     // CM_Set_DevNode_Registry_PropertyW
  QelCmEnableDevNode,          // CM_Enable_DevNode
  QelCmDisableDevNode,         // CM_Disable_DevNode
  QelCmUninstallDevNode,       // CM_Uninstall_DevNode
  QelCmQueryAndRemoveSubTree,  // CM_Query_And_Remove_SubTreeW
  QelCmSetupDevNode,           // CM_Setup_DevNode
  QelCmGetParent,              // CM_Get_Parent
  QelCmGetChild,               // CM_Get_Child
  QelCmGetSibling,             // CM_Get_Sibling
  QelCmOperationCount
} QEL_CM_OPERATION;

typedef void (*QEL_CM_CALLBACK)(QEL_CM_OPERATION operation, void* context);

// Adds a node under parentId (null or empty: the root) with the given values of
// its key; "Parent" is written from parentId. The node's handle goes to *node
// when node is not null. CR_ALREADY_SUCH_DEVNODE when the node exists,
// CR_NO_SUCH_DEVNODE when the parent does not, CR_INVALID_DEVICE_ID for a
// malformed identifier.
CMAPI CONFIGRET QelDevTreeAddNode(LPCWSTR deviceId, LPCWSTR parentId, const QEL_DEVNODE_VALUE* values, ULONG valueCount,
                                  PDEVINST node);

// Deletes a node and its descendants from the machine (their driver keys stay),
// as if the hardware had never been there. Handles given to them turn stale.
CMAPI CONFIGRET QelDevTreeRemoveNode(LPCWSTR deviceId);

// Gives a node a problem number (CM_PROB_*; 0 clears it). A present node with a
// problem is not started, and its children are not present. The problem lasts
// until it is cleared; a disabled node shows CM_PROB_DISABLED instead.
CMAPI CONFIGRET QelDevTreeSetProblem(LPCWSTR deviceId, ULONG problem);

// Marks a node as held open (held true) or releases it. Removing, disabling or
// uninstalling a subtree with a present node held open is vetoed with
// CR_REMOVE_VETOED, vetoType and vetoName (null: the node's instance id).
CMAPI CONFIGRET QelDevTreeSetHeldOpen(LPCWSTR deviceId, BOOL held, PNP_VETO_TYPE vetoType, LPCWSTR vetoName);

// The next `count` calls of the operation in this process return `result`
// without doing anything (count 0 clears the fault).
CMAPI void QelDevTreeFailNext(QEL_CM_OPERATION operation, CONFIGRET result, ULONG count);

// Runs callback(operation, context) once, at the start of the next call of the
// operation in this process, before that call does anything. Null clears it.
CMAPI void QelDevTreeRunBefore(QEL_CM_OPERATION operation, QEL_CM_CALLBACK callback, void* context);

// Clears every fault and callback of this process.
CMAPI void QelDevTreeClearFaults();

// The Win32 name of an operation ("CM_Disable_DevNode"), or null.
CMAPI LPCSTR QelDevTreeOperationName(QEL_CM_OPERATION operation);

// Faults can also be set for a whole process by the environment variable
// QEL_CM_FAULTS, read at the first Configuration Manager call:
//   QEL_CM_FAULTS="CM_Disable_DevNode=0x17;CM_Locate_DevNodeW=0xD:3"
// (operation=result[:count], count 1 when left out), so that a child process
// such as the tool can be made to fail.
