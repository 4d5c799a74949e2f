// The store file: where it lives, how it is created, what it refuses, and
// that processes sharing it see each other's changes at once.
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QelStoreDamage.h"
#include "QelStoreFiles.h"
#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

// Tests the registry API against real files: creation, refusal, damage, upgrade, boot changes and
// sharing between processes. Typically a test seeds a store through the API or raw SQL, alters the
// file from outside, and then checks both the API's answer and the file itself. QelRegistryReset
// separates these steps, so that the next call opens the file anew. The SQL helpers use
// connections of their own and so see rows that the registry hides. Forked children report through
// their exit status, and tests that override the boot id clear it at the end, since it is
// process-wide.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are in the file when the caller goes on.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Takes several statements separated by semicolons, and creates the database if the path does not
// exist. A failed ASSERT returns from this helper only: the test is marked failed, but its caller
// carries on.
void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Makes a store with one value in it and closes it again.
void MakeStore() {
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"V", 5));
  // The handle is given up before the reset, so no key of the old connection is left open while a
  // test changes the file.
  key.Close();
  QelRegistryReset();
}

TEST(RegistryStoreFile, IsCreatedOnFirstUseWithItsFormatVersion) {
  QelTempRegistry registry;
  EXPECT_FALSE(std::filesystem::exists(registry.Path()));
  EXPECT_EQ(registry.Path(), QelRegistryPath());
  MakeStore();
  ASSERT_TRUE(std::filesystem::exists(registry.Path()));
  sqlite3* db = nullptr;
  // Opened through SQLite itself and for reading, so the check neither depends on the registry
  // code nor alters what it looks at.
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(registry.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
  EXPECT_EQ(2, sqlite3_column_int(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(RegistryStoreFile, FollowsAChangedQelRegistry) {
  QelTempRegistry first;
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"OnlyInFirst", key));
  key.Close();
  {
    QelTempRegistry second;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"OnlyInFirst", key));
    // Switching by the variable alone, without a reset, is noticed too.
    setenv("QEL_REGISTRY", first.Path().c_str(), 1);
    EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"OnlyInFirst", key));
    setenv("QEL_REGISTRY", second.Path().c_str(), 1);
    // The handle was opened in the first store while the variable now names the second. It has to
    // fail as invalid, not be looked up in the wrong store.
    EXPECT_EQ(ERROR_INVALID_HANDLE, QueryValue(key, u"V").status) << "a handle of the other store";
  }
  EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"OnlyInFirst", key));
}

TEST(RegistryStoreFile, DefaultsToTheUsersDataDirectory) {
  QelTempRegistry registry;  // for its temporary directory and restoring QEL_REGISTRY
  const std::string data = registry.Directory() + "/xdg";
  const char* previous = std::getenv("XDG_DATA_HOME");
  // The text is copied because setenv may invalidate the pointer getenv returned. From here on the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = previous ? previous : "";
  unsetenv("QEL_REGISTRY");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  QelRegistryReset();
  EXPECT_EQ(data + "/lanvane/registry.db", QelRegistryPath());
  ScopedKey key;
  // Nothing has made the xdg directory or the one below it, so this call must create them. A path
  // given in QEL_REGISTRY gets no such help, as AMissingDirectoryIsPathNotFound shows.
  EXPECT_EQ(ERROR_SUCCESS, CreateKey(HKEY_CURRENT_USER, u"Settings", key));
  key.Close();
  EXPECT_TRUE(std::filesystem::exists(data + "/lanvane/registry.db"));
  // A variable that was set but empty goes back to empty, and one that was not set is removed
  // again.
  if (previous) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// One way to spoil the file at a path and the status that both creating and opening a key must
// then give. GoogleTest finds PrintTo by argument lookup and prints the row's description instead
// of its raw bytes.
struct RefusedFileCase {
  const char* edge;
  void (*make)(const std::string& path);
  LSTATUS expected;
  friend void PrintTo(const RefusedFileCase& row, std::ostream* out) { *out << row.edge; }
};

class RegistryRefusedFileTest : public ::testing::TestWithParam<RefusedFileCase> {};

TEST_P(RegistryRefusedFileTest, IsRefusedWithAClearErrorAndNeverOverwritten) {
  QelTempRegistry registry;
  GetParam().make(registry.Path());
  // Some rows build their file through the registry, so the reset makes the calls below open the
  // altered file afresh.
  QelRegistryReset();
  const std::string before = ReadFile(registry.Path());
  ScopedKey key;
  EXPECT_EQ(GetParam().expected, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key));
  // Kept does not exist in the first two rows, yet the answer is the refusal and not "not found":
  // the file is judged before the key is looked up.
  EXPECT_EQ(GetParam().expected, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  EXPECT_FALSE(QelRegistryLastError().empty());
  EXPECT_NE(std::string::npos, QelRegistryLastError().find(registry.Path())) << QelRegistryLastError();
  // The reset comes before the comparison, so bytes written while closing would be noticed too.
  QelRegistryReset();
  EXPECT_EQ(before, ReadFile(registry.Path()));
}

// The generated names use the row index because GoogleTest allows only letters, digits and
// underscores there, while the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, RegistryRefusedFileTest,
    ::testing::Values(
        RefusedFileCase{"a text file", [](const std::string& path) { WriteFile(path, std::string(4096, 'x')); },
                        ERROR_NOT_REGISTRY_FILE},
        RefusedFileCase{"another application's database",
                        [](const std::string& path) { RunSql(path, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); },
                        ERROR_NOT_REGISTRY_FILE},
        RefusedFileCase{"a store of a newer format",
                        [](const std::string& path) {
                          // MakeStore takes no path. It writes to the store QEL_REGISTRY names,
                          // which the test's QelTempRegistry has pointed at this same file.
                          MakeStore();
                          RunSql(path, "PRAGMA user_version = 99");
                        },
                        ERROR_NOT_REGISTRY_FILE},
        RefusedFileCase{"a store whose tables are gone",
                        [](const std::string& path) {
                          MakeStore();
                          RunSql(path, "DROP TABLE vals");
                        },
                        ERROR_REGISTRY_CORRUPT}),
    [](const ::testing::TestParamInfo<RefusedFileCase>& info) { return "Row" + std::to_string(info.index); });

TEST(RegistryStoreFile, ACorruptStoreAnswersRegistryCorrupt) {
  QelTempRegistry registry;
  {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", key));
    // The letter repeats after 26 values, but the run of x grows with i, so names stay distinct: 0
    // gives ValueA, and 26 gives ValueA followed by 26 x. At 200 UTF-16 units each, the data alone
    // comes to about 160,000 bytes, well past the 32,768 asserted below.
    for (int i = 0; i < 400; ++i) {
      ASSERT_EQ(ERROR_SUCCESS,
                SetString(key, (u"Value" + std::u16string(1, u'A' + i % 26) + std::u16string(i, u'x')).c_str(),
                          std::u16string(200, u'd')));
    }
  }
  QelRegistryReset();
  // Moves the write-ahead log into the main file and empties it. Otherwise the log could still
  // supply intact copies of the pages damaged next.
  RunSql(registry.Path(), "PRAGMA wal_checkpoint(TRUNCATE)");
  std::string bytes = ReadFile(registry.Path());
  ASSERT_GT(bytes.size(), 8 * 4096u);
  // The first 8,192 bytes, with SQLite's file header, stay intact, so the file is still taken for
  // a database and the damage is met further in.
  for (size_t offset = 2 * 4096; offset < bytes.size(); ++offset) bytes[offset] = static_cast<char>(0xA5);
  WriteFile(registry.Path(), bytes);

  ScopedKey key;
  LSTATUS status = OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", key);
  // The damage may be met while the key is opened or not until a value is read. Either place will
  // do, as long as the status is the corrupt one.
  if (status == ERROR_SUCCESS) status = QueryValue(key, u"ValueA").status;
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, status);
}

// Damage that no read reaches is found when the store opens, though an
// earlier open had checked it and noted it whole; writes find it too.
TEST(RegistryStoreFile, DamageNoReadReachesIsFoundWhenTheStoreOpens) {
  QelTempRegistry registry;
  MakeStore();
  QelWriteDamageTarget(u"SOFTWARE\\Big");
  ASSERT_TRUE(QelBreakDamageTarget(registry.Path()));
  // Taken after the damage was done, so the comparison at the end shows that refusing the store
  // neither repaired nor rewrote it.
  const std::string damaged = ReadFile(registry.Path());
  ScopedKey key;
  // Kept is not the key the damage was aimed at. Its failure shows that the whole store is
  // refused, not just the broken part.
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  const std::string message = QelRegistryLastError();
  EXPECT_NE(std::string::npos, message.find("the registry store " + registry.Path() + " is damaged")) << message;
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key));
  QelRegistryReset();
  EXPECT_EQ(damaged, ReadFile(registry.Path()));
}

// The note that a store was found whole is written beside it as a new file:
// one planted at its place, as a link, is replaced and never written through.
TEST(RegistryStoreFile, TheNoteOfACheckNeverWritesThroughALink) {
  QelTempRegistry registry;
  MakeStore();
  const std::string victim = registry.Directory() + "/victim";
  WriteFile(victim, "kept");
  const std::string note = registry.Path() + "-checked";
  // With the earlier note gone, the next open has to check the store again and write a new note,
  // this time where the link lies.
  std::filesystem::remove(note);
  std::filesystem::create_symlink(victim, note);
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  key.Close();
  QelRegistryReset();
  EXPECT_EQ("kept", ReadFile(victim));
  // symlink_status looks at the entry itself. Following the link would report the victim, which is
  // a regular file as well, and the test would pass with the link still in place.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(note)));
  struct stat info {};
  ASSERT_EQ(0, stat(note.c_str(), &info));
  // Only the owner may read or write the note.
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

// Reading an empty file leaves it empty; its first change makes it a store,
// also when another process makes it while this one has it open.
TEST(RegistryStoreFile, AnEmptyFileIsReadWithoutWritingAndMadeByAChange) {
  QelTempRegistry registry;
  WriteFile(registry.Path(), "");
  ScopedKey key;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  EXPECT_TRUE(SubKeyNames(HKEY_LOCAL_MACHINE).empty());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryValue(HKEY_LOCAL_MACHINE, u"V").status);
  // The lookups, the enumeration and the value query above must leave the file at zero bytes. The
  // absent -wal file shows that no logging was started either.
  EXPECT_EQ(0u, std::filesystem::file_size(registry.Path()));
  EXPECT_FALSE(std::filesystem::exists(registry.Path() + "-wal"));

  // The fork happens while this process has the empty file open, so the store comes into being
  // behind its back.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    MakeStore();
    // _exit skips the destructors and exit handlers inherited from the parent, so the child
    // neither removes the temporary directory nor goes on to run further tests. HasFailure turns
    // the ASSERTs made in MakeStore into the exit status.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int exitStatus = 0;
  ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
  ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key)) << "the other process's store is read";
  // The parent's own write must join the store the child made, not start a new one over it. The
  // reads after the reset look for Kept and W together.
  EXPECT_EQ(ERROR_SUCCESS, SetDword(key, u"W", 6));
  key.Close();
  QelRegistryReset();
  RunSql(registry.Path(), "SELECT 1");  // the file is an SQLite database...
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"W").status) << "...and a store of both processes' changes";
}

// A batch on an empty file makes it when it commits, and leaves it empty
// when it is undone, whichever of its calls failed or not.
TEST(RegistryStoreFile, ABatchOnAnEmptyFileMakesItOnlyWhenItCommits) {
  QelTempRegistry registry;
  WriteFile(registry.Path(), "");
  // The undone pass comes first because it must leave the file empty, which is the state the
  // committing pass starts from.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
    ScopedKey key;
    EXPECT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
    // A call that fails inside the batch does not doom it: with commit true, the key and the value
    // set after this line are still kept.
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), RegDeleteValueW(key, u"Missing"));
    EXPECT_EQ(ERROR_SUCCESS, SetDword(key, u"V", 5));
    EXPECT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(commit));
    key.Close();
    EXPECT_EQ(commit ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND),
              OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
    QelRegistryReset();
    // Undoing must leave zero bytes, not a valid store without keys.
    EXPECT_EQ(commit, std::filesystem::file_size(registry.Path()) != 0);
  }
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"V").status);
}

// An empty file that this process makes by its first change is a store of
// the current format, logging ahead like every other.
TEST(RegistryStoreFile, AnEmptyFileMadeByAChangeIsAStoreOfItsFormat) {
  QelTempRegistry registry;
  WriteFile(registry.Path(), "");
  ScopedKey key;
  // This read opens the file while it is empty, so MakeStore has to turn an already opened empty
  // file into a store.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  MakeStore();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(registry.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                          "SELECT (SELECT user_version FROM pragma_user_version), "
                                          "(SELECT journal_mode FROM pragma_journal_mode), "
                                          "(SELECT count(*) FROM meta WHERE name = 'boot_id')",
                                          -1, &statement, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
  EXPECT_EQ(2, sqlite3_column_int(statement, 0));
  EXPECT_STREQ("wal", reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
  EXPECT_EQ(1, sqlite3_column_int(statement, 2));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"V").status);
}

// An SQL count over the store's file, read beside the registry's own connection.
int64_t CountInFile(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  // A count is never negative, so -1 marks a failed open or query and cannot be mistaken for an
  // empty result.
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  // Both calls accept null. They also run after a failure, since SQLite may hand out a connection
  // even when opening fails and it still has to be closed.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// HKLM\SOFTWARE\Boot, lasting, with a volatile subkey holding a value and a volatile subkey of its own.
void MakeKeysOfBoot(const char* bootId) {
  // Set before any key is made, so that the volatile keys belong to this boot. The override stays
  // in force on return, and the caller moves on to another id.
  QelRegistrySetBootIdForTesting(bootId);
  ScopedKey lasting, fleeting, child;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot", lasting));
  // Child below has to be volatile as well, because Windows allows no lasting key under a volatile
  // one.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(lasting, u"Fleeting", fleeting, REG_OPTION_VOLATILE));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(fleeting, u"V", 1));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(fleeting, u"Child", child, REG_OPTION_VOLATILE));
}

// Reads the table directly and so counts keys the registry no longer shows. After MakeKeysOfBoot
// it gives 2, for Fleeting and its Child.
constexpr const char* kVolatileRows = "SELECT count(*) FROM keys WHERE volatile <> 0";

// Volatile keys of an earlier boot are never seen from the moment the store
// opens, and reading does not delete them: the store's files stay as they
// were. The first write transaction deletes them, unless it is undone.
TEST(RegistryStoreFile, VolatileKeysOfAnEarlierBootAreHiddenFromReadsAndGoWithTheFirstWrite) {
  QelTempRegistry registry;
  MakeKeysOfBoot("boot-one");
  QelRegistrySetBootIdForTesting("boot-two");
  // Taken after the boot id changed but before the store is used under it, so a cleanup triggered
  // by reading would show as a difference.
  const std::string before = QelStoreFiles(registry.Path());
  {
    ScopedKey boot, gone;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot", boot));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(boot, u"Fleeting", gone));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot\\Fleeting\\Child", gone));
    EXPECT_TRUE(SubKeyNames(boot).empty());
    // Starts at a wrong value, so that a call that succeeds without filling it in is noticed.
    DWORD subKeys = 99;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(boot, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, subKeys);
    std::string text;
    ASSERT_EQ(ERROR_SUCCESS, QelRegExportText(text, "HKEY_LOCAL_MACHINE\\SOFTWARE").status);
    EXPECT_EQ(std::string::npos, text.find("Fleeting")) << text;
  }
  QelRegistryReset();
  EXPECT_EQ(before, QelStoreFiles(registry.Path())) << "reading wrote into the store";
  EXPECT_EQ(2, CountInFile(registry.Path(), kVolatileRows));

  // A write transaction that is undone leaves them in the file, and still hidden.
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
  ScopedKey boot, fleeting;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot", boot));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(boot, u"W", 2));
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(false));
  // The same handle stays usable after the batch is undone. The old rows are back in the file, and
  // reads must go on leaving them out.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(boot, u"Fleeting", fleeting));
  EXPECT_EQ(2, CountInFile(registry.Path(), kVolatileRows));

  // The first write that lands takes them with it; what is made after is seen.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(boot, u"W", 2));
  EXPECT_EQ(0, CountInFile(registry.Path(), kVolatileRows));
  // Values refer to their key by id, so deleting key rows alone could strand Fleeting's V. No
  // value may remain without its key.
  EXPECT_EQ(0, CountInFile(registry.Path(), "SELECT count(*) FROM vals WHERE key NOT IN (SELECT id FROM keys)"));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(boot, u"Fleeting", fleeting, REG_OPTION_VOLATILE));
  EXPECT_EQ((std::vector<std::u16string>{u"Fleeting"}), SubKeyNames(boot));
  // Fleeting now exists again under its old name, but as a new key that starts without values.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryValue(fleeting, u"V").status) << "the old key's value came back";
  QelRegistrySetBootIdForTesting(nullptr);
}

// A process that opened the store before another deleted the earlier boot's
// keys sees the volatile keys the other made since, and never the old ones.
TEST(RegistryStoreFile, VolatileKeysMadeInThisBootByAnotherProcessAreSeen) {
  QelTempRegistry registry;
  MakeKeysOfBoot("boot-one");
  QelRegistrySetBootIdForTesting("boot-two");
  ScopedKey boot;
  // Opened before the fork, so this process knows the store from a time when the old boot's keys
  // were still in it.
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot", boot));
  EXPECT_TRUE(SubKeyNames(boot).empty());
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    ScopedKey made;
    // The child inherits the boot-two override. Its create is the first write of that boot, so it
    // removes the old keys, and Made counts as a key of the current boot.
    const LSTATUS status = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Boot\\Made", made, REG_OPTION_VOLATILE);
    _exit(status == ERROR_SUCCESS ? 0 : 1);
  }
  int exitStatus = 0;
  ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
  ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  EXPECT_EQ((std::vector<std::u16string>{u"Made"}), SubKeyNames(boot));
  ScopedKey fleeting;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(boot, u"Fleeting", fleeting));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(boot, u"W", 2)) << "a write after the other's finds nothing more to delete";
  // This process's first write must not clear all volatile keys on the strength of what it saw
  // when opening, for Made would then be lost.
  EXPECT_EQ((std::vector<std::u16string>{u"Made"}), SubKeyNames(boot));
  QelRegistrySetBootIdForTesting(nullptr);
}

// Runs checks where file modes hold: as root, in a child that became an
// unprivileged user.
void RunWithoutRootRights(void (*checks)()) {
  // Root passes file mode checks, so a refusal could not be seen with its rights. An ordinary user
  // runs the checks right here, without a child.
  if (geteuid() != 0) return checks();
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. If any step fails the checks do not run, and the child reports failure.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    checks();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int exitStatus = 0;
  ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
  // Expectations that fail in the child appear in its output, but the exit status alone carries
  // them into this process's result.
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << "the unprivileged checks failed";
}

TEST(RegistryStoreFile, AReadOnlyStoreReadsButRefusesWrites) {
  QelTempRegistry registry;
  MakeStore();
  // Empties the log into the main file, so that the file made read-only below holds the whole
  // content by itself.
  RunSql(registry.Path(), "PRAGMA wal_checkpoint(TRUNCATE)");
  // The unprivileged user must be able to search the directory to reach the file, but as another
  // user gets no right to write in it.
  ASSERT_EQ(0, chmod(registry.Directory().c_str(), 0755));
  ASSERT_EQ(0, chmod(registry.Path().c_str(), 0444));
  RunWithoutRootRights([] {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key)) << QelRegistryLastError();
    EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"V").status);
    EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(key, u"V", 6));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(key, u"V"));
    ScopedKey created;
    EXPECT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", created)) << "an existing key opens";
    EXPECT_EQ(ERROR_ACCESS_DENIED, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", created));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept"));
  });
  QelRegistryReset();
  chmod(registry.Path().c_str(), 0644);
}

TEST(RegistryStoreFile, AnUnwritableDirectoryIsAccessDenied) {
  QelTempRegistry registry;
  // Without write permission on the directory, the store file cannot be created in it.
  ASSERT_EQ(0, chmod(registry.Directory().c_str(), 0555));
  RunWithoutRootRights([] {
    ScopedKey key;
    EXPECT_EQ(ERROR_ACCESS_DENIED, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key));
    EXPECT_NE(std::string::npos, QelRegistryLastError().find("cannot open")) << QelRegistryLastError();
  });
  chmod(registry.Directory().c_str(), 0755);
  ScopedKey key;
  // No reset comes before this call. Where the checks ran in this same process, their failed open
  // must not have been remembered.
  EXPECT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key)) << "a later call retries the open";
}

TEST(RegistryStoreFile, AMissingDirectoryIsPathNotFound) {
  QelTempRegistry registry;
  // Directories missing from an explicitly given path are not created; the call fails instead.
  setenv("QEL_REGISTRY", (registry.Directory() + "/no/such/dir/registry.db").c_str(), 1);
  ScopedKey key;
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", key));
}

TEST(RegistryStoreFile, ProcessesSeeEachOthersChangesAtOnce) {
  QelTempRegistry registry;
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Shared", key));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Counter", 1));
  // Reads the value once before the child changes it, so that an answer kept in this process would
  // show up as 1 in the last check.
  ASSERT_EQ(1u, *reinterpret_cast<const DWORD*>(QueryValue(key, u"Counter").data.data()));

  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The child shares nothing with its parent's connection: it opens its own.
    HKEY shared = nullptr;
    // The child opens Shared anew but writes through the key handle inherited from the parent, so
    // handles from before the fork must work on the child's own connection too.
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared", 0, KEY_ALL_ACCESS, &shared);
    DWORD value = 2;
    if (status == ERROR_SUCCESS)
      status = RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    // Runs only if the open and the write succeeded. The key does not exist, so "not found" is the
    // expected end of the sequence and gives exit status 0.
    if (status == ERROR_SUCCESS) status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Shared\\Nothing");
    _exit(status == ERROR_FILE_NOT_FOUND ? 0 : 1);
  }
  int exitStatus = 0;
  ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
  ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  EXPECT_EQ(2u, *reinterpret_cast<const DWORD*>(QueryValue(key, u"Counter").data.data()));
}

// The folded name of an ASCII name as the first format kept it: UTF-16
// big-endian upper case, as an SQL blob literal.
std::string FoldLiteral(const std::string& name) {
  // Two hex digits are written per byte, after a high byte of 00, which holds for ASCII alone. For
  // example, v becomes V, 0x56, and the literal is x'0056'.
  static const char kHex[] = "0123456789ABCDEF";
  std::string literal = "x'";
  for (char c : name) {
    const unsigned char upper = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    literal += "00";
    literal += kHex[upper >> 4];
    literal += kHex[upper & 15];
  }
  return literal + "'";
}

// A store as the first format wrote it, without paths: HKLM\SOFTWARE\MixedCase
// holding the DWORD V = 5 and the subkey Sub.
void MakeFirstFormatStore(const std::string& path) {
  // The encoding comes first because SQLite fixes it once the database has content. This keys
  // table has no path column, which the upgrade has to fill from the parent links.
  std::string sql =
      "PRAGMA encoding = 'UTF-16le'; PRAGMA journal_mode = WAL;"
      "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " fold BLOB NOT NULL, volatile INTEGER NOT NULL DEFAULT 0, class TEXT NOT NULL DEFAULT '',"
      " written INTEGER NOT NULL);"
      "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);"
      "CREATE INDEX keys_volatile ON keys(volatile) WHERE volatile <> 0;"
      "CREATE TABLE vals(key INTEGER NOT NULL, fold BLOB NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
      " data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;";
  // The order matters, as position gives the id: HKEY_LOCAL_MACHINE is third and gets 3, the
  // parent used for SOFTWARE below.
  const char* roots[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                         "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
  // Appends one INSERT to the script. The name is put between quotes as it is, so it must not
  // contain a quote itself.
  auto addKey = [&](int id, int parent, const std::string& name) {
    sql += "INSERT INTO keys(id, parent, name, fold, written) VALUES(" + std::to_string(id) + ", " +
           std::to_string(parent) + ", '" + name + "', " + FoldLiteral(name) + ", 0);";
  };
  // Parent 0 marks a root. Ids 8, 9 and 10 then form the chain SOFTWARE, MixedCase, Sub below id
  // 3.
  for (int root = 1; root <= 7; ++root) addKey(root, 0, roots[root - 1]);
  addKey(8, 3, "SOFTWARE");
  addKey(9, 8, "MixedCase");
  addKey(10, 9, "Sub");
  // Type 4 is REG_DWORD, and the blob is 5 in little-endian order.
  sql += "INSERT INTO vals VALUES(9, " + FoldLiteral("V") + ", 'V', 4, x'05000000');";
  sql += "PRAGMA application_id = 1363496018; PRAGMA user_version = 1;";
  RunSql(path, sql.c_str());
}

// Reads the version past the registry, because opening the store through the API would upgrade it
// first. A failure gives -1, which matches no version the tests expect.
int FormatVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

TEST(RegistryStoreFile, AStoreOfTheFirstFormatIsUpgradedInPlace) {
  QelTempRegistry registry;
  MakeFirstFormatStore(registry.Path());
  {
    ScopedKey key;
    // This first open performs the upgrade. The different case in the path shows that the paths it
    // builds are folded like the names.
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"software\\MIXEDCASE", key)) << QelRegistryLastError();
    const ReadValue value = QueryValue(key, u"v");
    ASSERT_EQ(ERROR_SUCCESS, value.status);
    EXPECT_EQ(5u, *reinterpret_cast<const DWORD*>(value.data.data()));
    EXPECT_EQ(std::vector<std::u16string>{u"Sub"}, SubKeyNames(key)) << "names keep their case";
    ScopedKey sub;
    EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase\\SUB", sub)) << "a key two levels down";
    ScopedKey made;
    // Creating a key and deleting a tree show that the upgraded rows can be changed as well as
    // read.
    EXPECT_EQ(ERROR_SUCCESS, CreateKey(key, u"New", made));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase\\Sub"));
  }
  QelRegistryReset();
  EXPECT_EQ(2, FormatVersion(registry.Path()));
  ScopedKey key;
  EXPECT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase\\New", key)) << "made after the upgrade";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase\\Sub", key));
}

// The upgrade gives a deep key a stand-in, not its whole path: no row's path
// grows with the depth of its key, and the deepest key still opens.
TEST(RegistryStoreFile, AnUpgradeKeepsNoLongPathWhole) {
  QelTempRegistry registry;
  MakeFirstFormatStore(registry.Path());
  const std::string name(40, 'q');
  std::string sql, path = "SOFTWARE\\MixedCase";
  // Ids 11 to 70 form one chain: 11 hangs below MixedCase, which is 9, and each later key below
  // the one before. A level adds 41 characters, so the path ends at 18 + 60 * 41 = 2,478.
  for (int id = 11; id < 71; ++id) {  // 60 levels below HKLM\SOFTWARE\MixedCase, about 2,500 bytes of path
    sql += "INSERT INTO keys(id, parent, name, fold, written) VALUES(" + std::to_string(id) + ", " +
           std::to_string(id == 11 ? 9 : id - 1) + ", '" + name + "', " + FoldLiteral(name) + ", 0);";
    path += "\\" + name;
  }
  // Added by raw SQL before the registry first opens the file, so these rows go through the
  // upgrade as well.
  RunSql(registry.Path(), sql.c_str());
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, std::u16string(path.begin(), path.end()).c_str(), key))
      << QelRegistryLastError();
  ScopedKey made;
  // A key made under the deepest one has an even longer path, so the limit checked below covers
  // newly written rows as well as upgraded ones.
  EXPECT_EQ(ERROR_SUCCESS, CreateKey(key, u"New", made));
  made.Close();
  key.Close();
  QelRegistryReset();
  EXPECT_EQ(2, FormatVersion(registry.Path()));
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(registry.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT max(length(path)) FROM keys", -1, &statement, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
  // The full path of 2,478 characters would exceed this limit, so passing means that no row holds
  // it whole.
  EXPECT_LE(sqlite3_column_int(statement, 0), 1024);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(RegistryStoreFile, AFirstFormatStoreWithAKeyNoRootReachesIsRefusedAsDamaged) {
  QelTempRegistry registry;
  MakeFirstFormatStore(registry.Path());
  // No row has id 99, so following parents from the roots never arrives at this key.
  RunSql(registry.Path(), "INSERT INTO keys(id, parent, name, fold, written) VALUES(11, 99, 'Lost', x'004C', 0)");
  const std::string before = ReadFile(registry.Path());
  ScopedKey key;
  // MixedCase itself is intact, but one stray row is enough to refuse the whole store.
  EXPECT_EQ(ERROR_REGISTRY_CORRUPT, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase", key));
  EXPECT_NE(std::string::npos, QelRegistryLastError().find("no root reaches")) << QelRegistryLastError();
  QelRegistryReset();
  // The upgrade must leave nothing behind when it gives up: the bytes are the same and the version
  // is still 1.
  EXPECT_EQ(before, ReadFile(registry.Path()));
  EXPECT_EQ(1, FormatVersion(registry.Path()));
}

TEST(RegistryStoreFile, AReadOnlyStoreOfTheFirstFormatIsRefusedAndLeftAlone) {
  QelTempRegistry registry;
  MakeFirstFormatStore(registry.Path());
  const std::string before = ReadFile(registry.Path());
  ASSERT_EQ(0, chmod(registry.Directory().c_str(), 0755));
  ASSERT_EQ(0, chmod(registry.Path().c_str(), 0444));
  RunWithoutRootRights([] {
    ScopedKey key;
    // Even opening a key to read is denied here, because the store must be upgraded first and that
    // takes a write. A read-only store of the current format can be read, as
    // AReadOnlyStoreReadsButRefusesWrites shows.
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MixedCase", key));
    EXPECT_NE(std::string::npos, QelRegistryLastError().find("format version 1")) << QelRegistryLastError();
  });
  QelRegistryReset();
  EXPECT_EQ(before, ReadFile(registry.Path()));
  chmod(registry.Path().c_str(), 0644);
}

}  // namespace
