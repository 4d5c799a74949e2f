// The agent loaded as a module, against the bare Configuration Manager and
// registry calls that it makes, on generated machines of 1,000 to 100,000
// devices with 256 adapters. Tracing is switched off, as the shipped suite has it.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "QelDebug.h"
#include "QelMachineBuilder.h"
#include "QelString.h"
#include "QelTempRegistry.h"

CQelDebug g_QelDebug;

namespace {

using Text = std::basic_string<WCHAR>;

const size_t kAdapters = 256;
const WCHAR kNetClass[] = TEXT("{4D36E972-E325-11CE-BFC1-08002BE10318}");
const WCHAR kClassRoot[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\");

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "AgentBench: %s\n", what);
  std::exit(1);
}

// ---- the bare calls, made as the agent makes them

bool ReadProperty(DEVINST node, ULONG property, WCHAR (&text)[1024]) {
  ULONG type = 0;
  ULONG length = sizeof(text);
  text[0] = 0;
  return CM_Get_DevNode_Registry_PropertyW(node, property, &type, text, &length, 0) == CR_SUCCESS;
}

// A value of the node's driver key (or of a subkey of it), opened as the agent opens it.
bool ReadDriverValue(DEVINST node, const WCHAR* subkey, const WCHAR* name, WCHAR (&value)[512]) {
  WCHAR driver[1024];
  if (!ReadProperty(node, CM_DRP_DRIVER, driver) || driver[0] == 0) return false;
  Text path = Text(kClassRoot) + driver + subkey;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof(value);
  value[0] = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool IsEthernet(DEVINST node) {
  ULONG status = 0;
  ULONG problem = 0;
  CONFIGRET presence = CM_Get_DevNode_Status(&status, &problem, node, 0);
  if (presence == CR_NO_SUCH_DEVNODE || presence == CR_NO_SUCH_VALUE) return false;
  WCHAR text[1024];
  if (!ReadProperty(node, CM_DRP_HARDWAREID, text) || _wcsicmp(text, TEXT("obelminiport")) == 0) return false;
  if (!ReadProperty(node, CM_DRP_CLASSGUID, text) || _wcsicmp(text, kNetClass) != 0) return false;
  if (!ReadProperty(node, CM_DRP_SERVICE, text) || _wcsicmp(text, TEXT("msloop")) == 0 ||
      _wcsicmp(text, TEXT("WyrMpDrv")) == 0) {
    return false;
  }
  WCHAR lower[512];
  WCHAR upper[512];
  if (!ReadDriverValue(node, TEXT("\\Ndi\\Interfaces\\"), TEXT("LowerRange"), lower)) lower[0] = 0;
  if (!ReadDriverValue(node, TEXT("\\Ndi\\Interfaces\\"), TEXT("UpperRange"), upper)) upper[0] = 0;
  if (_wcsicmp(lower, TEXT("ethernet")) != 0 && _wcsicmp(lower, TEXT("iovvf")) != 0) return false;
  return _wcsicmp(upper, TEXT("ndis1394")) != 0 && _wcsicmp(upper, TEXT("wifipro")) != 0;
}

size_t BareEnumerate() {
  ULONG length = 0;
  if (CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT) != CR_SUCCESS) return 0;
  WCHAR* list = static_cast<WCHAR*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, SIZE_T{length} * sizeof(WCHAR)));
  size_t found = 0;
  if (CM_Get_Device_ID_ListW(nullptr, list, length, CM_GETIDLIST_FILTER_PRESENT) == CR_SUCCESS) {
    for (WCHAR* entry = list; *entry != 0; entry += wcslen(entry) + 1) {
      DEVINST node = 0;
      if (CM_Locate_DevNodeW(&node, entry, 0) != CR_SUCCESS || !IsEthernet(node)) continue;
      WCHAR hardwareId[1024];
      WCHAR id[512];
      if (!ReadProperty(node, CM_DRP_HARDWAREID, hardwareId)) continue;
      ReadDriverValue(node, TEXT(""), TEXT("NetCfgInstanceId"), id);
      ++found;
    }
  }
  HeapFree(GetProcessHeap(), 0, list);
  return found;
}

// ---- the machines and the loaded agent

struct Machine {
  std::unique_ptr<QelTempRegistry> store;
  size_t devices = 0;
  std::vector<CQelString> adapterIds;  // in the agent's cache after the first enumeration
  CQelString lastCachedId;             // the key the cache walk reaches last
  DEVINST lastCachedNode = 0;
};

CQelAdapterAgentIntf* g_agent = nullptr;
Machine g_machine;

void LoadAgent() {
  // The agent reads its trace switch at load: "TRACE" 0 keeps it silent.
  HKEY suite = nullptr;
  DWORD off = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &suite, nullptr) != ERROR_SUCCESS ||
      RegSetValueExW(suite, TEXT("TRACE"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off)) !=
          ERROR_SUCCESS) {
    Fail("cannot write the suite key");
  }
  RegCloseKey(suite);
  const std::string path = QEL_LANVANE_PATH;
  HMODULE module = LoadLibraryW(Text(path.begin(), path.end()).c_str());
  if (module == nullptr) Fail("cannot load Lanvane.DLL");
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void (*)()>(GetProcAddress(module, "GetAdapterAgent")));
  g_agent = getAgent != nullptr ? getAgent() : nullptr;
  if (g_agent == nullptr) Fail("no agent");
}

// A fresh store holding a machine of that many devices, its adapters cached.
void UseMachine(size_t devices) {
  if (g_machine.devices == devices) return;
  for (const CQelString& id : g_machine.adapterIds) g_agent->RemoveCachedDevice(id);
  g_machine = Machine{};
  g_machine.store = std::make_unique<QelTempRegistry>();
  if (g_agent == nullptr) LoadAgent();
  if (QelMachineBuilder::Large(devices, kAdapters).Install() != ERROR_SUCCESS) Fail("cannot install the machine");
  g_machine.devices = devices;
  AdapterList adapters;
  g_agent->EnumeratePhysicalAdapters(adapters);
  if (adapters.size() != kAdapters) Fail("the machine does not hold the adapters");
  for (const auto& [id, hardwareId] : adapters) {
    g_machine.adapterIds.push_back(id);
    if (g_machine.lastCachedId.empty() || g_machine.lastCachedId < id) g_machine.lastCachedId = id;
  }
  if (BareEnumerate() != kAdapters) Fail("the bare enumeration disagrees");
  // The node of that adapter, found as the agent finds it, for the bare calls.
  ULONG length = 0;
  CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
  Text list(length, 0);
  CM_Get_Device_ID_ListW(nullptr, list.data(), length, CM_GETIDLIST_FILTER_PRESENT);
  for (const WCHAR* entry = list.c_str(); *entry != 0; entry += wcslen(entry) + 1) {
    DEVINST node = 0;
    WCHAR id[512];
    if (CM_Locate_DevNodeW(&node, const_cast<WCHAR*>(entry), 0) == CR_SUCCESS &&
        ReadDriverValue(node, TEXT(""), TEXT("NetCfgInstanceId"), id) && g_machine.lastCachedId == id) {
      g_machine.lastCachedNode = node;
    }
  }
  if (g_machine.lastCachedNode == 0) Fail("the adapter's node was not found");
}

void PerDevice(benchmark::State& state) {
  state.counters["devices"] = static_cast<double>(g_machine.devices);
  state.counters["per_device"] =
      benchmark::Counter(static_cast<double>(g_machine.devices),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- enumeration

// The set-up gives every node its handle, and the device tree's calls build
// their shared view anew after each handle given, so the view left at its end
// lies in memory as that sequence happened to leave it, which can favour one
// of the two ways of reading it. Each side is measured on a view that its own
// first pass builds, as a caller's first enumeration after a change does: a
// value written and deleted at the Enum key is a change to the tree that
// leaves the machine as it was.
void EnumerateOnItsOwnView(benchmark::State& state, size_t (*enumerate)()) {
  UseMachine(static_cast<size_t>(state.range(0)));
  HKEY enumKey = nullptr;
  const DWORD one = 1;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\Enum"), 0, KEY_ALL_ACCESS, &enumKey) !=
          ERROR_SUCCESS ||
      RegSetValueExW(enumKey, TEXT("QelBenchChange"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one)) !=
          ERROR_SUCCESS ||
      RegDeleteValueW(enumKey, TEXT("QelBenchChange")) != ERROR_SUCCESS) {
    Fail("cannot change the Enum key");
  }
  RegCloseKey(enumKey);
  if (enumerate() != kAdapters) Fail("the first pass disagrees");
  for (auto _ : state) benchmark::DoNotOptimize(enumerate());
  PerDevice(state);
}

size_t AgentEnumerate() {
  AdapterList adapters;
  g_agent->EnumeratePhysicalAdapters(adapters);
  return adapters.size();
}

void Baseline_Enumerate(benchmark::State& state) { EnumerateOnItsOwnView(state, BareEnumerate); }
void Enumerate(benchmark::State& state) { EnumerateOnItsOwnView(state, AgentEnumerate); }

// ---- lookup: a miss walks the device list, a hit only the cache

void Baseline_Lookup(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  bool exists = false;
  for (auto _ : state) {
    g_agent->RemoveCachedDevice(g_machine.lastCachedId);
    g_agent->DeviceExists(g_machine.lastCachedId, exists);
  }
  state.SetLabel("cache miss");
}

void Lookup(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  bool exists = false;
  for (auto _ : state) g_agent->DeviceExists(g_machine.lastCachedId, exists);
  if (!exists) state.SkipWithError("the adapter is not there");
  state.SetLabel("cache hit, the last of 256 cached keys");
}

// ---- state change and property write on a cached adapter

void Baseline_DisableEnable(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CM_Disable_DevNode(g_machine.lastCachedNode, 0);
    CM_Enable_DevNode(g_machine.lastCachedNode, 0);
  }
}

void DisableEnable(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!g_agent->DisableDevice(g_machine.lastCachedId) || !g_agent->EnableDevice(g_machine.lastCachedId)) {
      state.SkipWithError("the round trip failed");
      break;
    }
  }
}

const WCHAR kName[] = TEXT("Uplink port 3 (10 GbE)");

void Baseline_SetDisplayName(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CM_Set_DevNode_Registry_PropertyW(g_machine.lastCachedNode, CM_DRP_FRIENDLYNAME, kName, sizeof(kName), 0);
  }
}

void SetDisplayName(benchmark::State& state) {
  UseMachine(static_cast<size_t>(state.range(0)));
  const CQelString name(kName);
  for (auto _ : state) {
    if (!g_agent->SetDisplayName(g_machine.lastCachedId, name)) {
      state.SkipWithError("the write failed");
      break;
    }
  }
}

// Baselines first, so that each comparison sees its baseline's time.
BENCHMARK(Baseline_Enumerate)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Enumerate)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Lookup)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lookup)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Enumerate)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Enumerate)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Lookup)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Lookup)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_DisableEnable)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DisableEnable)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_SetDisplayName)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetDisplayName)->Arg(10000)->Unit(benchmark::kMicrosecond);
// Ten times the devices again (about forty seconds of set-up): the ratio to the bare calls stays.
BENCHMARK(Baseline_Enumerate)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Enumerate)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
