/*
 * Checks the conversions between multibyte and wide text, both into a caller's buffer and into one
 * they allocate. Tables drive the caller's-buffer forms: the result counts the units written with
 * the terminator, and 0 means refusal with the buffer left as it was. Sentinel values fill the
 * buffers beforehand, so untouched units can be recognised. The allocating forms take the pointer
 * by reference, require it to be null on entry, and are paired with release calls that set it back
 * to null.
 */
#include "QelString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr WCHAR kWideSentinel = 0xBDBD;
// The cast gives the constant the same sign as the buffer's char elements, so the comparisons hold
// where char is signed.
constexpr char kByteSentinel = static_cast<char>(0xBD);
// Also the upper limit for a row's capacity: the buffers have four guard units beyond it.
constexpr int kCapacity = 8;

struct ToWideRow {
  UINT codePage;
  DWORD flags;
  std::string source;  // its terminator lies at source.size()
  // -1 converts up to and including the terminator; a positive length is taken literally and may
  // stop before it.
  int sourceBytes;
  int capacity;
  int expected;
  WString expectedText;  // compared with the terminator; empty: the buffer stays untouched
  const char* reason;
};

// With length 3, "abc" converts to three units and the last is overwritten by the terminator,
// leaving "ab" and a result of 3. With -1 it needs 4 units, so capacity 4 is enough and 3 is
// refused. The byte 0xFF never occurs in UTF-8, so MB_ERR_INVALID_CHARS makes the platform fail.
const ToWideRow kToWideRows[] = {
    {CP_UTF8, 0, "abc", -1, kCapacity, 4, TEXT("abc"), "-1: the terminator converts and counts"},
    {CP_UTF8, 0, "abc", 4, kCapacity, 4, TEXT("abc"), "a length that counts the terminator"},
    {CP_UTF8, 0, "abc", 3, kCapacity, 3, TEXT("ab"), "without the terminator the last unit gives way to it"},
    {CP_UTF8, 0, "abc", -1, 4, 4, TEXT("abc"), "exact fit"},
    {CP_UTF8, 0, "abc", -1, 3, 0, TEXT(""), "one short: refused, nothing written"},
    {CP_UTF8, 0, "abc", 0, kCapacity, 0, TEXT(""), "empty source length"},
    {CP_UTF8, 0, "abc", -2, kCapacity, 0, TEXT(""), "source length below -1"},
    {CP_UTF8, 0, "h\xC3\xA9", -1, kCapacity, 3, TEXT("h\u00E9"), "UTF-8 of two bytes, one unit"},
    {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", -1, kCapacity, 0, TEXT(""), "the platform's refusal comes back"},
    {1252, 0, "\x80\x92", -1, kCapacity, 3, TEXT("\u20AC\u2019"), "the caller's code page"},
};

}  // namespace

TEST(QelMultiByteToWideChar, CopiesTerminatesAndRefusesWhatDoesNotFit) {
  for (const ToWideRow& row : kToWideRows) {
    WCHAR destination[kCapacity + 4];
    std::fill(std::begin(destination), std::end(destination), kWideSentinel);
    EXPECT_EQ(CQelString::QelMultiByteToWideChar(row.codePage, row.flags, row.source.c_str(), row.sourceBytes,
                                                 destination, row.capacity),
              row.expected)
        << row.reason;
    // An empty expected text marks a refused row; the first unit must still be the sentinel, so
    // not even a terminator was stored.
    if (row.expectedText.empty()) {
      EXPECT_EQ(destination[0], kWideSentinel) << row.reason;
    } else {
      EXPECT_EQ(WString(destination), row.expectedText) << row.reason;
    }
    // Starts at the row's own capacity, not at kCapacity: for the row with capacity 3, units 3 to
    // 11 must be untouched.
    for (int i = row.capacity; i < kCapacity + 4; ++i) {
      ASSERT_EQ(destination[i], kWideSentinel) << row.reason << ": written past the capacity at " << i;
    }
  }
  EXPECT_EQ(CQelString::QelMultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, kCapacity), 0) << "no destination";
}

namespace {

// Mirrors the row above for the other direction, with the default character and its used flag
// added.
struct ToNarrowRow {
  UINT codePage;
  DWORD flags;
  WString source;
  int sourceChars;
  int capacity;
  // Null in the UTF-8 rows, because the platform refuses a default character or a flag pointer for
  // that code page.
  const char* defaultChar;
  int expected;
  std::string expectedText;  // up to its terminator; empty: the buffer stays untouched
  int expectedUsedDefault;   // -1: not asked
  const char* reason;
};

// "x" and U+00E9 take 1 + 2 bytes; with length 3 the terminator needs one of those three, so
// U+00E9 is dropped whole and the result is 2. "abcdefg" fills all 8 bytes with its terminator,
// and one more letter is refused. WC_NO_BEST_FIT_CHARS keeps U+0100 from becoming a plain "A", so
// the default character is used.
const ToNarrowRow kToNarrowRows[] = {
    {CP_UTF8, 0, TEXT("\u00E9"), -1, kCapacity, nullptr, 3, "\xC3\xA9", -1,
     "-1: the whole character and the terminator"},
    {CP_UTF8, 0, TEXT("x\u00E9"), 3, kCapacity, nullptr, 2, "x", -1,
     "length 3 (two characters and the terminator) leaves out the character it would cut"},
    {CP_UTF8, 0, TEXT("abc"), 3, kCapacity, nullptr, 3, "ab", -1, "without the terminator the last byte gives way"},
    {CP_UTF8, 0, TEXT("abcdefg"), -1, kCapacity, nullptr, 8, "abcdefg", -1, "exact fit"},
    {CP_UTF8, 0, TEXT("abcdefgh"), -1, kCapacity, nullptr, 0, "", -1, "one short: refused, nothing written"},
    {CP_UTF8, 0, TEXT("abc"), 0, kCapacity, nullptr, 0, "", -1, "empty source length"},
    {CP_UTF8, 0, TEXT("abc"), -2, kCapacity, nullptr, 0, "", -1, "source length below -1"},
    {1252, WC_NO_BEST_FIT_CHARS, TEXT("A\u0100"), -1, kCapacity, "*", 3, "A*", TRUE,
     "default char and its flag pass through"},
    {1252, WC_NO_BEST_FIT_CHARS, TEXT("Ab"), -1, kCapacity, nullptr, 3, "Ab", FALSE, "no default char needed"},
};

}  // namespace

TEST(QelWideCharToMultiByte, CopiesTerminatesAndRefusesWhatDoesNotFit) {
  for (const ToNarrowRow& row : kToNarrowRows) {
    char destination[kCapacity + 4];
    std::fill(std::begin(destination), std::end(destination), kByteSentinel);
    // Neither TRUE nor FALSE, so a flag that was never written fails the comparison.
    int usedDefault = 0x5A5A;
    EXPECT_EQ(CQelString::QelWideCharToMultiByte(row.codePage, row.flags, row.source.c_str(), row.sourceChars,
                                                 destination, row.capacity, row.defaultChar,
                                                 row.expectedUsedDefault < 0 ? nullptr : &usedDefault),
              row.expected)
        << row.reason;
    if (row.expectedText.empty()) {
      EXPECT_EQ(destination[0], kByteSentinel) << row.reason;
    } else {
      EXPECT_EQ(std::string(destination), row.expectedText) << row.reason;
    }
    if (row.expectedUsedDefault >= 0) {
      EXPECT_EQ(usedDefault, row.expectedUsedDefault) << row.reason;
    }
    for (int i = row.capacity; i < kCapacity + 4; ++i) {
      ASSERT_EQ(destination[i], kByteSentinel) << row.reason << ": written past the capacity at " << i;
    }
  }
  EXPECT_EQ(CQelString::QelWideCharToMultiByte(CP_UTF8, 0, TEXT("abc"), -1, nullptr, kCapacity, nullptr, nullptr), 0);
}

TEST(QelConvertAlloc, AllocatesTheWholeTerminatedTextAndReleases) {
  WCHAR* wide = nullptr;
  // The five source bytes, terminator included, become 4 units because U+00E9 takes two bytes.
  EXPECT_EQ(CQelString::QelMultiByteToWideChar_alloc(CP_UTF8, 0, "h\xC3\xA9!", wide), 4);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(WString(wide), TEXT("h\u00E9!"));
  CQelString::QelMultiByteToWideChar_dealloc(wide);
  EXPECT_EQ(wide, nullptr);
  CQelString::QelMultiByteToWideChar_dealloc(wide);  // null: nothing to do

  char* narrow = nullptr;
  int usedDefault = 0x5A5A;
  // The euro sign is 0x80 in code page 1252; U+4E2D has no place there and becomes the given "#",
  // which sets the flag. With the terminator that makes 3.
  EXPECT_EQ(CQelString::QelWideCharToMultiByte_alloc(1252, 0, TEXT("\u20AC\u4E2D"), narrow, "#", &usedDefault), 3);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::string(narrow), "\x80#");
  EXPECT_EQ(usedDefault, TRUE);
  CQelString::QelWideCharToMultiByte_dealloc(narrow);
  EXPECT_EQ(narrow, nullptr);
  CQelString::QelWideCharToMultiByte_dealloc(narrow);
}

TEST(QelConvertAlloc, RefusesADestinationThatMayOwnABufferAndPassesFailuresOn) {
  WCHAR owned[4] = {kWideSentinel};
  // A non-null pointer is refused because overwriting it could lose a buffer the caller still
  // owns. This one points to a local array, which must not be passed to the release call.
  WCHAR* wide = owned;
  EXPECT_EQ(CQelString::QelMultiByteToWideChar_alloc(CP_UTF8, 0, "abc", wide), 0);
  EXPECT_EQ(wide, owned) << "the pointer is left as it was";
  EXPECT_EQ(owned[0], kWideSentinel);

  char ownedBytes[4] = {kByteSentinel};
  char* narrow = ownedBytes;
  EXPECT_EQ(CQelString::QelWideCharToMultiByte_alloc(CP_UTF8, 0, TEXT("abc"), narrow, nullptr, nullptr), 0);
  EXPECT_EQ(narrow, ownedBytes);

  // Reset first, or the call would be refused for the non-null pointer and the conversion failure
  // would not be reached.
  wide = nullptr;
  // C0 AF is an overlong form of "/", which is invalid in UTF-8.
  EXPECT_EQ(CQelString::QelMultiByteToWideChar_alloc(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC0\xAF", wide), 0);
  EXPECT_EQ(wide, nullptr) << "nothing allocated when the conversion fails";
  narrow = nullptr;
  // Half a surrogate pair, spelled as a number because a universal character name may not denote a
  // surrogate. WC_ERR_INVALID_CHARS makes the platform fail instead of substituting U+FFFD.
  const WCHAR lone[] = {0xD800, 0};
  EXPECT_EQ(CQelString::QelWideCharToMultiByte_alloc(CP_UTF8, WC_ERR_INVALID_CHARS, lone, narrow, nullptr, nullptr), 0);
  EXPECT_EQ(narrow, nullptr);
  EXPECT_EQ(CQelString::QelWideCharToMultiByte_alloc(CP_UTF8, 0, nullptr, narrow, nullptr, nullptr), 0) << "no source";
  EXPECT_EQ(narrow, nullptr);
}
