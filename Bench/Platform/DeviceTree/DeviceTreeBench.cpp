// The device tree on machines of 1,000 and 10,000 devices (256 adapters on
// four-port cards), each call against the registry reads it cannot do without:
// the present list against a walk of the Enum keys reading the values it needs,
// locate-plus-status of every node against opening its key and reading them,
// and the calls on one adapter (status, a first locate, a polite disable and
// enable) against the registry calls that read and write that adapter's key.
#include <benchmark/benchmark.h>
#include <cfgmgr32.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "QelMachineBuilder.h"
#include "QelTempRegistry.h"

namespace {

std::unique_ptr<QelTempRegistry> g_store;
long g_devices = 0;
std::vector<std::u16string> g_ids;
std::u16string g_adapter;  // an adapter, four levels below the root

// The machine of `devices` nodes in a store of its own, made once for all
// benchmarks of that size unless a fresh one is asked for.
void UseMachine(long devices, bool fresh = false) {
  if (g_devices == devices && !fresh) return;
  g_store.reset();
  g_store = std::make_unique<QelTempRegistry>();
  if (QelMachineBuilder::Large(static_cast<size_t>(devices), 256).Install() != ERROR_SUCCESS) std::abort();
  g_devices = devices;
  ULONG length = 0;
  CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
  std::vector<WCHAR> list(length);
  CM_Get_Device_ID_ListW(nullptr, list.data(), length, CM_GETIDLIST_FILTER_PRESENT);
  g_ids.clear();
  for (const WCHAR* id = list.data(); *id; id += g_ids.back().size() + 1) g_ids.emplace_back(id);
  for (const std::u16string& id : g_ids) {
    if (id.rfind(u"PCI\\VEN_1E5A&DEV_0D10", 0) == 0) g_adapter = id;
  }
  if (g_adapter.empty()) std::abort();
}

HKEY OpenNode(const std::u16string& id, REGSAM access) {
  HKEY key = nullptr;
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" + id;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  return key;
}

DEVINST LocateAdapter(benchmark::State& state) {
  DEVINST node = 0;
  if (CM_Locate_DevNodeW(&node, g_adapter.data(), 0) != CR_SUCCESS) state.SkipWithError("the adapter was not found");
  return node;
}

DWORD ReadNodeValues(HKEY key) {
  WCHAR parent[256];
  DWORD size = sizeof(parent), type = 0, number = 0, sum = 0;
  RegQueryValueExW(key, u"Parent", nullptr, &type, reinterpret_cast<BYTE*>(parent), &size);
  size = sizeof(number);
  if (RegQueryValueExW(key, u"Phantom", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) == 0) sum += number;
  size = sizeof(number);
  if (RegQueryValueExW(key, u"ConfigFlags", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) == 0)
    sum += number;
  return sum;
}

// Visits every subkey name of an open key.
template <typename Visit>
void EachSubkey(HKEY key, Visit&& visit) {
  WCHAR name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    visit(child);
    RegCloseKey(child);
  }
}

void Baseline_PresentList(benchmark::State& state) {
  UseMachine(state.range(0));
  for (auto _ : state) {
    HKEY enumKey = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", 0, KEY_READ, &enumKey);
    DWORD sum = 0;
    EachSubkey(enumKey, [&](HKEY enumerator) {
      EachSubkey(enumerator, [&](HKEY device) { EachSubkey(device, [&](HKEY node) { sum += ReadNodeValues(node); }); });
    });
    RegCloseKey(enumKey);
    benchmark::DoNotOptimize(sum);
  }
}

void PresentList(benchmark::State& state) {
  UseMachine(state.range(0));
  std::vector<WCHAR> list;
  for (auto _ : state) {
    ULONG length = 0;
    CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
    list.resize(length);
    if (CM_Get_Device_ID_ListW(nullptr, list.data(), length, CM_GETIDLIST_FILTER_PRESENT) != CR_SUCCESS) {
      state.SkipWithError("the list query failed");
    }
  }
}

void Baseline_LocateAndStatus(benchmark::State& state) {
  UseMachine(state.range(0));
  for (auto _ : state) {
    DWORD sum = 0;
    for (const std::u16string& id : g_ids) {
      HKEY key = nullptr;
      std::u16string path = u"SYSTEM\\CurrentControlSet\\Enum\\" + id;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      sum += ReadNodeValues(key);
      RegCloseKey(key);
    }
    benchmark::DoNotOptimize(sum);
  }
}

void LocateAndStatus(benchmark::State& state) {
  UseMachine(state.range(0));
  for (auto _ : state) {
    for (std::u16string& id : g_ids) {
      DEVINST node = 0;
      ULONG status = 0, problem = 0;
      if (CM_Locate_DevNodeW(&node, id.data(), 0) != CR_SUCCESS ||
          CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) {
        state.SkipWithError("a node was not found");
        break;
      }
    }
  }
}

void Baseline_Status(benchmark::State& state) {
  UseMachine(state.range(0));
  for (auto _ : state) {
    HKEY key = OpenNode(g_adapter, KEY_READ);
    benchmark::DoNotOptimize(ReadNodeValues(key));
    RegCloseKey(key);
  }
}

void Status(benchmark::State& state) {
  UseMachine(state.range(0));
  DEVINST node = LocateAdapter(state);
  for (auto _ : state) {
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) state.SkipWithError("no status");
  }
}

// A value written into a volatile key of its own, as a first locate must write one.
void Baseline_FirstLocate(benchmark::State& state) {
  UseMachine(state.range(0));
  HKEY scratch = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\BenchScratch", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                  &scratch, nullptr);
  DWORD counter = 0;
  for (auto _ : state) {
    HKEY key = OpenNode(g_ids[1 + counter % (g_ids.size() - 1)], KEY_READ);
    benchmark::DoNotOptimize(ReadNodeValues(key));
    RegCloseKey(key);
    ++counter;
    RegSetValueExW(scratch, u"Next", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), sizeof(counter));
  }
  RegCloseKey(scratch);
}

// Each iteration locates a node that no call has located before.
void FirstLocate(benchmark::State& state) {
  UseMachine(state.range(0), true);
  size_t next = 1;  // past the root, whose handle is fixed
  for (auto _ : state) {
    if (next >= g_ids.size()) {
      state.SkipWithError("every node has been located");
      break;
    }
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, g_ids[next++].data(), 0) != CR_SUCCESS) state.SkipWithError("not found");
  }
}

void Baseline_DisableEnable(benchmark::State& state) {
  UseMachine(state.range(0));
  for (auto _ : state) {
    HKEY key = OpenNode(g_adapter, KEY_READ | KEY_WRITE);
    DWORD flags = 0, size = sizeof(flags), type = 0;
    RegQueryValueExW(key, u"ConfigFlags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size);
    flags |= CONFIGFLAG_DISABLED;
    RegSetValueExW(key, u"ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof(flags));
    flags &= ~CONFIGFLAG_DISABLED;
    RegSetValueExW(key, u"ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof(flags));
    RegCloseKey(key);
  }
}

// A polite disable, which asks the adapter's subtree for vetoes, and an enable.
void DisableEnable(benchmark::State& state) {
  UseMachine(state.range(0));
  DEVINST node = LocateAdapter(state);
  for (auto _ : state) {
    if (CM_Disable_DevNode(node, CM_DISABLE_POLITE) != CR_SUCCESS || CM_Enable_DevNode(node, 0) != CR_SUCCESS) {
      state.SkipWithError("the round trip failed");
      break;
    }
  }
}

}  // namespace

// Size by size, and each call on both sizes, so that what a call costs is seen
// not to grow with the machine.
BENCHMARK(Baseline_PresentList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(PresentList)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_LocateAndStatus)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(LocateAndStatus)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Status)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Status)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_DisableEnable)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DisableEnable)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_PresentList)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(PresentList)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_LocateAndStatus)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(LocateAndStatus)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Status)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Status)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_DisableEnable)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DisableEnable)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_FirstLocate)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstLocate)->Arg(10000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
