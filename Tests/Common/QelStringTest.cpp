#include "QelString.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "QelTempDir.h"
#include "TraceLogFixture.h"

namespace {

using Text = std::basic_string<WCHAR>;

std::string Narrow(const Text& text) { return QelNarrow(text); }

std::vector<std::string> Narrow(const std::vector<CQelString>& fields) {
  std::vector<std::string> narrow;
  for (const CQelString& field : fields) {
    narrow.push_back(Narrow(field));
  }
  return narrow;
}

// "a", NUL, "b": a text with a NUL inside.
const Text kWithNul(TEXT("a\0b"), 3);

TEST(QelStringTest, IntegerText) {
  const struct {
    int value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-5, "-5"},
      {2147483647, "2147483647"},
      {INT_MIN, "-2147483648"},  // its magnitude does not fit an int
      {100, "100"},              // inner zeros stay
  };
  for (const auto& c : cases) {
    CQelString assigned(TEXT("old text"));
    assigned = c.value;
    EXPECT_EQ(Narrow(assigned), c.text) << c.value;
    EXPECT_EQ(Narrow(CQelString(c.value)), c.text) << c.value;
  }
}

TEST(QelStringTest, CopiesKeepTheTextBeforeTheFirstNul) {
  CQelString holder;
  holder = kWithNul;  // from a plain string: every character
  EXPECT_EQ(holder.Length(), 3u);

  EXPECT_EQ(CQelString(holder).Length(), 1u) << "copy construction";
  CQelString assigned;
  assigned = holder;
  EXPECT_EQ(Narrow(assigned), "a") << "assignment";
  std::unique_ptr<CQelString> copy(holder.Copy());
  EXPECT_EQ(Narrow(*copy), "a") << "Copy";
  EXPECT_EQ(Narrow(holder + CQelString(TEXT("c"))), "a") << "the result of + is cut at the NUL";
  EXPECT_EQ(Narrow(CQelString(TEXT("x")) + holder), "xa");

  holder = holder;
  EXPECT_EQ(Narrow(holder), "a") << "self-assignment goes through the same view";
}

TEST(QelStringTest, CopyIsIndependentAndOwnedByTheCaller) {
  CQelString original(TEXT("abc"));
  std::unique_ptr<CQelString> copy(original.Copy());
  original += TEXT("d");
  EXPECT_EQ(Narrow(*copy), "abc");
  EXPECT_EQ(Narrow(original), "abcd");
}

TEST(QelStringTest, NullPointerIsEmptyText) {
  const WCHAR* nothing = nullptr;
  EXPECT_EQ(CQelString(nothing).Length(), 0u);
  CQelString text(TEXT("abc"));
  text = nothing;
  EXPECT_EQ(text.IsEmpty(), 1);
  EXPECT_TRUE(text == nothing);
}

TEST(QelStringTest, AccessAndClear) {
  CQelString text(TEXT("abc"));
  const WCHAR* view = text;
  EXPECT_EQ(Text(view), Text(TEXT("abc")));
  EXPECT_EQ(text.IsEmpty(), 0);
  text.ClearString();
  EXPECT_EQ(text.IsEmpty(), 1);
  EXPECT_EQ(text.Length(), 0u);
}

TEST(QelStringTest, EqualityAndOrder) {
  CQelString withNul;
  withNul = kWithNul;
  EXPECT_TRUE(CQelString(TEXT("abc")) == CQelString(TEXT("abc")));
  EXPECT_FALSE(withNul == CQelString(TEXT("a"))) << "lengths differ";
  EXPECT_TRUE(CQelString(TEXT("abc")) == TEXT("abc"));
  EXPECT_FALSE(CQelString(TEXT("abc")) == TEXT("ab"));

  const struct {
    const WCHAR* left;
    const WCHAR* right;
    bool less;
  } cases[] = {
      {TEXT("a"), TEXT("b"), true},
      {TEXT("b"), TEXT("a"), false},
      {TEXT("ab"), TEXT("abc"), true},    // a proper prefix orders first
      {TEXT("abc"), TEXT("abc"), false},  // equal is not less
      {TEXT("B"), TEXT("a"), true},       // by code unit, not by letter
      {TEXT("z"), TEXT("\u00e4"), true},  // units compare unsigned
      {TEXT("\uffff"), TEXT("\u0100"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CQelString(c.left) < CQelString(c.right), c.less) << Narrow(c.left) << " < " << Narrow(c.right);
    EXPECT_EQ(CQelString::IsStrGreater(c.left, c.right), c.less) << "IsStrGreater is true for the smaller";
  }
  // The right operand counts up to its first NUL: "a" is not less than "a\0b".
  EXPECT_FALSE(CQelString(TEXT("a")) < withNul);
}

// Other modules of the suite link against this exact member: by value, not const.
static_assert(std::is_same_v<decltype(&CQelString::CompareI), bool (CQelString::*)(CQelString)>);

TEST(QelStringTest, CompareIFoldsOnlyAsciiLetters) {
  CQelString upper(TEXT("ABC"));
  CQelString lower(TEXT("abc"));
  EXPECT_TRUE(upper.CompareI(lower));
  EXPECT_EQ(Narrow(upper), "ABC") << "neither operand changes";
  EXPECT_EQ(Narrow(lower), "abc");
  const std::basic_string<WCHAR> withNul(TEXT("AB\0c"), 4);
  const struct {
    std::basic_string<WCHAR> mine;
    std::basic_string<WCHAR> theirs;
    bool equal;
  } cases[] = {
      {TEXT("{4D36E972-E325}"), TEXT("{4d36e972-e325}"), true},  // hex digits of a GUID in either case
      {TEXT(""), TEXT(""), true},
      {TEXT("\u00c4"), TEXT("\u00e4"), false},  // only ASCII letters fold
      {TEXT("abc"), TEXT("abd"), false},
      {TEXT("abc"), TEXT("abcd"), false},  // a proper prefix is not equal
      {TEXT("abcd"), TEXT("ABC"), false},
      {TEXT("@"), TEXT("`"), false},  // 0x40 and 0x60 are no letters
      {TEXT("["), TEXT("{"), false},  // nor are 0x5B and 0x7B
      {withNul, TEXT("ab"), true},    // each text counts up to its first NUL
      {TEXT("ab"), withNul, true},
  };
  for (const auto& c : cases) {
    CQelString mine;
    mine.basic_string::operator=(c.mine);  // every character, NULs included
    CQelString theirs;
    theirs.basic_string::operator=(c.theirs);
    EXPECT_EQ(mine.CompareI(theirs), c.equal) << Narrow(c.mine) << " / " << Narrow(c.theirs);
    EXPECT_EQ(mine.EqualsIgnoringCase(c.theirs.c_str()), c.equal)
        << "as a text: " << Narrow(c.mine) << " / " << Narrow(c.theirs);
  }
  EXPECT_TRUE(CQelString().EqualsIgnoringCase(static_cast<const WCHAR*>(nullptr))) << "a null text is empty";
}

TEST(QelStringTest, Split) {
  const struct {
    const WCHAR* text;
    char delimiter;
    bool result;
    std::vector<std::string> fields;
  } cases[] = {
      {TEXT("a,,b,"), ',', true, {"a", "", "b"}},  // inner empty field kept, trailing one not
      {TEXT(",a"), ',', true, {"", "a"}},          // a leading delimiter gives an empty first field
      {TEXT("abc"), ',', false, {}},               // no delimiter: no field at all
      {TEXT(""), ',', false, {}},                  // empty text
      {TEXT(","), ',', true, {""}},                // only a delimiter
      {TEXT("a;b"), ';', true, {"a", "b"}},
      {TEXT("a\uff80b"), '\x80', true, {"a", "b"}},  // 0x80 widens by sign extension to U+FF80
      {TEXT("a\u0080b"), '\x80', false, {}},         // so U+0080 is not the delimiter
  };
  for (const auto& c : cases) {
    std::vector<CQelString> fields{CQelString(TEXT("stale"))};
    EXPECT_EQ(CQelString(c.text).Split(c.delimiter, fields), c.result) << Narrow(c.text);
    EXPECT_EQ(Narrow(fields), c.fields) << Narrow(c.text);
  }
  CQelString withNul;
  withNul = Text(TEXT("a\0,b"), 4);
  std::vector<CQelString> fields;
  EXPECT_FALSE(withNul.Split(',', fields)) << "only the text before the NUL is split";
}

TEST(QelStringTest, CharacterClasses) {
  const struct {
    WCHAR c;
    bool alpha, numeric, hex, symbol;
  } cases[] = {
      {TEXT('A'), true, false, true, false},    {TEXT('Z'), true, false, false, false},
      {TEXT('a'), true, false, true, false},    {TEXT('f'), true, false, true, false},
      {TEXT('g'), true, false, false, false},   {TEXT('z'), true, false, false, false},
      {TEXT('0'), false, true, true, false},    {TEXT('9'), false, true, true, false},
      {TEXT(' '), false, false, false, true},    // the space is a symbol
      {TEXT('~'), false, false, false, true},    // and so is the tilde
      {TEXT('@'), false, false, false, true},    // just below 'A'
      {TEXT('['), false, false, false, true},    // just above 'Z'
      {TEXT('`'), false, false, false, true},    // just below 'a'
      {TEXT('{'), false, false, false, true},    // just above 'z'
      {TEXT('/'), false, false, false, true},    // just below '0'
      {TEXT(':'), false, false, false, true},    // just above '9'
      {0x7F, false, false, false, false},        // DEL is of no class
      {TEXT('\t'), false, false, false, false},  // nor is the tab
      {0x00E4, false, false, false, false},      // nor anything beyond ASCII
      {0xFF21, false, false, false, false},      // the full-width 'A'
  };
  for (const auto& c : cases) {
    const int unit = c.c;
    EXPECT_EQ(CQelString::IsAlphaChar(c.c), c.alpha) << unit;
    EXPECT_EQ(CQelString::IsNumericChar(c.c), c.numeric) << unit;
    EXPECT_EQ(CQelString::IsHexadecimal(c.c), c.hex) << unit;
    EXPECT_EQ(CQelString::IsSymbolicChar(c.c), c.symbol) << unit;
  }
}

TEST(QelStringTest, StringPredicates) {
  const struct {
    const WCHAR* text;
    bool numeric, hex;
  } cases[] = {
      {TEXT(""), false, true},  // empty: not numeric, but hexadecimal
      {TEXT("0123"), true, true},  {TEXT("12a"), false, true},   {TEXT("DEADbeef"), false, true},
      {TEXT("12 "), false, false}, {TEXT("0x1F"), false, false},
  };
  for (const auto& c : cases) {
    CQelString text(c.text);
    EXPECT_EQ(text.IsNumeric(), c.numeric) << Narrow(c.text);
    EXPECT_EQ(text.IsStringHexadecimal(), c.hex) << Narrow(c.text);
  }
  CQelString digitsThenNul;
  digitsThenNul = Text(TEXT("12\0x"), 4);
  EXPECT_TRUE(digitsThenNul.IsNumeric()) << "IsNumeric looks at the text before the NUL";
  EXPECT_FALSE(digitsThenNul.IsStringHexadecimal()) << "the others at every character";
}

TEST(QelStringTest, IsStringType) {
  const struct {
    const WCHAR* text;
    unsigned long flags;
    bool result;
  } cases[] = {
      {TEXT("abc"), 1, true},          {TEXT("abc1"), 1, false},  // a digit without flag 2
      {TEXT("a b"), 1, false},                                    // the space is a symbol
      {TEXT("a b"), 5, true},          {TEXT("12"), 2, true},
      {TEXT("12"), 1, false},          {TEXT("a1!"), 7, true},
      {TEXT("a1!"), 3, false},         {TEXT(""), 0, true},                 // empty text is of every type
      {TEXT("\u00e4\u4e2d"), 0, true},                                      // characters of no class never matter
      {TEXT("\t"), 0, true},           {TEXT("abc"), 0xFFFFFFF8ul, false},  // other bits are ignored
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CQelString(c.text).IsStringType(c.flags), c.result) << Narrow(c.text) << " flags " << c.flags;
  }
}

TEST(QelStringTest, LeftAndRight) {
  const struct {
    const WCHAR* text;
    unsigned int count;
    const char* left;
    const char* right;
  } cases[] = {
      {TEXT("abc"), 5, "abc", "abc"},  // more than the length: unchanged
      {TEXT("abc"), 3, "abc", "abc"},  // exactly the length
      {TEXT("abc"), 0, "", ""},        // zero empties
      {TEXT("abcd"), 2, "ab", "cd"},  {TEXT(""), 1, "", ""},
  };
  for (const auto& c : cases) {
    CQelString left(c.text);
    left.Left(c.count);
    EXPECT_EQ(Narrow(left), c.left) << Narrow(c.text) << " " << c.count;
    CQelString right(c.text);
    right.Right(c.count);
    EXPECT_EQ(Narrow(right), c.right) << Narrow(c.text) << " " << c.count;
  }
}

TEST(QelStringTest, CaseConversionTouchesOnlyAsciiLetters) {
  CQelString upper(TEXT("stra\u00dfe @[`{ 09"));
  upper.MakeUpper();
  EXPECT_EQ(Text(upper), Text(TEXT("STRA\u00dfE @[`{ 09")));
  CQelString lower(TEXT("\u00c4BC-xyz"));
  lower.MakeLower();
  EXPECT_EQ(Text(lower), Text(TEXT("\u00c4bc-xyz")));
  CQelString empty;
  empty.MakeUpper();
  EXPECT_EQ(empty.Length(), 0u);
  CQelString withNul;
  withNul = Text(TEXT("ab\0cd"), 5);
  withNul.MakeUpper();
  EXPECT_EQ(Narrow(withNul), "AB") << "the working copy ends at the NUL";
}

TEST(QelStringTest, Trim) {
  const struct {
    const WCHAR* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {TEXT("  a b  "), "a b  ", "  a b", "a b"},
      {TEXT("\ta "), "\ta ", "\ta", "\ta"},  // only spaces go, tabs stay
      {TEXT("   "), "", "", ""},
      {TEXT(""), "", "", ""},
      {TEXT("x"), "x", "x", "x"},
  };
  for (const auto& c : cases) {
    CQelString left(c.text), right(c.text), both(c.text);
    left.TrimLeft();
    right.TrimRight();
    both.Trim();
    EXPECT_EQ(Narrow(left), c.left);
    EXPECT_EQ(Narrow(right), c.right);
    EXPECT_EQ(Narrow(both), c.both);
  }
}

TEST(QelStringTest, FormatStringConventions) {
  CQelString text(TEXT("old"));
  EXPECT_EQ(text.FormatString(TEXT("%s=%d, %S, %c%C, %08x, %I64X"), TEXT("wide"), -3, "narrow", TEXT('w'), 'n', 0xBEEFu,
                              0x123456789ABCDEFull),
            46);
  EXPECT_EQ(Narrow(text), "wide=-3, narrow, wn, 0000beef, 123456789ABCDEF");
  EXPECT_EQ(text.FormatString(TEXT("")), 0);
  EXPECT_EQ(text.Length(), 0u);
}

// A string holds no NUL: formatted output keeps its text up to the first one,
// and the result still counts every character produced.
TEST(QelStringTest, FormatStringKeepsTheTextBeforeAnEmbeddedNul) {
  const struct {
    const WCHAR* format;
    int produced;
    const char* text;
  } cases[] = {
      {TEXT("a%cb"), 3, "a"},
      {TEXT("%c"), 1, ""},
      {TEXT("[%c]%s"), 4, "["},
  };
  for (const auto& c : cases) {
    CQelString text(TEXT("old"));
    EXPECT_EQ(text.FormatString(c.format, 0, TEXT("x")), c.produced) << Narrow(c.format);
    EXPECT_EQ(Narrow(text), c.text) << Narrow(c.format);
    EXPECT_EQ(text.Length(), std::string(c.text).size()) << Narrow(c.format);
  }
}

TEST(QelStringTest, FormatStringOfOneThousandAndTwentyFourCharactersOrMoreIsCut) {
  const struct {
    size_t length;
    int result;
    size_t kept;
  } cases[] = {
      {1022, 1022, 1022},
      {1023, 1023, 1023},  // the longest that fits with its terminator
      {1024, -1, 1023},
      {5000, -1, 1023},
  };
  for (const auto& c : cases) {
    const Text argument(c.length, TEXT('x'));
    CQelString text;
    EXPECT_EQ(text.FormatString(TEXT("%s"), argument.c_str()), c.result) << c.length;
    EXPECT_EQ(Text(text), argument.substr(0, c.kept)) << c.length;
  }
}

TEST(QelStringTest, FormatStringWithNullFormatFailsAndKeepsTheText) {
  CQelString text(TEXT("kept"));
  EXPECT_EQ(text.FormatString(static_cast<const WCHAR*>(nullptr)), -1);
  EXPECT_EQ(Narrow(text), "kept");
}

using QelStringTraceTest = GlobalTraceLogTest;

TEST_F(QelStringTraceTest, CompareVectors) {
  using List = std::vector<CQelString>;
  const struct {
    List a, b;
    bool caseSensitive;
    bool result;
  } cases[] = {
      {{TEXT("b"), TEXT("a")}, {TEXT("a"), TEXT("b")}, true, true},  // any order
      {{TEXT("b"), TEXT("a")}, {TEXT("a"), TEXT("b")}, false, true},
      {{TEXT("a")}, {TEXT("a"), TEXT("b")}, true, false},  // sizes differ
      {{}, {}, true, true},                                // two empty lists
      {{TEXT("A")}, {TEXT("a")}, false, true},
      {{TEXT("A")}, {TEXT("a")}, true, false},
      // Sorted with the comparison's own folding, so mixed case pairs up.
      {{TEXT("a"), TEXT("B")}, {TEXT("A"), TEXT("b")}, false, true},
      {{TEXT("Zeta"), TEXT("alpha"), TEXT("Beta")}, {TEXT("beta"), TEXT("ZETA"), TEXT("Alpha")}, false, true},
      {{TEXT("a"), TEXT("B")}, {TEXT("A"), TEXT("c")}, false, false},
      {{TEXT("a"), TEXT("B")}, {TEXT("A"), TEXT("b")}, true, false},
  };
  for (const auto& c : cases) {
    const List a = c.a, b = c.b;
    EXPECT_EQ(CQelString::CompareVectors(a, b, c.caseSensitive), c.result);
    EXPECT_EQ(a.size(), c.a.size());
    if (!a.empty()) {
      EXPECT_TRUE(a.front() == c.a.front()) << "the caller's lists keep their order";
    }
  }
  const std::vector<std::string> messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "ENTRY:  CQelString::CompareVectors");
  EXPECT_EQ(messages[1], "EXIT:  CQelString::CompareVectors, bReturn=true");
}

TEST_F(QelStringTraceTest, IsWithinAsciiRangeTracesItsResult) {
  const struct {
    const WCHAR* text;
    unsigned int low, high;
    bool result;
  } cases[] = {
      {TEXT(""), 32, 126, true},    // empty text is within any range
      {TEXT(" ~"), 32, 126, true},  // both bounds included
      {TEXT("a\t"), 32, 126, false},      {TEXT("\u00ff"), 0, 0xFF, true},
      {TEXT("\uffff"), 0, 0xFFFE, false},  // compared unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CQelString(c.text).IsWithinAsciiRange(c.low, c.high), c.result) << Narrow(c.text);
  }
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 10u);
  EXPECT_EQ(messages[0], "ENTRY:  CQelString::IsWithinAsciiRange");
  EXPECT_EQ(messages[1], "EXIT:  CQelString::IsWithinAsciiRange, bReturn=true");
  EXPECT_EQ(messages[5], "EXIT:  CQelString::IsWithinAsciiRange, bReturn=false");
}

}  // namespace
