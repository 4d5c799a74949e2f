// The wide string functions: unsigned 16-bit order, ASCII-only case folding,
// searches that find the terminator, bounded lengths.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "CrtTestSupport.h"

namespace {

int SignOf(int value) { return (value > 0) - (value < 0); }

TEST(WideString, Lengths) {
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcslen(u"abc"), 3u);
  EXPECT_EQ(wcslen(u"\U0001F600"), 2u) << "code units, not characters";
  const WCHAR unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(wcsnlen(unterminated, 3), 3u) << "stops at the bound without a terminator";
  EXPECT_EQ(wcsnlen(u"abc", 2), 2u);
  EXPECT_EQ(wcsnlen(u"abc", 10), 3u);
}

TEST(WideString, Comparisons) {
  struct Case {
    const char* edge;
    const WCHAR* a;
    const WCHAR* b;
    size_t count;
    int exact;   // sign of wcscmp, or of wcsncmp with the count
    int folded;  // sign of _wcsicmp, or of _wcsnicmp with the count
  };
  const Case cases[] = {
      {"equal", u"abc", u"abc", SIZE_MAX, 0, 0},
      {"prefix orders first", u"ab", u"abc", SIZE_MAX, -1, -1},
      {"ASCII case folds", u"ABC", u"abc", SIZE_MAX, -1, 0},
      {"non-ASCII letters do not fold", u"\u00c4", u"\u00e4", SIZE_MAX, -1, -1},
      {"units above 0x7FFF compare unsigned", u"\uffff", u"a", SIZE_MAX, 1, 1},
      {"folding is to lower case: '_' sorts after 'A'", u"_", u"A", SIZE_MAX, 1, -1},
      {"count stops before the difference", u"abX", u"abY", 2, 0, 0},
      {"count 0 is equal", u"x", u"y", 0, 0, 0},
      {"count past both ends", u"Ab", u"aB", 10, -1, 0},
  };
  for (const Case& c : cases) {
    if (c.count == SIZE_MAX) {
      EXPECT_EQ(SignOf(wcscmp(c.a, c.b)), c.exact) << c.edge;
      EXPECT_EQ(SignOf(wcscmp(c.b, c.a)), -c.exact) << c.edge << " (swapped)";
      EXPECT_EQ(SignOf(_wcsicmp(c.a, c.b)), c.folded) << c.edge;
    }
    EXPECT_EQ(SignOf(wcsncmp(c.a, c.b, c.count)), c.exact) << c.edge;
    EXPECT_EQ(SignOf(_wcsnicmp(c.a, c.b, c.count)), c.folded) << c.edge;
  }
}

TEST_F(InvalidParameterTest, CaseBlindCompareOfNullIsAnInvalidParameter) {
  EXPECT_EQ(_wcsicmp(nullptr, u"a"), INT_MAX);
  EXPECT_EQ(_wcsnicmp(u"a", nullptr, 1), INT_MAX);
  EXPECT_EQ(Calls(), 2);
}

TEST(WideString, Searches) {
  const WCHAR* text = u"a\\b\\c";
  EXPECT_EQ(wcschr(text, u'\\'), text + 1);
  EXPECT_EQ(wcsrchr(text, u'\\'), text + 3);
  EXPECT_EQ(wcschr(text, u'z'), nullptr);
  EXPECT_EQ(wcsrchr(text, u'z'), nullptr);
  EXPECT_EQ(wcschr(text, 0), text + 5) << "the terminator is part of the string";
  EXPECT_EQ(wcsrchr(text, 0), text + 5);
  EXPECT_EQ(wcsstr(text, u"b\\c"), text + 2);
  EXPECT_EQ(wcsstr(text, u""), text) << "the empty text is found at the start";
  EXPECT_EQ(wcsstr(text, u"c\\"), nullptr) << "a match may not run past the end";
  EXPECT_EQ(wcsstr(u"aab", u"ab"), static_cast<const WCHAR*>(u"aab") + 1) << "restart after a partial match";
  WCHAR writable[] = u"xyz";
  WCHAR* found = wcschr(writable, u'y');
  ASSERT_NE(found, nullptr);
  *found = u'Y';
  EXPECT_EQ(Utf8(writable), "xYz");
}

// Lengths and searches read whole aligned blocks. Text that ends with the last
// unit of a readable page, from every start within a block, must give what a
// reading one unit at a time gives, and never fault on the page after it.
TEST(WideString, ScansStopAtTheEndOfAReadablePage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
  WCHAR* const pageEnd = reinterpret_cast<WCHAR*>(static_cast<char*>(area) + page);
  // The page is zero-filled: zeros stand right before each text, in its first block.
  for (size_t length = 0; length <= 40; ++length) {
    WCHAR* text = pageEnd - length - 1;
    std::fill_n(text, length, u'a');
    text[length] = 0;
    if (length >= 3) text[length - 3] = u'%';
    EXPECT_EQ(wcslen(text), length);
    for (size_t limit : {size_t{0}, length / 2, length, length + 1, SIZE_MAX}) {
      EXPECT_EQ(wcsnlen(text, limit), std::min(length, limit)) << length << " units, at most " << limit;
    }
    EXPECT_EQ(wcschr(text, u'%'), length >= 3 ? text + length - 3 : nullptr) << length;
    EXPECT_EQ(wcschr(text, u'b'), nullptr) << length;
    EXPECT_EQ(wcschr(text, 0), text + length) << length;
  }
  // Without a terminator, a bound at the page's end must be enough.
  for (size_t length = 1; length <= 40; ++length) {
    std::fill_n(pageEnd - length, length, u'b');
    EXPECT_EQ(wcsnlen(pageEnd - length, length), length);
  }
  munmap(area, 2 * page);
}

}  // namespace
