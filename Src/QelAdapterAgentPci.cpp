// Where an adapter sits: its segment, bus, device and function read from the
// node's location text, and the ancestors above its node.
#include <windows.h>
#include <cfgmgr32.h>

#include <vector>

#include "QelAdapterAgent.h"
#include "QelDebug.h"

namespace {

// Segment, bus, device and function: at most four numbers are taken from a
// location text.
const size_t kMaxSlotNumbers = 4;
const DWORD kNoSlotNumber = 0xFFFF;

bool IsAsciiDigit(WCHAR c) { return c >= TEXT('0') && c <= TEXT('9'); }

// The hub-and-port form of a USB location, "Port_#0002.Hub_#0004".
bool IsUsbLocation(CQelString location) {
  std::vector<CQelString> fields;
  location.Split(' ', fields);
  if (!fields.empty()) return false;
  location.Split('.', fields);
  return fields.size() == 2 && fields[0].find(TEXT("Port_#")) != CQelString::npos &&
         fields[1].find(TEXT("Hub_#")) != CQelString::npos;
}

// Appends the low 16 bits of every digit run of the text, read in decimal, up
// to four numbers.
void ScanDigitRuns(const CQelString& location, std::vector<WORD>& numbers) {
  const WCHAR* cursor = location.c_str();
  while (numbers.size() < kMaxSlotNumbers) {
    int start = -1;
    int end = -1;
    if (!GetNextDigit(cursor, start, end)) {
      g_QelDebug.Print(TEXT("CQelPhysicalAdapter::GetPCISlotInfo done parsing PCI slot info\n"));
      return;
    }
    numbers.push_back(static_cast<WORD>(_wtoi(cursor + start)));
    cursor += end;
  }
}

// The low 16 bits of a driver-key value read as a decimal text; an unread
// value is an empty text and gives 0.
WORD DriverKeyNumber(CQelAdapterAgent& agent, DEVINST node, const WCHAR* valueName) {
  CQelString text;
  agent.GetFieldFromRegistry(node, valueName, text);
  return static_cast<WORD>(_wtoi(text.c_str()));
}

}  // namespace

bool GetNextDigit(const WCHAR* text, int& start, int& end) {
  start = -1;
  end = -1;
  if (text == nullptr || text[0] == 0) return false;
  int i = 0;
  while (text[i] != 0 && !IsAsciiDigit(text[i])) ++i;
  g_QelDebug.Print(TEXT("GetNextDigit : %s"), text + i);
  if (text[i] == 0) return false;
  start = i;
  while (text[i] != 0 && IsAsciiDigit(text[i])) ++i;
  g_QelDebug.Print(TEXT("GetNextDigit : %s"), text + i);
  end = i;
  return true;
}

bool CQelAdapterAgent::GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus,
                                      DWORD& device, DWORD& function) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetPCISlotInfo"), &result);
  segment = 0;
  bus = 0;
  device = 0;
  function = 0;
  busType.ClearString();

  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetPCISlotInfo:  Error 0x%x locating device."), node)) return result;

  std::vector<WORD> numbers;
  CQelString location;
  if (GetDevNodeProperty(node, CM_DRP_LOCATION_INFORMATION, location)) {
    if (IsUsbLocation(location)) busType = TEXT("USB");
    ScanDigitRuns(location, numbers);
  } else {
    numbers.push_back(DriverKeyNumber(*this, node, TEXT("BusNumber")));
    numbers.push_back(DriverKeyNumber(*this, node, TEXT("SlotNumber")));
  }

  switch (numbers.size()) {
    case 4:
      segment = numbers[0];
      bus = numbers[1];
      device = numbers[2];
      function = numbers[3];
      g_QelDebug.Print(TEXT("CQelPhysicalAdapter::GetPCISlotInfo found segment %d, bus %d, device %d, function %d\n"),
                       segment, bus, device, function);
      break;
    case 3:
    case 2:
      bus = numbers[0];
      device = numbers[1];
      function = numbers.size() == 3 ? numbers[2] : 0;
      g_QelDebug.Print(TEXT("CQelPhysicalAdapter::GetPCISlotInfo found bus %d, device %d, function %d\n"), bus, device,
                       function);
      break;
    default:
      segment = bus = device = function = kNoSlotNumber;
      break;
  }
  result = bus != kNoSlotNumber;
  return result;
}

bool CQelAdapterAgent::GetLocationInformation(DEVINST node, DeviceLocation& location) {
  bool result = true;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetLocationInformation"), &result);
  location = DeviceLocation{0, 0, 0};

  CQelString text;
  if (!GetDevNodeProperty(node, CM_DRP_LOCATION_INFORMATION, text)) {
    g_QelDebug.Print(TEXT("GetLocationInformation : no location information for device node 0x%x"), node);
    result = false;
    return result;
  }

  // "PCI bus 3, device 0, function 1": each keyword is followed by its number.
  struct Keyword {
    const WCHAR* name;
    WORD* target;
  };
  const Keyword keywords[] = {
      {TEXT("Bus"), &location.bus}, {TEXT("Device"), &location.device}, {TEXT("Function"), &location.function}};
  std::vector<CQelString> fields;
  text.Split(' ', fields);
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const Keyword& keyword : keywords) {
      if (!fields[i].CompareI(keyword.name)) continue;
      if (++i == fields.size()) return result;
      *keyword.target = static_cast<WORD>(wcstoul(fields[i].c_str(), nullptr, 0));
      break;
    }
  }
  return result;
}

bool CQelAdapterAgent::GetDeviceAncestorDEVINST(DEVINST node, DWORD generations, DEVINST& ancestor) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDeviceAncestorDEVINST"), &result);
  CONFIGRET status = CR_FAILURE;
  DEVINST current = node;
  for (DWORD step = 0; step < generations; ++step) {
    status = CM_Get_Parent(&ancestor, current, 0);
    if (status != CR_SUCCESS) {
      g_QelDebug.Print(TEXT("GetDeviceAncestorDevInstID: CM_Get_Parent FAILED!! return = 0x%X"), status);
      return result;
    }
    current = ancestor;
  }
  result = status == CR_SUCCESS;
  return result;
}
