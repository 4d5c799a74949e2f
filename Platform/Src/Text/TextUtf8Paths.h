// The two ways the UTF-8 codec runs: the portable path, exact by construction,
// and the vector path, which converts whole blocks it has fully validated and
// leaves everything else to the portable path's one-character steps, so that
// both give the same results, statuses and counts on every input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Text.h"

namespace QelText {

// The well-formed two- and three-byte forms of the basic plane, the bulk of
// non-ASCII text, read with fewer tests; anything else gives a length of 0.
inline Utf8Step ReadCommonSequence(const uint8_t* s, size_t n) {
  const uint8_t lead = s[0];
  if (lead >= 0xC2 && lead <= 0xDF && n >= 2 && (s[1] & 0xC0) == 0x80) {
    return {(static_cast<uint32_t>(lead & 0x1F) << 6) | (s[1] & 0x3F), 2, true};
  }
  if ((lead & 0xF0) == 0xE0 && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    const uint32_t codePoint =
        (static_cast<uint32_t>(lead & 0x0F) << 12) | (static_cast<uint32_t>(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    const bool bOverlong = codePoint < 0x800;
    const bool bSurrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (!bOverlong && !bSurrogate) return {codePoint, 3, true};
  }
  return {0, 0, false};
}

// Decodes the one character (or maximal ill-formed subpart) at s[i] and moves
// i and o past it; any status but Ok ends the conversion with o units.
template <bool kWrite>
inline CodecStatus DecodeOneCharacter(const uint8_t* s, size_t n, size_t& i, WCHAR* out, size_t capacity, size_t& o,
                                      bool bRejectInvalid) {
  Utf8Step step{s[i], 1, true};
  if (s[i] >= 0x80) {
    step = ReadCommonSequence(s + i, n - i);
    if (step.m_Length == 0) {
      step = ReadUtf8Sequence(s + i, n - i);
      if (!step.m_bValid && bRejectInvalid) return CodecStatus::InvalidInput;
    }
  }
  const size_t units = Utf16Length(step.m_CodePoint);
  if constexpr (kWrite) {
    if (o + units > capacity) return CodecStatus::BufferTooSmall;
    PutUtf16(step.m_CodePoint, out + o);
  }
  i += step.m_Length;
  o += units;
  return CodecStatus::Ok;
}

// Encodes the one unit (or surrogate pair) at s[i] and moves i and o past it;
// any status but Ok ends the conversion with o bytes.
template <bool kWrite>
inline CodecStatus EncodeOneCharacter(const WCHAR* s, size_t n, size_t& i, char* out, size_t capacity, size_t& o,
                                      bool bRejectInvalid) {
  char32_t c = s[i];
  size_t units = 1;
  if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
    c = CombineSurrogates(c, s[i + 1]);
    units = 2;
  } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
    if (bRejectInvalid) return CodecStatus::InvalidInput;
    c = kReplacement;
  }
  const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if constexpr (kWrite) {
    if (o + length > capacity) return CodecStatus::BufferTooSmall;
    PutUtf8(c, out + o);
  }
  i += units;
  o += length;
  return CodecStatus::Ok;
}

// The portable path, the reference that the vector path must match.
CodecResult DecodeUtf8Portable(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity,
                               bool bRejectInvalid);
CodecResult EncodeUtf8Portable(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity,
                               bool bRejectInvalid);

// True when this CPU runs the vector path (AVX2 with BMI2 on x86); the
// vector functions may be called only then.
bool HasVectorUtf8();
CodecResult DecodeUtf8Vector(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity,
                             bool bRejectInvalid);
CodecResult EncodeUtf8Vector(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity,
                             bool bRejectInvalid);

}  // namespace QelText
