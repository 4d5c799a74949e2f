// The adapter agent's life, its device lookup with the device-node cache, and
// the enumeration and validation of physical Ethernet adapters.
#include "QelAdapterAgent.h"

#include <windows.h>
#include <cfgmgr32.h>

#include "QelDebug.h"
#include "QelRegKey.h"
#include "QelString.h"

namespace {

// Key name of the suite's FCoE agent module under the agents' settings key.
const WCHAR kFcoeAgentKeyName[] = TEXT("Fcoevane");

const WCHAR kDriverKeyRoot[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\");
const WCHAR kNetCfgInstanceId[] = TEXT("NetCfgInstanceId");

// Devices may arrive between the size query and the list query; the list
// query then fails with CR_BUFFER_SMALL and is tried again this many times.
const int kDeviceListRetries = 8;

// The identifiers of the present devices, in the process heap: each ended by a
// zero character, the list by an empty one.
class CPresentDeviceList {
 public:
  CPresentDeviceList() = default;
  ~CPresentDeviceList() { Release(); }
  CPresentDeviceList(const CPresentDeviceList&) = delete;
  CPresentDeviceList& operator=(const CPresentDeviceList&) = delete;

  // Fetches the list; false after reporting why it could not.
  bool Fetch();

  // Calls visit(entry, node) for each entry that locates, in list order,
  // until visit returns false; entries that do not locate are reported.
  template <class Visitor>
  void ForEachDevNode(Visitor&& visit) const;

 private:
  void Release();

  WCHAR* m_pBuffer = nullptr;
  ULONG m_ulLength = 0;
};

bool CPresentDeviceList::Fetch() {
  for (int attempt = 0;; ++attempt) {
    ULONG length = 0;
    CONFIGRET status = CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
    if (status != CR_SUCCESS) {
      QEL_AGENT_ERROR(TEXT("Error 0x%x retrieving device list size."), status);
      return false;
    }
    Release();
    m_pBuffer = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T{length} * sizeof(WCHAR)));
    if (m_pBuffer == nullptr) {
      QEL_AGENT_ERROR(TEXT("Error allocating memory for device list."));
      return false;
    }
    m_ulLength = length;
    status = CM_Get_Device_ID_ListW(nullptr, m_pBuffer, length, CM_GETIDLIST_FILTER_PRESENT);
    if (status == CR_SUCCESS) return true;
    if (status != CR_BUFFER_SMALL || attempt == kDeviceListRetries) {
      QEL_AGENT_ERROR(TEXT("Error 0x%x retrieving device list.\n"), status);
      Release();
      return false;
    }
    g_QelDebug.Print(TEXT("Device list grew while it was read, retrying (%d of %d)."), attempt + 1,
                     kDeviceListRetries);
  }
}

template <class Visitor>
void CPresentDeviceList::ForEachDevNode(Visitor&& visit) const {
  ULONG position = 0;
  while (position < m_ulLength) {
    WCHAR* entry = m_pBuffer + position;
    size_t length = wcsnlen(entry, m_ulLength - position);
    // An empty entry ends the list; an entry without its terminator is not read.
    if (length == 0 || length == m_ulLength - position) return;
    position += static_cast<ULONG>(length) + 1;
    DEVINST node = 0;
    CONFIGRET status = CM_Locate_DevNodeW(&node, entry, CM_LOCATE_DEVNODE_NORMAL);
    if (status != CR_SUCCESS) {
      QEL_AGENT_ERROR(TEXT("Error 0x%x locating device.\n"), status);
      continue;
    }
    if (!visit(entry, node)) return;
  }
}

void CPresentDeviceList::Release() {
  if (m_pBuffer != nullptr) HeapFree(GetProcessHeap(), 0, m_pBuffer);
  m_pBuffer = nullptr;
  m_ulLength = 0;
}

// Equality with only A-Z and a-z folded, each text up to its first NUL: the
// comparison of CQelString::CompareI, without its working copies, for the
// cache walk that every operation makes.
bool EqualsIgnoringAsciiCase(const CQelString& a, const CQelString& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The first string of a REG_SZ or REG_MULTI_SZ value of byteLength bytes.
CQelString FirstString(const WCHAR* data, ULONG byteLength) {
  size_t characters = byteLength / sizeof(WCHAR);
  CQelString text;
  text.assign(data, wcsnlen(data, characters));
  return text;
}

}  // namespace

// ---- life

CQelAdapterAgent::CQelAdapterAgent() : m_bInitialized(0) {
  // Tracing is configured only below, so this scope's entry line goes nowhere.
  CQelTraceScope trace(TEXT("CQelAdapterAgent::CQelAdapterAgent"));
  m_bInitialized = 0;
  CQelString settingsKeyPath(TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\"));
  settingsKeyPath += kFcoeAgentKeyName;
  // Unconfigured tracing only means that nothing is logged.
  g_QelDebug.Configure(TEXT("ADAPTERAGENT"), TEXT("Lanvane.txt"), 1, 0, 0, settingsKeyPath.c_str());
}

CQelAdapterAgent::~CQelAdapterAgent() {
  CQelTraceScope trace(TEXT("CQelAdapterAgent::~CQelAdapterAgent"));
  m_bInitialized = 0;
}

bool CQelAdapterAgent::Initialize() {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::Initialize"), &result);
  m_bInitialized = 1;
  result = true;
  return result;
}

// ---- device-node cache

bool CQelAdapterAgent::FindCachedDevNode(const CQelString& adapterId, DEVINST& node) {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  for (const auto& [cachedId, cachedNode] : m_devNodeCache) {
    if (EqualsIgnoringAsciiCase(adapterId, cachedId)) {
      node = cachedNode;
      return true;
    }
  }
  return false;
}

void CQelAdapterAgent::CacheDevNode(const CQelString& adapterId, DEVINST node) {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  m_devNodeCache.emplace(adapterId, node);
}

void CQelAdapterAgent::DropCachedDevNode(const CQelString& adapterId) {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  for (auto entry = m_devNodeCache.begin(); entry != m_devNodeCache.end(); ++entry) {
    if (EqualsIgnoringAsciiCase(adapterId, entry->first)) {
      m_devNodeCache.erase(entry);
      return;
    }
  }
}

void CQelAdapterAgent::DropCachedDevNodeHandle(DEVINST node) {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  std::erase_if(m_devNodeCache, [node](const auto& entry) { return entry.second == node; });
}

bool CQelAdapterAgent::RemoveCachedDevice(CQelString adapterId) {
  DropCachedDevNode(adapterId);
  return true;
}

// ---- device lookup

CONFIGRET CQelAdapterAgent::Locate_DevNode(CQelString adapterId, DEVINST& node) {
  CONFIGRET status = CR_FAILURE;
  if (FindCachedDevNode(adapterId, node)) return CR_SUCCESS;
  CQelString deviceInstanceId;
  if (GetDeviceInstanceForNetCfgInstanceId(adapterId, deviceInstanceId)) {
    std::vector<WCHAR> instanceId(deviceInstanceId.begin(), deviceInstanceId.end());
    instanceId.push_back(0);
    status = CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_NORMAL);
  }
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("Locate_DevNode:  Error 0x%x locating device.\n"), status);
    return status;
  }
  CacheDevNode(adapterId, node);
  return CR_SUCCESS;
}

bool CQelAdapterAgent::LocateReporting(const CQelString& adapterId, const WCHAR* lookupMessage, DEVINST& node) {
  CONFIGRET status = Locate_DevNode(adapterId, node);
  if (status == CR_SUCCESS) return true;
  QEL_AGENT_ERROR(lookupMessage, status);
  return false;
}

bool CQelAdapterAgent::GetDeviceInstanceForNetCfgInstanceId(CQelString adapterId, CQelString& deviceInstanceId) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::GetDeviceInstanceForNetCfgInstanceId"), &result);
  CPresentDeviceList devices;
  if (!devices.Fetch()) return result;
  devices.ForEachDevNode([&](const WCHAR* entry, DEVINST node) {
    CQelString netCfgInstanceId;
    if (GetFieldFromRegistry(node, kNetCfgInstanceId, netCfgInstanceId) && netCfgInstanceId.CompareI(adapterId)) {
      deviceInstanceId = entry;
      result = true;
    }
    return !result;
  });
  return result;
}

bool CQelAdapterAgent::GetDevNodeProperty(DEVINST node, DWORD property, CQelString& text) {
  WCHAR buffer[1024] = {};
  ULONG length = sizeof(buffer);
  ULONG type = REG_NONE;
  text.ClearString();
  CONFIGRET status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer, &length, 0);
  if (status != CR_SUCCESS) return false;
  if (length > sizeof(buffer)) length = sizeof(buffer);
  switch (type) {
    case REG_SZ:
    case REG_MULTI_SZ:
      text = FirstString(buffer, length);
      break;
    case REG_DWORD: {
      DWORD value = 0;  // only the reported bytes count; the rest stay zero
      memcpy(&value, buffer, length < sizeof(value) ? length : sizeof(value));
      text.FormatString(TEXT("0x%08x"), value);
      break;
    }
    default:
      break;
  }
  return true;
}

bool CQelAdapterAgent::GetFieldFromRegistry(DEVINST node, CQelString valueName, CQelString& value) {
  value.ClearString();
  CQelString driver;
  if (!GetDevNodeProperty(node, CM_DRP_DRIVER, driver) || driver.IsEmpty()) return false;
  CQelString keyPath(kDriverKeyRoot);
  keyPath += driver;
  CQelString name = valueName;
  size_t lastBackslash = valueName.rfind(TEXT('\\'));
  if (lastBackslash != CQelString::npos) {
    CQelString subkey;
    subkey = valueName.substr(0, lastBackslash + 1);
    name = valueName.substr(lastBackslash + 1);
    if (subkey[0] != TEXT('\\')) keyPath += TEXT('\\');
    keyPath += subkey;
  }
  CQelRegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, true)) {
    QEL_AGENT_ERROR(TEXT("GetFieldFromRegistry() - failed open %s"), driver.c_str());
    return false;
  }
  if (key.GetValue(name, value)) return true;
  value.ClearString();
  return false;
}

bool CQelAdapterAgent::LocateRootDevNode() {
  DEVINST root = 0;
  CONFIGRET status = CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL);
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(TEXT("CM_Locate_DevNode failed: %x"), status);
    return false;
  }
  return true;
}

// ---- enumeration and validation

bool CQelAdapterAgent::EnumeratePhysicalAdapters(AdapterList& adapters) {
  bool result = true;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::EnumeratePhysicalAdapters"), &result);
  CPresentDeviceList devices;
  if (!devices.Fetch()) return result;
  devices.ForEachDevNode([&](const WCHAR*, DEVINST node) {
    CQelString hardwareId;
    if (!IsValidEthernetAdapter(node) || !GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId)) return true;
    CQelString adapterId;
    GetFieldFromRegistry(node, kNetCfgInstanceId, adapterId);  // listed even when unreadable
    adapters.emplace_back(adapterId, hardwareId);
    CacheDevNode(adapterId, node);
    return true;
  });
  return result;
}

bool CQelAdapterAgent::IsValidAdapter(CQelString adapterId, bool& valid) {
  valid = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::IsValidAdapter"), &valid);
  DEVINST node = 0;
  if (!LocateReporting(adapterId, TEXT("IsValidAdapter:  Error 0x%x locating device.\n"), node)) return true;
  valid = IsValidEthernetAdapter(node);
  return true;
}

bool CQelAdapterAgent::IsValidEthernetAdapter(DEVINST node) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelAdapterAgent::IsValidEthernetAdapter"), &result);

  ULONG status = 0;
  ULONG problem = 0;
  CONFIGRET presence = CM_Get_DevNode_Status(&status, &problem, node, 0);
  if (presence == CR_NO_SUCH_DEVNODE || presence == CR_NO_SUCH_VALUE) {
    QEL_AGENT_ERROR(TEXT("IsValidEthernetAdapter() - device does not exist"));
    return result;
  }

  CQelString hardwareId;
  if (!GetDevNodeProperty(node, CM_DRP_HARDWAREID, hardwareId) || hardwareId.CompareI(TEXT("obelminiport"))) {
    QEL_AGENT_ERROR(TEXT("IsValidEthernetAdapter() - This is a team or vlan, continuing to next device"));
    return result;
  }

  CQelString classGuid;
  if (!GetDevNodeProperty(node, CM_DRP_CLASSGUID, classGuid) ||
      !classGuid.CompareI(TEXT("{4D36E972-E325-11CE-BFC1-08002BE10318}"))) {
    return result;
  }

  CQelString service;
  if (!GetDevNodeProperty(node, CM_DRP_SERVICE, service) || !IsSupportedService(service)) return result;

  // Both bindings are read before either is judged; an unread one is empty.
  CQelString lowerRange;
  CQelString upperRange;
  GetFieldFromRegistry(node, TEXT("Ndi\\Interfaces\\LowerRange"), lowerRange);
  GetFieldFromRegistry(node, TEXT("Ndi\\Interfaces\\UpperRange"), upperRange);
  if (!IsEthernetLowerRange(lowerRange) || !IsSupportedUpperRange(upperRange)) return result;

  result = true;
  return result;
}

bool CQelAdapterAgent::IsEthernetLowerRange(CQelString lowerRange) {
  if (lowerRange.CompareI(TEXT("ethernet"))) return true;
  g_QelDebug.Print(TEXT("LowerRange is NOT Ethernet - checking for SR-IOV"));
  return lowerRange.CompareI(TEXT("iovvf"));
}

bool CQelAdapterAgent::IsSupportedService(CQelString service) {
  if (service.CompareI(TEXT("msloop"))) {
    g_QelDebug.Print(TEXT("Found loopback adapter, not a supported EtherNetAdapter"));
    return false;
  }
  if (service.CompareI(TEXT("WyrMpDrv"))) {
    g_QelDebug.Print(TEXT("Found WyrMpDrv ... not a supported Ethernet Adapter"));
    return false;
  }
  return true;
}

bool CQelAdapterAgent::IsSupportedUpperRange(CQelString upperRange) {
  if (upperRange.CompareI(TEXT("ndis1394")) || upperRange.CompareI(TEXT("wifipro"))) {
    g_QelDebug.Print(TEXT("Not a supported EtherNetAdapter [UpperRange=%s]"), upperRange.c_str());
    return false;
  }
  return true;
}
