// Text to number: white space, signs, base prefixes, the end pointer, and the
// 32-bit saturation of Windows' long.
#include <climits>

#include "CrtTestSupport.h"

namespace {

// `expected` is a long long so that one type can hold both the signed and the unsigned 32-bit
// limits.
struct NumberCase {
  const char* edge;
  const WCHAR* text;
  int base;
  long long expected;
  size_t end;  // characters consumed, as the end pointer shows
  int error;   // errno afterwards
};

// White space and sign count as consumed only if a digit follows: " \t\n-42x" ends at 6, but "
// abc" ends at 0. Likewise "0xg" ends at 1, after the zero. An overflowing number is still read to
// its last digit, so the end pointer passes all of it.
const NumberCase kSignedCases[] = {
    {"plain decimal", u"123", 10, 123, 3, 0},
    {"leading white space and sign", u" \t\n-42x", 10, -42, 6, 0},
    {"plus sign", u"+7", 10, 7, 2, 0},
    {"no digits leaves the end at the start", u"  abc", 10, 0, 0, 0},
    {"a sign alone is no number", u"-", 10, 0, 0, 0},
    {"base 0 hexadecimal", u"0x1F,", 0, 31, 4, 0},
    {"base 0 upper-case prefix", u"0XaB", 0, 171, 4, 0},
    {"base 0 octal", u"017", 0, 15, 3, 0},
    {"base 0 octal stops at 8", u"018", 0, 1, 2, 0},
    {"base 0 decimal", u"19", 0, 19, 2, 0},
    {"base 0 zero alone", u"0,", 0, 0, 1, 0},
    {"0x without hex digit is the number 0", u"0xg", 0, 0, 1, 0},
    {"base 16 accepts the prefix", u"0x10", 16, 16, 4, 0},
    {"base 16 without prefix", u"ff", 16, 255, 2, 0},
    {"base 36", u"zz", 36, 1295, 2, 0},
    {"32-bit maximum", u"2147483647", 10, INT32_MAX, 10, 0},
    {"32-bit minimum", u"-2147483648", 10, INT32_MIN, 11, 0},
    {"above the 32-bit long saturates", u"2147483648", 10, INT32_MAX, 10, ERANGE},
    {"below the 32-bit long saturates", u"-2147483649", 10, INT32_MIN, 11, ERANGE},
    {"beyond 64 bits saturates and reads every digit", u"99999999999999999999999", 10, INT32_MAX, 23, ERANGE},
};

class NumberTest : public InvalidParameterTest {};

TEST_F(NumberTest, Wcstol) {
  for (const NumberCase& c : kSignedCases) {
    // Starts as a junk address, so a call that fails to set the end pointer is noticed.
    WCHAR* end = reinterpret_cast<WCHAR*>(0xdeadbeef);
    // Cleared for each row, because a successful call is expected to leave errno alone and an
    // earlier ERANGE would remain.
    errno = 0;
    EXPECT_EQ(wcstol(c.text, &end, c.base), c.expected) << c.edge;
    EXPECT_EQ(end, c.text + c.end) << c.edge;
    EXPECT_EQ(errno, c.error) << c.edge;
  }
  EXPECT_EQ(Calls(), 0);
}

// The range check applies to the digits before the sign does. "-4294967295" still fits and is
// negated modulo 2^32 to 1, while "-4294967296" is already too large and gives the maximum with
// ERANGE.
TEST_F(NumberTest, Wcstoul) {
  const NumberCase cases[] = {
      {"the agent's base-0 field", u"0x0A, 2", 0, 10, 4, 0},
      {"decimal field", u"12)", 0, 12, 2, 0},
      {"32-bit maximum", u"4294967295", 10, 4294967295LL, 10, 0},
      {"above 32 bits saturates", u"4294967296", 10, 4294967295LL, 10, ERANGE},
      {"a minus sign negates in 32 bits", u"-1", 10, 4294967295LL, 2, 0},
      {"negated maximum", u"-4294967295", 10, 1, 11, 0},
      {"negated overflow saturates", u"-4294967296", 10, 4294967295LL, 11, ERANGE},
      {"no digits", u"x", 0, 0, 0, 0},
  };
  for (const NumberCase& c : cases) {
    WCHAR* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstoul(c.text, &end, c.base), static_cast<unsigned long>(c.expected)) << c.edge;
    EXPECT_EQ(end, c.text + c.end) << c.edge;
    EXPECT_EQ(errno, c.error) << c.edge;
  }
  EXPECT_EQ(wcstoul(u"077", nullptr, 0), 63u) << "a null end pointer is allowed";
  EXPECT_EQ(Calls(), 0);
}

// Reuses the base 10 rows, including those that saturate, since both functions must agree with
// wcstol on the value. They have no end pointer, so `end` is not compared.
TEST_F(NumberTest, DecimalShortcuts) {
  for (const NumberCase& c : kSignedCases) {
    if (c.base != 10) continue;
    EXPECT_EQ(_wtoi(c.text), c.expected) << c.edge;
    EXPECT_EQ(_wtol(c.text), c.expected) << c.edge;
  }
  EXPECT_EQ(_wtoi(u""), 0);
  EXPECT_EQ(_wtoi(u"0x1F"), 0) << "always decimal";
  EXPECT_EQ(_wtoi(u"08"), 8) << "no octal either";
  EXPECT_EQ(Calls(), 0);
}

// Covers bases just outside the valid range, 1 and 37, and null text. The end pointer is set even
// then: to the text for a bad base, and to null for null text. Each of the four refused calls must
// be reported once.
TEST_F(NumberTest, BadArgumentsAreInvalidParameters) {
  WCHAR* end = reinterpret_cast<WCHAR*>(0xdeadbeef);
  const WCHAR* text = u"12";
  errno = 0;
  EXPECT_EQ(wcstol(text, &end, 1), 0);
  EXPECT_EQ(end, text) << "the end points at the text";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(wcstoul(text, nullptr, 37), 0u);
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(wcstol(nullptr, &end, 10), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(Calls(), 4);
}

}  // namespace
