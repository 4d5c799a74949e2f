// UTF-8 <-> UTF-16, with the substitution of maximal ill-formed subsequences
// that Unicode recommends and Windows follows.
#include <cstdint>
#include <cstring>

#include "TextCodecs.h"

namespace QelText {
namespace {

// Converts between UTF-8 and UTF-16, one template per direction, with kWrite choosing a writing
// pass or a pass that only counts output. The public functions count when the output pointer is
// null, and the string helpers do both: count, allocate, write. The two passes must advance their
// indexes identically, or those helpers would size their results wrongly. Ill-formed input either
// ends the conversion with InvalidInput or becomes U+FFFD, as bRejectInvalid says.
constexpr WCHAR kReplacement = 0xFFFD;
constexpr uint64_t kHighBitOfEachByte = 0x8080808080808080ULL;
// Covers bits 7 to 15 of four 16-bit units, so a zero AND means all four are below 0x80. The mask
// repeats per unit, so byte order does not matter.
constexpr uint64_t kNonAsciiBitsOfEachUnit = 0xFF80FF80FF80FF80ULL;

// The copy lets callers load from any address; a pointer cast would need alignment and break
// aliasing rules.
inline uint64_t Load64(const void* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One decoded step: the code point (or the replacement) and the bytes it took.
struct Utf8Step {
  uint32_t m_CodePoint;
  // At least 1 even for an invalid step, so the decoding loop always moves forward.
  size_t m_Length;
  bool m_bValid;
};

// Reads the sequence at s[0] (never past s[n-1]); an ill-formed one consumes
// its lead and the continuation bytes that were still acceptable after it.
inline Utf8Step ReadSequence(const uint8_t* s, size_t n) {
  const uint8_t lead = s[0];
  size_t length;
  uint32_t codePoint;
  // These bounds apply to the second byte only, where overlong forms, surrogates and values past
  // U+10FFFF can be told apart.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // ED A0..BF would encode a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {kReplacement, 1, false};  // stray continuation, C0/C1 or F5..FF
  }
  size_t taken = 1;
  for (; taken < length; ++taken) {
    if (taken >= n) return {kReplacement, taken, false};  // truncated
    const uint8_t next = s[taken];
    // The offending byte is left for the next step: E2 82 41 gives one replacement for two bytes,
    // then 'A'.
    if (next < low || next > high) return {kReplacement, taken, false};
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length, true};
}

template <bool kWrite>
CodecResult DecodeUtf8Impl(const uint8_t* s, size_t n, WCHAR* out, size_t capacity, bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      // ASCII runs are the common case: sixteen bytes a step while they last.
      while (i + 16 <= n && (!kWrite || o + 16 <= capacity)) {
        // A block holding a non-ASCII byte is left to the loop below, which takes its ASCII prefix
        // singly.
        if ((Load64(s + i) | Load64(s + i + 8)) & kHighBitOfEachByte) break;
        if constexpr (kWrite) {
          for (size_t k = 0; k < 16; ++k) out[o + k] = s[i + k];
        }
        i += 16;
        o += 16;
      }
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
    const Utf8Step step = ReadSequence(s + i, n - i);
    // The count returned covers only the units before the bad sequence.
    if (!step.m_bValid && bRejectInvalid) return {o, CodecStatus::InvalidInput};
    i += step.m_Length;
    if (step.m_CodePoint < 0x10000) {
      if constexpr (kWrite) {
        if (o >= capacity) return {o, CodecStatus::BufferTooSmall};
        out[o] = static_cast<WCHAR>(step.m_CodePoint);
      }
      ++o;
    } else {
      if constexpr (kWrite) {
        // A surrogate pair is written whole or not at all, so a full buffer never ends in half of
        // one.
        if (o + 2 > capacity) return {o, CodecStatus::BufferTooSmall};
        // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
        const uint32_t v = step.m_CodePoint - 0x10000;
        out[o] = static_cast<WCHAR>(0xD800 + (v >> 10));
        out[o + 1] = static_cast<WCHAR>(0xDC00 + (v & 0x3FF));
      }
      o += 2;
    }
  }
  return {o, CodecStatus::Ok};
}

inline bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

template <bool kWrite>
CodecResult EncodeUtf8Impl(const WCHAR* s, size_t n, char* out, size_t capacity, bool bRejectInvalid) {
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    uint32_t c = s[i];
    if (c < 0x80) {
      while (i + 8 <= n && (!kWrite || o + 8 <= capacity)) {
        if ((Load64(s + i) | Load64(s + i + 4)) & kNonAsciiBitsOfEachUnit) break;
        if constexpr (kWrite) {
          for (size_t k = 0; k < 8; ++k) out[o + k] = static_cast<char>(s[i + k]);
        }
        i += 8;
        o += 8;
      }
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
    size_t units = 1;
    // The bounds test must come before s[i + 1] is read; a high surrogate ending the input counts
    // as unpaired.
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      units = 2;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      if (bRejectInvalid) return {o, CodecStatus::InvalidInput};
      // Only the lone surrogate is consumed, so the unit after it is examined on its own.
      c = kReplacement;
    }
    // ASCII was handled above, so c is at least 0x80 and one byte is never enough.
    const size_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if constexpr (kWrite) {
      if (o + length > capacity) return {o, CodecStatus::BufferTooSmall};
      char* p = out + o;
      switch (length) {
        case 2:
          // U+00E9 becomes C3 A9.
          p[0] = static_cast<char>(0xC0 | (c >> 6));
          p[1] = static_cast<char>(0x80 | (c & 0x3F));
          break;
        case 3:
          p[0] = static_cast<char>(0xE0 | (c >> 12));
          p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          p[2] = static_cast<char>(0x80 | (c & 0x3F));
          break;
        default:
          p[0] = static_cast<char>(0xF0 | (c >> 18));
          p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          p[3] = static_cast<char>(0x80 | (c & 0x3F));
          break;
      }
    }
    i += units;
    o += length;
  }
  return {o, CodecStatus::Ok};
}

}  // namespace

CodecResult DecodeUtf8(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity, bool bRejectInvalid) {
  const auto* s = reinterpret_cast<const uint8_t*>(pSource);
  // Capacity is ignored when counting, so BufferTooSmall cannot occur.
  if (pOutput == nullptr) return DecodeUtf8Impl<false>(s, cbSource, nullptr, 0, bRejectInvalid);
  return DecodeUtf8Impl<true>(s, cbSource, pOutput, cchCapacity, bRejectInvalid);
}

CodecResult EncodeUtf8(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity, bool bRejectInvalid) {
  if (pOutput == nullptr) return EncodeUtf8Impl<false>(pSource, cchSource, nullptr, 0, bRejectInvalid);
  return EncodeUtf8Impl<true>(pSource, cchSource, pOutput, cbCapacity, bRejectInvalid);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // With rejection off, the count always covers the whole input, and the second call fits exactly.
  std::string result(EncodeUtf8(text.data(), text.size(), nullptr, 0, false).m_Count, '\0');
  EncodeUtf8(text.data(), text.size(), result.data(), result.size(), false);
  return result;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string result(DecodeUtf8(text.data(), text.size(), nullptr, 0, false).m_Count, u'\0');
  DecodeUtf8(text.data(), text.size(), result.data(), result.size(), false);
  return result;
}

}  // namespace QelText
