// The vector path of the UTF-8 codec against the portable one, on random and
// adversarial text: every prefix of each input, both modes, size queries, and
// capacities that fit, fall one short or stop anywhere; results, statuses and
// the units written must agree, and nothing may be written past a capacity.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TextUtf8Paths.h"

namespace {

using QelText::CodecResult;
using QelText::CodecStatus;

constexpr WCHAR kWideSentinel = 0xBDBD;
constexpr char kByteSentinel = static_cast<char>(0xBD);
constexpr size_t kSlack = 40;  // past the longest block either path may write

// Pieces that text is made of: every length of well-formed character, the
// smallest and largest of each form, and each kind of ill-formed sequence.
// clang-format off
const char* const kUtf8Pieces[] = {
    "a", " ", "\x7F",                                      // ASCII
    "\xC2\x80", "\xC3\xA9", "\xDF\xBF",                    // two bytes
    "\xE0\xA0\x80", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",  // three
    "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",  // four
    "\xC0\x80", "\xC1\xBF", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",  // overlong, surrogates
    "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80", "\xF8", "\xFE", "\xFF",  // outside Unicode
    "\x80", "\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98",   // stray continuation, truncated
    "\xE2\xC3\xA9", "\x00",
};
// clang-format on

std::string RandomUtf8(std::mt19937& random, size_t pieces) {
  std::string text;
  for (size_t k = 0; k < pieces; ++k) {
    if (random() % 3 == 0) {
      text.append(1 + random() % 40, static_cast<char>('a' + random() % 26));  // an ASCII run to cross blocks
    } else {
      const char* piece = kUtf8Pieces[random() % std::size(kUtf8Pieces)];
      text.append(piece, piece[0] == 0 ? 1 : std::char_traits<char>::length(piece));
    }
  }
  return text;
}

std::u16string RandomUtf16(std::mt19937& random, size_t units) {
  static const char16_t kUnits[] = {u'a', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF, 0};
  std::u16string text;
  while (text.size() < units) {
    switch (random() % 6) {
      case 0:
        text.append(1 + random() % 40, u'x');
        break;
      case 1:
        text += static_cast<char16_t>(0xD800 + random() % 0x800);  // any surrogate, paired or not by chance
        break;
      case 2:
        text += static_cast<char16_t>(random() % 0x10000);
        break;
      default:
        text += kUnits[random() % std::size(kUnits)];
    }
  }
  return text;
}

// Capacities worth trying for a result of `needed`: none (size query), the
// exact fit, one short, a roomy buffer and a few anywhere below.
std::vector<size_t> Capacities(std::mt19937& random, size_t needed) {
  std::vector<size_t> capacities = {0, needed, needed + 64};
  if (needed > 1) capacities.push_back(needed - 1);
  for (int k = 0; k < 3 && needed > 1; ++k) capacities.push_back(1 + random() % needed);
  return capacities;
}

template <typename Unit>
struct Converted {
  CodecResult result;
  std::vector<Unit> output;
};

template <typename Unit, typename Convert>
Converted<Unit> Run(Convert convert, size_t capacity, Unit sentinel) {
  std::vector<Unit> output(capacity + kSlack, sentinel);
  const CodecResult result = convert(capacity > 0 ? output.data() : nullptr, capacity);
  return {result, output};
}

// The two paths' outcomes agree: count, status, the units written before the
// count, and the sentinel untouched past the capacity.
template <typename Unit>
void ExpectSame(const Converted<Unit>& vector, const Converted<Unit>& portable, size_t capacity, Unit sentinel,
                const std::string& what) {
  ASSERT_EQ(vector.result.m_Status, portable.result.m_Status) << what;
  ASSERT_EQ(vector.result.m_Count, portable.result.m_Count) << what;
  if (capacity == 0) return;
  for (size_t k = 0; k < portable.result.m_Count; ++k)
    ASSERT_EQ(vector.output[k], portable.output[k]) << what << " at " << k;
  for (size_t k = capacity; k < vector.output.size(); ++k)
    ASSERT_EQ(vector.output[k], sentinel) << what << " past capacity at " << k;
}

void CompareDecode(const std::string& text, std::mt19937& random) {
  for (const bool bReject : {false, true}) {
    const size_t needed = QelText::DecodeUtf8Portable(text.data(), text.size(), nullptr, 0, false).m_Count;
    for (const size_t capacity : Capacities(random, needed)) {
      const auto vector =
          Run<WCHAR>([&](WCHAR* out,
                         size_t cap) { return QelText::DecodeUtf8Vector(text.data(), text.size(), out, cap, bReject); },
                     capacity, kWideSentinel);
      const auto portable = Run<WCHAR>(
          [&](WCHAR* out, size_t cap) {
            return QelText::DecodeUtf8Portable(text.data(), text.size(), out, cap, bReject);
          },
          capacity, kWideSentinel);
      ExpectSame(vector, portable, capacity, kWideSentinel,
                 "decode of " + std::to_string(text.size()) + " bytes, capacity " + std::to_string(capacity) +
                     (bReject ? ", strict" : ""));
    }
  }
}

void CompareEncode(const std::u16string& text, std::mt19937& random) {
  for (const bool bReject : {false, true}) {
    const size_t needed = QelText::EncodeUtf8Portable(text.data(), text.size(), nullptr, 0, false).m_Count;
    for (const size_t capacity : Capacities(random, needed)) {
      const auto vector = Run<char>(
          [&](char* out, size_t cap) { return QelText::EncodeUtf8Vector(text.data(), text.size(), out, cap, bReject); },
          capacity, kByteSentinel);
      const auto portable = Run<char>(
          [&](char* out, size_t cap) {
            return QelText::EncodeUtf8Portable(text.data(), text.size(), out, cap, bReject);
          },
          capacity, kByteSentinel);
      ExpectSame(vector, portable, capacity, kByteSentinel,
                 "encode of " + std::to_string(text.size()) + " units, capacity " + std::to_string(capacity) +
                     (bReject ? ", strict" : ""));
    }
  }
}

class Utf8Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QelText::HasVectorUtf8()) GTEST_SKIP() << "this CPU has no vector path";
  }
  std::mt19937 m_Random{20261225};
};

}  // namespace

TEST_F(Utf8Paths, DecodeAgreesOnEveryPrefixOfMixedText) {
  for (int round = 0; round < 60; ++round) {
    const std::string text = RandomUtf8(m_Random, 40);
    for (size_t length = 1; length <= text.size(); ++length) CompareDecode(text.substr(0, length), m_Random);
  }
}

TEST_F(Utf8Paths, DecodeAgreesWithEachPieceAtEveryOffsetOfABlock) {
  // A well-formed run of one kind with one piece set into it at each offset,
  // so that every piece meets both edges of every block.
  for (const char* run : {"e", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
    for (const char* piece : kUtf8Pieces) {
      for (size_t offset = 0; offset < 70; ++offset) {
        std::string text;
        while (text.size() < offset) text += run;
        text += piece[0] == 0 ? std::string(1, '\0') : std::string(piece);
        while (text.size() < offset + 70) text += run;
        CompareDecode(text, m_Random);
      }
    }
  }
}

TEST_F(Utf8Paths, DecodeAgreesOnRandomBytes) {
  for (int round = 0; round < 3000; ++round) {
    std::string text(1 + m_Random() % 100, '\0');
    // Mostly high bytes, so that near misses of each form are common.
    for (char& c : text) c = static_cast<char>(m_Random() % 4 == 0 ? m_Random() % 0x80 : 0x80 + m_Random() % 0x80);
    CompareDecode(text, m_Random);
  }
}

TEST_F(Utf8Paths, EncodeAgreesOnEveryPrefixOfMixedText) {
  for (int round = 0; round < 60; ++round) {
    const std::u16string text = RandomUtf16(m_Random, 80);
    for (size_t length = 1; length <= text.size(); ++length) CompareEncode(text.substr(0, length), m_Random);
  }
}

TEST_F(Utf8Paths, EncodeAgreesWithASurrogateAtEveryOffsetOfABlock) {
  for (const char16_t run : {u'e', char16_t{0xE9}, char16_t{0x4E2D}}) {
    for (const std::u16string& piece : {std::u16string(1, 0xD800), std::u16string(1, 0xDC00),
                                       std::u16string{0xD83D, 0xDE00}, std::u16string{0xDC00, 0xD800}}) {
      for (size_t offset = 0; offset < 40; ++offset) {
        const std::u16string text = std::u16string(offset, run) + piece + std::u16string(40, run);
        CompareEncode(text, m_Random);
      }
    }
  }
}
