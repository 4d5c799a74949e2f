// The advapi32 registry calls: argument checks, handles and access rights,
// then one store transaction per call.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "RegistryNotify.h"
#include "RegistryService.h"

using namespace QelRegistry;

namespace {

// The specific rights a requested access mask grants on the new handle.
REGSAM GrantedAccess(REGSAM requested) {
  if (requested & (MAXIMUM_ALLOWED | GENERIC_ALL)) return KEY_ALL_ACCESS;
  REGSAM granted = requested & (KEY_ALL_ACCESS | STANDARD_RIGHTS_ALL);
  if (requested & GENERIC_READ) granted |= KEY_READ;
  if (requested & GENERIC_WRITE) granted |= KEY_WRITE;
  if (requested & GENERIC_EXECUTE) granted |= KEY_EXECUTE;
  return granted;
}

std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Splits a subkey path into its names. A trailing backslash names the key
// itself; a leading one or an empty name in between is a bad path.
LSTATUS SplitPath(LPCWSTR path, std::vector<std::u16string_view>& names) {
  names.clear();
  std::u16string_view rest = NameOf(path);
  if (rest.empty()) return ERROR_SUCCESS;
  if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
  if (rest.back() == u'\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t slash = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, slash);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    names.push_back(name);
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return ERROR_BAD_PATHNAME;
  }
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a caller's buffer of capacity
// characters; ERROR_MORE_DATA (buffer untouched) when it does not fit.
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD capacity) {
  if (name.size() >= *capacity) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands a value's type, size and data to the caller's optional outputs; the
// size is set even when the data does not fit (ERROR_MORE_DATA).
LSTATUS CopyValue(const ValueView& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  const DWORD needed = static_cast<DWORD>(value.data.size());
  LSTATUS status = ERROR_SUCCESS;
  if (type) *type = value.type;
  if (data && *size < needed) {
    status = ERROR_MORE_DATA;
  } else if (data) {
    std::memcpy(data, value.data.data(), needed);
  }
  if (size) *size = needed;
  return status;
}

void SetFileTime(PFILETIME target, int64_t ticks) {
  if (!target) return;
  target->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  target->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// One registry call: the process lock, the store, the caller's handle and
// one transaction that commits only when the call succeeds.
class RegistryCall {
 public:
  RegistryCall() : m_service(RegistryService::Instance()), m_lock(m_service.Mutex()) {}
  ~RegistryCall() {
    if (m_bInTransaction) m_pStore->Rollback();
  }
  RegistryCall(const RegistryCall&) = delete;
  RegistryCall& operator=(const RegistryCall&) = delete;

  enum Mode { kOneStatement, kRead, kWrite };

  // Finds the handle and checks that it holds the rights needed. kRead and
  // kWrite start a transaction, in which the handle's key must still exist;
  // a call of kOneStatement is a single statement, its own transaction.
  LSTATUS Start(HKEY hKey, REGSAM needed, Mode mode) {
    m_service.Mutex().AssertHeld();  // by m_lock, for the whole call
    LSTATUS status = m_service.Store(m_pStore);
    if (status != ERROR_SUCCESS) return status;
    m_pHandle = m_service.FindHandle(hKey);
    if (!m_pHandle) return ERROR_INVALID_HANDLE;
    if ((m_pHandle->access & needed) != needed) return ERROR_ACCESS_DENIED;
    m_key = KeyRecord{m_pHandle->keyId, 0, false, 0};
    return mode == kOneStatement ? ERROR_SUCCESS : Begin(mode == kWrite);
  }

  // checkKey false: the caller's first statement finds out itself whether the key is gone.
  LSTATUS Begin(bool writes, bool checkKey = true) {
    // A read-only store still opens existing keys for a create.
    LSTATUS status = writes && !m_pStore->IsReadOnly() ? m_pStore->BeginWrite() : m_pStore->BeginRead();
    if (status != ERROR_SUCCESS) return status;
    m_bInTransaction = true;
    return checkKey ? m_pStore->GetKey(m_pHandle->keyId, m_key) : ERROR_SUCCESS;
  }

  LSTATUS Finish(LSTATUS status) {
    if (!m_bInTransaction) return status;
    m_bInTransaction = false;
    if (status == ERROR_SUCCESS) return m_pStore->Commit();
    m_pStore->Rollback();
    return status;
  }

  // Finds the key down names from the handle's key.
  LSTATUS Walk(const std::vector<std::u16string_view>& names, KeyRecord& key) {
    key = m_key;
    if (names.empty()) return ERROR_SUCCESS;
    KeyId found = 0;
    const LSTATUS status = m_pStore->FindPath(key.id, names, found);
    return status == ERROR_SUCCESS ? m_pStore->GetKey(found, key) : status;
  }

  CallScratch& Scratch() {
    m_service.Mutex().AssertHeld();
    return m_service.Scratch();
  }
  HKEY AddHandle(KeyId key, REGSAM access) {
    m_service.Mutex().AssertHeld();
    return m_service.AddHandle(key, access);
  }
  RegistryStore& Store() { return *m_pStore; }
  KeyHandle& Handle() { return *m_pHandle; }
  KeyRecord& Key() { return m_key; }

 private:
  RegistryService& m_service;
  std::lock_guard<QelKernel::Mutex> m_lock;
  RegistryStore* m_pStore = nullptr;
  KeyHandle* m_pHandle = nullptr;
  KeyRecord m_key;
  bool m_bInTransaction = false;
};

// The handle that an open or create gives for key: a predefined key opened
// by an empty path is handed back as itself.
HKEY HandleFor(RegistryCall& call, HKEY parent, KeyId key, REGSAM access) {
  if (PredefinedRoot(parent) && key == call.Key().id) return parent;
  return call.AddHandle(key, GrantedAccess(access));
}

LSTATUS TouchParent(RegistryStore& store, const KeyRecord& key) {
  KeyRecord parent;
  const LSTATUS status = store.GetKey(key.parent, parent);
  return status == ERROR_SUCCESS ? store.Touch(parent) : status;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;  // as Windows does, a failed open leaves no stale handle behind
  RegistryCall call;
  LSTATUS status = call.Start(hKey, 0, RegistryCall::kOneStatement);
  std::vector<std::u16string_view>& names = call.Scratch().names;
  if (status == ERROR_SUCCESS) status = SplitPath(lpSubKey, names);
  if (status != ERROR_SUCCESS) return status;
  KeyId key = call.Key().id;
  std::string& foldedPath = call.Scratch().path;
  if (!names.empty()) FoldedPath(key, names, foldedPath);
  if (names.empty() || !call.Store().CachedPath(foldedPath, key, status)) {
    // Below a root the lookup of a path kept whole is one statement; below
    // another key, or down a longer path, it takes more and they share one
    // transaction. Most opens are followed by reads of the key's values:
    // they come with the open.
    const bool alone = !names.empty() && IsRootId(key) && StoredPathBytes(foldedPath) <= kMaxWholePathBytes;
    if (!alone) status = call.Begin(false, names.empty());
    if (status == ERROR_SUCCESS) {
      status = names.empty() ? call.Store().LoadValues(key) : call.Store().OpenPath(key, names, foldedPath, key);
    }
    status = call.Finish(status);
  }
  if (status == ERROR_SUCCESS) *phkResult = HandleFor(call, hKey, key, samDesired);
  return status;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (dwOptions & ~static_cast<DWORD>(REG_OPTION_VOLATILE)) return ERROR_INVALID_PARAMETER;
  const bool isVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0;
  std::vector<std::u16string_view> names;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, 0, RegistryCall::kWrite);
  if (status == ERROR_SUCCESS) status = SplitPath(lpSubKey, names);
  KeyRecord key = call.Key();
  bool created = false;
  // Most creates find the key there already: one lookup of the whole path.
  bool exists = false;
  if (status == ERROR_SUCCESS && !names.empty()) {
    status = call.Store().FindPath(key.id, names, key.id);
    exists = status == ERROR_SUCCESS;
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  for (size_t i = 0; !exists && status == ERROR_SUCCESS && i < names.size(); ++i) {
    KeyRecord child;
    status = created ? ERROR_FILE_NOT_FOUND : call.Store().FindChild(key.id, names[i], child);
    if (status == ERROR_FILE_NOT_FOUND) {
      if (key.id == call.Key().id && !(call.Handle().access & KEY_CREATE_SUB_KEY)) {
        status = ERROR_ACCESS_DENIED;
      } else if (call.Store().IsReadOnly()) {
        status = ERROR_ACCESS_DENIED;
      } else if (key.isVolatile && !isVolatile) {
        status = ERROR_CHILD_MUST_BE_VOLATILE;
      } else {
        const bool last = i + 1 == names.size();
        status = call.Store().CreateChild(key, names[i], isVolatile, last ? NameOf(lpClass) : u"", child);
        created = true;
      }
    }
    key = child;
  }
  status = call.Finish(status);
  if (status != ERROR_SUCCESS) return status;
  *phkResult = HandleFor(call, hKey, key.id, samDesired);
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  service.Synchronize();
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  if (!service.RemoveHandle(hKey)) return ERROR_INVALID_HANDLE;
  NotifyHandleClosed(hKey);  // as on Windows, a closed key's notifications signal
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_QUERY_VALUE, RegistryCall::kOneStatement);
  const std::u16string_view name = NameOf(lpValueName);
  ValueView value;
  if (status == ERROR_SUCCESS) status = call.Store().QueryValue(call.Key().id, name, value);
  if (status == ERROR_SUCCESS) status = CopyValue(value, lpType, lpData, lpcbData);
  return status;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (NameOf(lpValueName).size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  if (!lpData && cbData) return ERROR_NOACCESS;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_SET_VALUE, RegistryCall::kWrite);
  if (status == ERROR_SUCCESS && call.Store().IsReadOnly()) status = ERROR_ACCESS_DENIED;
  if (status == ERROR_SUCCESS) {
    status = call.Store().SetValue(call.Key(), NameOf(lpValueName), dwType, lpData, cbData);
  }
  return call.Finish(status);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_SET_VALUE, RegistryCall::kWrite);
  if (status == ERROR_SUCCESS && call.Store().IsReadOnly()) status = ERROR_ACCESS_DENIED;
  if (status == ERROR_SUCCESS) status = call.Store().DeleteValue(call.Key(), NameOf(lpValueName));
  return call.Finish(status);
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string_view> names;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, 0, RegistryCall::kWrite);
  if (status == ERROR_SUCCESS) status = SplitPath(lpSubKey, names);
  KeyRecord key;
  if (status == ERROR_SUCCESS) status = call.Walk(names, key);
  bool hasChildren = false;
  if (status == ERROR_SUCCESS) status = call.Store().HasChildren(key.id, hasChildren);
  // Windows refuses to delete a root, or a key that still has subkeys.
  if (status == ERROR_SUCCESS && (IsRootId(key.id) || hasChildren || call.Store().IsReadOnly())) {
    status = ERROR_ACCESS_DENIED;
  }
  if (status == ERROR_SUCCESS) status = call.Store().DeleteKey(key.id);
  if (status == ERROR_SUCCESS) status = TouchParent(call.Store(), key);
  return call.Finish(status);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  std::vector<std::u16string_view> names;
  const bool ownContents = NameOf(lpSubKey).empty();
  RegistryCall call;
  LSTATUS status =
      call.Start(hKey, ownContents ? DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE : 0, RegistryCall::kWrite);
  if (status == ERROR_SUCCESS) status = SplitPath(lpSubKey, names);
  KeyRecord key;
  if (status == ERROR_SUCCESS) status = call.Walk(names, key);
  if (status == ERROR_SUCCESS && call.Store().IsReadOnly()) status = ERROR_ACCESS_DENIED;
  if (status == ERROR_SUCCESS) status = call.Store().DeleteTree(key, !ownContents);
  if (status == ERROR_SUCCESS && !ownContents) status = TouchParent(call.Store(), key);
  return call.Finish(status);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_ENUMERATE_SUB_KEYS, RegistryCall::kOneStatement);
  SubKeyView subKey;
  if (status == ERROR_SUCCESS && !call.Store().CachedSubKey(call.Key().id, dwIndex, subKey, status)) {
    status = call.Begin(false);
    if (status == ERROR_SUCCESS) {
      status = call.Store().EnumSubKey(call.Key().id, dwIndex, call.Handle().subKeys, subKey);
    }
  }
  if (status == ERROR_SUCCESS && lpClass && subKey.className.size() >= *lpcchClass) status = ERROR_MORE_DATA;
  if (status == ERROR_SUCCESS) status = CopyName(subKey.name, lpName, lpcchName);
  if (status == ERROR_SUCCESS && lpClass) CopyName(subKey.className, lpClass, lpcchClass);
  if (status == ERROR_SUCCESS) SetFileTime(lpftLastWriteTime, subKey.lastWrite);
  const LSTATUS finished = call.Finish(status == ERROR_MORE_DATA ? ERROR_SUCCESS : status);
  return status == ERROR_MORE_DATA ? status : finished;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_QUERY_VALUE, RegistryCall::kOneStatement);
  ValueView value;
  if (status == ERROR_SUCCESS && !call.Store().CachedEnumValue(call.Key().id, dwIndex, value, status)) {
    status = call.Begin(false);
    if (status == ERROR_SUCCESS) status = call.Store().EnumValue(call.Key().id, dwIndex, call.Handle().values, value);
  }
  if (status == ERROR_SUCCESS) status = CopyName(value.name, lpValueName, lpcchValueName);
  if (status == ERROR_SUCCESS) status = CopyValue(value, lpType, lpData, lpcbData);
  const LSTATUS finished = call.Finish(status == ERROR_MORE_DATA ? ERROR_SUCCESS : status);
  return status == ERROR_MORE_DATA ? status : finished;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  RegistryCall call;
  LSTATUS status = call.Start(hKey, KEY_QUERY_VALUE, RegistryCall::kRead);
  KeyInfo info;
  if (status == ERROR_SUCCESS) status = call.Store().QueryInfo(call.Key().id, info);
  status = call.Finish(status);
  if (status != ERROR_SUCCESS) return status;
  if (lpClass) {
    status = CopyName(info.className, lpClass, lpcchClass);
    if (status != ERROR_SUCCESS) *lpcchClass = static_cast<DWORD>(info.className.size());
  } else if (lpcchClass) {
    *lpcchClass = static_cast<DWORD>(info.className.size());
  }
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyName;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassName;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  SetFileTime(lpftLastWriteTime, info.lastWrite);
  return status;
}

LSTATUS RegFlushKey(HKEY hKey) {
  RegistryCall call;
  const LSTATUS status = call.Start(hKey, 0, RegistryCall::kOneStatement);
  return status == ERROR_SUCCESS ? call.Store().Flush() : status;
}
