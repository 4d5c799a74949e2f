// UTF-8 <-> UTF-16 through MultiByteToWideChar/WideCharToMultiByte, each beside
// a memcpy of the same UTF-8 bytes (the limit), ICU's conversion of the same
// text (the best peer) and the codec's portable path (what the calls ran
// before the vector path), all measured in the same run.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "TextUtf8Paths.h"

namespace {

constexpr size_t kTextBytes = 1 << 20;

enum TextKind { kMixed = 0, kAscii = 1, kEuropean = 2, kCjk = 3 };

const char* KindName(int kind) {
  static const char* const kNames[] = {"mixed text", "ASCII text", "European text", "CJK text"};
  return kNames[kind];
}

// About a MiB of UTF-8, whole characters only: ASCII prose, accented Latin,
// CJK and emoji in turn, or ASCII prose alone.
std::string MakeText(TextKind kind) {
  const std::vector<std::string> mixed = {
      "The adapter was restarted after the driver update. ",
      "Fen\xC3\xAAtre d'\xC3\xA9tat, \xC3\xBC"
      "berpr\xC3\xBC"
      "fung der Schnittstelle, se\xC3\xB1"
      "al. ",
      "\xE7\xBD\x91\xE7\xBB\x9C\xE9\x80\x82\xE9\x85\x8D\xE5\x99\xA8\xE5\xB7\xB2\xE5\x90\xAF\xE7\x94\xA8\xE3\x80\x82"
      "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88\xE3\x83\xAF\xE3\x83\xBC\xE3\x82\xAF ",
      "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80\xF0\x9F\x93\xA1 ",
  };
  const std::vector<std::string> ascii = {"The adapter was restarted after the driver update. "};
  // Accented Latin, Greek and Cyrillic as European prose has them: mostly two-byte runs between short ASCII ones.
  const std::vector<std::string> european = {
      "Fen\xC3\xAAtre d'\xC3\xA9tat, \xC3\xBC"
      "berpr\xC3\xBC"
      "fung der Schnittstelle, se\xC3\xB1"
      "al. ",
      "\xCE\x94\xCE\xB9\xCE\xB1\xCE\xBC\xCF\x8C\xCF\x81\xCF\x86\xCF\x89\xCF\x83\xCE\xB7 "
      "\xD0\xB0\xD0\xB4\xD0\xB0\xD0\xBF\xD1\x82\xD0\xB5\xD1\x80\xD0\xB0 \xD1\x81\xD0\xB5\xD1\x82\xD0\xB8. "};
  // Chinese and Japanese: three-byte runs with few breaks.
  const std::vector<std::string> cjk = {
      "\xE7\xBD\x91\xE7\xBB\x9C\xE9\x80\x82\xE9\x85\x8D\xE5\x99\xA8\xE5\xB7\xB2\xE5\x90\xAF\xE7\x94\xA8\xE3\x80\x82",
      "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88\xE3\x83\xAF\xE3\x83\xBC\xE3\x82\xAF\xE3\x82\xA2\xE3\x83\x80\xE3\x83\x97\xE3"
      "\x82\xBF"};
  const std::vector<std::string>* const kinds[] = {&mixed, &ascii, &european, &cjk};
  const std::vector<std::string>& pieces = *kinds[kind];
  std::string text;
  for (size_t i = 0; text.size() + pieces[i % pieces.size()].size() <= kTextBytes; ++i)
    text += pieces[i % pieces.size()];
  return text;
}

// Nanoseconds that memcpy takes for the given bytes: the best of several rounds.
double MemcpyNanoseconds(const std::string& text) {
  std::vector<char> target(text.size());
  double best = 1e300;
  for (int round = 0; round < 20; ++round) {
    constexpr int kCopies = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
      std::memcpy(target.data(), text.data(), text.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / kCopies);
  }
  return best;
}

// The best time of each conversion over rounds that take them in turn, so
// that a busy machine slows all of them alike.
template <typename... Convert>
std::array<double, sizeof...(Convert)> BestNanoseconds(Convert... converts) {
  std::array<double, sizeof...(Convert)> best;
  best.fill(1e300);
  for (int round = 0; round < 30; ++round) {
    size_t which = 0;
    (
        [&] {
          const auto start = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(converts());
          benchmark::ClobberMemory();
          const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
          best[which] = std::min(best[which], elapsed.count());
          ++which;
        }(),
        ...);
  }
  return best;
}

// Runs one conversion per iteration (the Time column), then reports MB/s of
// UTF-8 for it, for the portable path, ICU and memcpy, each the best of
// interleaved rounds, and its time as a multiple of theirs: x_icu (the goal
// is at most 1), x_portable (the gain of the vector path) and x_memcpy.
template <typename Convert, typename Portable, typename Peer>
void RunBesideThePeers(benchmark::State& state, const std::string& text, Convert convert, Portable portable,
                       Peer peer) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert());
    benchmark::ClobberMemory();
  }
  const auto [ownNs, portableNs, peerNs] = BestNanoseconds(convert, portable, peer);
  const double memcpyNs = MemcpyNanoseconds(text);
  const auto megabytesPerSecond = [&](double ns) { return static_cast<double>(text.size()) / ns * 1e3; };
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB/s"] = megabytesPerSecond(ownNs);
  state.counters["portable_MB/s"] = megabytesPerSecond(portableNs);
  state.counters["icu_MB/s"] = megabytesPerSecond(peerNs);
  state.counters["memcpy_MB/s"] = megabytesPerSecond(memcpyNs);
  state.counters["x_icu"] = ownNs / peerNs;
  state.counters["x_portable"] = ownNs / portableNs;
  state.counters["x_memcpy"] = ownNs / memcpyNs;
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string text = MakeText(static_cast<TextKind>(state.range(0)));
  std::vector<WCHAR> wide(text.size());
  RunBesideThePeers(
      state, text,
      [&] {
        return MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                   static_cast<int>(wide.size()));
      },
      [&] { return QelText::DecodeUtf8Portable(text.data(), text.size(), wide.data(), wide.size(), false).m_Count; },
      [&] {
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &length, text.data(),
                      static_cast<int32_t>(text.size()), &error);
        return length;
      });
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  const std::string text = MakeText(static_cast<TextKind>(state.range(0)));
  std::vector<WCHAR> wide(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                        static_cast<int>(wide.size()));
  std::string back(text.size(), '\0');
  RunBesideThePeers(
      state, text,
      [&] {
        return WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, back.data(), static_cast<int>(back.size()), nullptr,
                                   nullptr);
      },
      [&] {
        return QelText::EncodeUtf8Portable(wide.data(), static_cast<size_t>(units), back.data(), back.size(), false)
            .m_Count;
      },
      [&] {
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        u_strToUTF8(back.data(), static_cast<int32_t>(back.size()), &length,
                    reinterpret_cast<const UChar*>(wide.data()), units, &error);
        return length;
      });
  if (back != text) state.SkipWithError("the round trip changed the text");
}

void BM_Utf8SizeQuery(benchmark::State& state) {
  const std::string text = MakeText(static_cast<TextKind>(state.range(0)));
  RunBesideThePeers(
      state, text,
      [&] { return MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0); },
      [&] { return QelText::DecodeUtf8Portable(text.data(), text.size(), nullptr, 0, false).m_Count; },
      [&] {
        int32_t length = 0;
        UErrorCode error = U_ZERO_ERROR;
        u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
        return length;
      });
}

BENCHMARK(BM_Utf8ToUtf16)->DenseRange(kMixed, kCjk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf16ToUtf8)->DenseRange(kMixed, kCjk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8SizeQuery)->DenseRange(kMixed, kCjk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
