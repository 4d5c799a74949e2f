// PCI location and port numbering of the adapter agent.
// Placeholders until this part is built: every operation reports failure.
#include "QelAdapterAgent.h"

bool GetNextDigit(const WCHAR* text, int& start, int& end) {
  start = -1;
  end = -1;
  return false;
}

bool CQelAdapterAgent::GetPCISlotInfo(CQelString adapterId, CQelString& busType, DWORD& segment, DWORD& bus,
                                      DWORD& device, DWORD& function) {
  return false;
}

bool CQelAdapterAgent::GetLocationInformation(DEVINST node, DeviceLocation& location) {
  location = DeviceLocation{0, 0, 0};
  return false;
}

bool CQelAdapterAgent::GetDeviceAncestorDEVINST(DEVINST node, DWORD generations, DEVINST& ancestor) { return false; }

bool CQelAdapterAgent::NicCoSetPortNumber(CQelString adapterId) { return false; }

bool CQelAdapterAgent::NicCoSetPCIInfo(CQelString adapterId) { return false; }

bool CQelAdapterAgent::NicCoSetAdapterBusNumber(CQelString adapterId) { return false; }

int CQelAdapterAgent::GetPortNumber(CQelString adapterId) { return -1; }
