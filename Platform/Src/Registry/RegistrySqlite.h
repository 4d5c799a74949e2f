// The SQLite pieces under the registry store: the one mapping of SQLite
// results to Win32 codes, and a statement that is prepared once and reused.
#pragma once

#include <sqlite3.h>
#include <windows.h>

#include <cstdint>
#include <string_view>

namespace QelRegistry {

// Maps an SQLite result (primary or extended) to the Win32 code a registry
// call reports. systemErrno refines SQLITE_CANTOPEN (missing path, no access).
LSTATUS SqliteToWin32(int result, int systemErrno = 0);

// A prepared statement kept for the life of its connection. Use() hands out
// a scope that clears the bindings and resets the statement when it ends.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  int Prepare(sqlite3* db, const char* sql);
  sqlite3_stmt* Get() const { return m_pStatement; }

 private:
  sqlite3_stmt* m_pStatement = nullptr;
};

class StatementUse {
 public:
  explicit StatementUse(const SqliteStatement& statement) : m_pStatement(statement.Get()) {}
  ~StatementUse();
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  StatementUse& Bind(int index, int64_t value);
  StatementUse& Bind(int index, std::u16string_view text);
  // Binds UTF-8 text without copying it: it must outlive the step.
  StatementUse& BindUtf8(int index, std::string_view text);
  // Binds bytes without copying them: they must outlive the step.
  StatementUse& BindBlob(int index, const void* data, size_t size);
  StatementUse& BindBlob(int index, std::string_view bytes) { return BindBlob(index, bytes.data(), bytes.size()); }

  int Step();  // SQLITE_ROW, SQLITE_DONE or an error
  int64_t Int(int column) const;
  std::u16string_view Text(int column) const;
  std::string_view Utf8(int column) const;  // the column's text as UTF-8
  std::string_view Blob(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* m_pStatement;
  int m_nBindResult = SQLITE_OK;
};

}  // namespace QelRegistry
