// UTF-8 <-> UTF-16, with the substitution of maximal ill-formed subsequences
// that Unicode recommends and Windows follows.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Text.h"
#include "TextUtf8Paths.h"

namespace QelText {
namespace {

#if !defined(__SSE2__)
// A nonzero AND with this mask means at least one of eight bytes is 80 or above.
constexpr uint64_t kHighBitOfEachByte = 0x8080808080808080ULL;
// The same test for four UTF-16 units at once: bits 7 to 15 of a unit are all clear only below
// 0x80.
constexpr uint64_t kNonAsciiBitsOfEachUnit = 0xFF80FF80FF80FF80ULL;

// Copying through memcpy lets p have any alignment and point to bytes or units alike.
inline uint64_t Load64(const void* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
#endif

// Widens the ASCII run at s[0..n) into out, sixteen bytes a step; returns the
// length of the run, or where the last whole block of n began.
template <bool kWrite>
inline size_t WidenAsciiBlocks(const uint8_t* s, size_t n, WCHAR* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The caller has already cut n to the smaller of input left and output room, so this one bound
  // covers both the 16-byte read and the 16-unit write.
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int nonAscii = _mm_movemask_epi8(bytes);
    // The whole block is written while there is room for it; only its ASCII
    // prefix counts, and what follows is overwritten by the next step.
    if constexpr (kWrite) {
      // Interleaving with zero bytes puts each source byte in the low half of a unit: 41 becomes
      // 0041.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    // Bit k of the mask stands for byte k, so the count of trailing zeros is the length of the
    // ASCII prefix: a mask of 0x0008 returns i + 3.
    if (nonAscii != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(nonAscii)));
  }
#else
  for (; i + 16 <= n; i += 16) {
    uint8_t block[16];
    std::memcpy(block, s + i, 16);
    // A mixed block is left whole here, prefix included; the caller's one-byte loop takes its
    // ASCII part.
    if ((Load64(block) | Load64(block + 8)) & kHighBitOfEachByte) break;
    if constexpr (kWrite) {
      for (size_t k = 0; k < 16; ++k) out[i + k] = block[k];
    }
  }
#endif
  return i;
}

// Alternates between ASCII runs and single steps of DecodeOneCharacter, with i counting bytes read
// and o units produced. With kWrite false the same walk only counts: out is not touched and
// capacity is not tested, so BufferTooSmall cannot arise. On an error, o covers just the
// characters completed before it.
template <bool kWrite>
CodecResult DecodeUtf8Impl(const uint8_t* s, size_t n, WCHAR* out, size_t capacity, bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    const uint8_t lead = s[i];
    if (lead < 0x80) {
      // ASCII runs are the common case.
      const size_t room = kWrite ? std::min(n - i, capacity - o) : n - i;
      const size_t done = WidenAsciiBlocks<kWrite>(s + i, room, kWrite ? out + o : nullptr);
      i += done;
      o += done;
      // Takes what the blocks left, including runs shorter than sixteen, and so guarantees
      // progress even when done is 0. For 20 ASCII bytes and a capacity of 18, the block step
      // converts 16, this loop 2 more, and the next byte returns a count of 18 with
      // BufferTooSmall.
      while (i < n && s[i] < 0x80) {
        if constexpr (kWrite) {
          if (o >= capacity) return {o, CodecStatus::BufferTooSmall};
          out[o] = s[i];
        }
        ++i;
        ++o;
      }
      continue;
    }
    const CodecStatus status = DecodeOneCharacter<kWrite>(s, n, i, out, capacity, o, bRejectInvalid);
    if (status != CodecStatus::Ok) return {o, status};
  }
  return {o, CodecStatus::Ok};
}

// Narrows the ASCII run at s[0..n) into out, sixteen units a step; returns the
// length of the run, or where the last whole block of n began.
template <bool kWrite>
inline size_t NarrowAsciiBlocks(const WCHAR* s, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    // One flag byte a unit: set where the unit is not ASCII.
    const __m128i isAscii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(low, nonAscii), _mm_setzero_si128()),
                                            _mm_cmpeq_epi16(_mm_and_si128(high, nonAscii), _mm_setzero_si128()));
    // The packed compare gives FF for an ASCII unit, so the mask is inverted, then cut to its
    // sixteen meaningful bits.
    const unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(isAscii)) & 0xFFFFu;
    if constexpr (kWrite) {
      // Saturation turns units outside ASCII into wrong bytes, but these lie past the returned
      // length and still within the room given.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    if (outside != 0) return i + static_cast<size_t>(__builtin_ctz(outside));
  }
#else
  for (; i + 16 <= n; i += 16) {
    WCHAR block[16];
    std::memcpy(block, s + i, sizeof block);
    uint64_t any = 0;
    // Each load spans four units, hence the step of 4.
    for (size_t k = 0; k < 16; k += 4) any |= Load64(block + k);
    if (any & kNonAsciiBitsOfEachUnit) break;
    if constexpr (kWrite) {
      for (size_t k = 0; k < 16; ++k) out[i + k] = static_cast<char>(block[k]);
    }
  }
#endif
  return i;
}

// Mirrors DecodeUtf8Impl, with i in units and o in bytes. Surrogates, paired or lone, are left to
// EncodeOneCharacter, which may advance i by two.
template <bool kWrite>
CodecResult EncodeUtf8Impl(const WCHAR* s, size_t n, char* out, size_t capacity, bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      // Units and bytes can be compared directly because an ASCII unit yields exactly one byte.
      const size_t room = kWrite ? std::min(n - i, capacity - o) : n - i;
      const size_t done = NarrowAsciiBlocks<kWrite>(s + i, room, kWrite ? out + o : nullptr);
      i += done;
      o += done;
      while (i < n && s[i] < 0x80) {
        if constexpr (kWrite) {
          if (o >= capacity) return {o, CodecStatus::BufferTooSmall};
          out[o] = static_cast<char>(s[i]);
        }
        ++i;
        ++o;
      }
      continue;
    }
    const CodecStatus status = EncodeOneCharacter<kWrite>(s, n, i, out, capacity, o, bRejectInvalid);
    if (status != CodecStatus::Ok) return {o, status};
  }
  return {o, CodecStatus::Ok};
}

}  // namespace

// A null pOutput selects the counting walk and makes cchCapacity irrelevant; a non-null one with
// capacity 0 is a real conversion that fails on the first character.
CodecResult DecodeUtf8Portable(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity,
                               bool bRejectInvalid) {
  const auto* s = reinterpret_cast<const uint8_t*>(pSource);
  if (pOutput == nullptr) return DecodeUtf8Impl<false>(s, cbSource, nullptr, 0, bRejectInvalid);
  return DecodeUtf8Impl<true>(s, cbSource, pOutput, cchCapacity, bRejectInvalid);
}

CodecResult EncodeUtf8Portable(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity,
                               bool bRejectInvalid) {
  if (pOutput == nullptr) return EncodeUtf8Impl<false>(pSource, cchSource, nullptr, 0, bRejectInvalid);
  return EncodeUtf8Impl<true>(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
}

CodecResult DecodeUtf8(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity, bool bRejectInvalid) {
  if (HasVectorUtf8()) return DecodeUtf8Vector(pSource, cbSource, pOutput, cchCapacity, bRejectInvalid);
  return DecodeUtf8Portable(pSource, cbSource, pOutput, cchCapacity, bRejectInvalid);
}

CodecResult EncodeUtf8(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity, bool bRejectInvalid) {
  if (HasVectorUtf8()) return EncodeUtf8Vector(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
  return EncodeUtf8Portable(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
}

// Measures first, then fills a string of exactly that size. Both calls must pass the same
// bRejectInvalid, or the counts could differ; with false, a lone surrogate is replaced instead of
// ending the conversion.
std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result(EncodeUtf8(text.data(), text.size(), nullptr, 0, false).m_Count, '\0');
  EncodeUtf8(text.data(), text.size(), result.data(), result.size(), false);
  return result;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result(DecodeUtf8(text.data(), text.size(), nullptr, 0, false).m_Count, u'\0');
  DecodeUtf8(text.data(), text.size(), result.data(), result.size(), false);
  return result;
}

bool Utf8ToUtf16Strict(std::string_view bytes, std::u16string& text) {
  // One to three bytes give one unit and four give two, so a single pass suffices and
  // BufferTooSmall cannot occur.
  text.resize(bytes.size());  // never more units than bytes
  const CodecResult result = DecodeUtf8(bytes.data(), bytes.size(), text.data(), text.size(), true);
  // On failure text keeps the length of bytes and holds only a partial conversion, so callers must
  // not use its content.
  if (result.m_Status != CodecStatus::Ok) return false;
  text.resize(result.m_Count);
  return true;
}

// Runs the encoder in counting mode, where a lone surrogate is the one thing that can stop it.
// D83D DE00 is a pair and gives false; D83D alone, or DE00 before D83D, gives true.
bool HasLoneSurrogate(std::u16string_view text) {
  return EncodeUtf8(text.data(), text.size(), nullptr, 0, true).m_Status == CodecStatus::InvalidInput;
}

}  // namespace QelText
