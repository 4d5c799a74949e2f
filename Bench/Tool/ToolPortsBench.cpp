// `lanvane number-ports` against `lanvane list` on generated machines of 16,
// 32, 64 and 128 four-port cards (3.5 devices a port, as a server has them),
// each run as a process of its own on a fresh copy of the machine's store.
// The report gives number-ports as a ratio to list and, for each doubling of
// the cards, how much more time each command took ("growth").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "QelMachineBuilder.h"

extern char** environ;

namespace {

constexpr size_t kPortsPerCard = 4;

std::filesystem::path g_directory;

// The machines go when the program ends: each run makes its own.
struct MachinesRemover {
  ~MachinesRemover() {
    std::error_code ignored;
    if (!g_directory.empty()) std::filesystem::remove_all(g_directory, ignored);
  }
} g_machinesRemover;
std::map<std::pair<bool, int64_t>, double> g_seconds;  // by command (number-ports or list) and cards

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ToolPortsBench: %s\n", what.c_str());
  std::exit(1);
}

std::filesystem::path Pristine(int64_t cards) { return g_directory / ("machine-" + std::to_string(cards) + ".db"); }
std::filesystem::path Working() { return g_directory / "working.db"; }

void RunTool(const std::filesystem::path& store, std::vector<std::string> command) {
  std::vector<std::string> args = {QEL_LANVANE_TOOL, "--registry", store.string()};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, QEL_LANVANE_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) Fail("cannot run the tool");
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("lanvane " + command[0] + " failed");
}

// The machine of that many cards, made once into a store file of its own.
void MakeMachine(int64_t cards) {
  if (g_directory.empty()) {
    g_directory = std::filesystem::temp_directory_path() / ("qel-tool-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(g_directory);
  }
  if (std::filesystem::exists(Pristine(cards))) return;
  const size_t ports = static_cast<size_t>(cards) * kPortsPerCard;
  QelMachineBuilder machine = QelMachineBuilder::Large(ports * 7 / 2, ports, kPortsPerCard);
  // Tracing off, as the suite ships: the work is measured, not its log.
  machine.Settings(QelU16(g_directory.string()), 0);
  const std::filesystem::path file = g_directory / "machine.reg";
  std::ofstream(file, std::ios::binary) << machine.RegText();
  // The tool imports it as a user would, and installs the agent on it.
  RunTool(Pristine(cards), {"machine", "import", file.string()});
}

void CopyMachine(int64_t cards) {
  // The tool leaves its last changes in the write-ahead log: it goes with the file.
  for (const char* suffix : {"", "-wal"}) {
    const std::filesystem::path from = Pristine(cards).string() + suffix;
    const std::filesystem::path to = Working().string() + suffix;
    std::filesystem::remove(to);
    if (std::filesystem::exists(from)) std::filesystem::copy_file(from, to);
  }
  std::filesystem::remove(Working().string() + "-shm");
}

template <bool kNumberPorts>
void RunCommand(benchmark::State& state) {
  const int64_t cards = state.range(0);
  MakeMachine(cards);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyMachine(cards);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    RunTool(Working(), {kNumberPorts ? "number-ports" : "list"});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  seconds /= static_cast<double>(state.iterations());
  state.counters["ports"] = static_cast<double>(cards * kPortsPerCard);
  g_seconds[{kNumberPorts, cards}] = seconds;
  if (auto half = g_seconds.find({kNumberPorts, cards / 2}); half != g_seconds.end() && half->second > 0) {
    state.counters["growth"] = seconds / half->second;
  }
}

void Baseline_NumberPorts(benchmark::State& state) { RunCommand<false>(state); }
void NumberPorts(benchmark::State& state) { RunCommand<true>(state); }

void Cards(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

// Each size's baseline (list) runs just before number-ports on the same machine.
BENCHMARK(Baseline_NumberPorts)->Name("Baseline_NumberPorts/16")->Arg(16)->Apply(Cards);
BENCHMARK(NumberPorts)->Name("NumberPorts/16")->Arg(16)->Apply(Cards);
BENCHMARK(Baseline_NumberPorts)->Name("Baseline_NumberPorts/32")->Arg(32)->Apply(Cards);
BENCHMARK(NumberPorts)->Name("NumberPorts/32")->Arg(32)->Apply(Cards);
BENCHMARK(Baseline_NumberPorts)->Name("Baseline_NumberPorts/64")->Arg(64)->Apply(Cards);
BENCHMARK(NumberPorts)->Name("NumberPorts/64")->Arg(64)->Apply(Cards);
BENCHMARK(Baseline_NumberPorts)->Name("Baseline_NumberPorts/128")->Arg(128)->Apply(Cards);
BENCHMARK(NumberPorts)->Name("NumberPorts/128")->Arg(128)->Apply(Cards);
