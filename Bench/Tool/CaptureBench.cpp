// The capture of a host with 10,000 PCI functions, each with a network
// interface, against the baseline of a bare walk of the same tree: readdir
// of bus/pci/devices and class/net, realpath of each entry and a plain read
// of the attributes the capture reads, with no bound, no check and no
// mapping. Both report their time per PCI function.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QelSysfsBuilder.h"
#include "QelTempDir.h"
#include "SysfsCapture.h"

namespace {

constexpr int kBridges = 40;
constexpr int kFunctionsPerBridge = 250;
constexpr int kFunctions = kBridges * (kFunctionsPerBridge + 1);

// 40 root ports, each with 250 functions of four-port cards below it.
const std::string& Tree() {
  static QelTempDir* dir = new QelTempDir();  // kept for the whole run
  static const std::string root = [] {
    QelSysfsBuilder sys(*dir / "sys");
    const std::string bus = sys.RootBus(0, 0);
    int interface = 0;
    for (int bridge = 0; bridge < kBridges; ++bridge) {
      char port[16];
      std::snprintf(port, sizeof(port), "0000:00:%02x.%x", bridge / 8, bridge % 8);
      const std::string below = sys.Bridge(bus, port);
      for (int slot = 0; slot < kFunctionsPerBridge; ++slot) {
        char address[16];
        std::snprintf(address, sizeof(address), "0000:%02x:%02x.%x", bridge + 1, slot / 8, slot % 8);
        sys.NetInterface(sys.PciFunction(below, address, QelPciFunctionSpec{}), "eth" + std::to_string(interface++));
      }
    }
    return sys.Root().string();
  }();
  return root;
}

size_t ReadFile(const std::string& path, char* buffer, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const ssize_t count = read(fd, buffer, size);
  close(fd);
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// Walks a directory, reads the named attributes of each entry; the bytes read.
size_t BareWalk(const std::string& dir, const std::vector<const char*>& attributes, const char* link) {
  size_t bytes = 0;
  DIR* stream = opendir(dir.c_str());
  if (!stream) return 0;
  char buffer[4096], resolved[PATH_MAX];
  while (const dirent* entry = readdir(stream)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = dir + "/" + entry->d_name;
    if (realpath(path.c_str(), resolved)) bytes += std::strlen(resolved);
    for (const char* attribute : attributes) bytes += ReadFile(path + "/" + attribute, buffer, sizeof(buffer));
    const ssize_t length = readlink((path + "/" + link).c_str(), buffer, sizeof(buffer));
    if (length > 0) bytes += static_cast<size_t>(length);
  }
  closedir(stream);
  return bytes;
}

void PerFunction(benchmark::State& state) {
  state.counters["per_function"] =
      benchmark::Counter(kFunctions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Baseline_Capture(benchmark::State& state) {
  const std::string& root = Tree();
  for (auto _ : state) {
    size_t bytes =
        BareWalk(root + "/bus/pci/devices",
                 {"vendor", "device", "subsystem_vendor", "subsystem_device", "revision", "class"}, "driver");
    bytes += BareWalk(root + "/class/net", {"type", "dev_port", "addr_assign_type", "address", "uevent"}, "device");
    benchmark::DoNotOptimize(bytes);
  }
  PerFunction(state);
}

void Capture(benchmark::State& state) {
  const std::string& root = Tree();
  const PciIds names;
  for (auto _ : state) {
    const MachineCapture capture = CaptureMachine(root, names);
    if (capture.pciFunctions != kFunctions || !capture.problems.empty()) state.SkipWithError("capture incomplete");
    std::string text = capture.RegText();
    benchmark::DoNotOptimize(text);
  }
  PerFunction(state);
}

BENCHMARK(Baseline_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(Capture)->Unit(benchmark::kMillisecond);

}  // namespace
