// The code-page codecs beneath MultiByteToWideChar/WideCharToMultiByte, also
// used inside the platform layer wherever UTF-16 meets the UTF-8 of POSIX.
#pragma once

#include <windef.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QelText {

// The digits of hexadecimal numbers, by value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// ---- single code points

// What stands for text that cannot be decoded or encoded.
inline constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The code point of a surrogate pair.
inline char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// UTF-16 units of a code point.
inline size_t Utf16Length(char32_t codePoint) { return codePoint >= 0x10000 ? 2 : 1; }
// Writes the one or two UTF-16 units of a code point; returns how many.
inline size_t PutUtf16(char32_t codePoint, WCHAR* out) {
  if (codePoint < 0x10000) {
    out[0] = static_cast<WCHAR>(codePoint);
    return 1;
  }
  out[0] = static_cast<WCHAR>(0xD800 + ((codePoint - 0x10000) >> 10));
  out[1] = static_cast<WCHAR>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  return 2;
}

// Writes the UTF-8 form of a value up to U+10FFFF (a lone surrogate's value
// too); returns its length, at most 4.
inline size_t PutUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// PutUtf8, appended to out.
inline void AppendUtf8(char32_t c, std::string& out) {
  char bytes[4];
  out.append(bytes, PutUtf8(c, bytes));
}

// One decoded step of UTF-8: the code point (or kReplacement) and the bytes it took.
struct Utf8Step {
  char32_t m_CodePoint;
  size_t m_Length;
  bool m_bValid;
};

// Reads the sequence that starts at s[0], a byte of 0x80 or more, never past
// s[n-1]. An ill-formed one consumes its lead and the continuation bytes that
// were still acceptable after it (the maximal subpart that Unicode replaces
// with one U+FFFD); a NUL stops it as any other wrong byte does.
inline Utf8Step ReadUtf8Sequence(const uint8_t* s, size_t n) {
  const uint8_t lead = s[0];
  size_t length;
  char32_t codePoint;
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
    if (next < low || next > high) return {kReplacement, taken, false};
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length, true};
}

enum class CodecStatus {
  Ok,
  InvalidInput,    // an ill-formed sequence met with rejection asked for
  BufferTooSmall,  // the output did not fit the capacity
};

struct CodecResult {
  size_t m_Count;  // units written (or needed, when counting only)
  CodecStatus m_Status;
};

// Decodes UTF-8 into UTF-16. With a null output it only counts. Each maximal
// ill-formed subsequence becomes one U+FFFD, or fails when bRejectInvalid.
CodecResult DecodeUtf8(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity, bool bRejectInvalid);

// Encodes UTF-16 as UTF-8. With a null output it only counts. An unpaired
// surrogate becomes U+FFFD (EF BF BD), or fails when bRejectInvalid.
CodecResult EncodeUtf8(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity, bool bRejectInvalid);

// Windows-1252: every byte decodes; the five bytes Windows leaves undefined
// decode to the C1 controls of the same number.
CodecResult Decode1252(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity);

// Encodes UTF-16 as Windows-1252 one unit at a time; a unit without a byte
// becomes chDefault and sets bUsedDefault.
CodecResult Encode1252(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity, char chDefault,
                       bool& bUsedDefault);

// Convenience forms for the platform layer's own edges (environment, files,
// registry names): an unpaired surrogate or an ill-formed sequence becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// On success text holds the UTF-16 form of bytes; false (text unspecified)
// when bytes are not well-formed UTF-8.
bool Utf8ToUtf16Strict(std::string_view bytes, std::u16string& text);
// True when text holds a surrogate without its partner, which UTF-8 cannot carry.
bool HasLoneSurrogate(std::u16string_view text);
// The UTF-16 form of Windows-1252 bytes, each of which decodes.
std::u16string Windows1252ToUtf16(std::string_view bytes);

}  // namespace QelText
