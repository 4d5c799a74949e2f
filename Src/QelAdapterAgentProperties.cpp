// What the system records about one adapter: its device properties, two
// values of its driver key, and a handle to the driver key itself.
#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterAgent.h"
#include "QelDebug.h"
#include "QelSecure.h"

namespace {

// Property texts are written through a buffer of this many characters,
// terminator included.
const size_t kPropertyTextCapacity = 2048;

}  // namespace

bool CQelAdapterAgent::GetDeviceProperty(CQelString adapterId, DWORD property, CQelString& text) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDeviceProperty"), &result);
  text.ClearString();
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetDriverVersion:  Error 0x%x locating device.\n"), node)) return result;
  result = GetDevNodeProperty(node, property, text);
  return result;
}

bool CQelAdapterAgent::SetDeviceProperty(CQelString adapterId, DWORD property, CQelString text) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::SetDeviceProperty"), &result);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetDriverVersion:  Error 0x%x locating device.\n"), node)) return result;
  result = SetDevNodeProperty(node, property, text);
  return result;
}

bool CQelAdapterAgent::SetDevNodeProperty(DEVINST node, DWORD property, CQelString text) {
  if (text.Length() >= kPropertyTextCapacity) {
    QEL_AGENT_ERROR(TEXT("Error: a property text of %u characters does not fit %u characters."),
                    static_cast<unsigned>(text.Length()), static_cast<unsigned>(kPropertyTextCapacity - 1));
    return false;
  }
  WCHAR buffer[kPropertyTextCapacity] = {};
  int characters = _snwprintf_s(buffer, kPropertyTextCapacity, _TRUNCATE, TEXT("%s"), text.c_str());
  if (characters < 0) return false;
  // The text and its terminator, so that the value reads back as written.
  ULONG byteLength = static_cast<ULONG>((characters + 1) * sizeof(WCHAR));
  CONFIGRET status = CM_Set_DevNode_Registry_PropertyW(node, property, buffer, byteLength, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("Error 0x%x setting device property."), status);
    return false;
  }
  return true;
}

bool CQelAdapterAgent::GetDisplayName(CQelString adapterId, CQelString& name) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDisplayName"));
  return GetDeviceProperty(adapterId, CM_DRP_FRIENDLYNAME, name);
}

bool CQelAdapterAgent::SetDisplayName(CQelString adapterId, CQelString name) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::SetDisplayName"));
  return SetDeviceProperty(adapterId, CM_DRP_FRIENDLYNAME, name);
}

bool CQelAdapterAgent::GetDescription(CQelString adapterId, CQelString& description) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDescription"));
  return GetDeviceProperty(adapterId, CM_DRP_DEVICEDESC, description);
}

bool CQelAdapterAgent::GetDriverVersion(CQelString adapterId, CQelString& version) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDriverVersion"));
  version.ClearString();
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetDriverVersion:  Error 0x%x locating device.\n"), node)) return false;
  return GetFieldFromRegistry(node, TEXT("DriverVersion"), version);
}

bool CQelAdapterAgent::GetProviderName(CQelString adapterId, CQelString& provider) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetProviderName"));
  provider.ClearString();
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetDriverVersion:  Error 0x%x locating device.\n"), node)) return false;
  return GetFieldFromRegistry(node, TEXT("ProviderName"), provider);
}

bool CQelAdapterAgent::GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId,
                                      WORD& subsystemVendorId, BYTE& revision) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetHardwareIDs"), &result);
  vendorId = 0xFFFF;
  deviceId = 0xFFFF;
  subsystemId = 0xFFFF;
  subsystemVendorId = 0xFFFF;
  revision = 0xFF;

  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("GetHardwareIDs:  Error 0x%x locating device."), node)) return result;
  CQelString hardwareId;
  if (!GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId)) {
    QEL_AGENT_ERROR(TEXT("GetHardwareIDs:  unable to retrieve harddware IDs"));
    return result;
  }

  // A text that does not fit leaves the buffer empty, which scans as nothing.
  WCHAR buffer[MAX_PATH] = {};
  QelSafeCopy(QEL_AGENT_SOURCE, __LINE__, buffer, hardwareId.c_str());
  unsigned int vendor = 0;
  unsigned int device = 0;
  unsigned int subsystem = 0;
  unsigned int revisionRead = 0;
  int count = swscanf(buffer, TEXT("PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x"), &vendor, &device, &subsystem,
                      &revisionRead);
  // Zero fields, and the end-of-input answer of an empty text, are both a failed scan.
  if (count <= 0) {
    g_QelDebug.Print(TEXT("GetHardwareIDs() - error getting the vendor, device and revison ids"));
    return result;
  }
  vendorId = static_cast<WORD>(vendor);
  if (count >= 2) deviceId = static_cast<WORD>(device);
  if (count >= 4) revision = static_cast<BYTE>(revisionRead);
  subsystemId = HIWORD(subsystem);
  subsystemVendorId = LOWORD(subsystem);
  g_QelDebug.Print(TEXT("GetHardwareIDs() - VenID : %x DevID : %x RevID : %x SubsysID : %x SubVenID : %x"),
                   unsigned{vendorId}, unsigned{deviceId}, unsigned{revision}, unsigned{subsystemId},
                   unsigned{subsystemVendorId});
  result = true;
  return result;
}

HKEY CQelAdapterAgent::OpenMiniportKey(CQelString adapterId, DWORD writable) {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::OpenMiniportKey"));
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("OpenMiniportKey:  Error 0x%x locating device.\n"), node)) return nullptr;
  CQelString driver;
  if (!GetDevNodeProperty(node, CM_DRP_DRIVER, driver) || driver.IsEmpty()) return nullptr;
  CQelString keyPath(TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\"));
  keyPath += driver;
  REGSAM access = writable != 0 ? (KEY_READ | KEY_ALL_ACCESS) : KEY_READ;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}
