// The one mapping of SQLite results to Win32 codes.
#include <gtest/gtest.h>

#include <cerrno>

#include "RegistrySqlite.h"

namespace {

struct MappingCase {
  int result;
  int systemErrno;
  LSTATUS expected;
};

TEST(SqliteToWin32, MapsEachResultOnce) {
  const MappingCase rows[] = {
      {SQLITE_OK, 0, ERROR_SUCCESS},
      {SQLITE_ROW, 0, ERROR_SUCCESS},         // a step that gave a row
      {SQLITE_DONE, 0, ERROR_SUCCESS},        // a step that finished
      {SQLITE_BUSY, 0, ERROR_BUSY},           // only after the busy wait gave up
      {SQLITE_BUSY_SNAPSHOT, 0, ERROR_BUSY},  // extended codes map by their primary
      {SQLITE_LOCKED, 0, ERROR_BUSY},
      {SQLITE_NOMEM, 0, ERROR_NOT_ENOUGH_MEMORY},
      {SQLITE_READONLY, 0, ERROR_ACCESS_DENIED},  // a read-only file
      {SQLITE_READONLY_DIRECTORY, 0, ERROR_ACCESS_DENIED},
      {SQLITE_PERM, 0, ERROR_ACCESS_DENIED},
      {SQLITE_IOERR_FSYNC, 0, ERROR_REGISTRY_IO_FAILED},
      {SQLITE_CORRUPT, 0, ERROR_REGISTRY_CORRUPT},
      {SQLITE_ERROR, 0, ERROR_REGISTRY_CORRUPT},  // a statement the damaged schema cannot run
      {SQLITE_NOTADB, 0, ERROR_NOT_REGISTRY_FILE},
      {SQLITE_FULL, 0, ERROR_DISK_FULL},
      {SQLITE_TOOBIG, 0, ERROR_NOT_ENOUGH_MEMORY},
      {SQLITE_CANTOPEN, ENOENT, ERROR_PATH_NOT_FOUND},  // a missing directory
      {SQLITE_CANTOPEN, EACCES, ERROR_ACCESS_DENIED},   // a directory without write access
      {SQLITE_CANTOPEN, EROFS, ERROR_ACCESS_DENIED},
      {SQLITE_CANTOPEN, EMFILE, ERROR_CANTOPEN},  // any other reason
      {SQLITE_CONSTRAINT_UNIQUE, 0, ERROR_ALREADY_EXISTS},
      {SQLITE_MISUSE, 0, ERROR_INVALID_PARAMETER},
      {SQLITE_INTERRUPT, 0, ERROR_GEN_FAILURE},  // nothing better to say
  };
  for (const MappingCase& row : rows) {
    EXPECT_EQ(row.expected, QelRegistry::SqliteToWin32(row.result, row.systemErrno))
        << "SQLite result " << row.result << ", errno " << row.systemErrno;
  }
}

}  // namespace
