// The registry as the device tree uses it: an owning key handle and the value
// reads and writes of the tree's keys, all through the Win32 registry calls.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "DeviceTreeIds.h"

namespace DeviceTree {

class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : m_hKey(other.m_hKey) { other.m_hKey = nullptr; }
  RegKey& operator=(RegKey&& other) noexcept;
  ~RegKey() { Close(); }

  // On success the key is open; on failure it is closed and the status returned.
  LSTATUS Open(HKEY parent, WStringView path, REGSAM access);
  // Creates missing keys on the way; disposition may be null.
  LSTATUS Create(HKEY parent, WStringView path, DWORD options, REGSAM access, DWORD* disposition = nullptr);
  void Close();

  HKEY Get() const { return m_hKey; }
  explicit operator bool() const { return m_hKey != nullptr; }

  // The whole value, whatever its size: ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS QueryValue(LPCWSTR name, DWORD& type, std::vector<BYTE>& data) const;
  // A REG_SZ or REG_EXPAND_SZ value up to its first terminator.
  std::optional<WString> QueryString(LPCWSTR name, LSTATUS* status = nullptr) const;
  // A REG_DWORD value; other types count as missing.
  std::optional<DWORD> QueryDword(LPCWSTR name, LSTATUS* status = nullptr) const;

  LSTATUS SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size) const;
  LSTATUS SetDword(LPCWSTR name, DWORD value) const;
  LSTATUS SetString(LPCWSTR name, WStringView text) const;
  LSTATUS DeleteValue(LPCWSTR name) const;

  // The name of subkey `index`; ERROR_NO_MORE_ITEMS past the last.
  LSTATUS EnumSubkey(DWORD index, WString& name) const;
  // Name, type and data of value `index`; ERROR_NO_MORE_ITEMS past the last.
  LSTATUS EnumValue(DWORD index, WString& name, DWORD& type, std::vector<BYTE>& data) const;
  // Counts of subkeys and values.
  LSTATUS Counts(DWORD& subkeys, DWORD& values) const;

 private:
  HKEY m_hKey = nullptr;
};

// A missing key or value is not an error of the store.
inline bool IsNotFound(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The Configuration Manager result for a failed registry call.
CONFIGRET RegistryToConfigRet(LSTATUS status);

// Text from stored REG_SZ data: up to the first terminator, never past the data.
WString TextFromData(const std::vector<BYTE>& data);

}  // namespace DeviceTree
