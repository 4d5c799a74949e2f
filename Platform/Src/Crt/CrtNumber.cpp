// Text to number: wcstol, wcstoul, _wtoi, _wtol. long is 32 bits on
// Windows, so results saturate at the 32-bit limits with ERANGE.
#include <cstdint>

#include "CrtInternal.h"

namespace QelCrt {
namespace {

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

}  // namespace

ParsedInteger ParseInteger(const WCHAR* text, size_t limit, int base) {
  ParsedInteger result;
  size_t i = 0;
  if (i < limit && (text[i] == u'+' || text[i] == u'-')) {
    result.bNegative = text[i] == u'-';
    ++i;
  }
  // "0x" counts as a prefix only before a hex digit; otherwise the "0" is the number.
  bool hexPrefix =
      i + 2 < limit && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && DigitValue(text[i + 2]) < 16;
  if (base == 0) base = hexPrefix ? 16 : (i < limit && text[i] == u'0') ? 8 : 10;
  if (base == 16 && hexPrefix) i += 2;
  size_t firstDigit = i;
  const unsigned long long limitBeforeShift = ~0ULL / static_cast<unsigned>(base);
  for (; i < limit; ++i) {
    int digit = DigitValue(text[i]);
    if (digit >= base) break;
    unsigned long long shifted = result.magnitude * static_cast<unsigned>(base);
    if (result.magnitude > limitBeforeShift || shifted > ~0ULL - static_cast<unsigned>(digit)) result.bOverflow = true;
    result.magnitude = shifted + static_cast<unsigned>(digit);
  }
  if (i == firstDigit) return ParsedInteger{};
  result.length = i;
  return result;
}

}  // namespace QelCrt

namespace {

using QelCrt::ParsedInteger;

// Checks the arguments, skips white space and parses; false when there is no
// number, with *end left at str as the C runtime leaves it.
bool Parse(const WCHAR* str, WCHAR** end, int base, const WCHAR* function, ParsedInteger& parsed) {
  if (end != nullptr) *end = const_cast<WCHAR*>(str);
  if (str == nullptr) {
    QelCrt::Fail(EINVAL, TEXT("str != nullptr"), function);
    return false;
  }
  if (base != 0 && (base < 2 || base > 36)) {
    QelCrt::Fail(EINVAL, TEXT("base == 0 || (2 <= base && base <= 36)"), function);
    return false;
  }
  const WCHAR* p = str;
  while (QelCrt::IsSpace(*p)) ++p;
  parsed = QelCrt::ParseInteger(p, SIZE_MAX, base);
  if (parsed.length == 0) return false;
  if (end != nullptr) *end = const_cast<WCHAR*>(p + parsed.length);
  return true;
}

int32_t ToLong(const ParsedInteger& parsed) {
  constexpr unsigned long long kMaxMagnitude = 0x80000000ULL;
  if (parsed.bNegative) {
    if (parsed.bOverflow || parsed.magnitude > kMaxMagnitude) {
      errno = ERANGE;
      return INT32_MIN;
    }
    return static_cast<int32_t>(0LL - static_cast<long long>(parsed.magnitude));
  }
  if (parsed.bOverflow || parsed.magnitude > static_cast<unsigned long long>(INT32_MAX)) {
    errno = ERANGE;
    return INT32_MAX;
  }
  return static_cast<int32_t>(parsed.magnitude);
}

}  // namespace

long wcstol(const WCHAR* str, WCHAR** end, int base) {
  ParsedInteger parsed;
  return Parse(str, end, base, TEXT("wcstol"), parsed) ? ToLong(parsed) : 0;
}

unsigned long wcstoul(const WCHAR* str, WCHAR** end, int base) {
  ParsedInteger parsed;
  if (!Parse(str, end, base, TEXT("wcstoul"), parsed)) return 0;
  if (parsed.bOverflow || parsed.magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  // A minus sign negates in the unsigned type: "-1" gives 0xFFFFFFFF.
  uint32_t value = static_cast<uint32_t>(parsed.magnitude);
  return parsed.bNegative ? static_cast<uint32_t>(0u - value) : value;
}

long _wtol(const WCHAR* str) {
  ParsedInteger parsed;
  return Parse(str, nullptr, 10, TEXT("_wtol"), parsed) ? ToLong(parsed) : 0;
}

int _wtoi(const WCHAR* str) {
  ParsedInteger parsed;
  return Parse(str, nullptr, 10, TEXT("_wtoi"), parsed) ? ToLong(parsed) : 0;
}
