// Device lookup and property access: the device-node cache, the walk of the
// present devices, and the reads of properties and driver-key values.
#include "QelDeviceLookup.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <vector>

#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"
#include "QelString.h"

namespace {

// Devices may arrive between the size query and the list query; the list
// query then fails with CR_BUFFER_SMALL and is tried again this many times.
constexpr int kDeviceListRetries = 8;

// A property is read into a buffer of this many characters (2048 bytes).
constexpr size_t kPropertyBufferChars = 1024;

// The first string of a REG_SZ or REG_MULTI_SZ value of byteLength bytes.
CQelString FirstString(const WCHAR* data, ULONG byteLength) {
  size_t characters = byteLength / sizeof(WCHAR);
  CQelString text;
  text.assign(data, wcsnlen(data, characters));
  return text;
}

}  // namespace

CQelString FoldedKey(const CQelString& text) {
  CQelString folded(text.c_str());
  for (WCHAR& c : folded) {
    if (c >= TEXT('A') && c <= TEXT('Z')) c = static_cast<WCHAR>(c - TEXT('A') + TEXT('a'));
  }
  return folded;
}

// ---- device-node cache

const CQelString* CDevNodeCache::FirstMatch(const CQelString& adapterId) const {
  const auto group = m_byFoldedKey.find(FoldedKey(adapterId));
  return group == m_byFoldedKey.end() ? nullptr : &*group->second.begin();
}

void CDevNodeCache::Forget(const CQelString& key) {
  const auto group = m_byFoldedKey.find(FoldedKey(key));
  if (group != m_byFoldedKey.end()) {
    group->second.erase(key);
    if (group->second.empty()) m_byFoldedKey.erase(group);
  }
  m_entries.erase(key);
}

bool CDevNodeCache::Find(const CQelString& adapterId, DEVINST& node) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const CQelString* key = FirstMatch(adapterId);
  if (key == nullptr) return false;
  node = m_entries.at(*key);
  return true;
}

void CDevNodeCache::Add(const CQelString& adapterId, DEVINST node) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_entries.emplace(adapterId, node).second) m_byFoldedKey[FoldedKey(adapterId)].insert(adapterId);
}

void CDevNodeCache::Drop(const CQelString& adapterId) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (const CQelString* key = FirstMatch(adapterId)) Forget(CQelString(*key));
}

void CDevNodeCache::DropNode(DEVINST node) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<CQelString> keys;
  for (const auto& [key, cachedNode] : m_entries) {
    if (cachedNode == node) keys.push_back(key);
  }
  for (const CQelString& key : keys) Forget(key);
}

// ---- present devices

bool CPresentDeviceList::Fetch() {
  for (int attempt = 0;; ++attempt) {
    ULONG length = 0;
    CONFIGRET status = CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
    if (status != CR_SUCCESS) {
      QEL_AGENT_ERROR(AgentLog::kListSizeFailed, status);
      return false;
    }
    Release();
    m_pBuffer = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T{length} * sizeof(WCHAR)));
    if (m_pBuffer == nullptr) {
      QEL_AGENT_ERROR(AgentLog::kListAllocationFailed);
      return false;
    }
    m_ulLength = length;
    status = CM_Get_Device_ID_ListW(nullptr, m_pBuffer, length, CM_GETIDLIST_FILTER_PRESENT);
    if (status == CR_SUCCESS) return true;
    if (status != CR_BUFFER_SMALL || attempt == kDeviceListRetries) {
      QEL_AGENT_ERROR(AgentLog::kListFailed, status);
      Release();
      return false;
    }
    g_QelDebug.Print(AgentLog::kListGrew, attempt + 1, kDeviceListRetries);
  }
}

void CPresentDeviceList::Release() {
  if (m_pBuffer != nullptr) HeapFree(GetProcessHeap(), 0, m_pBuffer);
  m_pBuffer = nullptr;
  m_ulLength = 0;
}

// ---- lookup

CONFIGRET Locate_DevNode(CDevNodeCache& cache, const CQelString& adapterId, DEVINST& node) {
  CONFIGRET status = CR_FAILURE;
  if (cache.Find(adapterId, node)) return CR_SUCCESS;
  CQelString deviceInstanceId;
  if (GetDeviceInstanceForNetCfgInstanceId(adapterId, deviceInstanceId)) {
    std::vector<WCHAR> instanceId(deviceInstanceId.begin(), deviceInstanceId.end());
    instanceId.push_back(0);
    status = CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_NORMAL);
  }
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kLocateDevNodeFailed, status);
    return status;
  }
  cache.Add(adapterId, node);
  return CR_SUCCESS;
}

bool GetDeviceInstanceForNetCfgInstanceId(const CQelString& adapterId, CQelString& deviceInstanceId) {
  bool result = false;
  CQelTraceScope trace(AgentOp::kGetDeviceInstance.name, &result);
  CPresentDeviceList devices;
  if (!devices.Fetch()) return result;
  devices.ForEachDevNode([&](const WCHAR* entry, DEVINST node) {
    CQelString netCfgInstanceId;
    if (GetFieldFromRegistry(node, kNetCfgInstanceIdValue, netCfgInstanceId) && netCfgInstanceId.CompareI(adapterId)) {
      deviceInstanceId = entry;
      result = true;
    }
    return !result;
  });
  return result;
}

// ---- properties

bool GetDevNodeProperty(DEVINST node, DWORD property, CQelString& text) {
  WCHAR buffer[kPropertyBufferChars] = {};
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

bool GetFieldFromRegistry(DEVINST node, const CQelString& valueName, CQelString& value) {
  value.ClearString();
  CQelString driver;
  if (!GetDevNodeProperty(node, CM_DRP_DRIVER, driver) || driver.IsEmpty()) return false;
  CQelString keyPath(kQelDriverClassKey);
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
  if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, kQelRegWritable)) {
    QEL_AGENT_ERROR(AgentLog::kDriverKeyNotOpened, driver.c_str());
    return false;
  }
  if (key.GetValue(name, value)) return true;
  value.ClearString();
  return false;
}
