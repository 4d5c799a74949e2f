// Where an adapter sits: its segment, bus, device and function read from the
// node's location text, or from its driver key without one.
#include <windows.h>
#include <cfgmgr32.h>

#include <vector>

#include "QelAdapterAgent.h"
#include "QelAdapterOperation.h"
#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLocation.h"
#include "QelDeviceLookup.h"

namespace {

// Segment, bus, device and function: at most four numbers are taken from a
// location text.
constexpr size_t kMaxSlotNumbers = 4;
constexpr DWORD kNoSlotNumber = 0xFFFF;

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
      g_QelDebug.Print(AgentLog::kSlotParsed);
      return;
    }
    numbers.push_back(static_cast<WORD>(_wtoi(cursor + start)));
    cursor += end;
  }
}

// The low 16 bits of a driver-key value read as a decimal text; an unread
// value is an empty text and gives 0.
WORD DriverKeyNumber(DEVINST node, const WCHAR* valueName) {
  CQelString text;
  GetFieldFromRegistry(node, valueName, text);
  return static_cast<WORD>(_wtoi(text.c_str()));
}

}  // namespace

bool CQelAdapterAgent::GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus,
                                      DWORD& device, DWORD& function) {
  bool result = false;
  segment = 0;
  bus = 0;
  device = 0;
  function = 0;
  busType.ClearString();
  CAdapterOperation operation(m_devNodeCache, AgentOp::kGetPCISlotInfo, adapterId, &result);
  if (!operation.Located()) return result;
  const DEVINST node = operation.Node();

  std::vector<WORD> numbers;
  CQelString location;
  if (GetDevNodeProperty(node, CM_DRP_LOCATION_INFORMATION, location)) {
    if (IsUsbLocation(location)) busType = TEXT("USB");
    ScanDigitRuns(location, numbers);
  } else {
    numbers.push_back(DriverKeyNumber(node, TEXT("BusNumber")));
    numbers.push_back(DriverKeyNumber(node, TEXT("SlotNumber")));
  }

  switch (numbers.size()) {
    case 4:
      segment = numbers[0];
      bus = numbers[1];
      device = numbers[2];
      function = numbers[3];
      g_QelDebug.Print(AgentLog::kSlotWithSegment, segment, bus, device, function);
      break;
    case 3:
    case 2:
      bus = numbers[0];
      device = numbers[1];
      function = numbers.size() == 3 ? numbers[2] : 0;
      g_QelDebug.Print(AgentLog::kSlot, bus, device, function);
      break;
    default:
      segment = bus = device = function = kNoSlotNumber;
      break;
  }
  result = bus != kNoSlotNumber;
  return result;
}
