// Environment variables over the POSIX environment (values kept in UTF-8),
// with Windows' case-blind names, and the system directory.
#include <windows.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Kernel.h"
#include "Text/Text.h"

extern char** environ;

namespace {

// getenv/setenv are not safe against each other; every use here takes this.
std::mutex g_EnvironmentLock;

std::u16string_view ViewOf(LPCWSTR text) { return text == nullptr ? std::u16string_view{} : std::u16string_view{text}; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool NamesMatchIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The spelling under which the environment holds the name: the exact one if
// present, else the first that differs only in case. Caller holds the lock.
std::optional<std::string> FindStoredName(const std::string& name) {
  if (std::getenv(name.c_str()) != nullptr) return name;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (NamesMatchIgnoringCase(text.substr(0, equals), name)) return std::string(text.substr(0, equals));
  }
  return std::nullopt;
}

// Names are non-empty and hold no '='. (Windows' hidden per-drive "=C:"
// variables have no place in a POSIX environment.)
bool IsValidName(std::u16string_view name) { return !name.empty() && name.find(u'=') == std::u16string_view::npos; }

// Copies text with its terminator when it fits nSize units; returns Windows'
// count: the length on success, else the size needed with the terminator.
DWORD CopyOut(std::u16string_view text, LPWSTR lpBuffer, DWORD nSize) {
  if (lpBuffer == nullptr || nSize <= text.size()) return static_cast<DWORD>(text.size() + 1);
  text.copy(lpBuffer, text.size());
  lpBuffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace

namespace QelKernel {

std::optional<std::string> ReadEnvironment(const char* name) {
  std::lock_guard lock(g_EnvironmentLock);
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace QelKernel

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  const std::u16string_view name = ViewOf(lpName);
  if (!IsValidName(name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string value;
  {
    std::lock_guard lock(g_EnvironmentLock);
    const std::optional<std::string> stored = FindStoredName(QelText::Utf16ToUtf8(name));
    if (!stored) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = QelText::Utf8ToUtf16(std::getenv(stored->c_str()));
  }
  // An empty value succeeds with 0; the cleared error tells it from "not set".
  if (value.empty() && lpBuffer != nullptr && nSize > 0) SetLastError(ERROR_SUCCESS);
  return CopyOut(value, lpBuffer, nSize);
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  const std::u16string_view name = ViewOf(lpName);
  if (!IsValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string narrowName = QelText::Utf16ToUtf8(name);
  std::lock_guard lock(g_EnvironmentLock);
  const std::optional<std::string> stored = FindStoredName(narrowName);
  if (lpValue == nullptr) {
    // Removing an absent variable succeeds; every spelling of the name goes.
    for (std::optional<std::string> found = stored; found; found = FindStoredName(narrowName)) unsetenv(found->c_str());
    return TRUE;
  }
  // An existing variable keeps the spelling of its name.
  const std::string& target = stored ? *stored : narrowName;
  if (setenv(target.c_str(), QelText::Utf16ToUtf8(ViewOf(lpValue)).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  // A Windows path, as callers build paths of system files from it.
  return CopyOut(u"C:\\Windows\\system32", lpBuffer, uSize);
}
