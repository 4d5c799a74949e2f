// The wide formatter with the conversions the suite's formats use, and the
// result and terminator rules at the truncation boundary.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

using Text = std::basic_string<WCHAR>;
constexpr WCHAR kGuard = 0xBDBD;

// Returns the result as a string so that each table row can compare it directly. The variadic
// arguments reach the formatter unconverted, so each must have the width its conversion expects: a
// narrow literal for %S, a TEXT one for %s.
Text Format(const WCHAR* format, ...) {
  WCHAR buffer[256];
  va_list args;
  va_start(args, format);
  const int length = _vsnwprintf(buffer, 256, format, args);
  va_end(args);
  // The returned length ends the text, not a terminator, because a result of exactly 256
  // characters fills the buffer and leaves no room for one. A longer result gives a negative
  // length and becomes the error text, which then fails the row's comparison.
  return length < 0 ? Text(TEXT("<error>")) : Text(buffer, static_cast<size_t>(length));
}

TEST(WideFormatConventions, TheSuitesConversions) {
  const struct {
    Text actual;
    Text expected;
    const char* edge;
  } rows[] = {
      {Format(TEXT("<%s|%S>"), TEXT("wide"), "narrow"), TEXT("<wide|narrow>"), "%s wide, %S narrow in a wide format"},
      {Format(TEXT("%ws%hs%ls"), TEXT("w"), "h", TEXT("l")), TEXT("whl"), "size prefixes name the width for good"},
      {Format(TEXT("%c%C"), TEXT('w'), 'n'), TEXT("wn"), "%c wide, %C narrow"},
      {Format(TEXT("%d %u %i"), -5, 4000000000u, 7), TEXT("-5 4000000000 7"), "decimal conversions"},
      {Format(TEXT("%x %X %08x %#x"), 0xbeefu, 0xbeefu, 0x1au, 0x1au), TEXT("beef BEEF 0000001a 0x1a"), "hex"},
      {Format(TEXT("%I64d %I64X %I64u"), -1ll, 0x1234ABCD5678ull, 18446744073709551615ull),
       TEXT("-1 1234ABCD5678 18446744073709551615"), "%I64"},
      {Format(TEXT("%02.2d:%03.3d"), 7, 42), TEXT("07:042"), "precision gives the least digits"},
      {Format(TEXT("[%5s|%-5s|%.2s]"), TEXT("ab"), TEXT("ab"), TEXT("abcd")), TEXT("[   ab|ab   |ab]"),
       "width, minus, precision"},
      {Format(TEXT("[%*d|%-*d|%.*s]"), 4, 1, 3, 2, 1, TEXT("xy")), TEXT("[   1|2  |x]"), "star width and precision"},
      {Format(TEXT("%+d % d %05d"), 3, 3, -42), TEXT("+3  3 -0042"), "sign, space and zero flags"},
      {Format(TEXT("%p"), reinterpret_cast<void*>(0x12ab)), TEXT("00000000000012AB"), "%p: sixteen upper-case digits"},
      {Format(TEXT("100%%")), TEXT("100%"), "a doubled percent sign"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.edge;
}

TEST(WideFormatConventions, TruncationRules) {
  // Eight guards reach past the largest count used below, 4, so a write just behind the count
  // shows as a changed guard.
  std::vector<WCHAR> buffer(8, kGuard);
  EXPECT_EQ(_snwprintf(buffer.data(), 4, TEXT("%s"), TEXT("abcd")), 4) << "exactly the count: no terminator";
  EXPECT_EQ(Text(buffer.data(), 4), Text(TEXT("abcd")));
  EXPECT_EQ(buffer[4], kGuard);
  // Without this refill, index 3 would still hold the d of the first call, and the guard check
  // after the next call would fail.
  std::fill(buffer.begin(), buffer.end(), kGuard);
  EXPECT_EQ(_snwprintf(buffer.data(), 3, TEXT("%s"), TEXT("abcd")), -1) << "more than the count";
  EXPECT_EQ(Text(buffer.data(), 3), Text(TEXT("abc")));
  EXPECT_EQ(buffer[3], kGuard);
  std::fill(buffer.begin(), buffer.end(), kGuard);
  EXPECT_EQ(_snwprintf_s(buffer.data(), 4, _TRUNCATE, TEXT("%s"), TEXT("abcd")), -1) << "cut and terminated";
  // Here the string is read up to its terminator, so the comparison also proves that one was
  // written at index 3, within the size of 4.
  EXPECT_EQ(Text(buffer.data()), Text(TEXT("abc")));
  EXPECT_EQ(buffer[4], kGuard);
  EXPECT_EQ(_scwprintf(TEXT("%s-%d"), TEXT("abc"), 42), 6) << "the count, terminator excluded";
}

}  // namespace
