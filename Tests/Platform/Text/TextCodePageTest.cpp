/*
 * Checks MultiByteToWideChar and WideCharToMultiByte, for UTF-8 and for code page 1252, against
 * tables that pair each input with the result Windows gives. The two parameterised suites run one
 * test per UTF-8 row, and the mixed test joins the same rows at random into longer texts. Buffers
 * are filled with sentinels before a call, so that a write past the capacity shows up as a changed
 * unit. Further tests cover a source length of -1, calls that must be refused, and the 1252
 * mapping in both directions. Rows marked bWineDiffers are left out under Wine, except in the
 * strict decoding test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "QelUnderWine.h"

namespace {

using WString = std::basic_string<WCHAR>;

// No expected text in the decode rows contains U+BDBD, so a unit still holding this value was not
// written by the conversion.
constexpr WCHAR kWideSentinel = 0xBDBD;
constexpr char kByteSentinel = static_cast<char>(0xBD);
// Must be at least 1, because the exact-fit checks read buffer[expected], the first unit past the
// capacity.
constexpr int kSlack = 8;  // sentinel units kept past every capacity

// The expected text is the lenient result. In strict mode a valid row must give the same count,
// and an invalid one must fail whatever its expected text says.
struct DecodeRow {
  std::string input;
  WString expected;
  bool bValid;
  const char* reason;
  bool bWineDiffers = false;  // Wine 8 cuts or counts this input otherwise than Windows
};

// A WString rather than a literal, so that F + F can build one replacement per ill-formed
// subsequence. It has to stay above kDecodeRows, whose initialisers read it: objects in one source
// file are initialised from top to bottom.
const WString F = TEXT("\uFFFD");

// UTF-8 input, the UTF-16 that Windows gives without MB_ERR_INVALID_CHARS,
// and whether the input is well formed.
// clang-format off
const DecodeRow kDecodeRows[] = {
    {"abc", TEXT("abc"), true, "ASCII"},
    {"0123456789abcdef0123456789", TEXT("0123456789abcdef0123456789"), true, "ASCII longer than one fast-path block"},
    {"0123456789abcde\xC3\xA9", TEXT("0123456789abcde\u00E9"), true, "a two-byte character right after a block's worth"},
    {"\xC3\xA9", TEXT("\u00E9"), true, "two bytes"},
    {"\xE2\x82\xAC", TEXT("\u20AC"), true, "three bytes"},
    {"\xF0\x9F\x98\x80", TEXT("\U0001F600"), true, "four bytes become a surrogate pair", true},  // a pair one unit short: Wine writes its high half
    {"\xF4\x8F\xBF\xBF", TEXT("\U0010FFFF"), true, "the last code point", true},  // a pair one unit short: Wine writes its high half
    {"\xEF\xBF\xBF", TEXT("\uFFFF"), true, "a noncharacter is still well formed"},
    {"\xEF\xBB\xBF" "a", TEXT("\uFEFFa"), true, "a byte-order mark is kept"},
    {"\xC0\x80", F + F, false, "overlong NUL: C0 is never a lead"},
    {"\xC1\xBF", F + F, false, "overlong two-byte form"},
    {"\xE0\x80\xAF", F + F + F, false, "overlong three-byte form: E0 needs A0..BF next", true},  // Wine takes E0 80 as one subpart
    {"\xE0\x9F\xBF", F + F + F, false, "overlong three-byte form, top of the range", true},  // Wine takes E0 9F as one subpart
    {"\xF0\x80\x80\xAF", F + F + F + F, false, "overlong four-byte form: F0 needs 90..BF next", true},  // Wine takes F0 80 as one subpart
    {"\xED\xA0\x80", F + F + F, false, "a high surrogate encoded in UTF-8", true},  // Wine takes ED A0 as one subpart
    {"\xED\xBF\xBF", F + F + F, false, "a low surrogate encoded in UTF-8", true},  // Wine takes ED BF as one subpart
    {"\xED\xA0\xBD\xED\xB8\x80", F + F + F + F + F + F, false, "a surrogate pair encoded as two sequences", true},  // Wine takes ED A0 and ED B8 as subparts
    {"\xF4\x90\x80\x80", F + F + F + F, false, "past U+10FFFF: F4 needs 80..8F next", true},  // Wine takes F4 90 as one subpart
    {"\xF5\x80\x80\x80", F + F + F + F, false, "F5 is never a lead"},
    {"\xFE\xFF", F + F, false, "FE and FF are never UTF-8"},
    {"\x80", F, false, "a stray continuation byte"},
    {"\x80\xBF\x80", F + F + F, false, "each stray continuation byte is its own subsequence"},
    {"a\xC3", TEXT("a") + F, false, "truncated at the end of the input"},
    {"\xE2\x82x", F + TEXT("x"), false, "a truncated three-byte sequence is one maximal subpart"},
    {"\xF0\x9F\x98x", F + TEXT("x"), false, "a truncated four-byte sequence is one maximal subpart"},
    {"\xF0\x9Fx", F + TEXT("x"), false, "a four-byte sequence cut after two bytes", true},  // Wine drops the "x" after the cut sequence
    {"\xE2x", F + TEXT("x"), false, "a lead followed at once by ASCII", true},  // Wine drops the "x" after the lead
    {"\xC3\xC3\xA9", F + TEXT("\u00E9"), false, "a lead interrupted by another lead"},
    {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", TEXT("a") + F + F + F + TEXT("b") + F + TEXT("c") + F + F + TEXT("d"), false,
     "Unicode's own example of maximal subparts"},
};
// clang-format on

class DecodeUtf8 : public ::testing::TestWithParam<DecodeRow> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeRow. Without it a failing test would show its parameter as raw bytes.
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.reason; }

// A test name from a row's reason: its letters and digits in camel case.
template <typename Row>
std::string NameOf(const ::testing::TestParamInfo<Row>& info) {
  // "F5 is never a lead" becomes "F5IsNeverALead". GoogleTest wants names that are unique within a
  // suite and free of spaces and punctuation, so two reasons in one table must differ in more than
  // their punctuation or capitals at the start of words.
  std::string name;
  bool bUpper = true;
  for (const char c : std::string(info.param.reason)) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      bUpper = true;
      continue;
    }
    name += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    bUpper = false;
  }
  return name;
}

}  // namespace

// Runs one row through three lenient calls: a size query, a buffer that just fits, and a buffer
// one unit too small. The source is passed with its byte count, so no terminator takes part.
TEST_P(DecodeUtf8, SizeQueryExactFitAndOneShort) {
  const DecodeRow& row = GetParam();
  if (row.bWineDiffers && QelUnderWine()) GTEST_SKIP() << "Wine differs from Windows here";
  const int cb = static_cast<int>(row.input.size());
  const int expected = static_cast<int>(row.expected.size());
  // A capacity of 0 asks only for the number of units needed, which is why the output may be null.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, row.input.data(), cb, nullptr, 0), expected) << "size query";

  std::vector<WCHAR> buffer(expected + kSlack, kWideSentinel);
  // The capacity passed is expected, not the real size of the vector, so the slack behind it is
  // out of bounds for the call. A wrong count ends the test here, before the buffer is compared.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, row.input.data(), cb, buffer.data(), expected), expected) << "exact fit";
  EXPECT_EQ(WString(buffer.data(), expected), row.expected);
  EXPECT_EQ(buffer[expected], kWideSentinel) << "no terminator is added to a counted source";

  if (expected == 1) return;  // one short would be a size query
  // The exact-fit call has filled the front of the buffer, so the sentinels are laid again before
  // the next call.
  std::fill(buffer.begin(), buffer.end(), kWideSentinel);
  // A value that the call does not set by itself, so that an error left over from earlier cannot
  // satisfy the check below.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, row.input.data(), cb, buffer.data(), expected - 1), 0) << "one short";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Starts at the capacity of the short call. For "abc" that is 2, so units 2 to 10 must be
  // untouched; units below the capacity are not checked, as a failing call may have filled them.
  for (int i = expected - 1; i < expected + kSlack; ++i) EXPECT_EQ(buffer[i], kWideSentinel) << "written past at " << i;
}

// There is no Wine skip here. The valid rows marked as different are surrogate pairs that Wine
// treats otherwise when one unit short, and this test passes either no capacity or more than
// enough.
TEST_P(DecodeUtf8, StrictModeRejectsExactlyTheIllFormed) {
  const DecodeRow& row = GetParam();
  const int cb = static_cast<int>(row.input.size());
  std::vector<WCHAR> buffer(row.expected.size() + kSlack, kWideSentinel);
  SetLastError(0xdeadbeef);
  // Capacity 0 is the size query, which must find ill-formed input too. The other capacity
  // includes the slack, so a failure cannot come from lack of room.
  for (const int capacity : {0, static_cast<int>(buffer.size())}) {
    const int result = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, row.input.data(), cb,
                                           capacity ? buffer.data() : nullptr, capacity);
    if (row.bValid) {
      EXPECT_EQ(result, static_cast<int>(row.expected.size())) << "capacity " << capacity;
    } else {
      EXPECT_EQ(result, 0) << "capacity " << capacity;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
}

// NameOf supplies the last part of each test name, so the row "two bytes" runs as
// Rows/DecodeUtf8.StrictModeRejectsExactlyTheIllFormed/TwoBytes and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, DecodeUtf8, ::testing::ValuesIn(kDecodeRows), NameOf<DecodeRow>);

namespace {

// The counterpart of DecodeRow for UTF-16 input. It has no Wine flag, so each row must hold under
// Wine as well as on Windows.
struct EncodeRow {
  WString input;
  std::string expected;
  bool bValid;
  const char* reason;
};

// One unpaired surrogate unit turns into these three bytes, so D800 D83D DE00 gives 3 + 4 = 7
// bytes. Like F, it must be defined before the table that uses it.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// clang-format off
const EncodeRow kEncodeRows[] = {
    {TEXT("abc"), "abc", true, "ASCII"},
    {TEXT("abcdefgh\u00E9"), "abcdefgh\xC3\xA9", true, "a two-byte character after a fast-path block"},
    {TEXT("\u00E9"), "\xC3\xA9", true, "two bytes"},
    {TEXT("\u20AC"), "\xE2\x82\xAC", true, "three bytes"},
    {TEXT("\uFFFF"), "\xEF\xBF\xBF", true, "the last unit of the basic plane"},
    {TEXT("\U0001F600"), "\xF0\x9F\x98\x80", true, "a surrogate pair becomes four bytes"},
    {TEXT("\U0010FFFF"), "\xF4\x8F\xBF\xBF", true, "the last code point"},
    {WString(1, 0xD800), R, false, "a high surrogate at the end"},
    {WString(1, 0xD800) + TEXT("a"), R + "a", false, "a high surrogate followed by no low one"},
    {WString(1, 0xDC00), R, false, "a low surrogate alone"},
    {WString{0xDC00, 0xD800}, R + R, false, "a pair in the wrong order"},
    {WString{0xD800, 0xD83D, 0xDE00}, R + "\xF0\x9F\x98\x80", false, "a high surrogate before a whole pair"},
};
// clang-format on

class EncodeUtf8 : public ::testing::TestWithParam<EncodeRow> {};

void PrintTo(const EncodeRow& row, std::ostream* os) { *os << row.reason; }

}  // namespace

// Takes one row through the same three lenient calls as the decoding test, then a strict size
// query. No row may expect a single byte: the capacity one short would then be 0 and turn the call
// into a size query. The shortest row now expects two bytes.
TEST_P(EncodeUtf8, SizeQueryExactFitOneShortAndStrictMode) {
  const EncodeRow& row = GetParam();
  const int cch = static_cast<int>(row.input.size());
  const int expected = static_cast<int>(row.expected.size());
  // The last two arguments stay null because Windows refuses a default char or a used-default flag
  // with UTF-8, as kBadWideCharCalls checks.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, row.input.data(), cch, nullptr, 0, nullptr, nullptr), expected);

  std::vector<char> buffer(expected + kSlack, kByteSentinel);
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, row.input.data(), cch, buffer.data(), expected, nullptr, nullptr),
            expected);
  EXPECT_EQ(std::string(buffer.data(), expected), row.expected);
  EXPECT_EQ(buffer[expected], kByteSentinel);

  std::fill(buffer.begin(), buffer.end(), kByteSentinel);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, row.input.data(), cch, buffer.data(), expected - 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // For the euro sign, which needs three bytes, the capacity is 2 and the check runs from byte 2
  // to byte 10.
  for (int i = expected - 1; i < expected + kSlack; ++i) EXPECT_EQ(buffer[i], kByteSentinel) << "written past at " << i;

  SetLastError(0xdeadbeef);
  // A size query is enough here: the strict flag makes the call fail on an unpaired surrogate even
  // though nothing is to be written.
  const int strict =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, row.input.data(), cch, nullptr, 0, nullptr, nullptr);
  if (row.bValid) {
    EXPECT_EQ(strict, expected);
  } else {
    EXPECT_EQ(strict, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodeUtf8, ::testing::ValuesIn(kEncodeRows), NameOf<EncodeRow>);

// Rows joined by ASCII runs of every length, so that the block-wise ASCII path
// meets each shape at every offset and at block edges; ASCII between rows
// keeps them from merging, so the whole converts as the rows one by one.
TEST(CodePageMixes, RowsJoinedByAsciiRunsConvertAsEachRowAlone) {
  // With a fixed seed and plain remainders instead of a library distribution, the same texts come
  // up in each run, so a round number in a failure message can be reproduced.
  std::mt19937 random(20240611);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  // Filtered once up front, since a single row that Wine converts otherwise would spoil the whole
  // joined text. The pointers stay valid because the table is static.
  std::vector<const DecodeRow*> decodeRows;
  for (const DecodeRow& row : kDecodeRows) {
    if (!(row.bWineDiffers && QelUnderWine())) decodeRows.push_back(&row);
  }
  for (int round = 0; round < 500; ++round) {
    std::string narrow;
    WString wide;
    std::string wideAsUtf8;
    WString wideExpected;
    for (int piece = 0; piece < 12; ++piece) {
      // At least 1, never 0: the row "a\xC3" directly followed by one starting with \x80 would
      // form C3 80, which is the valid U+00C0, and the expected texts could no longer be simply
      // joined.
      const size_t run = 1 + random() % 40;
      std::string ascii;
      for (size_t k = 0; k < run; ++k) ascii += letters[random() % letters.size()];
      const DecodeRow& decode = *decodeRows[random() % decodeRows.size()];
      narrow += decode.input + ascii;
      // The iterator constructor widens each char to one unit, which is right only because the
      // letters are all ASCII.
      wideExpected += decode.expected + WString(ascii.begin(), ascii.end());
      const EncodeRow& encode = kEncodeRows[random() % std::size(kEncodeRows)];
      wide += encode.input + WString(ascii.begin(), ascii.end());
      wideAsUtf8 += encode.expected + ascii;
    }
    // Sized to the exact result, so a conversion that needs even one unit more fails with 0 and
    // stops at the assertion.
    std::vector<WCHAR> units(wideExpected.size());
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), units.data(),
                                  static_cast<int>(units.size())),
              static_cast<int>(wideExpected.size()));
    ASSERT_EQ(WString(units.begin(), units.end()), wideExpected) << "round " << round;
    std::vector<char> bytes(wideAsUtf8.size());
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                                  static_cast<int>(bytes.size()), nullptr, nullptr),
              static_cast<int>(wideAsUtf8.size()));
    ASSERT_EQ(std::string(bytes.begin(), bytes.end()), wideAsUtf8) << "round " << round;
  }
}

// With a length of -1 the source is read up to its NUL, and the NUL is converted and counted. The
// four bytes of the text give three units plus the terminator, hence 4; the way back gives 1 + 1 +
// 2 bytes plus the terminator, hence 5.
TEST(CodePageLengths, MinusOneConvertsAndCountsTheTerminator) {
  WCHAR wide[8];
  std::fill(std::begin(wide), std::end(wide), kWideSentinel);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, wide, 8), 4);
  // The explicit length keeps the NUL in the comparison; without it the string would end before
  // the terminator.
  EXPECT_EQ(WString(wide, 4), WString(TEXT("ab\u00E9\0"), 4));
  // Three units would hold the text itself, so this fails only because the terminator counts as
  // part of the source.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, wide, 3), 0) << "no room for the terminator";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char narrow[8];
  std::fill(std::begin(narrow), std::end(narrow), kByteSentinel);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, TEXT("ab\u00E9"), -1, nullptr, 0, nullptr, nullptr), 5);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, TEXT("ab\u00E9"), -1, narrow, 8, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(narrow, 5), std::string("ab\xC3\xA9\0", 5));
  // The capacity was 8 but only 5 bytes were due, so the byte after the terminator must be as it
  // was.
  EXPECT_EQ(narrow[5], kByteSentinel);
  // A counted length that reaches past an embedded NUL converts it like any unit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", 3, wide, 8), 3);
  EXPECT_EQ(WString(wide, 3), WString(TEXT("a\0b"), 3));
}

namespace {

// One refused call, shared by the tables for both directions. The capacity counts units of the
// output, and defaultChar and bAskUsedDefault are read only by the WideCharToMultiByte test.
struct BadCall {
  UINT codePage;
  DWORD flags;
  int sourceLength;  // of the source "abc" / TEXT("abc")
  bool bNullSource;
  int capacity;
  bool bNullOutput;
  // Takes precedence over bOutputOverlaps when the tests work out the output address.
  bool bOutputIsSource;  // the output starts at the source
  bool bOutputOverlaps;  // the output starts inside the source
  const char* defaultChar;
  bool bAskUsedDefault;
  DWORD error;
  const char* reason;
  bool bWineDiffers = false;  // Wine 8 carries the call out
};

// Calls that Windows refuses; each must leave the output and the flag alone.
// clang-format off
const BadCall kBadMultiByteCalls[] = {
    {CP_UTF8, 0, 3, true, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "no source"},
    {CP_UTF8, 0, 0, false, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "empty source length"},
    {CP_UTF8, 0, -2, false, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "length below -1", true},  // Wine reads it as -1
    {CP_UTF8, 0, 3, false, -1, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "negative capacity"},
    {CP_UTF8, 0, 3, false, 8, true, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "capacity without a buffer"},
    {CP_UTF8, 0, 3, false, 8, false, true, false, nullptr, false, ERROR_INVALID_PARAMETER, "output is the source", true},  // Wine converts in place
    {CP_UTF8, 0, 3, false, 0, false, true, false, nullptr, false, ERROR_INVALID_PARAMETER, "same pointer, size query", true},  // Wine answers the size
    {CP_UTF8, 0, 3, false, 8, false, false, true, nullptr, false, ERROR_INVALID_PARAMETER, "output overlaps the source", true},  // Wine converts over the source
    {CP_UTF8, MB_PRECOMPOSED, 3, false, 8, false, false, false, nullptr, false, ERROR_INVALID_FLAGS,
     "UTF-8 takes no flag but MB_ERR_INVALID_CHARS", true},  // Wine takes the flag
};
// clang-format on

// clang-format off
const BadCall kBadWideCharCalls[] = {
    {CP_UTF8, 0, 3, true, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "no source"},
    {CP_UTF8, 0, 0, false, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "empty source length"},
    {CP_UTF8, 0, -2, false, 8, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "length below -1", true},  // Wine reads it as -1
    {CP_UTF8, 0, 3, false, -1, false, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "negative capacity"},
    {CP_UTF8, 0, 3, false, 8, true, false, false, nullptr, false, ERROR_INVALID_PARAMETER, "capacity without a buffer"},
    {CP_UTF8, 0, 3, false, 8, false, true, false, nullptr, false, ERROR_INVALID_PARAMETER, "output is the source", true},  // Wine converts in place
    {CP_UTF8, 0, 3, false, 8, false, false, true, nullptr, false, ERROR_INVALID_PARAMETER, "output overlaps the source", true},  // Wine converts over the source
    {CP_UTF8, 0, 3, false, 8, false, false, false, "?", false, ERROR_INVALID_PARAMETER, "UTF-8 with a default char",
     true},  // Wine ignores it
    {CP_UTF8, 0, 3, false, 8, false, false, false, nullptr, true, ERROR_INVALID_PARAMETER,
     "UTF-8 asked whether a default char was used", true},  // Wine answers it
    {CP_UTF8, WC_NO_BEST_FIT_CHARS, 3, false, 8, false, false, false, nullptr, false, ERROR_INVALID_FLAGS,
     "UTF-8 takes no flag but WC_ERR_INVALID_CHARS", true},  // Wine takes the flag
    {1252, WC_ERR_INVALID_CHARS, 3, false, 8, false, false, false, nullptr, false, ERROR_INVALID_FLAGS,
     "WC_ERR_INVALID_CHARS is for UTF-8 only", true},  // Wine takes the flag
};
// clang-format on

}  // namespace

// Each row must return 0, set its own error and leave the storage behind the source alone. The
// loop goes on after a failed expectation, so the reason is streamed into each message to name the
// row.
TEST(CodePageArguments, MultiByteToWideCharRefusesBadCalls) {
  for (const BadCall& call : kBadMultiByteCalls) {
    // One storage for source and output, so that they can be made to meet.
    alignas(8) char storage[64];
    std::fill(std::begin(storage), std::end(storage), kByteSentinel);
    // Four bytes, so the terminator is copied too and a length that is read as -1 still finds an
    // end.
    std::memcpy(storage, "abc", 4);
    const char* source = call.bNullSource ? nullptr : storage;
    // Offset 2 lies within the three source bytes, while 16 is clear of them. Eight units from
    // there end at byte 32 of 64, and each offset is even, as a WCHAR pointer needs.
    auto* output = reinterpret_cast<WCHAR*>(storage + (call.bOutputIsSource ? 0 : call.bOutputOverlaps ? 2 : 16));
    if (call.bWineDiffers && QelUnderWine()) continue;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(MultiByteToWideChar(call.codePage, call.flags, source, call.sourceLength,
                                  call.bNullOutput ? nullptr : output, call.capacity),
              0)
        << call.reason;
    EXPECT_EQ(GetLastError(), call.error) << call.reason;
    // Bytes 0 to 3 hold "abc" and its NUL, so the sentinels begin at 4.
    for (int i = 4; i < 64; ++i) ASSERT_EQ(storage[i], kByteSentinel) << call.reason << ": byte " << i << " written";
  }
}

TEST(CodePageArguments, WideCharToMultiByteRefusesBadCalls) {
  for (const BadCall& call : kBadWideCharCalls) {
    alignas(8) WCHAR storage[32];
    std::fill(std::begin(storage), std::end(storage), kWideSentinel);
    std::memcpy(storage, TEXT("abc"), 4 * sizeof(WCHAR));
    const WCHAR* source = call.bNullSource ? nullptr : storage;
    // The offsets are in bytes while the storage is in WCHARs: 2 points at the second source unit,
    // and 16 at unit 8, beyond the source.
    char* output = reinterpret_cast<char*>(storage) + (call.bOutputIsSource ? 0 : call.bOutputOverlaps ? 2 : 16);
    if (call.bWineDiffers && QelUnderWine()) continue;
    // Neither TRUE nor FALSE, so either answer written by the call would be noticed.
    BOOL usedDefault = 0x5A5A;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(
        WideCharToMultiByte(call.codePage, call.flags, source, call.sourceLength, call.bNullOutput ? nullptr : output,
                            call.capacity, call.defaultChar, call.bAskUsedDefault ? &usedDefault : nullptr),
        0)
        << call.reason;
    EXPECT_EQ(GetLastError(), call.error) << call.reason;
    // This tells something only for the row with bAskUsedDefault, as the other rows pass null for
    // the flag.
    EXPECT_EQ(usedDefault, 0x5A5A) << call.reason;
    for (int i = 4; i < 32; ++i) ASSERT_EQ(storage[i], kWideSentinel) << call.reason << ": unit " << i << " written";
  }
}

// The table pins down chosen bytes, and the round trip covers the rest: if two bytes decoded to
// the same unit, they could not both come back. The strict flag must not reject the five undefined
// bytes, which decode to C1 controls.
TEST(Windows1252, EveryByteDecodesAsWindowsMapsItAndRoundTrips) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  WString wide(256, u'\0');
  ASSERT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, all.data(), 256, wide.data(), 256), 256);
  struct Row {
    int byte;
    WCHAR unit;
    const char* reason;
  } const rows[] = {
      {0x41, u'A', "ASCII is itself"},
      {0x80, 0x20AC, "the euro sign"},
      {0x81, 0x0081, "undefined in 1252: its C1 control"},
      {0x8A, 0x0160, "S with caron"},
      {0x8D, 0x008D, "undefined: C1 control"},
      {0x8F, 0x008F, "undefined: C1 control"},
      {0x90, 0x0090, "undefined: C1 control"},
      {0x92, 0x2019, "right single quotation mark"},
      {0x96, 0x2013, "en dash"},
      {0x99, 0x2122, "trade mark sign"},
      {0x9D, 0x009D, "undefined: C1 control"},
      {0x9F, 0x0178, "Y with diaeresis, the last of the special range"},
      {0xA0, 0x00A0, "from A0 on 1252 is Latin-1"},
      {0xFF, 0x00FF, "the last byte"},
  };
  for (const Row& row : rows) EXPECT_EQ(wide[row.byte], row.unit) << row.reason;

  std::string back(256, '\0');
  // Starts as TRUE so that the check for FALSE passes only if the call has written the flag.
  BOOL usedDefault = TRUE;
  ASSERT_EQ(WideCharToMultiByte(1252, 0, wide.data(), 256, back.data(), 256, nullptr, &usedDefault), 256);
  EXPECT_EQ(back, all);
  EXPECT_FALSE(usedDefault);
}

// Covers units that have no byte in 1252. U+0080 is one of them, because byte 80 stands for the
// euro sign, whereas U+0081 has a byte since 81 is undefined and maps to its control.
TEST(Windows1252, UnmappableUnitsTakeTheDefaultChar) {
  struct Row {
    WString input;
    const char* defaultChar;
    std::string expected;
    BOOL bUsedDefault;
    const char* reason;
  } const rows[] = {
      {TEXT("\u20AC\u2019"), nullptr, "\x80\x92", FALSE, "special-range characters have bytes"},
      {TEXT("A\u0100"), nullptr, "A?", TRUE, "no byte for A with macron: '?'"},
      {TEXT("\u0080"), nullptr, "?", TRUE, "a C1 control that 1252 replaced has no byte"},
      {TEXT("\U0001F600"), nullptr, "??", TRUE, "each half of a surrogate pair is one unmappable unit"},
      {TEXT("x\u4E2D"), "*", "x*", TRUE, "the caller's default char"},
  };
  for (const Row& row : rows) {
    const int cch = static_cast<int>(row.input.size());
    const int expected = static_cast<int>(row.expected.size());
    BOOL usedDefault = 0x5A5A;
    // WC_NO_BEST_FIT_CHARS is needed for the row with U+0100, which Windows would otherwise turn
    // into a plain "A" without using the default char. The size query has to report the flag as
    // well as the count.
    EXPECT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, row.input.data(), cch, nullptr, 0, row.defaultChar,
                                  &usedDefault),
              expected)
        << row.reason;
    EXPECT_EQ(usedDefault, row.bUsedDefault) << row.reason << " (size query)";
    std::vector<char> buffer(expected + kSlack, kByteSentinel);
    // Reset before each call, so that the answer of the size query cannot stand in for that of the
    // conversion.
    usedDefault = 0x5A5A;
    ASSERT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, row.input.data(), cch, buffer.data(), expected,
                                  row.defaultChar, &usedDefault),
              expected)
        << row.reason;
    EXPECT_EQ(std::string(buffer.data(), expected), row.expected) << row.reason;
    EXPECT_EQ(usedDefault, row.bUsedDefault) << row.reason;
    if (expected == 1) continue;  // one short would be a size query
    usedDefault = 0x5A5A;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, row.input.data(), cch, buffer.data(), expected - 1,
                                  row.defaultChar, &usedDefault),
              0)
        << row.reason << " (one short)";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << row.reason;
    // Only the flag is exempt under Wine; the zero result and the error code above are checked
    // there too.
    if (!QelUnderWine()) {  // Wine clears the flag of a call that fails
      EXPECT_EQ(usedDefault, 0x5A5A) << row.reason << ": a failed call leaves the flag alone";
    }
  }
}
