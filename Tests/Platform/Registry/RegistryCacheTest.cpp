// What a process keeps of the store between calls never hides a change: the
// first call after another process (or another connection of this one)
// commits sees it, whatever the calls before had read.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

// Reads a small key tree so that this process may keep it, changes the store from another process,
// a second SQLite connection or the process itself, and checks that the next reads show the new
// state. The fixture's cases run once with caching on and once with it off, and must give the same
// answers both ways. The last test stands outside the fixture and races its reads against a forked
// writer.
constexpr const WCHAR* kKeyPath = u"SOFTWARE\\Cached";

// Data that is not exactly four bytes long gives 0xdeadbeef, a number no test here writes, so it
// cannot pass for an expected value.
DWORD DwordOf(const ReadValue& value) {
  return value.data.size() == sizeof(DWORD) ? *reinterpret_cast<const DWORD*>(value.data.data()) : 0xdeadbeef;
}

// Opens the key afresh by its path, so code running in another process needs no handle from this
// one. The first failing status is returned.
LSTATUS SetValueThere(const WCHAR* path, const WCHAR* name, DWORD value) {
  ScopedKey key;
  const LSTATUS status = OpenKey(HKEY_LOCAL_MACHINE, path, key);
  return status == ERROR_SUCCESS ? SetDword(key, name, value) : status;
}

// The state every case starts from, read through every call that keeps
// something: the key opened by its path, its values queried and both lists enumerated.
class RegistryCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QelRegistrySetCachingForTesting(GetParam());
    ScopedKey sub;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(sub, u"S", 1));
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, m_key));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 1));
    sub.Close();
    Prime();
  }
  // The switch belongs to the process, not to the fixture, so it is turned back on for whichever
  // test runs next.
  void TearDown() override { QelRegistrySetCachingForTesting(true); }

  // The asserts also pin the starting state: V and S are 1, with one value and one subkey. A
  // failed assert only leaves Prime, but SetUp calls it last, and GoogleTest then skips the test
  // body. Both local handles close on return, which leaves m_key as the one handle the cases
  // inherit.
  void Prime() {
    ScopedKey again, sub;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, again));
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
    ASSERT_EQ(1u, DwordOf(QueryValue(m_key, u"V")));
    ASSERT_EQ(1u, DwordOf(QueryValue(sub, u"S")));
    ASSERT_EQ(std::vector<std::u16string>{u"V"}, ValueNames(m_key));
    ASSERT_EQ(std::vector<std::u16string>{u"Sub"}, SubKeyNames(m_key));
  }

  // Declared before m_key because members are destroyed in reverse order: the key is closed while
  // its registry still exists.
  QelTempRegistry m_registry;
  ScopedKey m_key;
};

TEST_P(RegistryCacheTest, AValueChangedElsewhereIsReadAnew) {
  ASSERT_TRUE(ChangeInAnotherProcess([] { return SetValueThere(kKeyPath, u"V", 2); }));
  EXPECT_EQ(2u, DwordOf(QueryValue(m_key, u"V")));
  ScopedKey opened;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, opened));
  // Asked for in lower case on purpose, since value names are matched without regard to case.
  EXPECT_EQ(2u, DwordOf(QueryValue(opened, u"v")));
}

TEST_P(RegistryCacheTest, ValuesAddedAndDeletedElsewhereAreSeen) {
  ASSERT_TRUE(ChangeInAnotherProcess([] {
    ScopedKey key;
    LSTATUS status = OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, key);
    if (status == ERROR_SUCCESS) status = RegDeleteValueW(key, u"V");
    return status == ERROR_SUCCESS ? SetDword(key, u"W", 3) : status;
  }));
  // A deleted name, a new name and the list are read separately, because a stale answer could
  // survive in one of them while the others are right.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryValue(m_key, u"V").status);
  EXPECT_EQ(3u, DwordOf(QueryValue(m_key, u"W")));
  EXPECT_EQ(std::vector<std::u16string>{u"W"}, ValueNames(m_key));
}

TEST_P(RegistryCacheTest, SubkeysAddedAndDeletedElsewhereAreSeen) {
  // Opened before the deletion so that the missing key can be asked for in two ways: by path it is
  // ERROR_FILE_NOT_FOUND, through this old handle ERROR_KEY_DELETED.
  ScopedKey oldSub;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", oldSub));
  ASSERT_TRUE(ChangeInAnotherProcess([] {
    ScopedKey made;
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub");
    return status == ERROR_SUCCESS ? CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Other", made) : status;
  }));
  EXPECT_EQ(std::vector<std::u16string>{u"Other"}, SubKeyNames(m_key));
  ScopedKey sub;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
  EXPECT_EQ(ERROR_KEY_DELETED, QueryValue(oldSub, u"S").status) << "a handle of the deleted key";
}

TEST_P(RegistryCacheTest, AKeyMadeAgainElsewhereIsANewKey) {
  ASSERT_TRUE(ChangeInAnotherProcess([] {
    ScopedKey made;
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath);
    // Creating Sub also creates its parent again, so the path m_key was opened by exists once
    // more. The handle must still stand for the deleted key and not slide over to the new one.
    if (status == ERROR_SUCCESS) status = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", made);
    return status == ERROR_SUCCESS ? SetDword(made, u"S", 7) : status;
  }));
  EXPECT_EQ(ERROR_KEY_DELETED, QueryValue(m_key, u"V").status);
  ScopedKey sub;
  EXPECT_EQ(ERROR_KEY_DELETED, OpenKey(m_key, u"Sub", sub)) << "below the old handle";
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
  EXPECT_EQ(7u, DwordOf(QueryValue(sub, u"S")));
}

TEST_P(RegistryCacheTest, AnotherConnectionOfThisProcessIsSeenToo) {
  // Plain SQL goes past the registry functions, so nothing in them is told of this change although
  // it happens in the same process.
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(m_registry.Path().c_str(), &db));
  // Waits up to ten seconds for a lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  // The blob is the DWORD 9 with its lowest byte first.
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(db, "UPDATE vals SET data = x'09000000' WHERE name = 'V'", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  EXPECT_EQ(9u, DwordOf(QueryValue(m_key, u"V")));
}

TEST_P(RegistryCacheTest, OwnChangesAreReadBackAtOnce) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 4));
  EXPECT_EQ(4u, DwordOf(QueryValue(m_key, u"V")));
  // Prime has both listed Sub and opened it by path, so the deletion must undo two earlier
  // answers.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(m_key, u"Sub"));
  EXPECT_TRUE(SubKeyNames(m_key).empty());
  ScopedKey sub;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
}

// An own commit keeps what it did not touch; what it touched, and whatever
// another process commits right after it, is read anew.
TEST_P(RegistryCacheTest, OwnCommitsLeaveNothingStale) {
  constexpr const WCHAR* kLater = u"SOFTWARE\\Cached\\Later";
  ScopedKey sub, later, again;
  // Asked for while it is still missing: a remembered "not found" would make the open after the
  // creation below fail.
  ASSERT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, kLater, again));
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub", sub));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(sub, u"S", 2));
  EXPECT_EQ(2u, DwordOf(QueryValue(sub, u"S")));
  EXPECT_EQ(1u, DwordOf(QueryValue(m_key, u"V")));

  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, kLater, later));
  EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kLater, again));
  // The order counts too: subkeys come back sorted by name, so Later precedes Sub although it was
  // made after it.
  EXPECT_EQ((std::vector<std::u16string>{u"Later", u"Sub"}), SubKeyNames(m_key));

  // No read stands between this commit and the other process's. Code that took the store's newest
  // state for its own commit would miss that V became 7.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(sub, u"S", 3));
  ASSERT_TRUE(ChangeInAnotherProcess([] { return SetValueThere(kKeyPath, u"V", 7); }));
  EXPECT_EQ(7u, DwordOf(QueryValue(m_key, u"V")));
  EXPECT_EQ(3u, DwordOf(QueryValue(sub, u"S")));

  later.Close();
  again.Close();
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLater));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, kLater, again));
  EXPECT_EQ(std::vector<std::u16string>{u"Sub"}, SubKeyNames(m_key));
}

// Inside one write transaction what it wrote is read back as written, and
// once it is undone, as it was before.
TEST_P(RegistryCacheTest, ABatchReadsItsOwnWritesAndForgetsThemWhenUndone) {
  constexpr const WCHAR* kMade = u"SOFTWARE\\Cached\\Made";
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
  // Read inside the batch before the write, so that the 1 seen here has to give way to the 5
  // written next.
  EXPECT_EQ(1u, DwordOf(QueryValue(m_key, u"V")));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 5));
  EXPECT_EQ(5u, DwordOf(QueryValue(m_key, u"V")));
  ScopedKey made, again;
  ASSERT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, kMade, again));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, kMade, made));
  EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kMade, again));
  EXPECT_EQ((std::vector<std::u16string>{u"Made", u"Sub"}), SubKeyNames(m_key));
  made.Close();
  again.Close();
  // False undoes the batch: V goes from 5 back to 1 and Made is gone, although both had been read
  // back successfully inside it.
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(false));
  EXPECT_EQ(1u, DwordOf(QueryValue(m_key, u"V")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, kMade, again));
  EXPECT_EQ(std::vector<std::u16string>{u"Sub"}, SubKeyNames(m_key));
}

// An export finds its key inside one read transaction, name by name.
TEST_P(RegistryCacheTest, KeysFoundInsideAReadFollowChangesElsewhere) {
  const std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Cached\\Sub";
  std::string bytes;
  ASSERT_TRUE(QelRegExportText(bytes, path, QelRegEncoding::Utf8));
  EXPECT_NE(std::string::npos, bytes.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cached\\Sub]")) << bytes;
  ASSERT_TRUE(ChangeInAnotherProcess([] {
    ScopedKey made;
    // The new key differs from the old one only in the case of its name. The export below still
    // asks for Sub, so SUB in its output shows that the stored spelling was read anew.
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Sub");
    return status == ERROR_SUCCESS ? CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\SUB", made) : status;
  }));
  ASSERT_TRUE(QelRegExportText(bytes, path, QelRegEncoding::Utf8));
  EXPECT_NE(std::string::npos, bytes.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cached\\SUB]")) << "the key made anew";
  ASSERT_TRUE(ChangeInAnotherProcess([] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath); }));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QelRegExportText(bytes, path, QelRegEncoding::Utf8).status);
}

std::string Hex8(DWORD value) {
  // Eight digits and the terminating zero; 10 becomes "0000000a".
  char text[9];
  snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Keys larger than what is kept of one key are read from the store each time.
TEST_P(RegistryCacheTest, LargeKeysAnswerInFull) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cached\\Many]\r\n";
  for (DWORD i = 0; i < 100; ++i) text += "\"Value" + std::to_string(1000 + i) + "\"=dword:" + Hex8(i) + "\r\n";
  text += "\"Big\"=hex:00";
  // One byte is already written, so 19,999 more make the 20,000 expected below.
  for (int i = 1; i < 20000; ++i) text += ",00";
  text += "\r\n";
  // Counting from 10000 gives each name five digits, so sorting by name equals sorting by number
  // and the ends of the list are known: K10000 and K14199.
  for (int i = 0; i < 4200; ++i)
    text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cached\\Many\\K" + std::to_string(10000 + i) + "]\r\n";
  const QelRegFileResult imported = QelRegImportText(text);
  ASSERT_TRUE(imported) << imported.message;

  ScopedKey many;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cached\\Many", many));
  for (DWORD i = 0; i < 100; ++i) {
    const std::string name = "Value" + std::to_string(1000 + i);
    EXPECT_EQ(i, DwordOf(QueryValue(many, std::u16string(name.begin(), name.end()).c_str()))) << name;
  }
  EXPECT_EQ(20000u, QueryValue(many, u"Big").data.size());
  // The hundred numbered values and Big.
  EXPECT_EQ(101u, ValueNames(many).size());
  const std::vector<std::u16string> subkeys = SubKeyNames(many);
  ASSERT_EQ(4200u, subkeys.size());
  EXPECT_EQ(u"K10000", subkeys.front());
  EXPECT_EQ(u"K14199", subkeys.back());
  // Value1050 held 50 from the import, as its number less 1000.
  ASSERT_TRUE(ChangeInAnotherProcess([] { return SetValueThere(u"SOFTWARE\\Cached\\Many", u"Value1050", 500); }));
  EXPECT_EQ(500u, DwordOf(QueryValue(many, u"Value1050")));
}

// Reads racing another process's writes never go back to an older value,
// and see the last one once the writer is done.
TEST(RegistryCacheRace, ReadsFollowAWriterInOrder) {
  QelTempRegistry registry;
  constexpr DWORD kWrites = 300;
  {
    // The inner block closes this handle before the fork, so the writer does not inherit it open.
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, kKeyPath, key));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Counter", 0));
  }
  const pid_t writer = fork();
  ASSERT_NE(-1, writer);
  if (writer == 0) {
    for (DWORD i = 1; i <= kWrites; ++i) {
      // _exit leaves the child at once, without running the destructors and test code that belong
      // to the parent, among them the one of the temporary registry.
      if (SetValueThere(kKeyPath, u"Counter", i) != ERROR_SUCCESS) _exit(1);
    }
    _exit(0);
  }
  DWORD last = 0;
  bool backwards = false;
  // Ends when the last write is seen, when a value falls, or after two million reads, so a writer
  // that dies cannot hang the test. Repeats and gaps are fine: 5, 5, 9 passes, while 9 followed by
  // 8 stops the loop.
  for (int reads = 0; reads < 2000000 && last < kWrites && !backwards; ++reads) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, key, KEY_READ));
    const DWORD now = DwordOf(QueryValue(key, u"Counter"));
    backwards = now < last;
    last = now;
  }
  int status = 0;
  // Waiting comes before the verdict, so the child is reaped even when a value fell, and the final
  // read happens with no write still to come.
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  EXPECT_FALSE(backwards) << "a read gave an older value than the one before it";
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kKeyPath, key, KEY_READ));
  // With the writer gone, nothing but the full count of 300 is right, even if the loop ran out of
  // reads earlier.
  EXPECT_EQ(kWrites, DwordOf(QueryValue(key, u"Counter")));
}

// Bool() supplies false and true; the function turns them into readable endings for the test
// names.
INSTANTIATE_TEST_SUITE_P(Caching, RegistryCacheTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Kept" : "ReadEachTime";
});

}  // namespace
