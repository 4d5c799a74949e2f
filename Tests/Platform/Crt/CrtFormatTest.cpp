// The wide formatter: each conversion, flag and size with the Windows
// conventions, the result and terminator rules of each entry point at the
// truncation boundaries, and invalid formats.
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "CrtTestSupport.h"

namespace {

// Fill value for the buffer in FormatBoundaryTest. No text in kBoundaries contains this unit, so a
// cell that still holds it after the call was not written.
constexpr WCHAR kGuard = 0xBDBD;

// Runs one format through _vsnwprintf and returns the text, so a table row can hold the call and
// its expected result side by side. The arguments are variadic and nothing converts them to fit
// the format, so a row must pass the size its conversion reads, such as a ULL constant for %I64X.
// A failed call becomes "<error>" and shows up as an ordinary text mismatch.
std::u16string Format(const WCHAR* format, ...) {
  WCHAR buffer[512];
  va_list args;
  va_start(args, format);
  int length = _vsnwprintf(buffer, 512, format, args);
  va_end(args);
  if (length < 0) return u"<error>";
  // The returned length is used instead of a search for the terminator, because a result that
  // fills the buffer exactly has none.
  return std::u16string(buffer, static_cast<size_t>(length));
}

// One comparison of a table. `actual` is already formatted when the table is built, so every call
// of a table has run before its first row is checked.
struct Row {
  const char* edge;
  std::u16string actual;
  std::u16string expected;
};

// Both sides are compared as UTF-8 so that a failure prints readable text. EXPECT lets the
// remaining rows run after a mismatch, and `edge` tells which row failed.
void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(Utf8(row.actual), Utf8(row.expected)) << row.edge;
}

// Without a prefix, s and c take wide text and S and C narrow text. A prefix overrides the
// letter's case: h makes either one narrow, l makes either one wide. Narrow input is decoded as
// UTF-8, and its precision counts the UTF-16 units that come out, not the bytes that go in. So
// %.2S of three two-byte letters prints two letters, and %.1S of a character that needs a pair
// prints nothing.
TEST(WideFormat, WindowsTextConventions) {
  // The literal with the invalid bytes is split after \xff because the b that follows is a hex
  // digit and would otherwise become part of the escape.
  ExpectRows({
      {"%s takes wide text in a wide format", Format(u"<%s>", u"wide"), u"<wide>"},
      {"%S takes narrow text", Format(u"<%S>", "narrow"), u"<narrow>"},
      {"%hs is always narrow", Format(u"%hs", "n"), u"n"},
      {"%ls and %ws are always wide", Format(u"%ls%ws", u"l", u"w"), u"lw"},
      {"%hS is narrow as well", Format(u"%hS", "n"), u"n"},
      {"%lS is wide as well", Format(u"%lS", u"w"), u"w"},
      {"%c wide, %C narrow", Format(u"%c%C", u'\u00e9', 'x'), u"\u00e9x"},
      {"%hc narrow, %lc and %wc wide", Format(u"%hc%lc%wc", 'a', u'\u0101', u'\u0102'), u"a\u0101\u0102"},
      {"narrow UTF-8 becomes UTF-16", Format(u"%S", "gr\xc3\xbc\xc3\x9f"), u"gr\u00fc\u00df"},
      {"narrow supplementary character becomes a pair", Format(u"%S", "\xf0\x9f\x98\x80"), u"\U0001F600"},
      {"invalid narrow bytes become U+FFFD",
       Format(u"%S",
              "a\xff"
              "b\xc3"),
       u"a\ufffdb\ufffd"},
      {"truncated narrow sequence before the end",
       Format(u"%S",
              "\xe2\x82"
              "x"),
       u"\ufffdx"},
      {"narrow byte above 0x7F as %C", Format(u"%C", '\xe9'), u"\ufffd"},
      {"narrow precision never splits a pair", Format(u"%.1S|", "\xf0\x9f\x98\x80"), u"|"},
      {"narrow precision counts UTF-16 units", Format(u"%.2S|", "\xc3\xa4\xc3\xb6\xc3\xbc"), u"\u00e4\u00f6|"},
      {"null wide string", Format(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)"},
      {"null narrow string", Format(u"%S", static_cast<const char*>(nullptr)), u"(null)"},
      {"null string with precision", Format(u"%.3s", static_cast<const WCHAR*>(nullptr)), u"(nu"},
      {"wide precision cuts", Format(u"%.2s", u"abcd"), u"ab"},
      {"wide precision reads no further than it needs", Format(u"%.3s", u"ab"), u"ab"},
      {"string width pads left", Format(u"%5s|", u"ab"), u"   ab|"},
      {"string minus pads right", Format(u"%-5s|", u"ab"), u"ab   |"},
      {"string zero flag pads with zeros", Format(u"%05s", u"ab"), u"000ab"},
      {"narrow string width", Format(u"%4S|", "\xc3\xa4"), u"   \u00e4|"},
      {"character width", Format(u"%3c|%-3c|", u'a', u'b'), u"  a|b  |"},
      {"percent sign", Format(u"100%%"), u"100%"},
      {"text outside the BMP passes through", Format(u"\U0001F600%s", u"\U0001F601"), u"\U0001F600\U0001F601"},
  });
}

// The size prefix decides how many bits of the argument count. For example, 65537 is 0x10001, of
// which %hd keeps the low 16 bits and prints 1, and %hhd of 257 keeps 8 bits and also prints 1.
// The rows for I, z, t and %p expect 64-bit pointers and sizes.
TEST(WideFormat, WindowsIntegerSizes) {
  // In the trace rows the zeros come from the precision, since an integer conversion ignores the 0
  // flag once a precision is given: %03.3d of 42 prints 042. In the HRESULT row the upper-case 0X
  // is literal text, while %x writes its digits in lower case.
  ExpectRows({
      {"l is 32 bits", Format(u"%ld %lu %lx", -1, 0xFFFFFFFFu, 0xFFFFFFFFu), u"-1 4294967295 ffffffff"},
      {"I64 and ll are 64 bits", Format(u"%I64d %lld", INT64_MIN, -2LL), u"-9223372036854775808 -2"},
      {"I64X upper-case", Format(u"%I64X", 0x123456789ABCDEF0ULL), u"123456789ABCDEF0"},
      {"I64x lower-case", Format(u"%I64x", 0xFEDCBA9876543210ULL), u"fedcba9876543210"},
      {"I32 is 32 bits", Format(u"%I32u", 4000000000u), u"4000000000"},
      {"I alone is pointer-sized", Format(u"%Iu %Ix", SIZE_MAX, static_cast<size_t>(0x1234567890ULL)),
       u"18446744073709551615 1234567890"},
      {"z and t are pointer-sized", Format(u"%zu %td", static_cast<size_t>(1) << 40, static_cast<ptrdiff_t>(-3)),
       u"1099511627776 -3"},
      {"h narrows to 16 bits", Format(u"%hd %hu %hx", 65537, -1, 0x12345), u"1 65535 2345"},
      {"hh narrows to 8 bits", Format(u"%hhd %hhu", 257, -1), u"1 255"},
      {"%p is 16 upper-case digits", Format(u"%p", reinterpret_cast<void*>(0xDEADBEEFull)), u"00000000DEADBEEF"},
      {"%p of null", Format(u"%p", nullptr), u"0000000000000000"},
      {"%p with width", Format(u"[%20p]", reinterpret_cast<void*>(1)), u"[    0000000000000001]"},
      {"trace time fields", Format(u"%02.2d:%02.2d:%02.2d.%03.3d", 7, 5, 0, 42), u"07:05:00.042"},
      {"trace prefix",
       Format(u"%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t", u"ADAPTERAGENT", 0x1a2b, 0x3c,
              13, 4, 59, 7, 0xABCDEF0123ULL, 2),
       u"ADAPTERAGENT\tPID:1a2b\tTID:3c\t13:04:59.007\t(ABCDEF0123)\tTIER 2\t\t"},
      {"HRESULT exit line", Format(u"EXIT:  %s, HRESULT=0X%x", u"f", 0x80004005u), u"EXIT:  f, HRESULT=0X80004005"},
  });
}

// Integer conversions follow ISO C exactly; the narrow C library is the reference.
TEST(WideFormat, IntegerFlagsWidthsAndPrecisionsMatchTheCLibrary) {
  // The lists are combined in full: 13 flags, 4 widths, 6 precisions, 6 conversions and 9 values
  // give 16848 comparisons. The empty strings stand for a part left out, and "." must act like
  // ".0".
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "-+ #0"};
  const char* widths[] = {"", "1", "5", "12"};
  const char* precisions[] = {"", ".", ".0", ".1", ".4", ".15"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const int values[] = {0, 1, -1, 7, 42, -42, 0xBEEF, INT_MAX, INT_MIN};
  int compared = 0;
  for (const char* flag : flags)
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (char conversion : conversions)
          for (int value : values) {
            // The parts must be joined in this order to form a valid specification, for example
            // "%" + "-0" + "12" + ".4" + 'x' gives "%-012.4x".
            std::string format = std::string("%") + flag + width + precision + conversion;
            // Large enough for any combination: the longest output is 15 digits from the precision
            // plus a sign or prefix.
            char expected[64];
            std::snprintf(expected, sizeof(expected), format.c_str(), value);
            std::u16string wide = Widen(format);
            // ASSERT ends the test at the first mismatch, since one wrong rule could otherwise
            // fail thousands of combinations.
            ASSERT_EQ(Utf8(Format(wide.c_str(), value)), expected) << format << " of " << value;
            ++compared;
          }
  // Keeps the test from passing without having compared much, should one of the lists be emptied
  // or cut down.
  EXPECT_GT(compared, 10000);
}

// Uses the narrow library as reference again, now with values that need all 64 bits. Reading only
// half of the argument would show at LLONG_MAX, LLONG_MIN and the mixed hex pattern, while 0 and
// -1 test the extremes of the bit pattern.
TEST(WideFormat, SixtyFourBitValuesMatchTheCLibrary) {
  const long long values[] = {0, -1, LLONG_MAX, LLONG_MIN, 0x1234567890ABCDEFLL};
  const char* formats[] = {"%lld", "%+25lld", "%-25llx", "%#llo", "%.20llu", "%#020llX"};
  for (const char* format : formats)
    for (long long value : values) {
      char expected[64];
      std::snprintf(expected, sizeof(expected), format, value);
      std::u16string wide = Widen(format);
      EXPECT_EQ(Utf8(Format(wide.c_str(), value)), expected) << format << " of " << value;
    }
}

// Each star takes an int from the argument list ahead of the value itself, width first. A negative
// width means the minus flag plus its absolute value, so -4 pads 5 on the right to four
// characters. A negative precision is dropped, which is not the same as precision 0: that one
// prints nothing at all for the value 0.
TEST(WideFormat, StarWidthAndPrecision) {
  ExpectRows({
      {"star width", Format(u"[%*d]", 4, 5), u"[   5]"},
      {"negative star width left-justifies", Format(u"[%*d]", -4, 5), u"[5   ]"},
      {"star precision", Format(u"[%.*d]", 3, 5), u"[005]"},
      {"negative star precision counts as none", Format(u"[%.*d]", -1, 5), u"[5]"},
      {"star width and precision on a string", Format(u"[%*.*s]", 5, 2, u"abcd"), u"[   ab]"},
      {"precision 0 prints no digit for zero", Format(u"[%.0d][%.0x]", 0, 0), u"[][]"},
  });
}

// The rounding rows depend on the exact binary value. 2.675 is stored slightly below the decimal
// number and so gives 2.67, while 2.25 is stored exactly, and the tie goes to the even digit, 2.2.
// The double nearest to 1e200 lies just below it, which is why %.0f prints 200 digits and not 201.
TEST(WideFormat, FloatingPoint) {
  ExpectRows({
      {"%f", Format(u"%f", 3.25), u"3.250000"},
      {"%.2f rounds", Format(u"%.2f", 2.675), u"2.67"},
      {"%e two exponent digits", Format(u"%e", 12345.678), u"1.234568e+04"},
      {"%E", Format(u"%.1E", 0.5), u"5.0E-01"},
      {"%g", Format(u"%g %g", 0.0001, 1e20), u"0.0001 1e+20"},
      {"%G", Format(u"%G", 1e-10), u"1E-10"},
      {"%a prints every hex digit as Windows does", Format(u"%a", 1.0), u"0x1.0000000000000p+0"},
      {"%A with precision", Format(u"%.2A", 1.5), u"0X1.80P+0"},
      {"flags and width", Format(u"[%+010.3f][%-8.1f][% f]", 3.14159, 2.0, 1.0), u"[+00003.142][2.0     ][ 1.000000]"},
      {"star width", Format(u"[%*.*f]", 7, 1, 2.25), u"[    2.2]"},
      {"%Lf takes a long double", Format(u"%.1Lf", 2.5L), u"2.5"},
      {"%lf is a double", Format(u"%.1lf", 2.5), u"2.5"},
      {"infinity", Format(u"%f", HUGE_VAL), u"inf"},
      {"wider than the stack buffer", Format(u"%.0f", 1e200).size() == 200 ? u"ok" : u"short", u"ok"},
  });
}

// Calls() from the base class counts the invalid-parameter reports, so the tests can check that a
// refusal was reported and not just returned.
class WideFormatInvalid : public InvalidParameterTest {};

TEST_F(WideFormatInvalid, InvalidSpecificationsCallTheHandlerAndFail) {
  struct Case {
    const char* edge;
    const WCHAR* format;
  };
  const Case cases[] = {
      {"%n is disabled as on Windows", u"abc%n"},
      {"unknown conversion", u"%y"},
      {"lone percent at the end", u"abc%"},
      {"size prefix without conversion", u"%l"},
      {"L is for floating point only", u"%Ld"},
      {"w is for text only", u"%wd"},
      {"positional arguments are not supported", u"%1$d"},
      {"width beyond INT_MAX", u"%99999999999d"},
      {"precision beyond INT_MAX", u"%.99999999999d"},
  };
  for (const Case& c : cases) {
    // The count keeps growing from row to row, so each row is judged by the difference from its
    // own starting value.
    int before = Calls();
    WCHAR buffer[64];
    errno = 0;
    // The first argument of every call is the address of this variable. If %n were carried out for
    // "abc%n", it would store 3 here.
    int counter = 0;
    EXPECT_EQ(_snwprintf(buffer, 64, c.format, &counter, 1), -1) << c.edge;
    EXPECT_EQ(errno, EINVAL) << c.edge;
    EXPECT_EQ(Calls(), before + 1) << c.edge;
    EXPECT_EQ(counter, 0) << c.edge;
    EXPECT_EQ(_scwprintf(c.format, &counter, 1), -1) << c.edge;
    EXPECT_EQ(swprintf_s(buffer, 64, c.format, &counter, 1), -1) << c.edge;
    EXPECT_EQ(buffer[0], 0) << c.edge << ": the secure form empties the buffer";
  }
}

// The first seven calls must each fail and together make seven reports. A null buffer is refused
// when its size is not 0, and swprintf_s also refuses size 0 with a real buffer.
TEST_F(WideFormatInvalid, NullArgumentsAreRefused) {
  WCHAR buffer[8];
  EXPECT_EQ(_snwprintf(buffer, 8, nullptr), -1);
  EXPECT_EQ(_snwprintf(nullptr, 8, u"x"), -1);
  EXPECT_EQ(_scwprintf(nullptr), -1);
  EXPECT_EQ(swprintf_s(nullptr, 8, u"x"), -1);
  EXPECT_EQ(swprintf_s(buffer, 0, u"x"), -1);
  EXPECT_EQ(_snwprintf_s(nullptr, 8, 2, u"x"), -1);
  EXPECT_EQ(_snwprintf_s(buffer, 8, 2, nullptr), -1);
  EXPECT_EQ(Calls(), 7);
  // Only the null buffer turns count 0 into a measurement. With a real buffer and count 0, the
  // same function returns -1 for "abc", as a row of kBoundaries shows.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%d", 12345), 5) << "null buffer of 0 measures";
  EXPECT_EQ(_snwprintf_s(nullptr, 0, 0, u"x"), 0) << "nothing into nothing";
  EXPECT_EQ(Calls(), 7);
}

// Which entry point, and the capacity arguments it gets.
enum class Entry { kSnw, kSnwS, kSwS };

// A terminator is checked by counting it in `contentLength`: u"abc\0" with length 4 demands one,
// while u"abc" with length 3 demands that the next unit is still the guard.
struct BoundaryCase {
  const char* edge;
  Entry entry;
  size_t size;   // the buffer's size (or count of _snwprintf)
  size_t count;  // _snwprintf_s only
  const char16_t* text;
  int result;
  const char16_t* content;  // what the buffer holds, read up to `contentLength`
  size_t contentLength;     // characters compared; the rest up to 16 must be untouched
  int handlerCalls;
};

// _snwprintf writes what fits and returns -1 without calling the handler. For _snwprintf_s it
// matters which limit is hit: with size 6 and count 2 the count cuts "abcdef" to "ab" quietly, but
// with size 4 and count 10 the text "abcd" has no room for its terminator, so the buffer is
// emptied and the handler called. _TRUNCATE asks for the quiet cut at the size.
const BoundaryCase kBoundaries[] = {
    {"_snwprintf with room for the terminator", Entry::kSnw, 4, 0, u"abc", 3, u"abc\0", 4, 0},
    {"_snwprintf exactly full: no terminator, count returned", Entry::kSnw, 3, 0, u"abc", 3, u"abc", 3, 0},
    {"_snwprintf one short: -1, no terminator", Entry::kSnw, 2, 0, u"abc", -1, u"ab", 2, 0},
    {"_snwprintf of count 0", Entry::kSnw, 0, 0, u"abc", -1, u"", 0, 0},
    {"_snwprintf of the empty text into count 0", Entry::kSnw, 0, 0, u"", 0, u"", 0, 0},
    {"_snwprintf_s _TRUNCATE that fits", Entry::kSnwS, 4, _TRUNCATE, u"abc", 3, u"abc\0", 4, 0},
    {"_snwprintf_s _TRUNCATE cuts and terminates", Entry::kSnwS, 4, _TRUNCATE, u"abcdef", -1, u"abc\0", 4, 0},
    {"_snwprintf_s count below the size cuts", Entry::kSnwS, 6, 2, u"abcdef", -1, u"ab\0", 3, 0},
    {"_snwprintf_s count equal to the text", Entry::kSnwS, 6, 3, u"abc", 3, u"abc\0", 4, 0},
    {"_snwprintf_s count 0", Entry::kSnwS, 6, 0, u"abc", -1, u"\0", 1, 0},
    {"_snwprintf_s count past the size, text fits", Entry::kSnwS, 4, 10, u"abc", 3, u"abc\0", 4, 0},
    {"_snwprintf_s count past the size, too long", Entry::kSnwS, 4, 10, u"abcd", -1, u"\0", 1, 1},
    {"_snwprintf_s count equal to the size, too long", Entry::kSnwS, 4, 4, u"abcd", -1, u"\0", 1, 1},
    {"swprintf_s that fits exactly", Entry::kSwS, 4, 0, u"abc", 3, u"abc\0", 4, 0},
    {"swprintf_s one too long empties", Entry::kSwS, 3, 0, u"abc", -1, u"\0", 1, 1},
};

// Every row runs as a test of its own, and the handler calls are compared with an absolute number,
// so the count has to start at zero for each test.
class FormatBoundaryTest : public InvalidParameterTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(FormatBoundaryTest, ResultTerminatorAndGuard) {
  const BoundaryCase& c = GetParam();
  // The buffer is larger than every size in the table, so a write past the stated size lands in
  // owned memory and is found by the guard check.
  std::vector<WCHAR> buffer(16, kGuard);
  errno = 0;
  // No row expects -2, so an entry point that the switch does not handle cannot pass.
  int result = -2;
  switch (c.entry) {
    case Entry::kSnw:
      result = _snwprintf(buffer.data(), c.size, u"%s", c.text);
      break;
    case Entry::kSnwS:
      result = _snwprintf_s(buffer.data(), c.size, c.count, u"%s", c.text);
      break;
    case Entry::kSwS:
      result = swprintf_s(buffer.data(), c.size, u"%s", c.text);
      break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Calls(), c.handlerCalls);
  if (c.handlerCalls != 0) {
    EXPECT_EQ(errno, ERANGE);
  }
  EXPECT_EQ(Utf8(std::u16string(buffer.data(), c.contentLength)), Utf8(std::u16string(c.content, c.contentLength)));
  // An emptied buffer may hold part of the text behind its terminator, as on Windows.
  bool emptied = c.result < 0 && c.contentLength != 0 && c.content[0] == 0;
  // When swprintf_s empties a buffer of size 3, units 1 and 2 may hold leftovers, so the guard
  // check starts at 3. Rows with `contentLength` 0 do not count as emptied: there even unit 0 must
  // be untouched.
  size_t untouchedFrom = emptied ? c.size : c.contentLength;
  for (size_t i = untouchedFrom; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << "written at " << i;
}

// New rows in kBoundaries are picked up from here without further changes.
INSTANTIATE_TEST_SUITE_P(Cases, FormatBoundaryTest, ::testing::ValuesIn(kBoundaries));

// The terminator is not part of the result: "123-xy" measures 6.
TEST(WideFormat, CountingFunctionsMeasureWithoutWriting) {
  EXPECT_EQ(_scwprintf(u"%d-%s", 123, u"xy"), 6);
  EXPECT_EQ(_scwprintf(u""), 0);
  EXPECT_EQ(_scwprintf(u"%1000d", 1), 1000);
}

}  // namespace
