// Where a device node sits: its location text read by keyword, and its ancestors.
#include "QelDeviceLocation.h"

#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLookup.h"
#include "QelString.h"

namespace {

// Places a device node by two separate routes. Its location text comes through GetDevNodeProperty
// and is parsed by PortRules::ReadLocationText, while its ancestors are reached by repeated
// CM_Get_Parent calls. The digit scan works on plain text alone and hands back a half-open index
// range.
bool IsAsciiDigit(WCHAR c) { return c >= TEXT('0') && c <= TEXT('9'); }

}  // namespace

bool GetNextDigit(const WCHAR* text, int& start, int& end) {
  start = -1;
  end = -1;
  if (text == nullptr || text[0] == 0) return false;
  int i = 0;
  while (text[i] != 0 && !IsAsciiDigit(text[i])) ++i;
  g_QelDebug.Print(AgentLog::kNextDigit, text + i);
  if (text[i] == 0) return false;
  // In "bus 12," start becomes 4 and end 6, so end - start is the digit count.
  start = i;
  while (text[i] != 0 && IsAsciiDigit(text[i])) ++i;
  g_QelDebug.Print(AgentLog::kNextDigit, text + i);
  end = i;
  return true;
}

bool GetLocationInformation(DEVINST node, DeviceLocation& location) {
  bool result = true;
  CQelTraceScope trace(AgentOp::kGetLocationInformation.name, &result);
  location = DeviceLocation{0, 0, 0};

  CQelString text;
  if (!GetDevNodeProperty(node, CM_DRP_LOCATION_INFORMATION, text)) {
    g_QelDebug.Print(AgentLog::kNoLocation, node);
    result = false;
    return result;
  }

  location = PortRules::ReadLocationText(text);
  return result;
}

bool GetDeviceAncestorDEVINST(DEVINST node, DWORD generations, DEVINST& ancestor) {
  bool result = false;
  CQelTraceScope trace(AgentOp::kGetDeviceAncestor.name, &result);
  CONFIGRET status = CR_FAILURE;
  DEVINST current = node;
  // With generations 2, step 0 reaches the parent and step 1 the grandparent. Each step overwrites
  // ancestor, so use it only when the result is true.
  for (DWORD step = 0; step < generations; ++step) {
    status = CM_Get_Parent(&ancestor, current, 0);
    if (status != CR_SUCCESS) {
      g_QelDebug.Print(AgentLog::kParentFailed, status);
      return result;
    }
    current = ancestor;
  }
  result = status == CR_SUCCESS;
  return result;
}
