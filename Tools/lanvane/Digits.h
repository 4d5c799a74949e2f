// Numbers read from text digit by digit: only the digits of their base, no
// sign, no blank, and never a value that wraps around.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Between minDigits and maxDigits hexadecimal digits (at most 8); their value.
inline std::optional<unsigned> ParseHexDigits(std::string_view text, size_t minDigits, size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits || text.size() > 8) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Decimal digits whose value is at most `most` (leading zeros aside).
inline std::optional<unsigned long> ParseDecimalDigits(std::string_view text, unsigned long most) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > most) return std::nullopt;
  }
  return value;
}
