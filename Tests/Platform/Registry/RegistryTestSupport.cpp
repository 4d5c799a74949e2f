/*
 * Wraps the registry calls for the tests, so that keys land in a ScopedKey and names and data come
 * back as vectors. CreateKey and OpenKey fill the handle through Out(), which closes whatever key
 * it held before the call runs. SetString and QueryValue both deal in raw bytes, terminator
 * included, so a test can compare what it wrote with what it read.
 */
#include "RegistryTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

LSTATUS CreateKey(HKEY parent, const WCHAR* path, ScopedKey& key, DWORD options, DWORD* disposition) {
  return RegCreateKeyExW(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.Out(), disposition);
}

LSTATUS OpenKey(HKEY parent, const WCHAR* path, ScopedKey& key, REGSAM access) {
  return RegOpenKeyExW(parent, path, 0, access, key.Out());
}

LSTATUS SetString(HKEY key, const WCHAR* name, const std::u16string& text, DWORD type) {
  const std::vector<BYTE> bytes = Bytes(text);
  return RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

ReadValue QueryValue(HKEY key, const WCHAR* name) {
  ReadValue value{0, 0, {}};
  DWORD size = 0;
  // The first call, without a buffer, only asks for the size; the second fetches the bytes.
  value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.status != ERROR_SUCCESS) return value;
  value.data.resize(size);
  value.status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  value.data.resize(size);
  return value;
}

std::vector<BYTE> Bytes(const std::u16string& text) {
  // The added unit is the terminator: "hello" gives (5 + 1) * 2 = 12 bytes.
  std::vector<BYTE> bytes((text.size() + 1) * 2);
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

std::vector<std::u16string> SubKeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // The call overwrites length with the name's length without its terminator, so it is set again
    // for each index.
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    // Room for the longest value name, 16383 units, and its terminator.
    WCHAR name[16384];
    DWORD length = 16384;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u" + std::to_string(unit);
    }
  }
  return out;
}

bool ChangeInAnotherProcess(const std::function<LSTATUS()>& change) {
  const pid_t child = fork();
  // _exit keeps the child from running the parent's exit handlers and flushing its copied stdio
  // buffers.
  if (child == 0) _exit(change() == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
