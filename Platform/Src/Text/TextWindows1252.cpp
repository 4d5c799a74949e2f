// Windows-1252: Latin-1 with typographic characters in 0x80..0x9F.
#include <algorithm>
#include <array>
#include <cstdint>

#include "Text.h"

namespace QelText {
namespace {

// 0x80..0x9F as Windows maps them; 81, 8D, 8F, 90 and 9D are undefined
// there and pass through as the C1 controls of the same number.
constexpr std::array<WCHAR, 32> kHighControlsRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

inline WCHAR ByteToUnit(uint8_t b) {
  return (b >= 0x80 && b <= 0x9F) ? kHighControlsRange[b - 0x80] : static_cast<WCHAR>(b);
}

// The byte of a unit, or -1 when 1252 has none.
inline int UnitToByte(WCHAR c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  const auto* found = std::find(kHighControlsRange.begin(), kHighControlsRange.end(), c);
  if (found == kHighControlsRange.end()) return -1;
  return 0x80 + static_cast<int>(found - kHighControlsRange.begin());
}

}  // namespace

CodecResult Decode1252(const char* pSource, size_t cbSource, WCHAR* pOutput, size_t cchCapacity) {
  if (pOutput == nullptr) return {cbSource, CodecStatus::Ok};
  const size_t count = std::min(cbSource, cchCapacity);
  for (size_t i = 0; i < count; ++i) pOutput[i] = ByteToUnit(static_cast<uint8_t>(pSource[i]));
  if (count < cbSource) return {count, CodecStatus::BufferTooSmall};
  return {count, CodecStatus::Ok};
}

CodecResult Encode1252(const WCHAR* pSource, size_t cchSource, char* pOutput, size_t cbCapacity, char chDefault,
                       bool& bUsedDefault) {
  bUsedDefault = false;
  size_t i = 0;
  for (; i < cchSource; ++i) {
    const int b = UnitToByte(pSource[i]);
    if (b < 0) bUsedDefault = true;
    if (pOutput == nullptr) continue;
    if (i >= cbCapacity) return {i, CodecStatus::BufferTooSmall};
    pOutput[i] = b < 0 ? chDefault : static_cast<char>(b);
  }
  return {i, CodecStatus::Ok};
}

std::u16string Windows1252ToUtf16(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  Decode1252(bytes.data(), bytes.size(), text.data(), text.size());
  return text;
}

}  // namespace QelText
