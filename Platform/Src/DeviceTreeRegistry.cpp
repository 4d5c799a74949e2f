/*
 * Wraps registry keys in an owning handle and turns the Win32 calls into reads and writes of whole
 * values. Opening or creating first closes the key held before, and a failure leaves the object
 * empty. Reads of unknown length start with a small buffer and retry with a larger one, while the
 * conversions at the end turn raw data and status codes into text and Configuration Manager
 * results.
 */
#include "DeviceTreeRegistry.h"

#include <algorithm>
#include <cstring>

namespace DeviceTree {

// Closes its own key, then empties the other object so that the handle is closed once. Without the
// self-check, a self-move would close and lose the key.
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    m_hKey = other.m_hKey;
    other.m_hKey = nullptr;
  }
  return *this;
}

// The path is copied because a view need not end in a terminator. The parent must not be this
// object's own handle, which is closed before the call.
LSTATUS RegKey::Open(HKEY parent, WStringView path, REGSAM access) {
  Close();
  WString terminated(path);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, terminated.c_str(), 0, access, &key);
  if (status == ERROR_SUCCESS) m_hKey = key;
  return status;
}

// Opens the key if it already exists; the disposition tells which happened and means something
// only on success.
LSTATUS RegKey::Create(HKEY parent, WStringView path, DWORD options, REGSAM access, DWORD* disposition) {
  Close();
  WString terminated(path);
  HKEY key = nullptr;
  DWORD ignored = 0;
  LSTATUS status = RegCreateKeyExW(parent, terminated.c_str(), 0, nullptr, options, access, nullptr, &key,
                                   disposition ? disposition : &ignored);
  if (status == ERROR_SUCCESS) m_hKey = key;
  return status;
}

void RegKey::Close() {
  if (m_hKey) RegCloseKey(m_hKey);
  m_hKey = nullptr;
}

// A value of 1000 bytes fails the first call, which reports its size; the buffer grows to
// max(1000, 512) = 1000 and the second call succeeds. Data is cut to the value's length only on
// success, so after a failure it holds no usable value.
LSTATUS RegKey::QueryValue(LPCWSTR name, DWORD& type, std::vector<BYTE>& data) const {
  // Most values of the tree are short: one call answers them.
  data.resize(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(m_hKey, name, nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) {
      data.resize(size);
      return status;
    }
    if (status != ERROR_MORE_DATA) return status;
    data.resize(std::max<size_t>(size, data.size() * 2));
  }
  return ERROR_MORE_DATA;  // the value kept growing while it was read
}

// A value of another type gives no text although the status is success, so the status separates a
// failed read from a wrong type. Variables in REG_EXPAND_SZ text are not expanded.
std::optional<WString> RegKey::QueryString(LPCWSTR name, LSTATUS* status) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  LSTATUS result = QueryValue(name, type, data);
  if (status) *status = result;
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  return TextFromData(data);
}

std::optional<DWORD> RegKey::QueryDword(LPCWSTR name, LSTATUS* status) const {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  LSTATUS result = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  // More data than four bytes means the value exists but is no DWORD, so it is reported as a wrong
  // type, not as a failed read.
  if (status) *status = (result == ERROR_MORE_DATA) ? ERROR_SUCCESS : result;
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return std::nullopt;
  return value;
}

LSTATUS RegKey::SetValue(LPCWSTR name, DWORD type, const void* data, DWORD size) const {
  return RegSetValueExW(m_hKey, name, 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS RegKey::SetDword(LPCWSTR name, DWORD value) const { return SetValue(name, REG_DWORD, &value, sizeof(value)); }

LSTATUS RegKey::SetString(LPCWSTR name, WStringView text) const {
  WString terminated(text);
  // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
  return SetValue(name, REG_SZ, terminated.c_str(), static_cast<DWORD>((terminated.size() + 1) * sizeof(WCHAR)));
}

LSTATUS RegKey::DeleteValue(LPCWSTR name) const { return RegDeleteValueW(m_hKey, name); }

LSTATUS RegKey::EnumSubkey(DWORD index, WString& name) const {
  WCHAR buffer[256];  // key names are at most 255 characters
  // The length goes in counting room for the terminator and comes back without it.
  DWORD length = 256;
  LSTATUS status = RegEnumKeyExW(m_hKey, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) name.assign(buffer, length);
  return status;
}

// Both lengths are set anew for each attempt because the call overwrites them. Name and data are
// replaced together on success; after a failure the name keeps its old text and the data is not
// usable.
LSTATUS RegKey::EnumValue(DWORD index, WString& name, DWORD& type, std::vector<BYTE>& data) const {
  std::vector<WCHAR> nameBuffer(512);
  data.resize(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status =
        RegEnumValueW(m_hKey, index, nameBuffer.data(), &nameLength, nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) {
      name.assign(nameBuffer.data(), nameLength);
      data.resize(size);
      return status;
    }
    if (status != ERROR_MORE_DATA) return status;
    // The status does not say which buffer was too small, so both grow. The name buffer reaches
    // its limit at once, and further attempts enlarge only the data.
    nameBuffer.resize(16384);  // the longest value name the registry allows
    data.resize(std::max<size_t>(size, data.size() * 2));
  }
  return ERROR_MORE_DATA;
}

LSTATUS RegKey::Counts(DWORD& subkeys, DWORD& values) const {
  return RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr);
}

// A missing key or value also becomes CR_REGISTRY_ERROR, so a caller for whom that is no error
// must test IsNotFound first.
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

// An odd last byte is dropped, so 7 bytes give at most 3 characters. Data without a terminator is
// taken whole; otherwise the text ends at the first one.
WString TextFromData(const std::vector<BYTE>& data) {
  WString text(data.size() / sizeof(WCHAR), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  size_t end = text.find(u'\0');
  if (end != WString::npos) text.resize(end);
  return text;
}

}  // namespace DeviceTree
