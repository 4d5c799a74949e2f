// Length-bounded conversions cut at every position of a mixed text: the
// destination never ends inside a character or a surrogate pair, a character
// that does not fit whole is left out, and the result counts the units written.
#include "QelString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr int kCapacity = 32;

// "a", U+00E9, U+20AC, U+1F600 and "b": characters of one to four UTF-8 bytes
// and of one and two UTF-16 units.
const WString kWide = TEXT("a\u00E9\u20AC\U0001F600b");
const std::string kUtf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x62";

struct Cut {
  int sourceLength;  // -1: the whole text with its terminator
  int expected;      // units written, the terminator included
  int keptChars;     // whole characters of the text before the terminator
};

// The text of the first n characters of kWide, in either form.
WString WidePrefix(int n) { return kWide.substr(0, n <= 3 ? n : n + 1); }
std::string Utf8Prefix(int n) {
  static const size_t kEnds[] = {0, 1, 3, 6, 10, 11};
  return kUtf8.substr(0, kEnds[n]);
}

TEST(BoundedConversionCuts, WideToUtf8KeepsWholeCharacters) {
  // The count is bounded by the source length; the terminator takes the last
  // unit of that, and a character that would end past it is dropped whole.
  const Cut cuts[] = {
      {1, 1, 0},  // room for no byte before the terminator
      {2, 2, 1},  // room for one: "a"
      {3, 2, 1},  // room for two: U+00E9 would be cut, so it is left out
      {4, 4, 2},  // room for three: "a" and U+00E9
      {5, 4, 2},  // room for four: U+20AC would be cut
      {6, 4, 2},  // room for five: U+20AC would still be cut
      {7, 7, 3},  // room for six: U+20AC whole
      {-1, 12, 5},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.sourceLength);
    char destination[kCapacity];
    std::fill(std::begin(destination), std::end(destination), '\x5A');
    EXPECT_EQ(CQelString::QelWideCharToMultiByte(CP_UTF8, 0, kWide.c_str(), cut.sourceLength, destination, kCapacity,
                                                 nullptr, nullptr),
              cut.expected);
    EXPECT_EQ(std::string(destination), Utf8Prefix(cut.keptChars));
    EXPECT_EQ(static_cast<int>(std::string(destination).size()) + 1, cut.expected);
  }
}

TEST(BoundedConversionCuts, Utf8ToWideNeverEndsInsideASurrogatePair) {
  // A source cut inside a character converts to one U+FFFD, which the
  // terminator takes; a pair whose second unit gives way is dropped whole.
  const Cut cuts[] = {
      {1, 1, 0},   // "a" gives way to the terminator
      {2, 2, 1},   // "a" and a cut U+00E9
      {3, 2, 1},   // U+00E9 whole gives way
      {4, 3, 2},   // U+20AC cut after one byte
      {5, 3, 2},   // and after two
      {6, 3, 2},   // U+20AC whole gives way
      {7, 4, 3},   // U+1F600 cut after one byte
      {8, 4, 3},   // after two
      {9, 4, 3},   // after three
      {10, 4, 3},  // U+1F600 whole: its second unit gives way, so the pair goes
      {11, 6, 4},  // "b" gives way
      {12, 7, 5},  // the terminator counted in
      {-1, 7, 5},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.sourceLength);
    WCHAR destination[kCapacity];
    std::fill(std::begin(destination), std::end(destination), static_cast<WCHAR>(0x5A5A));
    EXPECT_EQ(CQelString::QelMultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), cut.sourceLength, destination, kCapacity),
              cut.expected);
    EXPECT_EQ(WString(destination), WidePrefix(cut.keptChars));
    EXPECT_EQ(static_cast<int>(WString(destination).size()) + 1, cut.expected);
  }
}

// A result that still does not fit the destination is refused as before,
// judged by what is kept.
TEST(BoundedConversionCuts, CapacityCountsWhatIsKept) {
  char bytes[4] = {'\x5A', '\x5A', '\x5A', '\x5A'};
  EXPECT_EQ(CQelString::QelWideCharToMultiByte(CP_UTF8, 0, kWide.c_str(), 3, bytes, 2, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(bytes, 2), std::string("a\0", 2));
  WCHAR units[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
  EXPECT_EQ(CQelString::QelMultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), 10, units, 3), 0);
  EXPECT_EQ(units[0], 0x5A5A);
  EXPECT_EQ(CQelString::QelMultiByteToWideChar(CP_UTF8, 0, kUtf8.c_str(), 10, units, 4), 4);
  EXPECT_EQ(WString(units), WidePrefix(3));
}

}  // namespace
