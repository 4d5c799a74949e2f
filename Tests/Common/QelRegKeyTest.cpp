// CQelRegKey: ownership, values of the four kinds, enumeration of subkeys and
// values, subtree deletion and multi-string editing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QelRegKey.h"
#include "QelTestKey.h"
#include "QelUnderWine.h"

namespace {

using Bytes = std::vector<BYTE>;

// Gives each test an open key, RegKeyTest, below the path of its QelTestKey. Raw and SetRaw go to
// the Registry functions directly, so what CQelRegKey writes is checked byte by byte, and what it
// reads can have shapes it would not write itself.
class QelRegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_key.Create(QelTestKey::Root(), Under(TEXT("RegKeyTest")), true, false)); }

  // A path below the test's private key.
  CQelString Under(const WCHAR* path) const { return (m_testKey.Path() + TEXT("\\") + path).c_str(); }

  // The stored type and bytes of a value of the test key.
  Bytes Raw(const WCHAR* name, DWORD* type = nullptr) {
    // The first query passes no buffer and only learns type and size; the second fetches the data.
    // A missing value gives empty bytes, as does a value of length zero.
    DWORD size = 0;
    if (RegQueryValueExW(m_key.GetHKey(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
    Bytes data(size);
    RegQueryValueExW(m_key.GetHKey(), name, nullptr, type, data.data(), &size);
    return data;
  }
  // The size is in bytes and stored as given, so the caller decides whether a terminator is
  // included.
  void SetRaw(const WCHAR* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(m_key.GetHKey(), name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)));
  }
  std::vector<CQelString> List(const WCHAR* name) {
    std::vector<CQelString> list;
    // The result is ignored: a value that can't be read shows as an empty list.
    m_key.GetValue(name, list);
    return list;
  }

  // Declared before m_key, so it is destroyed after it: the open handle is closed before the test
  // key's destructor runs.
  QelTestKey m_testKey;
  CQelRegKey m_key;
};

TEST_F(QelRegKeyTest, OwnsItsHandleAndNeverShares) {
  HKEY raw = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(QelTestKey::Root(), m_testKey.Path().c_str(), 0, KEY_READ, &raw));
  {
    // The object takes over the raw handle and closes it at the end of the block. If a copy held
    // the same handle, it would be closed twice.
    CQelRegKey adopted(raw);
    EXPECT_EQ(raw, adopted.GetHKey());
    CQelRegKey copy(adopted);
    EXPECT_EQ(nullptr, copy.GetHKey()) << "a copy is closed";
    copy = adopted;
    EXPECT_EQ(nullptr, copy.GetHKey()) << "assigning a key changes nothing";
    EXPECT_TRUE(adopted.SubKeyExists(TEXT("RegKeyTest")));
  }
  // The numeric value may be given out again, so no other key may be opened between the end of the
  // block and this check.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(raw)) << "the adopting object closed the handle";
}

TEST_F(QelRegKeyTest, AFailedOpenLeavesAClosedObjectWithoutHandle) {
  CQelRegKey key;
  // A successful open first, so that there is a handle which the failing one has to clear.
  ASSERT_TRUE(key.Open(QelTestKey::Root(), Under(TEXT("RegKeyTest")), false));
  EXPECT_FALSE(key.Open(QelTestKey::Root(), Under(TEXT("Example")), false));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.LastResult());
  EXPECT_EQ(nullptr, key.GetHKey()) << "the handle closed by the open must not linger";
  CQelString text;
  EXPECT_FALSE(key.GetValue(TEXT("x"), text));
  EXPECT_TRUE(key.DeleteValue(TEXT("x"))) << "a closed object deletes nothing and says so";
  EXPECT_EQ(ERROR_INVALID_HANDLE, key.FlushKey());
  EXPECT_EQ(ERROR_SUCCESS, m_key.FlushKey());
}

TEST_F(QelRegKeyTest, ReadOnlyOpenCannotWrite) {
  CQelRegKey reader;
  ASSERT_TRUE(reader.Open(QelTestKey::Root(), Under(TEXT("RegKeyTest\\")), false));
  // The open itself succeeds, with a trailing backslash in the path; the missing write access
  // shows only here.
  EXPECT_FALSE(reader.SetValue(TEXT("N"), DWORD{1}));
  EXPECT_EQ(ERROR_ACCESS_DENIED, reader.LastResult());
  CQelRegKey fleeting, lasting;
  ASSERT_TRUE(fleeting.Create(QelTestKey::Root(), Under(TEXT("RegKeyTest\\Fleeting")), true, true));
  // The last argument asks for a key that is kept, but its parent is volatile and vanishes with
  // the session, so the registry refuses it.
  EXPECT_FALSE(lasting.Create(fleeting.GetHKey(), TEXT("Lasting"), true, false));
  EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, lasting.LastResult());
}

TEST_F(QelRegKeyTest, NumbersReadOnlyFromDwordValues) {
  ASSERT_TRUE(m_key.SetValue(TEXT("Port"), DWORD{3}));
  DWORD value = 0;
  EXPECT_TRUE(m_key.GetValue(TEXT("Port"), value));
  EXPECT_EQ(3u, value);
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), m_key.GetRegType(TEXT("Port")));

  // Two characters without a terminator take 4 bytes, the size of a DWORD, so only the type tells
  // this value from a number.
  SetRaw(TEXT("Text"), REG_SZ, TEXT("ab"), 4);
  value = 77;
  EXPECT_FALSE(m_key.GetValue(TEXT("Text"), value));
  EXPECT_EQ(77u, value) << "a value of another type must not overwrite the number";
  EXPECT_FALSE(m_key.GetValue(TEXT("Missing"), value));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_key.LastResult());
  EXPECT_EQ(static_cast<DWORD>(REG_NONE), m_key.GetRegType(TEXT("Missing")));
}

TEST_F(QelRegKeyTest, StringsFitUpTo511Characters) {
  // The limit is 512 characters including the terminator: 511 + 1 fits, 512 + 1 does not. The last
  // row fills the same 1024 bytes without a terminator, so the reader has to end the text itself.
  const struct {
    size_t length;
    bool terminated;
    bool read;
    size_t readLength;
    bool wineDiffers = false;  // Wine 8 wants room for a terminator the data lacks: ERROR_MORE_DATA
  } rows[] = {
      {0, true, true, 0},      // the empty string
      {511, true, true, 511},  // the longest that fits with its terminator
      {512, true, false, 0},   // one more: ERROR_MORE_DATA
      {600, true, false, 0},
      {512, false, true, 512, true},  // a full buffer without terminator reads no further than its data
  };
  for (const auto& row : rows) {
    if (row.wineDiffers && QelUnderWine()) continue;
    std::basic_string<WCHAR> text(row.length, TEXT('s'));
    SetRaw(TEXT("S"), REG_SZ, text.c_str(), (row.length + (row.terminated ? 1 : 0)) * sizeof(WCHAR));
    // Holds old text on purpose: a failed read must leave the string empty, not as it was.
    CQelString read(TEXT("old"));
    EXPECT_EQ(row.read, m_key.GetValue(TEXT("S"), read)) << row.length;
    EXPECT_EQ(row.read ? ERROR_SUCCESS : ERROR_MORE_DATA, m_key.LastResult());
    EXPECT_EQ(row.readLength, read.Length()) << row.length;
  }
  CQelString embedded;
  // Three characters, a NUL, four characters and the final NUL are 9 units, or 18 bytes.
  SetRaw(TEXT("E"), REG_EXPAND_SZ, TEXT("%A%\0tail"), 18);
  EXPECT_TRUE(m_key.GetValue(TEXT("E"), embedded));
  EXPECT_EQ(CQelString(TEXT("%A%")), embedded) << "up to the first NUL, unexpanded";
}

TEST_F(QelRegKeyTest, WritesStringsBytesAndNumbersWithTheirTypes) {
  CQelString text(TEXT("0x00000003"));
  ASSERT_TRUE(m_key.SetValue(TEXT("AdapterBusNumber"), text, false));
  DWORD type = 0;
  // Ten characters and the terminator make 11 units, or 22 bytes, so the terminator is stored too.
  EXPECT_EQ(
      Bytes(reinterpret_cast<const BYTE*>(TEXT("0x00000003")), reinterpret_cast<const BYTE*>(TEXT("0x00000003")) + 22),
      Raw(TEXT("AdapterBusNumber"), &type));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  ASSERT_TRUE(m_key.SetValue(TEXT("Expand"), text, true));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), m_key.GetRegType(TEXT("Expand")));

  // The zero in the middle shows that the length decides, not the first zero byte.
  BYTE bytes[] = {1, 0, 2};
  ASSERT_TRUE(m_key.SetValue(TEXT("Blob"), bytes, 3));
  EXPECT_EQ(Bytes(bytes, bytes + 3), Raw(TEXT("Blob"), &type));
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  BYTE buffer[8];
  // The size goes in as the buffer's capacity and comes back as the length of the value: 2 in, 3
  // out together with ERROR_MORE_DATA. It has to be set to the capacity again before the next
  // read.
  DWORD size = 2;
  EXPECT_FALSE(m_key.GetValue(TEXT("Blob"), buffer, size));
  EXPECT_EQ(ERROR_MORE_DATA, m_key.LastResult());
  EXPECT_EQ(3u, size);
  size = sizeof buffer;
  EXPECT_TRUE(m_key.GetValue(TEXT("Blob"), buffer, size));
  EXPECT_EQ(3u, size);

  EXPECT_TRUE(m_key.ValueExists(TEXT("Blob")));
  EXPECT_TRUE(m_key.DeleteValue(TEXT("Blob")));
  EXPECT_FALSE(m_key.ValueExists(TEXT("Blob")));
  EXPECT_FALSE(m_key.DeleteValue(TEXT("Blob")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, m_key.LastResult());
}

// Subkeys and values each have an index of their own, so interleaved walks
// lose no entry; each starts over after its end.
TEST_F(QelRegKeyTest, EnumerationsInterleaveAndStartOverAtTheirEnd) {
  for (const WCHAR* name : {TEXT("First"), TEXT("Second")}) {
    CQelRegKey child;
    ASSERT_TRUE(child.Create(m_key.GetHKey(), name, true, false));
  }
  ASSERT_TRUE(m_key.SetValue(TEXT("V0"), DWORD{0}));
  ASSERT_TRUE(m_key.SetValue(TEXT("V1"), DWORD{1}));
  ASSERT_TRUE(m_key.SetValue(TEXT("V2"), DWORD{2}));
  enum Walk { SubKey, Value, Reset };
  const struct {
    Walk walk;
    const WCHAR* expected;  // null: the walk's end
  } steps[] = {
      {SubKey, TEXT("First")}, {Value, TEXT("V0")}, {SubKey, TEXT("Second")}, {Value, TEXT("V1")},
      {SubKey, nullptr},       {Value, TEXT("V2")}, {SubKey, TEXT("First")},  {Value, nullptr},
      {Value, TEXT("V0")},     {Reset, nullptr},    {Value, TEXT("V0")},      {SubKey, TEXT("First")},
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    if (s.walk == Reset) {
      // Both walks stand after their first entry here. Without the reset the next steps would give
      // V1 and Second instead of V0 and First.
      m_key.ResetEnumeration();
      continue;
    }
    CQelString name(TEXT("unset"));
    const bool found = s.walk == SubKey ? m_key.EnumSubKey(name) : m_key.EnumValue(name);
    EXPECT_EQ(found, s.expected != nullptr);
    if (s.expected != nullptr) {
      EXPECT_EQ(CQelString(s.expected), name);
    } else {
      EXPECT_EQ(ERROR_NO_MORE_ITEMS, m_key.LastResult());
    }
  }
}

TEST_F(QelRegKeyTest, DeleteSubKeyRemovesTheWholeSubtree) {
  CQelRegKey deep;
  // Creates Tree and A on the way. The plain registry delete refuses a key that has subkeys, so B
  // must go before A and A before Tree.
  ASSERT_TRUE(deep.Create(m_key.GetHKey(), TEXT("Tree\\A\\B"), true, false));
  ASSERT_TRUE(deep.Create(m_key.GetHKey(), TEXT("Tree\\C"), true, false));
  ASSERT_TRUE(deep.SetValue(TEXT("V"), DWORD{1}));
  deep.Close();
  const LONG before = m_key.LastResult();
  EXPECT_TRUE(m_key.DeleteSubKey(TEXT("Tree")));
  // The outcome is told by the return value alone; the last result stays as it was.
  EXPECT_EQ(before, m_key.LastResult());
  EXPECT_FALSE(m_key.SubKeyExists(TEXT("Tree")));
  EXPECT_FALSE(m_key.DeleteSubKey(TEXT("Tree")));
  // To the registry functions an empty name means the open key itself, so it has to be refused
  // before anything is deleted.
  EXPECT_FALSE(m_key.DeleteSubKey(TEXT("")));
  EXPECT_FALSE(m_key.DeleteSubKey(nullptr));
}

TEST_F(QelRegKeyTest, MultiStringsReadSkippingEmptyEntries) {
  // The literal's own terminator is counted: a, NUL, NUL, b, NUL, NUL are 6 units, or 12 bytes. A
  // reader that stopped at the double NUL would miss b.
  SetRaw(TEXT("List"), REG_MULTI_SZ, TEXT("a\0\0b\0"), 12);
  EXPECT_EQ((std::vector<CQelString>{TEXT("a"), TEXT("b")}), List(TEXT("List")));
  // Ten bytes end right after the d, so the last entry has no terminator and is closed by the end
  // of the data.
  SetRaw(TEXT("Unterminated"), REG_MULTI_SZ, TEXT("ab\0cd"), 10);
  EXPECT_EQ((std::vector<CQelString>{TEXT("ab"), TEXT("cd")}), List(TEXT("Unterminated")));
  // Three bytes hold the a and half of the b.
  SetRaw(TEXT("Odd"), REG_MULTI_SZ, TEXT("ab"), 3);
  EXPECT_EQ((std::vector<CQelString>{TEXT("a")}), List(TEXT("Odd"))) << "a half unit is no character";
  SetRaw(TEXT("Plain"), REG_SZ, TEXT("one"), 8);
  EXPECT_EQ((std::vector<CQelString>{TEXT("one")}), List(TEXT("Plain")));
}

TEST_F(QelRegKeyTest, MultiStringsWriteEveryEntryAndAFinalEmptyString) {
  ASSERT_TRUE(m_key.SetValue(TEXT("Empty"), std::vector<CQelString>{}));
  DWORD type = 0;
  // An empty list is stored as one NUL of two bytes, not as a value without data.
  EXPECT_EQ(Bytes(2, 0), Raw(TEXT("Empty"), &type));
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
  ASSERT_TRUE(m_key.SetValue(TEXT("Two"), std::vector<CQelString>{TEXT("a"), TEXT(""), TEXT("bc")}));
  // The empty entry is left out: a, NUL, b, c, NUL and the closing NUL.
  const Bytes expected = {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(expected, Raw(TEXT("Two"))) << "an empty entry would end the list for other readers";
}

TEST_F(QelRegKeyTest, EditsMultiStringsAsListsIgnoringAsciiCase) {
  SetRaw(TEXT("List"), REG_MULTI_SZ, TEXT("a\0\0b\0"), 12);
  // The double NUL makes a rewrite visible: writing the list back would drop the empty entry and
  // shorten the value, so equal bytes prove that nothing was written.
  const Bytes original = Raw(TEXT("List"));
  EXPECT_TRUE(m_key.RemoveValueFromMultiString(TEXT("List"), TEXT("x")));
  EXPECT_EQ(original, Raw(TEXT("List"))) << "nothing removed, nothing written";
  EXPECT_TRUE(m_key.RemoveValueFromMultiString(TEXT("List"), TEXT("A")));
  EXPECT_EQ((std::vector<CQelString>{TEXT("b")}), List(TEXT("List")));
  EXPECT_EQ(Bytes({'b', 0, 0, 0, 0, 0}), Raw(TEXT("List")));
  // An entry that isn't there counts as removed, even when the whole value is missing.
  EXPECT_TRUE(m_key.RemoveValueFromMultiString(TEXT("Missing"), TEXT("b")));

  SetRaw(TEXT("Ports"), REG_MULTI_SZ, TEXT("PORT\0\0"), 12);
  const Bytes ports = Raw(TEXT("Ports"));
  // PORT already matches Port, so the stored spelling stays and no second entry is added.
  EXPECT_TRUE(m_key.AddValueToMultiString(TEXT("Ports"), TEXT("Port")));
  EXPECT_EQ(ports, Raw(TEXT("Ports")));
  EXPECT_TRUE(m_key.AddValueToMultiString(TEXT("New"), TEXT("Port")));
  DWORD type = 0;
  Raw(TEXT("New"), &type);
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
  EXPECT_EQ((std::vector<CQelString>{TEXT("Port")}), List(TEXT("New")));
  EXPECT_TRUE(m_key.IsValueInMultiString(TEXT("New"), TEXT("pORT")));
  // Only whole entries count here; parts are matched by IsSubStringValueInMultiString below.
  EXPECT_FALSE(m_key.IsValueInMultiString(TEXT("New"), TEXT("Por")));
  EXPECT_FALSE(m_key.IsValueInMultiString(TEXT("Missing"), TEXT("Port")));

  // Each entry takes 14 characters and a NUL; two of them and the closing NUL are 31 units, or 62
  // bytes.
  SetRaw(TEXT("Names"), REG_MULTI_SZ, TEXT("Adapter Port 0\0Adapter Port 1\0"), 62);
  CQelString found(TEXT("untouched"));
  // The search ignores case, but the entry comes back as stored. Without a match the output string
  // is left alone.
  EXPECT_TRUE(m_key.IsSubStringValueInMultiString(TEXT("Names"), TEXT("port 1"), found));
  EXPECT_EQ(CQelString(TEXT("Adapter Port 1")), found);
  found = TEXT("untouched");
  EXPECT_FALSE(m_key.IsSubStringValueInMultiString(TEXT("Names"), TEXT("port 2"), found));
  EXPECT_EQ(CQelString(TEXT("untouched")), found);
  // An empty text is part of any entry, so the first one is returned.
  EXPECT_TRUE(m_key.IsSubStringValueInMultiString(TEXT("Names"), TEXT(""), found));
  EXPECT_EQ(CQelString(TEXT("Adapter Port 0")), found);
}

TEST_F(QelRegKeyTest, AddingWithoutReadAccessDoesNotWipeTheList) {
  SetRaw(TEXT("List"), REG_MULTI_SZ, TEXT("keep\0me\0"), 18);
  const Bytes original = Raw(TEXT("List"));
  HKEY writeOnly = nullptr;
  // This access allows writing values but not reading them. If the failed read were taken for an
  // empty list, the write would succeed and leave only "new".
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(QelTestKey::Root(), Under(TEXT("RegKeyTest")), 0, KEY_SET_VALUE, &writeOnly));
  CQelRegKey key(writeOnly);
  EXPECT_FALSE(key.AddValueToMultiString(TEXT("List"), TEXT("new")));
  EXPECT_EQ(ERROR_ACCESS_DENIED, key.LastResult());
  EXPECT_EQ(original, Raw(TEXT("List")));
}

}  // namespace
