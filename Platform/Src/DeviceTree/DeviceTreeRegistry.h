// The registry as the device tree uses it. A call reads the tree through the
// Win32 registry calls, which the registry answers from its own cache where it
// can; it makes its changes in one write transaction of the store, so that a
// change is made whole or not at all and is seen by every process at once.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceTreeIds.h"
#include "Registry/Registry.h"

namespace DeviceTree {

using QelRegistry::KeyId;
using QelRegistry::KeyRecord;

// An open registry key, read-only, closed when the object goes.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Close(); }

  // On success the key is open; on failure it is closed and the status returned.
  LSTATUS Open(HKEY parent, LPCWSTR path);
  LSTATUS Open(HKEY parent, WStringView path) { return Open(parent, WString(path).c_str()); }
  void Close();

  HKEY Get() const { return m_hKey; }
  // The key's id in the store, which no other key of the store ever has.
  KeyId Id() const { return QelRegistry::KeyIdOfHandle(m_hKey); }

  // The whole value, whatever its size: ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS QueryValue(LPCWSTR name, DWORD& type, std::string& data) const;
  LSTATUS QueryValue(WStringView name, DWORD& type, std::string& data) const {
    return QueryValue(WString(name).c_str(), type, data);
  }
  // The name of subkey `index`; ERROR_NO_MORE_ITEMS past the last.
  LSTATUS EnumSubkey(DWORD index, WString& name) const;
  // Name, type and data of value `index`; ERROR_NO_MORE_ITEMS past the last.
  LSTATUS EnumValue(DWORD index, WString& name, DWORD& type, std::string& data) const;

 private:
  HKEY m_hKey = nullptr;
};

// One write transaction of the store (QelRegistry::StoreTransaction), read
// through backslash-separated paths and typed values.
class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits what was written; a later use begins another transaction.
  LSTATUS Commit();

  // HKEY_LOCAL_MACHINE itself.
  static KeyRecord Machine();
  // The key at the backslash-separated path below `from`; ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS Open(const KeyRecord& from, WStringView path, KeyRecord& key);
  // As Open, creating the missing keys on the way with `isVolatile`.
  LSTATUS Create(const KeyRecord& from, WStringView path, bool isVolatile, KeyRecord& key);
  // The key's name as it was spelled when it was created.
  LSTATUS KeyName(KeyId key, WString& name);
  LSTATUS HasSubkeys(KeyId key, bool& hasSubkeys);
  // Deletes the key with its subkeys and values.
  LSTATUS DeleteTree(const KeyRecord& key);

  // The whole value; ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS QueryValue(KeyId key, WStringView name, DWORD& type, std::string& data);
  // A REG_DWORD value; other types count as missing. status is set only for a failure of the store.
  std::optional<DWORD> QueryDword(KeyId key, WStringView name, LSTATUS& status);
  // A REG_SZ or REG_EXPAND_SZ value up to its first terminator; other types count as missing.
  std::optional<WString> QueryString(KeyId key, WStringView name, LSTATUS& status);
  LSTATUS HasValues(KeyId key, bool& hasValues);

  // Writes fail with ERROR_ACCESS_DENIED on a read-only store.
  LSTATUS SetValue(KeyRecord& key, WStringView name, DWORD type, const void* data, DWORD size);
  LSTATUS SetDword(KeyRecord& key, WStringView name, DWORD value);
  LSTATUS SetString(KeyRecord& key, WStringView name, WStringView text);
  // ERROR_FILE_NOT_FOUND when there was no such value.
  LSTATUS DeleteValue(KeyRecord& key, WStringView name);

 private:
  QelRegistry::StoreTransaction m_Store;
};

// A missing key or value is not an error of the store.
inline bool IsNotFound(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The Configuration Manager result for a failed registry call.
CONFIGRET RegistryToConfigRet(LSTATUS status);

// Text from stored REG_SZ data: up to the first terminator, never past the data.
WString TextFromData(std::string_view data);
DWORD DwordFromData(std::string_view data);  // 0 when the data is shorter

}  // namespace DeviceTree
