// The commit watch: a mark of the store stays equal while nobody commits,
// and changes with every commit of any connection.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "RegistryWatch.h"

namespace {

using QelRegistry::CommitMark;
using QelRegistry::CommitWatch;

// Holds a fresh directory and two connections to one database, so that a test can commit either
// through the watched connection or past it. Each test calls Open first to choose the journal
// mode.
class RegistryWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-watch-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_strDirectory = pattern;
  }
  void TearDown() override {
    // Closing a null connection does nothing, so this also works when Open was not reached or
    // failed. The connections are closed before their files are removed.
    for (sqlite3* db : {m_pReader, m_pWriter}) sqlite3_close(db);
    std::filesystem::remove_all(m_strDirectory);
  }

  // Two connections to one new database in the given journal mode; the watch follows the reader.
  void Open(const char* journalMode) {
    const std::string path = m_strDirectory + "/watched.db";
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &m_pWriter));
    Run(m_pWriter, (std::string("PRAGMA journal_mode = ") + journalMode + "; CREATE TABLE t(x)").c_str());
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &m_pReader));
    // sqlite3_open does not touch the file yet; this first read does, and in WAL mode it also maps
    // the shared index before the watch attaches.
    Run(m_pReader, "SELECT count(*) FROM t");
    m_watch.Attach(m_pReader, false);
  }

  static void Run(sqlite3* db, const char* sql) {
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
  }

  std::string m_strDirectory;
  sqlite3* m_pReader = nullptr;
  sqlite3* m_pWriter = nullptr;
  CommitWatch m_watch;
};

// The steps build on one another: each is compared with the mark taken after the step before, and
// the DELETE needs the row with x = 3 from the previous commit. The TRUNCATE step empties the log
// before inserting, so the mark must differ even though the log begins again.
TEST_F(RegistryWatchTest, EveryCommitOfAnyConnectionChangesTheMark) {
  Open("WAL");
  const CommitMark before = m_watch.Mark();
  ASSERT_TRUE(before.valid);
  struct Step {
    const char* edge;
    bool byWatched;  // run by the watched connection, or by the other one
    const char* sql;
    bool changes;
  };
  const Step steps[] = {
      {"a read of the other connection", false, "SELECT count(*) FROM t", false},
      {"a write rolled back", false, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1); ROLLBACK", false},
      {"a commit of the other connection", false, "INSERT INTO t VALUES(2)", true},
      {"a commit of the watched connection", true, "INSERT INTO t VALUES(3)", true},
      {"a commit that deletes", false, "DELETE FROM t WHERE x = 3", true},
      {"a commit that starts the emptied log over", false, "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES(4)",
       true},
      {"a read of the watched connection", true, "SELECT count(*) FROM t", false},
  };
  CommitMark mark = before;
  for (const Step& step : steps) {
    Run(step.byWatched ? m_pReader : m_pWriter, step.sql);
    const CommitMark now = m_watch.Mark();
    EXPECT_TRUE(now.valid) << step.edge;
    EXPECT_EQ(step.changes, !(now == mark)) << step.edge;
    // Unchanged must give the same verdict as comparing two marks.
    EXPECT_EQ(!step.changes, m_watch.Unchanged(mark)) << step.edge;
    mark = now;
  }
}

// DELETE mode keeps no shared index to read a mark from. An invalid mark never counts as
// unchanged, not even against another one taken at once, so a caller cannot mistake "unknown" for
// "nothing happened".
TEST_F(RegistryWatchTest, WithoutASharedIndexEveryMarkIsInvalid) {
  Open("DELETE");
  EXPECT_FALSE(m_watch.Mark().valid);
  EXPECT_FALSE(m_watch.Unchanged(m_watch.Mark()));
  m_watch.Attach(m_pReader, true);  // an immutable file never changes
  EXPECT_TRUE(m_watch.Unchanged(m_watch.Mark()));
}

}  // namespace
