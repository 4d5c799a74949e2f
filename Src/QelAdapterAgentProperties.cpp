// What the system records about one adapter: its device properties, two
// values of its driver key, and a handle to the driver key itself.
#include <windows.h>
#include <cfgmgr32.h>

#include "QelAdapterAgent.h"
#include "QelAdapterOperation.h"
#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelRegistryPaths.h"
#include "QelSecure.h"

namespace {

// Property texts are written through a buffer of this many characters,
// terminator included: the longest text is kQelMaxDisplayNameChars.
constexpr size_t kPropertyTextCapacity = kQelMaxDisplayNameChars + 1;

// What GetHardwareIDs hands back for the parts it cannot read.
constexpr WORD kUnknownId = 0xFFFF;
constexpr BYTE kUnknownRevision = 0xFF;

// Writes text (with its terminator) as the node's property; false without
// calling the Configuration Manager when the text is too long.
bool SetDevNodeProperty(DEVINST node, DWORD property, const CQelString& text) {
  if (text.Length() >= kPropertyTextCapacity) {
    QEL_AGENT_ERROR(AgentLog::kPropertyTooLong, static_cast<unsigned>(text.Length()),
                    static_cast<unsigned>(kPropertyTextCapacity - 1));
    return false;
  }
  WCHAR buffer[kPropertyTextCapacity] = {};
  int characters = _snwprintf_s(buffer, kPropertyTextCapacity, _TRUNCATE, TEXT("%s"), text.c_str());
  if (characters < 0) return false;
  // The text and its terminator, so that the value reads back as written.
  ULONG byteLength = static_cast<ULONG>((characters + 1) * sizeof(WCHAR));
  CONFIGRET status = CM_Set_DevNode_Registry_PropertyW(node, property, buffer, byteLength, 0);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kPropertyNotSet, status);
    return false;
  }
  return true;
}

}  // namespace

bool CQelAdapterAgent::GetDeviceProperty(const CQelString& adapterId, DWORD property, CQelString& text) {
  bool result = false;
  text.ClearString();
  CAdapterOperation operation(m_devNodeCache, AgentOp::kGetDeviceProperty, adapterId, &result);
  if (!operation.Located()) return result;
  result = GetDevNodeProperty(operation.Node(), property, text);
  return result;
}

bool CQelAdapterAgent::SetDeviceProperty(const CQelString& adapterId, DWORD property, const CQelString& text) {
  bool result = false;
  const CDeviceChangeScope change(m_portNumberingMemo);
  CAdapterOperation operation(m_devNodeCache, AgentOp::kSetDeviceProperty, adapterId, &result);
  if (!operation.Located()) return result;
  result = SetDevNodeProperty(operation.Node(), property, text);
  return result;
}

bool CQelAdapterAgent::GetDisplayName(CQelString adapterId, CQelString& name) {
  CQelTraceScope trace(AgentOp::kGetDisplayName.name);
  return GetDeviceProperty(adapterId, CM_DRP_FRIENDLYNAME, name);
}

bool CQelAdapterAgent::SetDisplayName(CQelString adapterId, CQelString name) {
  CQelTraceScope trace(AgentOp::kSetDisplayName.name);
  return SetDeviceProperty(adapterId, CM_DRP_FRIENDLYNAME, name);
}

bool CQelAdapterAgent::GetDescription(CQelString adapterId, CQelString& description) {
  CQelTraceScope trace(AgentOp::kGetDescription.name);
  return GetDeviceProperty(adapterId, CM_DRP_DEVICEDESC, description);
}

bool CQelAdapterAgent::GetDriverVersion(CQelString adapterId, CQelString& version) {
  version.ClearString();
  CAdapterOperation operation(m_devNodeCache, AgentOp::kGetDriverVersion, adapterId);
  if (!operation.Located()) return false;
  return GetFieldFromRegistry(operation.Node(), TEXT("DriverVersion"), version);
}

bool CQelAdapterAgent::GetProviderName(CQelString adapterId, CQelString& provider) {
  provider.ClearString();
  CAdapterOperation operation(m_devNodeCache, AgentOp::kGetProviderName, adapterId);
  if (!operation.Located()) return false;
  return GetFieldFromRegistry(operation.Node(), TEXT("ProviderName"), provider);
}

bool CQelAdapterAgent::GetHardwareIDs(CQelString adapterId, WORD& vendorId, WORD& deviceId, WORD& subsystemId,
                                      WORD& subsystemVendorId, BYTE& revision) {
  bool result = false;
  vendorId = kUnknownId;
  deviceId = kUnknownId;
  subsystemId = kUnknownId;
  subsystemVendorId = kUnknownId;
  revision = kUnknownRevision;
  CAdapterOperation operation(m_devNodeCache, AgentOp::kGetHardwareIDs, adapterId, &result);
  if (!operation.Located()) return result;
  CQelString hardwareId;
  if (!GetDevNodeProperty(operation.Node(), CM_DRP_HARDWAREID, hardwareId)) {
    QEL_AGENT_ERROR(AgentLog::kHardwareIdUnread);
    return result;
  }

  // A text that does not fit leaves the buffer empty, which scans as nothing.
  WCHAR buffer[MAX_PATH] = {};
  QelSafeCopy(QEL_AGENT_SOURCE, __LINE__, buffer, hardwareId.c_str());
  unsigned int vendor = 0;
  unsigned int device = 0;
  unsigned int subsystem = 0;
  unsigned int revisionRead = 0;
  int count = swscanf(buffer, TEXT("PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x"), &vendor, &device, &subsystem, &revisionRead);
  // Zero fields, and the end-of-input answer of an empty text, are both a failed scan.
  if (count <= 0) {
    g_QelDebug.Print(AgentLog::kHardwareIdNotScanned);
    return result;
  }
  vendorId = static_cast<WORD>(vendor);
  if (count >= 2) deviceId = static_cast<WORD>(device);
  if (count >= 4) revision = static_cast<BYTE>(revisionRead);
  subsystemId = HIWORD(subsystem);
  subsystemVendorId = LOWORD(subsystem);
  g_QelDebug.Print(AgentLog::kHardwareIds, unsigned{vendorId}, unsigned{deviceId}, unsigned{revision},
                   unsigned{subsystemId}, unsigned{subsystemVendorId});
  result = true;
  return result;
}

HKEY CQelAdapterAgent::OpenMiniportKey(CQelString adapterId, DWORD writable) {
  CAdapterOperation operation(m_devNodeCache, AgentOp::kOpenMiniportKey, adapterId);
  if (!operation.Located()) return nullptr;
  CQelString driver;
  if (!GetDevNodeProperty(operation.Node(), CM_DRP_DRIVER, driver) || driver.IsEmpty()) return nullptr;
  CQelString keyPath(kQelDriverClassKey);
  keyPath += driver;
  REGSAM access = writable != kQelMiniportKeyReadOnly ? (KEY_READ | KEY_ALL_ACCESS) : KEY_READ;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}
