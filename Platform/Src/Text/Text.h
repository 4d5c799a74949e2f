// The code-page codecs beneath MultiByteToWideChar/WideCharToMultiByte, also
// used inside the platform layer wherever UTF-16 meets the UTF-8 of POSIX.
#pragma once

#include <windef.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace QelText {

// The digits of hexadecimal numbers, by value.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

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

// Convenience forms for the platform layer's own edges (environment, files).
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace QelText
