// The vector path of the UTF-8 codec, for x86 CPUs with AVX2 and BMI2, chosen
// at run time. A block is converted only as far as it is fully validated; the
// first character it cannot vouch for goes to the portable path's step.
#include <algorithm>
#include <array>
#include <cstdint>

#include "Text.h"
#include "TextUtf8Paths.h"

#if defined(__x86_64__) || defined(__i386__)
#define QEL_TEXT_HAS_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace QelText {

#if defined(QEL_TEXT_HAS_X86_VECTORS)
namespace {

#define QEL_TEXT_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

// A byte shuffle of one 128-bit lane and how many bytes it keeps.
struct LaneShuffle {
  uint8_t m_Bytes[16];
  uint8_t m_Kept;
};

// For each of 256 indexes: the shuffle that packs, in order, the first
// lengthOf(index, element) bytes of each of `elements` elements `width`
// bytes wide.
template <typename LengthOf>
constexpr std::array<LaneShuffle, 256> MakeShuffleTable(unsigned elements, unsigned width, LengthOf lengthOf) {
  std::array<LaneShuffle, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned kept = 0;
    for (unsigned element = 0; element < elements; ++element) {
      for (unsigned b = 0; b < lengthOf(index, element); ++b) {
        table[index].m_Bytes[kept++] = static_cast<uint8_t>(width * element + b);
      }
    }
    for (unsigned b = kept; b < 16; ++b) table[index].m_Bytes[b] = 0x80;  // zero
    table[index].m_Kept = static_cast<uint8_t>(kept);
  }
  return table;
}

constexpr bool Bit(unsigned index, unsigned bit) { return (index >> bit) & 1; }

// Eight 16-bit elements, each kept whole where its bit is set.
constexpr std::array<LaneShuffle, 256> kCompressTable =
    MakeShuffleTable(8, 2, [](unsigned index, unsigned element) { return Bit(index, element) ? 2u : 0u; });
// Eight code points below U+0800 as their UTF-8 bytes in 16-bit elements, a
// bit set for each of two bytes.
constexpr std::array<LaneShuffle, 256> kTwoBytePackTable =
    MakeShuffleTable(8, 2, [](unsigned index, unsigned element) { return 1u + Bit(index, element); });
// Four code points as their UTF-8 bytes in 32-bit elements, bits 0..3 set for
// each of two bytes or more, bits 4..7 for each of three.
constexpr std::array<LaneShuffle, 256> kPackTable = MakeShuffleTable(
    4, 4, [](unsigned index, unsigned element) { return 1u + Bit(index, element) + Bit(index, element + 4); });

// Bytes and units a block of the decoder reads and may write, and units and
// bytes a block of the encoder reads and may write (two lanes of 16 bytes).
constexpr size_t kDecodeBlock = 32;
constexpr size_t kEncodeBlock = 8;
constexpr size_t kEncodeRoom = 32;

QEL_TEXT_AVX2 inline __m128i LoadShuffle(const LaneShuffle& shuffle) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.m_Bytes));
}

QEL_TEXT_AVX2 inline __m256i TwoLanes(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Each of sixteen positions' value as the last byte of a character: its own
// six bits and those of the one or two bytes before it (previous1 and
// previous2 hold the bytes one and two places earlier). With kCheck,
// wellFormed gets a bit for each position whose value is no overlong form and
// no surrogate; without it, every position is taken as well formed.
template <bool kCheck>
QEL_TEXT_AVX2 inline __m256i LastByteValues(__m128i bytes, __m128i previous1, __m128i previous2, uint32_t& wellFormed) {
  const __m256i b0 = _mm256_cvtepu8_epi16(bytes);
  const __m256i b1 = _mm256_cvtepu8_epi16(previous1);
  const __m256i b2 = _mm256_cvtepu8_epi16(previous2);
  const __m256i c0 = _mm256_cmpeq_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0xC0)), _mm256_set1_epi16(0x80));
  const __m256i c1 = _mm256_cmpeq_epi16(_mm256_and_si256(b1, _mm256_set1_epi16(0xC0)), _mm256_set1_epi16(0x80));
  const __m256i previousBits = _mm256_or_si256(_mm256_set1_epi16(0x1F), _mm256_and_si256(c1, _mm256_set1_epi16(0x20)));
  __m256i tail = _mm256_or_si256(_mm256_and_si256(b0, _mm256_set1_epi16(0x3F)),
                                 _mm256_slli_epi16(_mm256_and_si256(b1, previousBits), 6));
  tail =
      _mm256_or_si256(tail, _mm256_slli_epi16(_mm256_and_si256(_mm256_and_si256(b2, _mm256_set1_epi16(0x0F)), c1), 12));
  const __m256i value = _mm256_blendv_epi8(b0, tail, c0);
  if constexpr (kCheck) {
    // The least value of a two-byte (0x80) and a three-byte form (0x800):
    // less is overlong; D800..DFFF would be a surrogate.
    const __m256i least =
        _mm256_and_si256(c0, _mm256_add_epi16(_mm256_and_si256(c1, _mm256_set1_epi16(0x780)), _mm256_set1_epi16(0x80)));
    const __m256i fits = _mm256_cmpeq_epi16(_mm256_subs_epu16(least, value), _mm256_setzero_si256());
    const __m256i surrogate = _mm256_cmpeq_epi16(_mm256_and_si256(value, _mm256_set1_epi16(static_cast<short>(0xF800))),
                                                 _mm256_set1_epi16(static_cast<short>(0xD800)));
    const auto bytesWellFormed = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(surrogate, fits)));
    wellFormed = _pext_u32(bytesWellFormed, 0x55555555u);
  } else {
    wellFormed = 0xFFFFu;
  }
  return value;
}

// Each half's values (see LastByteValues) and the bits of the positions in
// the block whose values are well formed.
template <bool kCheck>
QEL_TEXT_AVX2 inline uint64_t BlockValues(const uint8_t* s, __m128i firstHalf, __m128i secondHalf, __m256i& firstValues,
                                          __m256i& secondValues) {
  uint32_t firstWellFormed = 0;
  uint32_t secondWellFormed = 0;
  firstValues =
      LastByteValues<kCheck>(firstHalf, _mm_slli_si128(firstHalf, 1), _mm_slli_si128(firstHalf, 2), firstWellFormed);
  secondValues = LastByteValues<kCheck>(secondHalf, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 15)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 14)), secondWellFormed);
  return firstWellFormed | (uint64_t{secondWellFormed} << 16);
}

// Writes the marked values of sixteen 16-bit elements to out, in order (up
// to eight units past the last one kept); returns how many were kept.
QEL_TEXT_AVX2 inline size_t StoreMarked(__m256i values, uint32_t marks, WCHAR* out) {
  const LaneShuffle& low = kCompressTable[marks & 0xFF];
  const __m256i packed =
      _mm256_shuffle_epi8(values, TwoLanes(LoadShuffle(low), LoadShuffle(kCompressTable[(marks >> 8) & 0xFF])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + low.m_Kept / sizeof(WCHAR)), _mm256_extracti128_si256(packed, 1));
  return static_cast<size_t>(_mm_popcnt_u32(marks & 0xFFFF));
}

QEL_TEXT_AVX2 inline unsigned HighestBit(uint64_t bits) { return 63u - static_cast<unsigned>(__builtin_clzll(bits)); }

// Widens ASCII bytes at s into out, a block at a time, as long as the run
// and the room last; returns how many bytes (and units) that was.
template <bool kWrite>
QEL_TEXT_AVX2 inline size_t WidenAscii(const uint8_t* s, size_t available, WCHAR* out) {
  size_t done = 0;
  for (; done + kDecodeBlock <= available; done += kDecodeBlock) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done));
    if (_mm256_movemask_epi8(bytes) != 0) break;
    if constexpr (kWrite) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    }
  }
  return done;
}

// Eight three-byte characters, the run of CJK text: where their leads and
// continuation bytes are in the first 24 bytes of a block.
constexpr uint64_t kThreeByteRunLeads = 0x249249;
constexpr uint64_t kThreeByteRunContinuations = 0xDB6DB6;
constexpr size_t kThreeByteRun = 24;

// Decodes the eight well-formed three-byte characters at s into out.
QEL_TEXT_AVX2 inline void DecodeThreeByteRun(const uint8_t* s, WCHAR* out) {
  const __m256i raw = TwoLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)));
  // Each character's bytes in a 32-bit element, last byte lowest.
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3,
                                          -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i e = _mm256_shuffle_epi8(raw, gather);
  const __m256i c =
      _mm256_or_si256(_mm256_and_si256(e, _mm256_set1_epi32(0x3F)),
                      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(e, 2), _mm256_set1_epi32(0xFC0)),
                                      _mm256_and_si256(_mm256_srli_epi32(e, 4), _mm256_set1_epi32(0xF000))));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

// How far the bytes at s (kDecodeBlock at least, as many as available; s[0]
// starting a character or a subpart) decode as whole, well-formed characters
// of one to three bytes: the number of bytes taken, or 0 when the first
// character is not one of them. The units of the characters taken go to out
// (room for available units, kDecodeBlock at least). An ASCII run is taken
// whole, anything else one block at a time.
template <bool kWrite>
QEL_TEXT_AVX2 inline size_t DecodeBlock(const uint8_t* s, size_t available, WCHAR* out, size_t& units) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
  if (high == 0) {
    units = WidenAscii<kWrite>(s, available, out);
    return units;
  }
  const __m128i firstHalf = _mm256_castsi256_si128(bytes);
  const __m128i secondHalf = _mm256_extracti128_si256(bytes, 1);
  // Signed compares: 80..BF are below -64 (C0); E0 and F0 are -32 and -16.
  const uint64_t continuations =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), bytes)));
  const uint64_t fromE0 =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-33)))) & high;
  const uint64_t fromF0 =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-17)))) & high;
  const uint64_t starts = ~continuations & 0xFFFFFFFFu;
  if (starts == 0) return 0;
  const unsigned lastStart = HighestBit(starts);
  const uint64_t lead2 = high & ~continuations & ~fromE0;
  const uint64_t lead3 = fromE0 & ~fromF0;
  // Where continuation bytes must be, against where they are, up to the last
  // start in the block; four-byte leads and F8..FF are left to the step.
  const uint64_t misplaced = ((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) ^ continuations;
  const uint64_t throughLast = (uint64_t{2} << lastStart) - 1;
  const uint64_t ends = (starts >> 1) & ((uint64_t{1} << lastStart) - 1);

  // Only the leads C0, C1, E0 and ED begin overlong forms or surrogates; a
  // block without them needs no check of its values.
  const __m256i specialLeads =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xFE))),
                                        _mm256_set1_epi8(static_cast<char>(0xC0))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xE0))),
                                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xED)))));
  const bool bPlainLeads = _mm256_testz_si256(specialLeads, specialLeads);
  if (bPlainLeads && (lead3 & 0xFFFFFF) == kThreeByteRunLeads &&
      (continuations & 0xFFFFFF) == kThreeByteRunContinuations) {
    if constexpr (kWrite) DecodeThreeByteRun(s, out);
    units = kThreeByteRun / 3;
    return kThreeByteRun;
  }
  __m256i firstValues;
  __m256i secondValues;
  const uint64_t wellFormed = bPlainLeads ? BlockValues<false>(s, firstHalf, secondHalf, firstValues, secondValues)
                                          : BlockValues<true>(s, firstHalf, secondHalf, firstValues, secondValues);
  const uint64_t illFormedEnds = ~wellFormed & ends;

  const uint64_t problems = ((misplaced | fromF0) & throughLast) | illFormedEnds;
  unsigned cut = lastStart;
  if (problems != 0) {
    const auto first = static_cast<unsigned>(__builtin_ctzll(problems));
    const bool bFourByteLeadOnly = ((fromF0 >> first) & 1) && !(((misplaced | illFormedEnds) >> first) & 1);
    if (bFourByteLeadOnly) {
      cut = first;  // everything before that lead is whole
    } else {
      const uint64_t startsBefore = starts & ((uint64_t{1} << first) - 1);
      if (startsBefore == 0) return 0;
      cut = HighestBit(startsBefore);  // the character holding the problem starts there
    }
  }
  if (cut == 0) return 0;
  const auto taken = static_cast<uint32_t>(ends & ((uint64_t{1} << cut) - 1));
  if constexpr (kWrite) {
    const size_t firstCount = StoreMarked(firstValues, taken, out);
    StoreMarked(secondValues, taken >> 16, out + firstCount);
  }
  units = static_cast<size_t>(_mm_popcnt_u32(taken));
  return cut;
}

template <bool kWrite>
QEL_TEXT_AVX2 CodecResult DecodeWithVectors(const uint8_t* s, size_t n, WCHAR* out, size_t capacity,
                                            bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (n - i >= kDecodeBlock && (!kWrite || capacity - o >= kDecodeBlock)) {
      size_t units = 0;
      const size_t available = kWrite ? std::min(n - i, capacity - o) : n - i;
      const size_t taken = DecodeBlock<kWrite>(s + i, available, kWrite ? out + o : nullptr, units);
      if (taken != 0) {
        i += taken;
        o += units;
        continue;
      }
    }
    // A refused block: the step takes its first character, and the next ones
    // too while they are four-byte forms or ill-formed, which no block takes.
    do {
      const CodecStatus status = DecodeOneCharacter<kWrite>(s, n, i, out, capacity, o, bRejectInvalid);
      if (status != CodecStatus::Ok) return {o, status};
    } while (i < n && (s[i] >= 0xF0 || (s[i] & 0xC0) == 0x80));
  }
  return {o, CodecStatus::Ok};
}

// Narrows ASCII units at s into out, sixteen at a time, as long as the run
// and the room last; returns how many units (and bytes) that was.
template <bool kWrite>
QEL_TEXT_AVX2 inline size_t NarrowAscii(const WCHAR* s, size_t available, char* out) {
  size_t done = 0;
  for (; done + 2 * kEncodeBlock <= available; done += 2 * kEncodeBlock) {
    const __m256i wide = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + done));
    if (!_mm256_testz_si256(wide, _mm256_set1_epi16(static_cast<short>(0xFF80)))) break;
    if constexpr (kWrite) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                       _mm_packus_epi16(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
    }
  }
  return done;
}

// Encodes sixteen units below U+0800 (one or two bytes each) into out;
// returns their UTF-8 length.
template <bool kWrite>
QEL_TEXT_AVX2 inline size_t EncodeTwoByteBlock(__m256i c, char* out) {
  const __m256i twoBytes = _mm256_cmpgt_epi16(c, _mm256_set1_epi16(0x7F));
  const auto twoBytesBits = _pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(twoBytes)), 0x55555555u);
  if constexpr (kWrite) {
    // Lead byte low, continuation byte high in each element.
    const __m256i asTwo =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi16(c, 6), _mm256_set1_epi16(static_cast<short>(0x80C0))),
                        _mm256_slli_epi16(_mm256_and_si256(c, _mm256_set1_epi16(0x3F)), 8));
    const __m256i forms = _mm256_blendv_epi8(c, asTwo, twoBytes);
    const LaneShuffle& low = kTwoBytePackTable[twoBytesBits & 0xFF];
    const __m256i packed =
        _mm256_shuffle_epi8(forms, TwoLanes(LoadShuffle(low), LoadShuffle(kTwoBytePackTable[twoBytesBits >> 8])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + low.m_Kept), _mm256_extracti128_si256(packed, 1));
  }
  return 2 * kEncodeBlock + static_cast<size_t>(_mm_popcnt_u32(twoBytesBits));
}

// How far the units at s (sixteen at least, as many as available) encode
// without a surrogate: the number of units taken (0 when s[0] is a
// surrogate), and in bytes their UTF-8 length, written to out (with room for
// available bytes, kEncodeRoom at least). ASCII runs and blocks of sixteen
// units below U+0800 go at once, other blocks eight units at a time.
template <bool kWrite>
QEL_TEXT_AVX2 inline size_t EncodeBlock(const WCHAR* s, size_t available, char* out, size_t& bytes) {
  const __m256i wide = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  if (_mm256_testz_si256(wide, _mm256_set1_epi16(static_cast<short>(0xFF80)))) {
    bytes = NarrowAscii<kWrite>(s, available, out);
    return bytes;
  }
  if (_mm256_testz_si256(wide, _mm256_set1_epi16(static_cast<short>(0xF800)))) {
    bytes = EncodeTwoByteBlock<kWrite>(wide, out);
    return 2 * kEncodeBlock;
  }
  const __m128i units = _mm256_castsi256_si128(wide);
  const unsigned surrogates = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(
      _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))), _mm_set1_epi16(static_cast<short>(0xD800)))));
  const unsigned count = surrogates != 0 ? static_cast<unsigned>(__builtin_ctz(surrogates)) / 2 : kEncodeBlock;
  if (count == 0) return 0;
  const __m256i c = _mm256_cvtepu16_epi32(units);
  const __m256i twoOrMore = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7F));
  const __m256i three = _mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7FF));
  const unsigned twoOrMoreBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(twoOrMore)));
  const unsigned threeBits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
  const unsigned kept = (1u << count) - 1;
  bytes = count + static_cast<size_t>(_mm_popcnt_u32(twoOrMoreBits & kept) + _mm_popcnt_u32(threeBits & kept));
  if constexpr (kWrite) {
    // Each unit's UTF-8 bytes in its own 32-bit element, first byte lowest.
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    const __m256i marker = _mm256_set1_epi32(0x80);
    const __m256i last = _mm256_or_si256(_mm256_and_si256(c, low6), marker);
    const __m256i middle = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(c, 6), low6), marker);
    const __m256i asTwo =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 6), _mm256_set1_epi32(0xC0)), _mm256_slli_epi32(last, 8));
    const __m256i asThree =
        _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(c, 12), _mm256_set1_epi32(0xE0)),
                                        _mm256_slli_epi32(middle, 8)),
                        _mm256_slli_epi32(last, 16));
    const __m256i forms = _mm256_blendv_epi8(_mm256_blendv_epi8(c, asTwo, twoOrMore), asThree, three);
    const LaneShuffle& low = kPackTable[(twoOrMoreBits & 0xF) | ((threeBits & 0xF) << 4)];
    const LaneShuffle& high = kPackTable[(twoOrMoreBits >> 4) | (threeBits & 0xF0)];
    const __m256i packed = _mm256_shuffle_epi8(forms, TwoLanes(LoadShuffle(low), LoadShuffle(high)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + low.m_Kept), _mm256_extracti128_si256(packed, 1));
  }
  return count;
}

template <bool kWrite>
QEL_TEXT_AVX2 CodecResult EncodeWithVectors(const WCHAR* s, size_t n, char* out, size_t capacity, bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (n - i >= 2 * kEncodeBlock && (!kWrite || capacity - o >= kEncodeRoom)) {
      size_t bytes = 0;
      const size_t available = kWrite ? std::min(n - i, capacity - o) : n - i;
      const size_t taken = EncodeBlock<kWrite>(s + i, available, kWrite ? out + o : nullptr, bytes);
      if (taken != 0) {
        i += taken;
        o += bytes;
        continue;
      }
    }
    const CodecStatus status = EncodeOneCharacter<kWrite>(s, n, i, out, capacity, o, bRejectInvalid);
    if (status != CodecStatus::Ok) return {o, status};
  }
  return {o, CodecStatus::Ok};
}

}  // namespace

bool HasVectorUtf8() {
  // The CPU model is read here too, in case a conversion runs before the
  // runtime's own constructors have read it.
  static const bool bHas = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                                                      __builtin_cpu_supports("popcnt"));
  return bHas;
}

CodecResult DecodeUtf8Vector(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity,
                             bool bRejectInvalid) {
  const auto* s = reinterpret_cast<const uint8_t*>(pSource);
  if (pOutput == nullptr) return DecodeWithVectors<false>(s, cbSource, nullptr, 0, bRejectInvalid);
  return DecodeWithVectors<true>(s, cbSource, pOutput, cchCapacity, bRejectInvalid);
}

CodecResult EncodeUtf8Vector(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity,
                             bool bRejectInvalid) {
  if (pOutput == nullptr) return EncodeWithVectors<false>(pSource, cchSource, nullptr, 0, bRejectInvalid);
  return EncodeWithVectors<true>(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
}

#else  // no vector path on this CPU family

bool HasVectorUtf8() { return false; }

CodecResult DecodeUtf8Vector(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity,
                             bool bRejectInvalid) {
  return DecodeUtf8Portable(pSource, cbSource, pOutput, cchCapacity, bRejectInvalid);
}

CodecResult EncodeUtf8Vector(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity,
                             bool bRejectInvalid) {
  return EncodeUtf8Portable(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
}

#endif

}  // namespace QelText
