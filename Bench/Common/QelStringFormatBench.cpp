// CQelString::FormatString of the trace line's prefix against snprintf of
// the narrow equivalent.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "QelDebug.h"
#include "QelString.h"

CQelDebug g_QelDebug;

namespace {

// Both formats must take the same arguments in the same order, with %s reading a WCHAR string here
// and a char string below. Minute 7 prints as 07 and millisecond 42 as 042, so each side produces
// the same 67 characters.
const WCHAR kWideFormat[] = TEXT("%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t");
// The same output: a precision alone already pads with zeros.
const char kNarrowFormat[] = "%s\tPID:%x\tTID:%x\t%.2d:%.2d:%.2d.%.3d\t(%llX)\tTIER %d\t\t";
constexpr unsigned kProcessId = 0x1a2b, kThreadId = 0x3c4d;
constexpr int kHour = 13, kMinute = 7, kSecond = 59, kMillisecond = 42, kTier = 3;
// Has to stay 64 bits wide, because a variadic call does not convert it to what %I64X and %llX
// read.
constexpr unsigned long long kCounter = 0x1234ABCD5678ull;

void Baseline_FormatPrefix(benchmark::State& state) {
  char buffer[1024];
  for (auto _ : state) {
    const int length = std::snprintf(buffer, sizeof(buffer), kNarrowFormat, "ADAPTERAGENT", kProcessId, kThreadId,
                                     kHour, kMinute, kSecond, kMillisecond, kCounter, kTier);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(Baseline_FormatPrefix);

void FormatPrefix(benchmark::State& state) {
  // Declared outside the loop, like the narrow side's buffer, so that neither constructing nor
  // destroying the string is timed.
  CQelString text;
  for (auto _ : state) {
    const int length = text.FormatString(kWideFormat, TEXT("ADAPTERAGENT"), kProcessId, kThreadId, kHour, kMinute,
                                         kSecond, kMillisecond, kCounter, kTier);
    // Without a visible use of the result the compiler could drop the formatting that is being
    // measured.
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(FormatPrefix);

// A typical message: an operation's name and its result.
void Baseline_FormatMessage(benchmark::State& state) {
  char buffer[1024];
  for (auto _ : state) {
    // Both sides produce 62 characters, far below the 1024 of this buffer, so snprintf never
    // truncates and does the whole work.
    const int length = std::snprintf(buffer, sizeof(buffer), "EXIT:  %s, nReturn=%d",
                                     "CQelAdapterAgent::EnumeratePhysicalAdapters", 12);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(Baseline_FormatMessage);

void FormatMessage(benchmark::State& state) {
  CQelString text;
  for (auto _ : state) {
    const int length =
        text.FormatString(TEXT("EXIT:  %s, nReturn=%d"), TEXT("CQelAdapterAgent::EnumeratePhysicalAdapters"), 12);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(FormatMessage);

}  // namespace
