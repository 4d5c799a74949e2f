// The device registry properties (CM_DRP_*) and the values of a node's key that hold them.
#pragma once

#include "DeviceTreeIds.h"

namespace DeviceTree {

struct PropertyInfo {
  ULONG code;
  LPCWSTR valueName;
  DWORD type;     // the type a write stores
  bool writable;  // whether CM_Set_DevNode_Registry_PropertyW may write it
};

// The property of a code, or null for a code that names none.
const PropertyInfo* FindProperty(ULONG code);

}  // namespace DeviceTree
