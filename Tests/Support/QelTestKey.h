// A private registry key for one test: a random name below the key
// "Software\LanvaneTests" of HKEY_CURRENT_USER, created empty and deleted with
// all below it at the end. On Linux it lives in a temporary store of its own;
// on Windows in the user's registry (a temporary Wine prefix in CI), beside
// other tests' keys, so such tests need not take turns.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

class QelTestKey {
 public:
  QelTestKey();  // fails the test (and leaves Get() null) when the key cannot be made
  ~QelTestKey();
  QelTestKey(const QelTestKey&) = delete;
  QelTestKey& operator=(const QelTestKey&) = delete;

  static HKEY Root() { return HKEY_CURRENT_USER; }
  const std::basic_string<WCHAR>& Path() const { return m_strPath; }  // below Root()
  HKEY Get() const { return m_hKey; }                                 // opened with KEY_ALL_ACCESS

 private:
  std::shared_ptr<void> m_pStore;
  std::basic_string<WCHAR> m_strPath;
  HKEY m_hKey = nullptr;
};

// The registry a test key lives in for the life of the result: a temporary
// store on Linux, nothing to set up on Windows.
std::shared_ptr<void> QelTestKeyStore();
