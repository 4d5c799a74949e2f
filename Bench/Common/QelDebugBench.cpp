// One enabled trace line (prefixed, locked and written through to the file)
// against a raw write() of the same bytes to a file beside it, opened as the
// log is (the limit), and against
// spdlog's file logger writing and flushing a line of the same fields (the
// best peer), on one thread and on eight. A line whose text goes beyond ASCII
// (built wide and converted) against a raw write() of its own bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "QelDebug.h"

CQelDebug g_QelDebug;

namespace {

const WCHAR kMessageFormat[] = TEXT("EXIT:  %s, nReturn=%d");
const WCHAR kOperation[] = TEXT("CQelAdapterAgent::EnumeratePhysicalAdapters");
// As a device description in another script names it.
const WCHAR kOperationBeyondAscii[] = TEXT("CQelAdapterAgent::Open Vel\u00f3 \u4e2d\u6587");
const WCHAR* g_operation = kOperation;

std::filesystem::path g_directory;
std::string g_lineBytes;  // one trace line as the log holds it
int g_rawFile = -1;

std::basic_string<WCHAR> Wide(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

// A directory of its own for the logs, and an empty registry store, so that
// the module logs into "Temp" there.
void MakeDirectory() {
  std::random_device random;
  g_directory = std::filesystem::temp_directory_path() / ("qel-trace-bench-" + std::to_string(random()));
  std::filesystem::create_directories(g_directory);
  SetEnvironmentVariableW(TEXT("Temp"), Wide(g_directory).c_str());
  SetEnvironmentVariableW(TEXT("QEL_REGISTRY"), Wide(g_directory / "registry.db").c_str());
}

void ConfigureLog(const WCHAR* fileName) {
  if (g_QelDebug.Configure(TEXT("ADAPTERAGENT"), fileName, 3, 0, 0, nullptr) != 0) {
    std::fprintf(stderr, "the trace log could not be configured\n");
    std::exit(1);
  }
}

void PrintLine() { g_QelDebug.Print(kMessageFormat, g_operation, 12); }

void SetUpRawWriteOf(const WCHAR* operation) {
  g_operation = operation;
  MakeDirectory();
  ConfigureLog(TEXT("sample.txt"));
  PrintLine();
  std::ifstream sample(g_directory / "sample.txt", std::ios::binary);
  g_lineBytes.assign(std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>());
  // The flags and permissions with which the log itself is opened for writing.
  g_rawFile = open((g_directory / "raw.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void SetUpRawWrite(const benchmark::State&) { SetUpRawWriteOf(kOperation); }
void SetUpRawWriteBeyondAscii(const benchmark::State&) { SetUpRawWriteOf(kOperationBeyondAscii); }

// The last line of the log, to be held against the baseline's bytes.
std::string LastLine(const std::filesystem::path& path) {
  std::ifstream log(path, std::ios::binary);
  log.seekg(0, std::ios::end);
  const std::streamoff size = log.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 4096);
  std::string bytes(static_cast<size_t>(tail), '\0');
  log.seekg(size - tail);
  log.read(bytes.data(), tail);
  const size_t start = bytes.rfind('\n', bytes.size() < 2 ? 0 : bytes.size() - 2);
  return start == std::string::npos ? bytes : bytes.substr(start + 1);
}

void TearDownRawWrite(const benchmark::State&) {
  close(g_rawFile);
  std::filesystem::remove_all(g_directory);
}

void SetUpTraceLineOf(const WCHAR* operation) {
  g_operation = operation;
  MakeDirectory();
  ConfigureLog(TEXT("Lanvane.txt"));
}
void SetUpTraceLine(const benchmark::State&) { SetUpTraceLineOf(kOperation); }
void SetUpTraceLineBeyondAscii(const benchmark::State&) { SetUpTraceLineOf(kOperationBeyondAscii); }

void TearDownTraceLine(const benchmark::State&) {
  g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr);
  // Thread ids and counters may differ in length; the comparison is only fair while the lines do not.
  if (const std::string last = LastLine(g_directory / "Lanvane.txt");
      !g_lineBytes.empty() && last.size() != g_lineBytes.size()) {
    std::fprintf(stderr, "the last trace line has %zu bytes, the baseline writes %zu\n", last.size(),
                 g_lineBytes.size());
  }
  std::filesystem::remove_all(g_directory);
}

void Baseline_TraceLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(g_rawFile, g_lineBytes.data(), g_lineBytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_lineBytes.size()));
}
BENCHMARK(Baseline_TraceLine)->Setup(SetUpRawWrite)->Teardown(TearDownRawWrite)->Threads(1)->Threads(8)->UseRealTime();

std::shared_ptr<spdlog::logger> g_peer;

// The same fields as a trace line: module, process and thread, local time, the
// counter, the depth and the message, each line flushed.
void SetUpPeer(const benchmark::State&) {
  MakeDirectory();
  g_peer = spdlog::basic_logger_mt("peer", (g_directory / "spdlog.txt").string(), true);
  g_peer->set_formatter(std::make_unique<spdlog::pattern_formatter>("ADAPTERAGENT\tPID:%P\tTID:%t\t%H:%M:%S.%e\t%v",
                                                                    spdlog::pattern_time_type::local, "\r\n"));
  g_peer->flush_on(spdlog::level::info);
}

void TearDownPeer(const benchmark::State&) {
  g_peer.reset();
  spdlog::drop_all();
  std::filesystem::remove_all(g_directory);
}

void Peer_TraceLine(benchmark::State& state) {
  for (auto _ : state) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    g_peer->info("({:X})\tTIER {}\t\tEXIT:  {}, nReturn={}", counter.QuadPart, 0,
                 "CQelAdapterAgent::EnumeratePhysicalAdapters", 12);
  }
}
BENCHMARK(Peer_TraceLine)->Setup(SetUpPeer)->Teardown(TearDownPeer)->Threads(1)->Threads(8)->UseRealTime();

void TraceLine(benchmark::State& state) {
  for (auto _ : state) {
    PrintLine();
  }
}
BENCHMARK(TraceLine)->Setup(SetUpTraceLine)->Teardown(TearDownTraceLine)->Threads(1)->Threads(8)->UseRealTime();

void Baseline_TraceLineBeyondAscii(benchmark::State& state) { Baseline_TraceLine(state); }
BENCHMARK(Baseline_TraceLineBeyondAscii)
    ->Setup(SetUpRawWriteBeyondAscii)
    ->Teardown(TearDownRawWrite)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void TraceLineBeyondAscii(benchmark::State& state) { TraceLine(state); }
BENCHMARK(TraceLineBeyondAscii)
    ->Setup(SetUpTraceLineBeyondAscii)
    ->Teardown(TearDownTraceLine)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
