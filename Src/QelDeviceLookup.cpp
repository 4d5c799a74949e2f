// Device lookup and property access: the device-node cache, the walk of the
// present devices, and the reads of properties and driver-key values.
#include "QelDeviceLookup.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <iterator>
#include <string_view>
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

using TextView = std::basic_string_view<WCHAR>;

// Touches only A-Z, whatever the locale: 'C' is 2 past 'A' and becomes 'c', while accented letters
// pass unchanged. FoldedHash and FoldedKey both rely on it, so a change here alters cache grouping
// as well as folded comparisons.
WCHAR FoldAsciiLetter(WCHAR c) {
  return c >= TEXT('A') && c <= TEXT('Z') ? static_cast<WCHAR>(c - TEXT('A') + TEXT('a')) : c;
}

// The first string of a REG_SZ or REG_MULTI_SZ value of byteLength bytes, into text.
void AssignFirstString(const WCHAR* data, ULONG byteLength, CQelString& text) {
  // The division drops an odd trailing byte, so 7 bytes count as 3 characters. The count also
  // bounds wcsnlen, so data needs no terminator.
  size_t characters = byteLength / sizeof(WCHAR);
  text.assign(data, wcsnlen(data, characters));
}

}  // namespace

CQelString FoldedKey(const CQelString& text) {
  // Building from c_str() is what cuts the text at its first NUL.
  CQelString folded(text.c_str());
  for (WCHAR& c : folded) c = FoldAsciiLetter(c);
  return folded;
}

// ---- device-node cache

size_t CDevNodeCache::FoldedHash(const CQelString& text) {
  size_t hash = 14695981039346656037ull;  // FNV-1a over the folded units
  for (const WCHAR* c = text.c_str(); *c != 0; ++c) {
    // Folding before the XOR makes "AB" and "ab" hash alike, so one map lookup reaches every
    // spelling of an identifier.
    hash = (hash ^ FoldAsciiLetter(*c)) * 1099511628211ull;
  }
  return hash;
}

// The comparison is still needed inside a group, because unrelated keys can share a hash. Add
// keeps the group in key order, so the first hit is also the lowest matching key. The caller must
// hold m_lock.
CDevNodeCache::Group::const_iterator CDevNodeCache::FirstMatch(const Group& group, const CQelString& adapterId) {
  return std::find_if(group.begin(), group.end(),
                      [&adapterId](const Entry& entry) { return entry.key.EqualsIgnoringCase(adapterId.c_str()); });
}

bool CDevNodeCache::Find(const CQelString& adapterId, DEVINST& node) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto group = m_groups.find(FoldedHash(adapterId));
  if (group == m_groups.end()) return false;
  const auto match = FirstMatch(group->second, adapterId);
  if (match == group->second.end()) return false;
  node = match->node;
  return true;
}

// Spellings that differ only in case become separate entries of one group. An exact duplicate
// leaves the existing entry and its node as they are, so a new node for the same key is stored
// only after the old entry is dropped.
void CDevNodeCache::Add(const CQelString& adapterId, DEVINST node) {
  std::lock_guard<std::mutex> lock(m_lock);
  Group& group = m_groups[FoldedHash(adapterId)];
  // Keys are kept, and compared, up to their first NUL.
  const TextView key(adapterId.c_str());
  if (std::any_of(group.begin(), group.end(), [key](const Entry& entry) { return TextView(entry.key) == key; })) return;
  auto place = std::lower_bound(group.begin(), group.end(), adapterId,
                                [](const Entry& entry, const CQelString& id) { return entry.key < id; });
  group.insert(place, Entry{adapterId, node});
}

// Removes one spelling per call. If another spelling of the identifier is cached, Find answers
// from that one next.
void CDevNodeCache::Drop(const CQelString& adapterId) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto group = m_groups.find(FoldedHash(adapterId));
  if (group == m_groups.end()) return;
  const auto match = FirstMatch(group->second, adapterId);
  if (match == group->second.end()) return;
  group->second.erase(match);
  // Empty groups are removed so that the map does not grow with hashes that no longer have keys.
  if (group->second.empty()) m_groups.erase(group);
}

void CDevNodeCache::DropNode(DEVINST node) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Groups are keyed by identifier, not by node, so all of them must be searched. The iterator
  // advances through the result of erase, since the erased one is no longer valid.
  for (auto group = m_groups.begin(); group != m_groups.end();) {
    std::erase_if(group->second, [node](const Entry& entry) { return entry.node == node; });
    group = group->second.empty() ? m_groups.erase(group) : std::next(group);
  }
}

// ---- present devices

bool CPresentDeviceList::Fetch() {
  // The loop ends only by returning. Each pass asks for the size again, because the list may have
  // grown; attempts run from 0 to 8, so the list is queried at most nine times.
  for (int attempt = 0;; ++attempt) {
    ULONG length = 0;
    CONFIGRET status = CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
    if (status != CR_SUCCESS) {
      QEL_AGENT_ERROR(AgentLog::kListSizeFailed, status);
      return false;
    }
    // Frees the buffer of an earlier pass or an earlier Fetch before its pointer is overwritten.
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
      // Leaves Entries() empty, so a failed query's buffer is not walked as a list.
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
  // This value stands when no present device has the identifier, since CM_Locate_DevNodeW is then
  // not called.
  CONFIGRET status = CR_FAILURE;
  if (cache.Find(adapterId, node)) return CR_SUCCESS;
  CQelString deviceInstanceId;
  if (GetDeviceInstanceForNetCfgInstanceId(adapterId, deviceInstanceId)) {
    // CM_Locate_DevNodeW takes a pointer to non-const characters, so it gets a writable copy with
    // its own terminator.
    std::vector<WCHAR> instanceId(deviceInstanceId.begin(), deviceInstanceId.end());
    instanceId.push_back(0);
    status = CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_NORMAL);
  }
  if (status != CR_SUCCESS) {
    QEL_AGENT_ERROR(AgentLog::kLocateDevNodeFailed, status);
    return status;
  }
  // Reached only after a successful locate, so failures are not cached and the next call searches
  // again.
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
    // Returning false stops the walk, so the first matching device in list order wins.
    return !result;
  });
  return result;
}

// ---- properties

bool GetDevNodeProperty(DEVINST node, DWORD property, CQelString& text) {
  // Left unfilled: only the bytes that the call reports are ever read.
  WCHAR buffer[kPropertyBufferChars];
  // Counts bytes, not characters: the buffer's capacity going in, the property's size coming out.
  ULONG length = sizeof(buffer);
  ULONG type = REG_NONE;
  text.ClearString();
  CONFIGRET status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer, &length, 0);
  if (status != CR_SUCCESS) return false;
  // Keeps the reads below inside the buffer whatever size is reported.
  if (length > sizeof(buffer)) length = sizeof(buffer);
  switch (type) {
    case REG_SZ:
    case REG_MULTI_SZ:
      AssignFirstString(buffer, length, text);
      break;
    case REG_DWORD: {
      DWORD value = 0;  // only the reported bytes count; the rest stay zero
      // Copies at most 4 bytes. If only the bytes 34 12 are reported, value is 0x1234 and the text
      // "0x00001234".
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
  CQelString keyPath;
  keyPath.reserve(std::size(kQelDriverClassKey) + driver.size() + valueName.size() + 1);
  keyPath.append(kQelDriverClassKey).append(driver);
  // A subkey part, up to and with the last backslash, belongs to the key path; the rest names the value.
  const CQelString* name = &valueName;
  // Declared outside the if block because name may point to it until GetValue has run.
  CQelString nameInSubkey;
  const size_t lastBackslash = valueName.rfind(TEXT('\\'));
  if (lastBackslash != CQelString::npos) {
    if (valueName[0] != TEXT('\\')) keyPath += TEXT('\\');
    // For "Ndi\Interfaces\LowerRange" the last backslash is at index 14, so 15 characters,
    // "Ndi\Interfaces\", join the path and "LowerRange" is left as the value name.
    keyPath.append(valueName, 0, lastBackslash + 1);
    nameInSubkey = valueName.c_str() + lastBackslash + 1;
    name = &nameInSubkey;
  }
  CQelRegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, kQelRegWritable)) {
    QEL_AGENT_ERROR(AgentLog::kDriverKeyNotOpened, driver.c_str());
    return false;
  }
  if (key.GetValue(*name, value)) return true;
  // Clears whatever the failed read may have left, so false comes with an empty value.
  value.ClearString();
  return false;
}
