/*
 * Gives tests a scratch directory, text conversions and a scoped environment variable. The
 * conversions go through std::filesystem::path, which translates between UTF-8 and 16-bit units.
 * The environment guard uses them for both its calls, since it keeps its name and old value as
 * narrow text.
 */
#include "QelTempDir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

QelTempDir::QelTempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (;;) {
    // Fields of a fixed width, so that every directory's name has the same length
    // (tests of path limits depend on it).
    char name[64];
    // The modulo holds the counter to six digits, so a name is always 4+8+1+16+1+6 = 36
    // characters.
    std::snprintf(name, sizeof(name), "qel-%08x-%016llx-%06u", static_cast<unsigned>(random()), stamp,
                  counter.fetch_add(1) % 1000000u);
    m_Path = std::filesystem::temp_directory_path() / name;
    // False means that the directory exists already, so the loop draws another name; other
    // failures throw.
    if (std::filesystem::create_directory(m_Path)) {
      return;
    }
  }
}

QelTempDir::~QelTempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as a destructor must.
  std::filesystem::remove_all(m_Path, ignored);
}

std::basic_string<WCHAR> QelWidePath(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

std::basic_string<WCHAR> QelWide(const std::string& utf8) {
  std::u16string text = std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).u16string();
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

std::string QelNarrow(const std::basic_string<WCHAR>& text) {
  const std::u8string utf8 = std::filesystem::path(std::u16string(text.begin(), text.end())).u8string();
  return std::string(utf8.begin(), utf8.end());
}

QelScopedEnvironment::QelScopedEnvironment(const std::string& name, const std::string& value) : m_Name(name) {
  if (const char* old = std::getenv(name.c_str())) {
    m_HadValue = true;
    m_OldValue = old;
  }
  SetEnvironmentVariableW(QelWide(name).c_str(), QelWide(value).c_str());
}

QelScopedEnvironment::~QelScopedEnvironment() {
  // A null value deletes the variable, which differs from setting it to empty text.
  SetEnvironmentVariableW(QelWide(m_Name).c_str(), m_HadValue ? QelWide(m_OldValue).c_str() : nullptr);
}
