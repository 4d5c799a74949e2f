/*
 * Gives the device tree two ways into the registry. RegKey owns one read-only handle and reads
 * through the Win32 calls, enlarging its buffers as needed. Transaction splits paths into names
 * and passes the work to the store; Open and Create begin the store's transaction and yield the
 * key records that the later calls take. The typed readers and writers all go through QueryValue
 * and SetValue, and nothing written counts until Commit.
 */
#include "DeviceTreeRegistry.h"

#include <algorithm>
#include <cstring>

namespace DeviceTree {

namespace {

using QelRegistry::kMaxKeyNameLength;
using QelRegistry::kMaxValueNameLength;

// Most values of the tree are short: a first read of this many bytes answers them.
constexpr size_t kFirstValueBytes = 256;
// Value names are short too; a longer one is read again into a buffer for the longest.
constexpr size_t kFirstValueNameChars = 512;
// How often a value that keeps outgrowing the buffer is read again before the read gives up.
constexpr int kReadAttempts = 8;

// Calls visit(name) for each backslash-separated name of path until it fails.
template <typename Visit>
LSTATUS EachName(WStringView path, Visit&& visit) {
  // "SYSTEM\Enum" visits SYSTEM, then Enum. An empty path visits nothing and succeeds, and one
  // trailing backslash is accepted, but a leading or doubled one gives an empty name and fails.
  // The names before a bad one have been visited by then.
  while (!path.empty()) {
    size_t end = path.find(u'\\');
    WStringView name = path.substr(0, end);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (LSTATUS status = visit(name)) return status;
    path = (end == WStringView::npos) ? WStringView() : path.substr(end + 1);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// The old key is closed first, so one object can be opened again and again without leaking a
// handle. The handle goes through a local, which leaves m_hKey null when the open fails.
LSTATUS RegKey::Open(HKEY parent, LPCWSTR path) {
  Close();
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) m_hKey = key;
  return status;
}

void RegKey::Close() {
  if (m_hKey) RegCloseKey(m_hKey);
  m_hKey = nullptr;
}

// Reads in a loop because another process may enlarge the value between two calls. On failure data
// holds only leftover buffer contents, so callers must check the status first.
LSTATUS RegKey::QueryValue(LPCWSTR name, DWORD& type, std::string& data) const {
  data.resize(kFirstValueBytes);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // The call overwrites size with the value's length, so it is set anew for each attempt.
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_SUCCESS) {
      data.resize(size);
      return status;
    }
    if (status != ERROR_MORE_DATA) return status;
    // At least doubling leaves room for further growth: a 300-byte value misses the 256-byte
    // buffer and is read again with 512.
    data.resize(std::max<size_t>(size, data.size() * 2));
  }
  return ERROR_MORE_DATA;  // the value kept growing while it was read
}

LSTATUS RegKey::EnumSubkey(DWORD index, WString& name) const {
  WCHAR buffer[kMaxKeyNameLength + 1];
  // The length passed in counts the terminator; the one returned does not, so it can be used
  // directly as the name's length.
  DWORD length = kMaxKeyNameLength + 1;
  LSTATUS status = RegEnumKeyExW(m_hKey, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) name.assign(buffer, length);
  return status;
}

LSTATUS RegKey::EnumValue(DWORD index, WString& name, DWORD& type, std::string& data) const {
  std::vector<WCHAR> nameBuffer(kFirstValueNameChars);
  data.resize(kFirstValueBytes);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegEnumValueW(m_hKey, index, nameBuffer.data(), &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_SUCCESS) {
      name.assign(nameBuffer.data(), nameLength);
      data.resize(size);
      return status;
    }
    if (status != ERROR_MORE_DATA) return status;
    // ERROR_MORE_DATA does not tell which buffer was too short, so both grow: the name buffer
    // straight to the longest name, the data buffer by doubling.
    nameBuffer.resize(kMaxValueNameLength + 1);
    data.resize(std::max<size_t>(size, data.size() * 2));
  }
  return ERROR_MORE_DATA;
}

LSTATUS Transaction::Commit() { return m_Store.Commit(); }

KeyRecord Transaction::Machine() { return KeyRecord{QelRegistry::PredefinedRoot(HKEY_LOCAL_MACHINE), 0, false, 0}; }

// The whole path is split before the store looks anything up, so a malformed path fails as such
// even if its first key is missing. An empty path yields `from` itself.
LSTATUS Transaction::Open(const KeyRecord& from, WStringView path, KeyRecord& key) {
  if (LSTATUS status = m_Store.Begin()) return status;
  std::vector<WStringView> names;
  LSTATUS status = EachName(path, [&](WStringView name) {
    names.push_back(name);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS || names.empty()) {
    if (status == ERROR_SUCCESS) key = from;
    return status;
  }
  return m_Store.Open(from.id, names, key);
}

LSTATUS Transaction::Create(const KeyRecord& from, WStringView path, bool isVolatile, KeyRecord& key) {
  if (LSTATUS status = m_Store.Begin()) return status;
  KeyRecord current = from;
  bool made = false;
  LSTATUS status = EachName(path, [&](WStringView name) {
    KeyRecord child;
    // Below a key just made nothing can exist yet, so the search stops there. For A\B\C with only
    // A present, A and B are looked up, and B and C are created.
    LSTATUS found = made ? ERROR_FILE_NOT_FOUND : m_Store.FindChild(current.id, name, child);
    if (found == ERROR_FILE_NOT_FOUND) {
      found = m_Store.CreateChild(current, name, isVolatile, child);
      made = true;
    }
    current = child;
    return found;
  });
  // The caller's key is set only when the whole path succeeded. Keys made before a failure stay in
  // the transaction, so the caller must not commit it then.
  if (status == ERROR_SUCCESS) key = current;
  return status;
}

LSTATUS Transaction::KeyName(KeyId key, WString& name) { return m_Store.KeyName(key, name); }

LSTATUS Transaction::HasSubkeys(KeyId key, bool& hasSubkeys) { return m_Store.HasChildren(key, hasSubkeys); }

LSTATUS Transaction::DeleteTree(const KeyRecord& key) { return m_Store.DeleteTree(key); }

LSTATUS Transaction::QueryValue(KeyId key, WStringView name, DWORD& type, std::string& data) {
  return m_Store.QueryValue(key, name, type, data);
}

std::optional<DWORD> Transaction::QueryDword(KeyId key, WStringView name, LSTATUS& status) {
  DWORD type = 0;
  std::string data;
  LSTATUS result = QueryValue(key, name, type, data);
  // status is left alone unless the store fails, so the caller must initialise it. An empty result
  // with status still ERROR_SUCCESS means a missing value, another type or data that is not
  // exactly four bytes.
  if (result != ERROR_SUCCESS && !IsNotFound(result)) status = result;
  if (result != ERROR_SUCCESS || type != REG_DWORD || data.size() != sizeof(DWORD)) return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, data.data(), sizeof(value));
  return value;
}

std::optional<WString> Transaction::QueryString(KeyId key, WStringView name, LSTATUS& status) {
  DWORD type = 0;
  std::string data;
  LSTATUS result = QueryValue(key, name, type, data);
  if (result != ERROR_SUCCESS && !IsNotFound(result)) status = result;
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // A REG_EXPAND_SZ value comes back as stored, with its %variables% unexpanded.
  return TextFromData(data);
}

LSTATUS Transaction::HasValues(KeyId key, bool& hasValues) { return m_Store.HasValues(key, hasValues); }

LSTATUS Transaction::SetValue(KeyRecord& key, WStringView name, DWORD type, const void* data, DWORD size) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return m_Store.SetValue(key, name, type, data, size);
}

LSTATUS Transaction::SetDword(KeyRecord& key, WStringView name, DWORD value) {
  return SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

LSTATUS Transaction::SetString(KeyRecord& key, WStringView name, WStringView text) {
  // The copy supplies the terminator that a view need not have, and the size counts it: "ab" is
  // stored as (2 + 1) * 2 = 6 bytes.
  WString terminated(text);
  return SetValue(key, name, REG_SZ, terminated.c_str(), static_cast<DWORD>((terminated.size() + 1) * sizeof(WCHAR)));
}

LSTATUS Transaction::DeleteValue(KeyRecord& key, WStringView name) { return m_Store.DeleteValue(key, name); }

// A missing key or value also ends in CR_REGISTRY_ERROR, so callers for whom that is a normal
// outcome must test IsNotFound first.
CONFIGRET RegistryToConfigRet(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS:
      return CR_SUCCESS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return CR_OUT_OF_MEMORY;
    case ERROR_ACCESS_DENIED:
      return CR_ACCESS_DENIED;
    default:
      return CR_REGISTRY_ERROR;
  }
}

DWORD DwordFromData(std::string_view data) {
  DWORD number = 0;
  if (data.size() >= sizeof(number)) std::memcpy(&number, data.data(), sizeof(number));
  return number;
}

WString TextFromData(std::string_view data) {
  // The division drops an odd last byte: 7 bytes give 3 characters. Data without a terminator is
  // used whole.
  WString text(data.size() / sizeof(WCHAR), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  size_t end = text.find(u'\0');
  if (end != WString::npos) text.resize(end);
  return text;
}

}  // namespace DeviceTree
