// Keys through the advapi32 calls: create and open, names and paths,
// enumeration, deletion, access rights, handles and volatile keys.
#include <gtest/gtest.h>

#include <string>

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_registry.h"

namespace {

// Every test gets its own registry object from gtest, so tests can reuse names such as "Gone" or
// "Tree" without meeting each other's keys.
class RegistryKeyTest : public ::testing::Test {
 protected:
  QelTempRegistry m_registry;
};

TEST_F(RegistryKeyTest, CreateReportsNewThenExistingAndTheKeyPersists) {
  ScopedKey key;
  DWORD disposition = 0;
  // One call creates the whole path, parents included, and the disposition tells whether the last
  // key was new. The second call with the same path must report an existing key.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Product", key, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Answer", 42));
  key.Close();

  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Product", key, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  key.Close();

  QelRegistryReset();  // a new connection reads the file afresh
  // The path and the value name are asked for in another case than they were stored in, so the
  // lookup after the reset must also ignore case.
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"software\\VENDOR\\product", key, KEY_READ));
  const ReadValue value = QueryValue(key, u"answer");
  ASSERT_EQ(ERROR_SUCCESS, value.status);
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), value.type);
  EXPECT_EQ(42u, *reinterpret_cast<const DWORD*>(value.data.data()));
}

TEST_F(RegistryKeyTest, OpenOfAMissingKeyFailsAndLeavesNoHandle) {
  // The handle starts as a non-null value, so the null check below proves that the failed call
  // cleared it and not that it was never set.
  HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", 0, KEY_READ, &key));
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr));
}

TEST_F(RegistryKeyTest, EmptyPathOnAPredefinedKeyGivesThePredefinedKey) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &key));
  // With no path to follow, the call returns the predefined key itself and not a new handle.
  // Closing a predefined key therefore has to succeed, so that callers can close whatever an open
  // gave them.
  EXPECT_EQ(HKEY_LOCAL_MACHINE, key);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key));
  EXPECT_EQ(HKEY_CURRENT_USER, key);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
}

TEST_F(RegistryKeyTest, EachPredefinedKeyIsItsOwnTree) {
  const HKEY roots[] = {HKEY_CLASSES_ROOT,     HKEY_CURRENT_USER,   HKEY_LOCAL_MACHINE, HKEY_USERS,
                        HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};
  // All seven values are written before the first is read. If two roots shared a tree, the later
  // write would replace the earlier one, and the second loop would read the wrong index. Windows
  // shows HKEY_CLASSES_ROOT as a merged view of other roots, but here it is separate.
  for (size_t i = 0; i < std::size(roots); ++i) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(roots[i], u"Shared", key));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Root", static_cast<DWORD>(i)));
  }
  for (size_t i = 0; i < std::size(roots); ++i) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(roots[i], u"Shared", key));
    EXPECT_EQ(static_cast<DWORD>(i), *reinterpret_cast<const DWORD*>(QueryValue(key, u"Root").data.data()));
  }
}

// The expected status is that of the open call, and edge is only the text shown when a row fails.
struct PathCase {
  const char* edge;
  std::u16string path;
  LSTATUS expected;
  friend void PrintTo(const PathCase& row, std::ostream* out) { *out << row.edge; }
};

class RegistryPathTest : public RegistryKeyTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RegistryPathTest, OpenNamesTheKeyOrRefusesThePath) {
  ScopedKey created;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"A\\B", created));
  // The value marks A\B, so a successful open can be told from one that stopped at A or reached
  // some other key.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(created, u"Mark", 7));
  ScopedKey key;
  const LSTATUS status = OpenKey(HKEY_LOCAL_MACHINE, GetParam().path.c_str(), key);
  ASSERT_EQ(GetParam().expected, status);
  if (status == ERROR_SUCCESS) {
    EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"Mark").status);
  }
}

// One trailing backslash is dropped, but a second one leaves an empty name, which is a bad path
// like an empty name in the middle. The keys with 255 and 256 characters are both absent, so the
// different codes show that the length is checked before the lookup: 255 is looked up and not
// found, 256 is refused as a parameter.
INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryPathTest,
    ::testing::Values(PathCase{"plain path", u"A\\B", ERROR_SUCCESS},
                      PathCase{"a trailing backslash names the same key", u"A\\B\\", ERROR_SUCCESS},
                      PathCase{"case is ignored", u"a\\b", ERROR_SUCCESS},
                      PathCase{"two trailing backslashes leave an empty name", u"A\\B\\\\", ERROR_BAD_PATHNAME},
                      PathCase{"an empty name inside the path", u"A\\\\B", ERROR_BAD_PATHNAME},
                      PathCase{"a leading backslash", u"\\A\\B", ERROR_BAD_PATHNAME},
                      PathCase{"a name longer than 255 characters", u"A\\" + std::u16string(256, u'x'),
                               ERROR_INVALID_PARAMETER},
                      PathCase{"a name of 255 characters is allowed but missing", u"A\\" + std::u16string(255, u'x'),
                               ERROR_FILE_NOT_FOUND}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return "Row" + std::to_string(info.index); });

TEST_F(RegistryKeyTest, CreateAcceptsNamesUpTo255Characters) {
  ScopedKey key;
  EXPECT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, (u"Long\\" + std::u16string(255, u'n')).c_str(), key));
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            CreateKey(HKEY_LOCAL_MACHINE, (u"Long\\" + std::u16string(256, u'n')).c_str(), key));
  ScopedKey parent;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Long", parent));
  // Only the key of 255 characters may be there. The parent Long exists from the first call, so a
  // name that was added and then refused would be counted here.
  EXPECT_EQ(1u, SubKeyNames(parent).size()) << "the refused create left a key behind";
}

// A key and a value are created under the stored name and looked up under the asked one. The same
// field says whether the two must count as one name.
struct FoldCase {
  const char* edge;
  std::u16string stored;
  std::u16string asked;
  bool same;
  friend void PrintTo(const FoldCase& row, std::ostream* out) { *out << row.edge; }
};

class RegistryFoldingTest : public RegistryKeyTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(RegistryFoldingTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  const FoldCase& row = GetParam();
  ScopedKey parent, key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Fold", parent));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(parent, row.stored.c_str(), key));
  // The value has the same name as the subkey. The two kinds live side by side under one parent,
  // and both have to follow the same folding rule.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(parent, row.stored.c_str(), 1));
  ScopedKey opened;
  EXPECT_EQ(row.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, OpenKey(parent, row.asked.c_str(), opened));
  EXPECT_EQ(row.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, QueryValue(parent, row.asked.c_str()).status);
  // Enumeration gives back the spelling used at creation, not a folded form, even when a lookup in
  // another case succeeds.
  EXPECT_EQ(std::vector<std::u16string>{row.stored}, SubKeyNames(parent));
  EXPECT_EQ(std::vector<std::u16string>{row.stored}, ValueNames(parent));
}

// Folding works on single UTF-16 units, which explains the rows that differ. Sharp s has no upper
// case of one unit, so it never equals SS. U+10428 and U+10400 are a case pair in Unicode, but
// they are stored as D801 DC28 and D801 DC00, and surrogates fold to themselves. The y with
// diaeresis, 00FF, does fold, to 0178 outside Latin-1.
INSTANTIATE_TEST_SUITE_P(
    Names, RegistryFoldingTest,
    ::testing::Values(FoldCase{"ASCII letters", u"Software", u"SOFTWARE", true},
                      FoldCase{"ASCII digits and signs are themselves", u"a-1_b", u"A-1_B", true},
                      FoldCase{"Latin-1 letters", u"Caf\u00e9 \u00fe\u00ff", u"CAF\u00c9 \u00de\u0178", true},
                      FoldCase{"Latin Extended-A", u"\u0142\u00f3d\u017a", u"\u0141\u00d3D\u0179", true},
                      FoldCase{"Greek", u"\u03c9\u03bc\u03b5\u03b3\u03b1", u"\u03a9\u039c\u0395\u0393\u0391", true},
                      FoldCase{"Cyrillic", u"\u0441\u0435\u0442\u044c", u"\u0421\u0415\u0422\u042c", true},
                      FoldCase{"fullwidth letters", u"\uff41\uff42", u"\uff21\uff22", true},
                      FoldCase{"sharp s does not become SS", u"stra\u00dfe", u"STRASSE", false},
                      FoldCase{"a letter and its accented form differ", u"cafe", u"caf\u00e9", false},
                      FoldCase{"surrogate pairs compare as themselves", u"\U0001F600x", u"\U0001F600X", true},
                      FoldCase{"different astral letters differ", u"\U00010428", u"\U00010400", false}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return "Row" + std::to_string(info.index); });

// Keys are also found by their whole path: names must not run together in it.
INSTANTIATE_TEST_SUITE_P(
    Paths, RegistryFoldingTest,
    ::testing::Values(FoldCase{"different lone surrogates differ", u"\xd800", u"\xd801", false},
                      FoldCase{"a lone surrogate is not the pair it starts", u"\xd83d", u"\U0001F600", false},
                      FoldCase{"a name is not a longer one it starts", u"ab", u"abc", false},
                      FoldCase{"letters past Latin-1 fold in paths too", u"\u0433\u0434", u"\u0413\u0414", true}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return "Row" + std::to_string(info.index); });

TEST_F(RegistryKeyTest, SubKeysEnumerateInCaseInsensitiveOrder) {
  ScopedKey parent;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Enum", parent));
  // The keys are created out of order and in mixed case. Sorting by plain units would put Bravo
  // and Charlie before alpha, because capitals have lower codes.
  for (const WCHAR* name : {u"delta", u"Bravo", u"alpha", u"Charlie"}) {
    ScopedKey child;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(parent, name, child));
  }
  EXPECT_EQ((std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie", u"delta"}), SubKeyNames(parent));

  WCHAR name[8];
  DWORD length = 5;  // "alpha" and its terminator need 6
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  // On input the length is the buffer size in characters with room for the terminator, and on
  // success it becomes the length of the name without it. That is why 6 goes in and 5 comes out,
  // and why the test sets it again before later calls.
  length = 6;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(5u, length);
  length = 8;
  // Four keys have the indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(parent, 4, name, &length, nullptr, nullptr, nullptr, nullptr));
  // Going back to an earlier index, or a change between two steps, still gives the right entry.
  length = 8;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(parent, 2, name, &length, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::u16string(u"Charlie"), name);
  // With alpha gone, three keys remain at 0 to 2, so index 3 is past the end. An enumeration that
  // kept its old list would still return delta.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"alpha"));
  length = 8;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(parent, 3, name, &length, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryKeyTest, QueryInfoCountsSubKeysAndValues) {
  ScopedKey parent, child;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Info", parent));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(parent, u"Short", child));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(parent, u"LongerName", child));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(parent, u"V", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetString(parent, u"Name", u"twelve chars"));
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                                            &maxValueName, &maxData, nullptr, &written));
  EXPECT_EQ(2u, subKeys);
  // Name lengths count characters without a terminator: LongerName has 10 and the value "Name" has
  // 4.
  EXPECT_EQ(10u, maxSubKey);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(4u, maxValueName);
  // Data sizes count bytes with the terminator: "twelve chars" is 12 characters, plus one zero
  // unit, times 2 bytes.
  EXPECT_EQ(26u, maxData);
  // A FILETIME counts steps of 100 ns from the year 1601, and its upper half grows by one about
  // every seven minutes, so a real write time cannot leave it at zero.
  EXPECT_NE(0u, written.dwHighDateTime);
}

TEST_F(RegistryKeyTest, DeleteKeyRefusesAKeyWithSubKeys) {
  ScopedKey parent, child;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Del\\Child", child));
  // Deletion here has to go from the bottom up: Del is refused while Child exists and accepted
  // once Child is gone. Child is deleted although its handle is still open.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del\\Child"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"DEL"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Del"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"")) << "a root cannot be deleted";
}

TEST_F(RegistryKeyTest, DeleteTreeRemovesTheSubtreeOrTheContents) {
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Tree\\A\\B\\C", key));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Deep", 1));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Tree\\Other", key));
  ScopedKey tree;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Tree", tree));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(tree, u"Own", 1));

  // Naming a subkey removes it with all that lies below it, here B and C with its value, and
  // leaves its sibling Other alone. A second call finds nothing to delete and says so.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, u"A"));
  EXPECT_EQ((std::vector<std::u16string>{u"Other"}), SubKeyNames(tree));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(tree, u"A"));

  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, nullptr));  // the key stays, empty
  EXPECT_TRUE(SubKeyNames(tree).empty());
  EXPECT_TRUE(ValueNames(tree).empty());
  // Opening the key by path from the root shows that it is still in the store, which the open
  // handle alone would not prove.
  EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Tree", key));
}

TEST_F(RegistryKeyTest, AHandleToADeletedKeyAnswersKeyDeleted) {
  ScopedKey key, child;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Gone", key));
  // The key is deleted while its handle is open. The handle stays a known one, so calls on it
  // answer that the key is deleted and not that the handle is invalid.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Gone"));
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(key, u"V", 1));
  EXPECT_EQ(ERROR_KEY_DELETED, QueryValue(key, u"V").status);
  EXPECT_EQ(ERROR_KEY_DELETED, CreateKey(key, u"Child", child));
  // An empty path names the key of the handle itself, so not even this may give a new handle to a
  // deleted key.
  EXPECT_EQ(ERROR_KEY_DELETED, OpenKey(key, u"", child));
  EXPECT_TRUE(SubKeyNames(key).empty());
  // A new key of the same name is another key: the old handle stays dead.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Gone", child));
  // The handle belongs to the key it was opened on and not to the path. If it were looked up by
  // name again, this write would land in the new key.
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(key, u"V", 1));
}

TEST_F(RegistryKeyTest, AccessRightsAskedAtOpenAreEnforced) {
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Rights", key));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"V", 1));

  ScopedKey reader;
  // Rights belong to the handle and not to the key: the first handle can still write to the same
  // key while this one can only read.
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Rights", reader, KEY_READ));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(reader, u"V").status);
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(reader, u"V", 2));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(reader, u"V"));
  ScopedKey child;
  EXPECT_EQ(ERROR_ACCESS_DENIED, CreateKey(reader, u"Child", child));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeW(reader, nullptr));

  ScopedKey writer;
  // KEY_SET_VALUE alone lets a handle write a value that it may not read back, so writing does not
  // imply reading.
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Rights", writer, KEY_SET_VALUE));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(writer, u"V", 3));
  EXPECT_EQ(ERROR_ACCESS_DENIED, QueryValue(writer, u"V").status);
  EXPECT_TRUE(SubKeyNames(writer).empty());
  // The value is read through the first handle because the writer has no right to query. The 3
  // shows that its write reached the store.
  EXPECT_EQ(3u, *reinterpret_cast<const DWORD*>(QueryValue(key, u"V").data.data()));
}

TEST_F(RegistryKeyTest, ClosedAndUnknownHandlesAreInvalid) {
  // A plain HKEY is used because the test needs the old handle value after closing it.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Closed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
  // The three handles are one that was closed, a null one and one that was never given out. The
  // cast on nullptr gives the list a single element type, without which the loop would not
  // compile.
  for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x12345)}) {
    DWORD value = 1, size = sizeof value;
    ScopedKey child;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(bad, u"V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExW(bad, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, OpenKey(bad, u"X", child));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteKeyW(bad, u"X"));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegFlushKey(bad));
  }
}

TEST_F(RegistryKeyTest, VolatileKeysVanishAtTheNextBoot) {
  // The boot is simulated by naming it, so the test can move to the next one without a restart.
  QelRegistrySetBootIdForTesting("boot-one");
  ScopedKey stays, goes, child;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Boot\\Stays", stays));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Boot\\Goes", goes, REG_OPTION_VOLATILE));
  // An ordinary child would outlive its volatile parent at the next boot, so only a volatile one
  // may be created there.
  EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, CreateKey(goes, u"Lasting", child));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(goes, u"Fleeting", child, REG_OPTION_VOLATILE));
  // Creating an existing key keeps its kind whatever the options say.
  DWORD disposition = 0;
  // The options ask for an ordinary key, but Goes already exists and stays volatile. The last
  // check depends on this, as Goes must still vanish.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Boot\\Goes", child, 0, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  child.Close();
  stays.Close();
  goes.Close();

  QelRegistryReset();  // the same boot: the volatile keys are still there
  ScopedKey boot;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Boot", boot));
  EXPECT_EQ((std::vector<std::u16string>{u"Goes", u"Stays"}), SubKeyNames(boot));
  boot.Close();

  // The new name makes all volatile keys belong to an earlier boot. Goes disappears with Fleeting
  // below it, while Stays is kept.
  QelRegistrySetBootIdForTesting("boot-two");
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Boot", boot));
  EXPECT_EQ((std::vector<std::u16string>{u"Stays"}), SubKeyNames(boot));
  boot.Close();
  // The boot name is set through a free function and not through the fixture, so the test takes
  // back its own setting before it ends.
  QelRegistrySetBootIdForTesting(nullptr);
}

}  // namespace
