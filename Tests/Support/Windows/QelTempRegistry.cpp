// Windows has one registry, so tests cannot each have a store of their own:
// each holds a machine-wide mutex while it lives instead, and the suite's own
// keys start and end empty.
#include "QelTempRegistry.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

HANDLE g_hRegistryMutex = nullptr;

void ClearSuiteKeys() {
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TAVEK");
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    throw std::runtime_error("cannot clear HKEY_LOCAL_MACHINE\\SOFTWARE\\TAVEK: error " + std::to_string(status));
  }
}

}  // namespace

QelTempRegistry::QelTempRegistry() {
  if (g_hRegistryMutex == nullptr) g_hRegistryMutex = CreateMutexW(nullptr, FALSE, L"LanvaneTestRegistry");
  if (g_hRegistryMutex == nullptr) throw std::runtime_error("cannot create the registry mutex of the tests");
  // An abandoned mutex (a test process that died) is still ours now.
  WaitForSingleObject(g_hRegistryMutex, INFINITE);
  static std::atomic<unsigned> s_nCount{0};
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() /
      ("qel-registry-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_nCount++));
  std::filesystem::create_directories(directory);
  m_strDirectory = directory.string();
  ClearSuiteKeys();
}

QelTempRegistry::~QelTempRegistry() {
  try {
    ClearSuiteKeys();
  } catch (const std::exception&) {
    // A destructor must not throw; the next test clears the keys before it starts.
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_strDirectory, ignored);
  ReleaseMutex(g_hRegistryMutex);
}
