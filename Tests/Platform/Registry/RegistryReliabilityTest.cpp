// What the store promises when processes race or die: no acknowledged write
// is lost, a killed import leaves the store exactly as it was, and a call
// held up by another connection's lock gives up after the busy timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

constexpr int kWritesPerProcess = 400;

std::u16string Name(char writer, int index) {
  std::u16string name(1, static_cast<char16_t>(writer));
  for (char c : std::to_string(index)) name += static_cast<char16_t>(c);
  return name;
}

// In a child: writes its own values and one value both children share,
// each write in its own call. Exits 0 only when every call succeeded.
[[noreturn]] void WriteAsChild(char writer) {
  int failures = 0;
  for (int i = 0; i < kWritesPerProcess; ++i) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Race\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    const DWORD value = static_cast<DWORD>(i);
    if (SetDword(key, Name(writer, i).c_str(), value) != ERROR_SUCCESS) ++failures;
    if (SetDword(key, u"Last", value) != ERROR_SUCCESS) ++failures;
    RegCloseKey(key);
  }
  _exit(failures == 0 ? 0 : 1);
}

// Runs one writing child per writer and expects every write of each kept.
void ExpectWritersLoseNothing(const std::string& writers) {
  std::vector<pid_t> children;
  for (const char writer : writers) {
    children.push_back(fork());
    ASSERT_NE(-1, children.back());
    if (children.back() == 0) WriteAsChild(writer);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child saw a failed registry call";
  }
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"Race\\Shared", key));
  for (char writer : writers) {
    for (int i = 0; i < kWritesPerProcess; ++i) {
      const ReadValue value = QueryValue(key, Name(writer, i).c_str());
      ASSERT_EQ(ERROR_SUCCESS, value.status) << "lost write " << writer << i;
      ASSERT_EQ(static_cast<DWORD>(i), *reinterpret_cast<const DWORD*>(value.data.data()));
    }
  }
  EXPECT_EQ(static_cast<DWORD>(kWritesPerProcess - 1),
            *reinterpret_cast<const DWORD*>(QueryValue(key, u"Last").data.data()));
}

TEST(RegistryReliability, TwoProcessesWritingTheSameKeysLoseNothing) {
  QelTempRegistry registry;
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Race\\Shared", key));  // the parent's store is open
  ExpectWritersLoseNothing("ab");
}

// No store file yet: each process opens it empty, and the first change of
// each makes it or finds it made by another meanwhile.
TEST(RegistryReliability, ProcessesMakingANewStoreAtOnceLoseNothing) {
  QelTempRegistry registry;
  ExpectWritersLoseNothing("abcd");
}

int g_progressPipe = -1;

// Inside the import's transaction: tells the parent it is half way, then waits to be killed.
void ReportAndWait(unsigned keysApplied) {
  if (keysApplied != 15000) return;  // late enough that the transaction spilled pages to the log
  const char byte = 1;
  if (write(g_progressPipe, &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

std::string LargeImport() {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < 20000; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\Big\\Node" + std::to_string(i) +
            "]\r\n\"Index\"=dword:" + std::to_string(i % 10) + "\r\n\r\n";
  }
  text += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]\r\n";
  return text;
}

TEST(RegistryReliability, AnImportKilledHalfWayLeavesTheStoreAsItWas) {
  QelTempRegistry registry;
  ASSERT_TRUE(QelRegImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]\n\"V\"=\"kept\"\n"));
  std::string before;
  ASSERT_TRUE(QelRegExportText(before, ""));
  const std::string import = LargeImport();

  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    close(pipeEnds[0]);
    g_progressPipe = pipeEnds[1];
    QelRegSetImportProgressForTesting(ReportAndWait);
    QelRegImportText(import);
    _exit(4);  // the import must not get this far
  }
  close(pipeEnds[1]);
  char byte = 0;
  ASSERT_EQ(1, read(pipeEnds[0], &byte, 1)) << "the child never reached the middle of its import";
  close(pipeEnds[0]);
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));

  QelRegistryReset();
  std::string after;
  ASSERT_TRUE(QelRegExportText(after, ""));
  EXPECT_EQ(before, after);
  QelRegistryReset();

  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(registry.Path().c_str(), &db));
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(check));
  EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
  sqlite3_finalize(check);
  sqlite3_close(db);

  // The same import, not killed, then goes through whole.
  const QelRegFileResult whole = QelRegImportText(import);
  ASSERT_TRUE(whole) << whole.message;
  EXPECT_EQ(20001u, whole.keys);
}

// A batch makes many calls one transaction: undone as a whole, kept as a
// whole, and a call that fails inside it is undone alone.
TEST(RegistryReliability, ABatchLandsAllAtOnceOrNotAtAll) {
  QelTempRegistry registry;
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Batch", key));
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_INVALID_FUNCTION), QelRegistryBeginBatch()) << "batches do not nest";
    EXPECT_EQ(ERROR_SUCCESS, SetDword(key, u"A", 1));
    ScopedKey child;
    EXPECT_EQ(ERROR_SUCCESS, CreateKey(key, u"Child", child));
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), RegDeleteValueW(key, u"Missing"));
    EXPECT_EQ(ERROR_SUCCESS, SetDword(child, u"B", 2));
    EXPECT_EQ(ERROR_SUCCESS, QueryValue(key, u"A").status) << "the batch reads its own writes";
    EXPECT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(commit));
    EXPECT_EQ(commit ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), QueryValue(key, u"A").status);
    ScopedKey opened;
    EXPECT_EQ(commit ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), OpenKey(key, u"Child", opened));
  }
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_INVALID_FUNCTION), QelRegistryEndBatch(true)) << "no batch is open";
}

// Opens a connection that holds the store's write lock: in exclusive locking
// mode it keeps every other connection out, readers too (and so it can take
// the file only while no other connection has it open).
sqlite3* HoldLock(const std::string& path, bool exclusive) {
  sqlite3* holder = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &holder));
  if (exclusive) {
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT OR REPLACE INTO meta VALUES('held', '1')", nullptr,
                                    nullptr, nullptr))
      << sqlite3_errmsg(holder);
  return holder;
}

// The store's open runs many statements, each of which waits for an
// exclusive holder; all their waits together stay within the busy timeout,
// and the time really waited is told. The next call waits afresh. (The
// timeout is read at the process's first wait, so this test sets it first.)
TEST(RegistryReliability, ACallHeldUpByALockHolderWaitsTheTimeoutInTotal) {
  using std::chrono::milliseconds;
  constexpr milliseconds kTimeout{300};
  QelTempRegistry registry;
  ScopedKey kept;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", kept));
  kept.Close();
  QelRegistryReset();
  setenv("QEL_REGISTRY_BUSY_TIMEOUT", std::to_string(kTimeout.count()).c_str(), 1);

  auto expectGivesUpInTime = [&](const char* what, bool exclusive, LSTATUS (*call)()) {
    sqlite3* holder = HoldLock(registry.Path(), exclusive);
    const auto started = std::chrono::steady_clock::now();
    const LSTATUS status = call();
    const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    sqlite3_close(holder);
    EXPECT_EQ(ERROR_BUSY, status) << what;
    EXPECT_LT(elapsed, 3 * kTimeout) << what;
    const auto waited = static_cast<long long>(QelRegistryLastBusyWait());
    EXPECT_GE(waited, kTimeout.count()) << what;
    EXPECT_LE(waited, elapsed.count()) << what;
  };

  expectGivesUpInTime("the store's open", true, [] {
    ScopedKey key;
    return OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", key);
  });
  EXPECT_NE(std::string::npos, QelRegistryLastError().find(registry.Path())) << QelRegistryLastError();

  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kept", kept)) << "the store is open again";
  expectGivesUpInTime("a write on the open store", false, [] { return SetDword(HKEY_LOCAL_MACHINE, u"V", 1); });
  unsetenv("QEL_REGISTRY_BUSY_TIMEOUT");
}

}  // namespace
