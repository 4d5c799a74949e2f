// The wide formatter and the trace line write, each timed beside its narrow
// baseline in the same loop; the "ratio" counter is ours over the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// The clock is read around a whole batch, so the cost of reading it is spread over 64 calls
// instead of weighing on each one.
constexpr int kBatch = 64;

// Runs a batch of `ours` and a batch of `baseline` per iteration and reports both and their ratio.
template <class Ours, class Baseline>
void Compare(benchmark::State& state, Ours ours, Baseline baseline) {
  Clock::duration oursTime{};
  Clock::duration baselineTime{};
  for (auto _ : state) {
    auto start = Clock::now();
    // The sides alternate within an iteration, so a slow change in machine speed falls on both.
    // The benchmark's own time covers both batches; only the counters tell them apart.
    for (int i = 0; i < kBatch; ++i) ours(i);
    auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) baseline(i);
    auto end = Clock::now();
    oursTime += middle - start;
    baselineTime += end - middle;
  }
  // Each side made this many calls: 1,000 iterations give 64,000, and a total of 1.28 ms then
  // reports as 20 ns.
  double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(oursTime).count() / calls;
  state.counters["baseline_ns"] = std::chrono::duration<double, std::nano>(baselineTime).count() / calls;
  state.counters["ratio"] = std::chrono::duration<double>(oursTime) / std::chrono::duration<double>(baselineTime);
}

// Formats into a 1024-character buffer, wide against narrow.
template <class Wide, class Narrow>
void CompareFormats(benchmark::State& state, Wide wide, Narrow narrow) {
  WCHAR wideBuffer[1024];
  char narrowBuffer[1024];
  Compare(
      state,
      [&](int i) {
        wide(wideBuffer, i);
        benchmark::DoNotOptimize(wideBuffer);
      },
      [&](int i) {
        narrow(narrowBuffer, i);
        benchmark::DoNotOptimize(narrowBuffer);
      });
}

void TracePrefix(benchmark::State& state) {
  CompareFormats(
      state,
      [](WCHAR* buffer, int i) {
        // The index varies the arguments from call to call without changing the length: 0x3c4d to
        // 0x3c8c stays at four hex digits, and the counter at ten.
        _snwprintf(buffer, 1024, u"%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t",
                   u"ADAPTERAGENT", 0x1a2b, 0x3c4d + i, 13, 4, 59, 7, 0xABCDEF0123ULL + i, 2);
      },
      [](char* buffer, int i) {
        std::snprintf(buffer, 1024, "%s\tPID:%x\tTID:%x\t%.2d:%.2d:%.2d.%.3d\t(%llX)\tTIER %d\t\t", "ADAPTERAGENT",
                      0x1a2b, 0x3c4d + i, 13, 4, 59, 7, 0xABCDEF0123ULL + i, 2);
      });
}
BENCHMARK(TracePrefix);

void TraceMessage(benchmark::State& state) {
  CompareFormats(
      state,
      [](WCHAR* buffer, int i) {
        // The error code runs from 0x17 to 0x56, always two digits, so every call in a batch
        // formats a message of equal length.
        _snwprintf(buffer, 1024, u"RestartDevice:  failed to start device %s - Error:  0x%x.\n",
                   u"{4D36E972-E325-11CE-BFC1-08002BE10318}", 0x17 + i);
      },
      [](char* buffer, int i) {
        std::snprintf(buffer, 1024, "RestartDevice:  failed to start device %s - Error:  0x%x.\n",
                      "{4D36E972-E325-11CE-BFC1-08002BE10318}", 0x17 + i);
      });
}
BENCHMARK(TraceMessage);

// One log line through fwprintf and fflush on a text-mode stream of
// _wfsopen, against one raw write() of the same bytes.
void TraceLineWrite(benchmark::State& state) {
  std::string ourPath = "/tmp/qel-crt-bench-" + std::to_string(getpid()) + ".txt";
  std::string basePath = ourPath + ".base";
  std::u16string widePath(ourPath.begin(), ourPath.end());
  FILE* log = _wfsopen(widePath.c_str(), u"a", _SH_DENYWR);
  // O_APPEND puts each write at the current end of the file, so after a cut to zero the next line
  // starts at offset 0 and leaves no hole.
  int fd = open(basePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
  if (log == nullptr || fd < 0) {
    state.SkipWithError("cannot open the files");
    return;
  }
  const WCHAR* line =
      u"ADAPTERAGENT\tPID:1a2b\tTID:3c4d\t13:04:59.007\t(ABCDEF0123)\tTIER 2\t\tENTRY:  "
      u"CQelAdapterAgent::EnumeratePhysicalAdapters\n";
  // Ends in \r\n where the wide line ends in \n, because the text-mode stream adds the carriage
  // return itself. Change both literals together, or the sides no longer write the same bytes.
  std::string raw =
      "ADAPTERAGENT\tPID:1a2b\tTID:3c4d\t13:04:59.007\t(ABCDEF0123)\tTIER 2\t\tENTRY:  "
      "CQelAdapterAgent::EnumeratePhysicalAdapters\r\n";
  int lines = 0;
  Compare(
      state,
      [&](int) {
        fwprintf(log, u"%s", line);
        // Sends every line to the file at once, as the raw write() does; without it the stream
        // would gather several lines into one write.
        fflush(log);
        // Keeps the log from growing without bound over a long run. The flush comes first, so no
        // part of a line is still buffered when the file is cut.
        if (++lines % 100000 == 0) ftruncate(_fileno(log), 0);
      },
      [&](int) {
        benchmark::DoNotOptimize(write(fd, raw.data(), raw.size()));
        if (lines % 100000 == 0) ftruncate(fd, 0);
      });
  fclose(log);
  close(fd);
  unlink(ourPath.c_str());
  unlink(basePath.c_str());
}
BENCHMARK(TraceLineWrite);

}  // namespace

BENCHMARK_MAIN();
