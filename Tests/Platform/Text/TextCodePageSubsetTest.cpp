// What this platform layer decides for itself: the ANSI code page and the
// code pages and flags it does not carry.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The environment belongs to the whole process, so the variable is removed after each test;
// otherwise the last setting would carry over into the next one.
class AnsiCodePage : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QEL_ACP"); }
};

}  // namespace

// The rows change the variable within one process and expect GetACP to follow, so the answer may
// not be kept from an earlier call. A setting counts only if the whole string is a usable number:
// "65001x" falls back to 1252.
TEST_F(AnsiCodePage, Is1252UnlessQelAcpNamesAnother) {
  struct Row {
    const char* setting;  // null: unset
    UINT expected;
    const char* reason;
  } const rows[] = {
      {nullptr, 1252, "the default"},           {"65001", 65001, "UTF-8 as the ANSI code page"},
      {"1252", 1252, "named explicitly"},       {"", 1252, "empty: ignored"},
      {"abc", 1252, "not a number: ignored"},   {"65001x", 1252, "trailing junk: ignored"},
      {"0", 1252, "CP_ACP cannot name itself"}, {"99999", 1252, "out of range"},
  };
  for (const Row& row : rows) {
    if (row.setting) {
      setenv("QEL_ACP", row.setting, 1);
    } else {
      unsetenv("QEL_ACP");
    }
    EXPECT_EQ(GetACP(), row.expected) << row.reason;
  }
}

// Starts with QEL_ACP unset, then switches to UTF-8 midway.
TEST_F(AnsiCodePage, CpAcpConvertsWithTheAnsiCodePage) {
  WCHAR wide[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80", 1, wide, 4), 1);
  EXPECT_EQ(wide[0], 0x20AC) << "1252: 0x80 is the euro sign";
  setenv("QEL_ACP", "65001", 1);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE2\x82\xAC", 3, wide, 4), 1);
  EXPECT_EQ(wide[0], 0x20AC) << "UTF-8";
  char narrow[4] = {};
  // Three bytes prove that UTF-8 was used, as 1252 encodes the euro sign in one.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", 1, narrow, 4, nullptr, nullptr), 3);
}

// The 1252 row uses a code page that is carried, so only its flag can cause the refusal.
TEST(CodePageSubset, CodePagesAndFlagsNotCarriedAreRefused) {
  struct Row {
    UINT codePage;
    DWORD flags;
    DWORD error;
    const char* reason;
  } const rows[] = {
      {932, 0, ERROR_INVALID_PARAMETER, "a code page not carried"},
      {CP_OEMCP, 0, ERROR_INVALID_PARAMETER, "no OEM code page"},
      {1252, 0x2, ERROR_INVALID_FLAGS, "MB_COMPOSITE (no decomposition table)"},
  };
  for (const Row& row : rows) {
    // The presets show that a refused call sets the last error itself and leaves the first output
    // unit untouched.
    WCHAR wide[4] = {0xBDBD, 0xBDBD, 0xBDBD, 0xBDBD};
    SetLastError(0xdeadbeef);
    EXPECT_EQ(MultiByteToWideChar(row.codePage, row.flags, "abc", 3, wide, 4), 0) << row.reason;
    EXPECT_EQ(GetLastError(), row.error) << row.reason;
    EXPECT_EQ(wide[0], 0xBDBD) << row.reason;
  }
  char narrow[4] = {};
  SetLastError(0xdeadbeef);
  EXPECT_EQ(WideCharToMultiByte(437, 0, u"abc", 3, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
