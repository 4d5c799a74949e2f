// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

class QelTempDir {
 public:
  QelTempDir();
  ~QelTempDir();
  QelTempDir(const QelTempDir&) = delete;
  QelTempDir& operator=(const QelTempDir&) = delete;

  const std::filesystem::path& Path() const { return m_Path; }
  std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

 private:
  std::filesystem::path m_Path;
};

// The path as WCHAR text, for the Win32 calls.
std::basic_string<WCHAR> QelWidePath(const std::filesystem::path& path);

// Text of 16-bit units from ASCII or UTF-8 text, and back.
std::basic_string<WCHAR> QelWide(const std::string& utf8);
std::string QelNarrow(const std::basic_string<WCHAR>& text);

// Sets an environment variable for the life of the object, then restores it.
class QelScopedEnvironment {
 public:
  QelScopedEnvironment(const std::string& name, const std::string& value);
  ~QelScopedEnvironment();
  QelScopedEnvironment(const QelScopedEnvironment&) = delete;
  QelScopedEnvironment& operator=(const QelScopedEnvironment&) = delete;

 private:
  std::string m_Name;
  bool m_HadValue = false;
  std::string m_OldValue;
};
