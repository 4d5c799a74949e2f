// What a zero-timeout wait on a change notification costs when nothing
// changed, as a caller checks it before reusing what it read: on an event with
// no notification, with one on a key of the device tree's watched subtrees
// (told by their epoch), and with one on any other key (told by the store's
// commits and this process's writes). The baseline is an uncontended mutex
// lock and unlock, the least that any such check takes.
#include <benchmark/benchmark.h>
#include <cfgmgr32.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "qel_registry.h"

namespace {

enum Registration { kNone, kWatchedSubtree, kOtherKey };

// A store of its own in a directory removed at exit, with the two keys.
void UseStore() {
  static const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-notify-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(directory); });
    return pattern;
  }();
  setenv("QEL_REGISTRY", (directory + "/registry.db").c_str(), 1);
  QelRegistryReset();
  for (const WCHAR* path : {u"SYSTEM\\CurrentControlSet\\Enum", u"SOFTWARE\\Other"}) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  ULONG size = 0;
  CM_Get_Device_ID_List_SizeW(&size, nullptr, CM_GETIDLIST_FILTER_PRESENT);  // the device tree watches its keys
}

void Baseline_ZeroTimeoutWait(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::DoNotOptimize(&mutex);
    mutex.unlock();
  }
}

void ZeroTimeoutWait(benchmark::State& state) {
  UseStore();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HKEY key = nullptr;
  const Registration registration = static_cast<Registration>(state.range(0));
  if (registration != kNone) {
    const WCHAR* path = registration == kWatchedSubtree ? u"SYSTEM\\CurrentControlSet\\Enum" : u"SOFTWARE\\Other";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS ||
        RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE) !=
            ERROR_SUCCESS) {
      state.SkipWithError("cannot register the notification");
    }
  }
  for (auto _ : state) {
    if (WaitForSingleObject(event, 0) != WAIT_TIMEOUT) {
      state.SkipWithError("signalled, with nothing changed");
      break;
    }
  }
  if (key) RegCloseKey(key);
  CloseHandle(event);
}

BENCHMARK(Baseline_ZeroTimeoutWait)->ArgName("registration")->DenseRange(kNone, kOtherKey);
BENCHMARK(ZeroTimeoutWait)->ArgName("registration")->DenseRange(kNone, kOtherKey);

}  // namespace
