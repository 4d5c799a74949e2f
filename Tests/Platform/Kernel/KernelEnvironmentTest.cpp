/*
 * Checks the Windows environment calls against the POSIX environment of the same process, and the
 * return values of GetSystemDirectoryW. Many tests write through one interface and read through
 * the other, which shows the stored name and bytes. Buffers filled with a sentinel and a preset
 * last error reveal what a call touches and what it leaves alone.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// None of the expected texts contains this value, so finding it means the place was not written.
constexpr WCHAR kSentinel = 0xBDBD;

// Each test starts and ends without the variables it uses.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // unsetenv matches letter case exactly, so each spelling a test may leave behind is listed
    // separately.
    for (const char* name : {"QEL_TEST_Mixed", "qel_test_mixed", "QEL_TEST_MIXED", "QEL_TEST_EMPTY", "QEL_TEST_UTF8",
                             "QEL_TEST_Twice", "QEL_TEST_TWICE"}) {
      unsetenv(name);
    }
  }
};

}  // namespace

TEST_F(EnvironmentTest, NamesMatchInAnyLetterCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_Mixed", u"first"));
  for (const LPCWSTR spelling : {u"QEL_TEST_Mixed", u"qel_test_mixed", u"QEL_TEST_MIXED", u"qEl_TeSt_mIxEd"}) {
    WCHAR buffer[32];
    // The result 5 is the length of "first" without its terminator.
    EXPECT_EQ(GetEnvironmentVariableW(spelling, buffer, 32), 5u);
    EXPECT_EQ(std::u16string(buffer), u"first");
  }
  // Setting under another spelling changes the one variable, which keeps its name.
  ASSERT_TRUE(SetEnvironmentVariableW(u"qel_test_mixed", u"second"));
  // getenv is case-sensitive, so it shows which spelling is really stored.
  ASSERT_NE(getenv("QEL_TEST_Mixed"), nullptr);
  EXPECT_STREQ(getenv("QEL_TEST_Mixed"), "second");
  EXPECT_EQ(getenv("qel_test_mixed"), nullptr);
  // Deleting under any spelling removes it.
  ASSERT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_MIXED", nullptr));
  EXPECT_EQ(getenv("QEL_TEST_Mixed"), nullptr);
}

TEST_F(EnvironmentTest, PosixSpellingsDifferingInCaseAreAllRemoved) {
  // Two names that differ only in case have to be made with setenv, because
  // SetEnvironmentVariableW would change the first one instead of adding a second.
  setenv("QEL_TEST_Twice", "a", 1);
  setenv("QEL_TEST_TWICE", "b", 1);
  WCHAR buffer[8];
  EXPECT_EQ(GetEnvironmentVariableW(u"QEL_TEST_TWICE", buffer, 8), 1u);
  EXPECT_EQ(std::u16string(buffer), u"b") << "the exact spelling wins";
  // This spelling equals neither stored name, so both are found by the case-blind match and both
  // must go.
  ASSERT_TRUE(SetEnvironmentVariableW(u"qel_test_twice", nullptr));
  EXPECT_EQ(getenv("QEL_TEST_Twice"), nullptr);
  EXPECT_EQ(getenv("QEL_TEST_TWICE"), nullptr);
}

TEST_F(EnvironmentTest, ReturnConventionsOfWindows) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_Mixed", u"abcd"));
  struct Row {
    DWORD nSize;
    bool bNullBuffer;
    DWORD expected;
    const char16_t* expectedText;  // null: the buffer stays untouched
    const char* reason;
  };
  const Row rows[] = {
      {0, true, 5, nullptr, "size query: the size needed with the terminator"},
      {0, false, 5, nullptr, "zero capacity is a size query too"},
      {4, false, 5, nullptr, "one short: the terminator does not fit"},
      {5, false, 4, u"abcd", "exact fit: the length without the terminator"},
      {16, false, 4, u"abcd", "roomy buffer"},
  };
  for (const Row& row : rows) {
    WCHAR buffer[16];
    // The buffer is refilled for each row, so text from an earlier row cannot pass for a new
    // result.
    std::fill(std::begin(buffer), std::end(buffer), kSentinel);
    EXPECT_EQ(GetEnvironmentVariableW(u"qel_test_mixed", row.bNullBuffer ? nullptr : buffer, row.nSize), row.expected)
        << row.reason;
    if (row.expectedText == nullptr) {
      EXPECT_EQ(buffer[0], kSentinel) << row.reason;
    } else {
      EXPECT_EQ(std::u16string(buffer), row.expectedText) << row.reason;
      // The text takes places 0 to 3 and the terminator place 4, so place 5 is the first that must
      // stay untouched.
      EXPECT_EQ(buffer[5], kSentinel) << row.reason << ": nothing past the terminator";
    }
  }
}

TEST_F(EnvironmentTest, UnsetVariableFailsWithEnvvarNotFound) {
  WCHAR buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), kSentinel);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetEnvironmentVariableW(u"QEL_TEST_MIXED", buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(buffer[0], kSentinel);
  EXPECT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_MIXED", nullptr)) << "deleting an absent variable succeeds";
}

TEST_F(EnvironmentTest, EmptyValueIsSetNotMissing) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_EMPTY", u""));
  // An empty value still needs room for its terminator, hence 1 and not 0.
  EXPECT_EQ(GetEnvironmentVariableW(u"QEL_TEST_EMPTY", nullptr, 0), 1u);
  WCHAR buffer[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  // A result of 0 means either an empty value or a missing variable, and only the last error tells
  // them apart. It is preset to the wrong answer to show that success clears it.
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  EXPECT_EQ(GetEnvironmentVariableW(u"QEL_TEST_EMPTY", buffer, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(buffer[0], u'\0');
}

TEST_F(EnvironmentTest, ValuesAreUtf8InThePosixEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"QEL_TEST_UTF8", u"Gr\u00FC\u00DFe \U0001F600"));
  ASSERT_NE(getenv("QEL_TEST_UTF8"), nullptr);
  EXPECT_STREQ(getenv("QEL_TEST_UTF8"),
               "Gr\xC3\xBC\xC3\x9F"
               "e \xF0\x9F\x98\x80");
  setenv("QEL_TEST_UTF8", "\xE2\x82\xAC 5 \xFF", 1);  // the euro sign, then a byte that is no UTF-8
  WCHAR buffer[16];
  // The three bytes of the euro sign become one character, then come a space, the 5 and a space,
  // and the bad byte becomes U+FFFD: five in all.
  EXPECT_EQ(GetEnvironmentVariableW(u"QEL_TEST_UTF8", buffer, 16), 5u);
  EXPECT_EQ(std::u16string(buffer), u"\u20AC 5 \uFFFD");
}

TEST_F(EnvironmentTest, BadNamesAreRefused) {
  struct Row {
    LPCWSTR name;
    const char* reason;
  } const rows[] = {
      {nullptr, "no name"},
      {u"", "empty name"},
      {u"QEL_TEST=X", "'=' separates name and value"},
      {u"=C:", "Windows' hidden per-drive variables have no POSIX form"},
  };
  for (const Row& row : rows) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetEnvironmentVariableW(row.name, u"v")) << row.reason;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << row.reason;
    WCHAR buffer[4];
    // Reading a bad name reports it as not found, while setting it is an invalid parameter. The
    // error left by the failed set differs from the one expected here, so no new preset is needed.
    EXPECT_EQ(GetEnvironmentVariableW(row.name, buffer, 4), 0u) << row.reason;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND)) << row.reason;
  }
}

TEST(SystemDirectory, FixedWindowsPathWithWindowsReturnConventions) {
  // The path has 19 characters, so 20 places are needed with the terminator. A result smaller than
  // the given size means that the text was written.
  const std::u16string expected = u"C:\\Windows\\system32";
  struct Row {
    UINT uSize;
    UINT result;
    bool bWritten;
    const char* reason;
  } const rows[] = {
      {0, 20, false, "size query: the size with the terminator"},
      {19, 20, false, "one short"},
      {20, 19, true, "exact fit: the length"},
      {MAX_PATH, 19, true, "the usual MAX_PATH buffer"},
  };
  for (const Row& row : rows) {
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), kSentinel);
    EXPECT_EQ(GetSystemDirectoryW(buffer, row.uSize), row.result) << row.reason;
    if (row.bWritten) {
      EXPECT_EQ(std::u16string(buffer), expected) << row.reason;
    } else {
      EXPECT_EQ(buffer[0], kSentinel) << row.reason;
    }
  }
  EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);
}
