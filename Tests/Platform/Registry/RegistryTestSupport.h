// Small helpers of the registry tests: an owned key handle and byte views.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Owns one key handle; closes it at the end of the scope.
class ScopedKey {
 public:
  ScopedKey() = default;
  explicit ScopedKey(HKEY key) : m_hKey(key) {}
  ~ScopedKey() { Close(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  void Close() {
    if (m_hKey) RegCloseKey(m_hKey);
    m_hKey = nullptr;
  }
  HKEY Get() const { return m_hKey; }
  PHKEY Out() {
    Close();
    return &m_hKey;
  }
  operator HKEY() const { return m_hKey; }  // NOLINT(google-explicit-constructor)

 private:
  HKEY m_hKey = nullptr;
};

LSTATUS CreateKey(HKEY parent, const WCHAR* path, ScopedKey& key, DWORD options = REG_OPTION_NON_VOLATILE,
                  DWORD* disposition = nullptr);
LSTATUS OpenKey(HKEY parent, const WCHAR* path, ScopedKey& key, REGSAM access = KEY_ALL_ACCESS);
LSTATUS SetString(HKEY key, const WCHAR* name, const std::u16string& text, DWORD type = REG_SZ);
LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value);
// The value's type and bytes read back; status FILE_NOT_FOUND... when it fails.
struct ReadValue {
  LSTATUS status;
  DWORD type;
  std::vector<BYTE> data;
};
ReadValue QueryValue(HKEY key, const WCHAR* name);
std::vector<BYTE> Bytes(const std::u16string& text);  // the text's UTF-16 units with their terminator
std::vector<std::u16string> SubKeyNames(HKEY key);
std::vector<std::u16string> ValueNames(HKEY key);
std::string ToUtf8(const std::u16string& text);
// Runs change in a child process, which opens the store afresh; true when it succeeded there.
bool ChangeInAnotherProcess(const std::function<LSTATUS()>& change);
