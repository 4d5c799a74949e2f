// NicCoSetPCIInfo on every adapter of a generated machine, against the
// baseline of the straightforward road: the same numbering as the sequence of
// calls that NicCoSetPCIInfo made before one call shared one enumeration,
// made here through the interface (NicCoSetPortNumber for the adapter, a new
// enumeration, the "Port" of every other adapter read and 0xFFFF renumbered
// by NicCoSetPortNumber, each with an enumeration of its own), with the bus
// number written by the same Configuration Manager and registry calls.
//
// Machines: `adapters` network adapters on cards of four ports (numbered) or
// two ports (left 0xFFFF, so that every later call renumbers them) among
// `devices` nodes. Both roads must leave the same values; a run that does not
// reports an error.
#include <windows.h>
#include <cfgmgr32.h>
#include <benchmark/benchmark.h>
#include <qel_registry.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "QelDebug.h"
#include "QelMachineBuilder.h"
#include "QelString.h"

CQelDebug g_QelDebug;

namespace {

const std::u16string kEnumPrefix = u"SYSTEM\\CurrentControlSet\\Enum\\";
const std::u16string kClassPrefix = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";

struct Machine {
  std::filesystem::path directory;
  HMODULE module = nullptr;
  CQelAdapterAgentIntf* agent = nullptr;
  std::vector<std::u16string> adapters;                // NetCfgInstanceId, in enumeration order
  std::map<std::u16string, std::u16string> instances;  // NetCfgInstanceId to device instance id
};

Machine g_machine;
// What the baseline left in the driver keys, to compare with the other road.
std::map<std::string, std::vector<std::u16string>> g_baselineValues;

std::u16string Text(const QelRegValue& value) {
  std::u16string text(value.data.size() / 2, u'\0');
  std::memcpy(text.data(), value.data.data(), text.size() * 2);
  return text.substr(0, text.find(u'\0'));
}

const QelRegValue* Find(const QelRegKeyData& key, std::u16string_view name) {
  for (const QelRegValue& value : key.values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

// Which device node each adapter is, as the machine file lays it out.
std::map<std::u16string, std::u16string> InstancesOf(const QelMachineBuilder& machine) {
  std::map<std::u16string, std::u16string> driverToNetCfg;
  for (const QelRegKeyData& key : machine.Keys()) {
    if (key.path.rfind(kClassPrefix, 0) != 0) continue;
    if (const QelRegValue* id = Find(key, u"NetCfgInstanceId"))
      driverToNetCfg[key.path.substr(kClassPrefix.size())] = Text(*id);
  }
  std::map<std::u16string, std::u16string> instances;
  for (const QelRegKeyData& key : machine.Keys()) {
    if (key.path.rfind(kEnumPrefix, 0) != 0) continue;
    const QelRegValue* driver = Find(key, u"Driver");
    if (driver && driverToNetCfg.count(Text(*driver))) {
      instances[driverToNetCfg[Text(*driver)]] = key.path.substr(kEnumPrefix.size());
    }
  }
  return instances;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

void SetUpMachine(const benchmark::State& state, DWORD portsPerCard) {
  std::random_device random;
  g_machine = Machine{};
  g_machine.directory = std::filesystem::temp_directory_path() / ("qel-pci-bench-" + std::to_string(random()));
  std::filesystem::create_directories(g_machine.directory);
  setenv("QEL_REGISTRY", (g_machine.directory / "registry.db").c_str(), 1);
  QelRegistryReset();

  QelMachineBuilder machine =
      QelMachineBuilder::Large(static_cast<size_t>(state.range(1)), static_cast<size_t>(state.range(0)), portsPerCard);
  // Tracing off: the numbering, not the writing of its log, is measured.
  machine.Settings(QelU16(g_machine.directory.string()), 0);
  if (machine.Install() != ERROR_SUCCESS) Fail("the machine could not be installed");
  g_machine.instances = InstancesOf(machine);

  const std::u16string path = QelU16(QEL_LANVANE_PATH);
  g_machine.module = LoadLibraryW(path.c_str());
  if (!g_machine.module) Fail("Lanvane.DLL could not be loaded");
  auto getAgent = reinterpret_cast<PFN_GetAdapterAgent>(
      reinterpret_cast<void (*)()>(GetProcAddress(g_machine.module, "GetAdapterAgent")));
  g_machine.agent = getAgent();
  AdapterList adapters;
  g_machine.agent->EnumeratePhysicalAdapters(adapters);
  for (const auto& [id, hardwareId] : adapters) g_machine.adapters.push_back(id);
  if (g_machine.adapters.size() != static_cast<size_t>(state.range(0))) Fail("the machine lists too few adapters");
}

void SetUpFourPortCards(const benchmark::State& state) { SetUpMachine(state, 4); }
void SetUpTwoPortCards(const benchmark::State& state) { SetUpMachine(state, 2); }

// "Port" and "AdapterBusNumber" of every adapter, as stored.
std::vector<std::u16string> StoredValues() {
  std::vector<std::u16string> values;
  for (const std::u16string& id : g_machine.adapters) {
    HKEY key = g_machine.agent->OpenMiniportKey(id.c_str(), 0);
    DWORD port = 0;
    DWORD size = sizeof(port);
    char16_t busNumber[64] = {};
    DWORD busSize = sizeof(busNumber) - 2;
    std::u16string entry = u"none";
    if (RegQueryValueExW(key, u"Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &size) == ERROR_SUCCESS) {
      entry = QelU16(std::to_string(port));
    }
    RegQueryValueExW(key, u"AdapterBusNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(busNumber), &busSize);
    values.push_back(entry + u" " + busNumber);
    RegCloseKey(key);
  }
  return values;
}

// Removes what a numbering wrote, so that every run starts from the same keys.
void ClearValues() {
  for (const std::u16string& id : g_machine.adapters) {
    HKEY key = g_machine.agent->OpenMiniportKey(id.c_str(), 1);
    RegDeleteValueW(key, u"Port");
    RegDeleteValueW(key, u"AdapterBusNumber");
    RegCloseKey(key);
  }
}

void TearDownMachine(const benchmark::State&) {
  FreeLibrary(g_machine.module);
  QelRegistryReset();
  std::error_code ignored;
  std::filesystem::remove_all(g_machine.directory, ignored);
  g_machine = Machine{};
}

std::string RunKey(const benchmark::State& state, DWORD portsPerCard) {
  return std::to_string(portsPerCard) + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

// The bus number as NicCoSetAdapterBusNumber writes it.
void WriteBusNumber(const std::u16string& id) {
  HKEY key = g_machine.agent->OpenMiniportKey(id.c_str(), 1);
  DEVINST node = 0, parent = 0, grandparent = 0;
  std::u16string instance = g_machine.instances[id];
  if (CM_Locate_DevNodeW(&node, instance.data(), 0) == CR_SUCCESS && CM_Get_Parent(&parent, node, 0) == CR_SUCCESS &&
      CM_Get_Parent(&grandparent, parent, 0) == CR_SUCCESS) {
    DWORD busNumber = 0;
    ULONG type = 0;
    ULONG length = sizeof(busNumber);
    if (CM_Get_DevNode_Registry_PropertyW(grandparent, CM_DRP_BUSNUMBER, &type, &busNumber, &length, 0) == CR_SUCCESS) {
      CQelString text;
      text.FormatString(TEXT("0x%08x"), busNumber);
      RegSetValueExW(key, u"AdapterBusNumber", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * 2));
    }
  }
  RegCloseKey(key);
}

// One NicCoSetPCIInfo as the straightforward road made it.
void StraightforwardPciInfo(const std::u16string& id) {
  CQelAdapterAgentIntf& agent = *g_machine.agent;
  WriteBusNumber(id);
  agent.NicCoSetPortNumber(id.c_str());
  AdapterList adapters;
  agent.EnumeratePhysicalAdapters(adapters);
  for (const auto& [other, hardwareId] : adapters) {
    if (other == id) continue;
    HKEY key = agent.OpenMiniportKey(other, 1);
    DWORD port = 0;
    DWORD size = sizeof(port);
    DWORD type = 0;
    if (RegQueryValueExW(key, u"Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && port == 0xFFFF) {
      agent.NicCoSetPortNumber(other);
    }
    RegCloseKey(key);
  }
}

// Numbers every adapter by one road, from keys without "Port" or
// "AdapterBusNumber", and reports the time per call.
template <class Road>
void NumberEveryAdapter(benchmark::State& state, Road road) {
  for (auto _ : state) {
    state.PauseTiming();
    ClearValues();
    state.ResumeTiming();
    for (const std::u16string& id : g_machine.adapters) road(id);
  }
  state.counters["adapters"] = static_cast<double>(state.range(0));
  state.counters["devices"] = static_cast<double>(state.range(1));
  state.counters["s_per_call"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <DWORD kPortsPerCard>
void Baseline_NumberAllAdapters(benchmark::State& state) {
  NumberEveryAdapter(state, StraightforwardPciInfo);
  g_baselineValues[RunKey(state, kPortsPerCard)] = StoredValues();
}

template <DWORD kPortsPerCard>
void NumberAllAdapters(benchmark::State& state) {
  NumberEveryAdapter(state, [](const std::u16string& id) { g_machine.agent->NicCoSetPCIInfo(id.c_str()); });
  auto baseline = g_baselineValues.find(RunKey(state, kPortsPerCard));
  if (baseline != g_baselineValues.end() && baseline->second != StoredValues()) {
    state.SkipWithError("the two roads stored different values");
  }
}

void FourPortArguments(benchmark::internal::Benchmark* benchmark) {
  for (int64_t adapters : {16, 64, 256}) benchmark->Args({adapters, 10000});
  benchmark->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime()
      ->Setup(SetUpFourPortCards)
      ->Teardown(TearDownMachine);
}

void TwoPortArguments(benchmark::internal::Benchmark* benchmark) {
  for (int64_t adapters : {16, 32, 64}) benchmark->Args({adapters, 1000});
  benchmark->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime()
      ->Setup(SetUpTwoPortCards)
      ->Teardown(TearDownMachine);
}

}  // namespace

BENCHMARK(Baseline_NumberAllAdapters<4>)->Name("Baseline_NumberAllAdapters/FourPortCards")->Apply(FourPortArguments);
BENCHMARK(NumberAllAdapters<4>)->Name("NumberAllAdapters/FourPortCards")->Apply(FourPortArguments);
BENCHMARK(Baseline_NumberAllAdapters<2>)->Name("Baseline_NumberAllAdapters/TwoPortCards")->Apply(TwoPortArguments);
BENCHMARK(NumberAllAdapters<2>)->Name("NumberAllAdapters/TwoPortCards")->Apply(TwoPortArguments);
