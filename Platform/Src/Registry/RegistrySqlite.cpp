/*
 * Turns SQLite results into Win32 codes and wraps prepared statements for reuse. A StatementUse
 * binds its parameters, steps and reads columns, and its destructor readies the statement for the
 * next use. The first failed bind is remembered and comes out of Step, so binds can be chained
 * without checks. Bound text and blobs are not copied, and the views read from columns point into
 * SQLite's memory, so neither side may outlive its use.
 */
#include "RegistrySqlite.h"

#include <cerrno>

namespace QelRegistry {

LSTATUS SqliteToWin32(int result, int systemErrno) {
  // The low byte of an extended result is its primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5,
  // SQLITE_BUSY.
  switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
      return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // a statement the file cannot answer: its schema is damaged
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return ERROR_NOT_REGISTRY_FILE;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
      if (systemErrno == ENOENT || systemErrno == ENOTDIR) return ERROR_PATH_NOT_FOUND;
      if (systemErrno == EACCES || systemErrno == EPERM || systemErrno == EROFS) return ERROR_ACCESS_DENIED;
      return ERROR_CANTOPEN;
    case SQLITE_CONSTRAINT:
      return ERROR_ALREADY_EXISTS;
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_pStatement); }

int SqliteStatement::Prepare(sqlite3* db, const char* sql) {
  // Preparing again releases the old statement first; finalizing null does nothing.
  sqlite3_finalize(m_pStatement);
  m_pStatement = nullptr;
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_pStatement, nullptr);
}

StatementUse::~StatementUse() {
  // The reset ends the statement's hold on the database, and clearing the bindings drops pointers
  // to the caller's buffers. The reset's result only repeats an error Step has already returned.
  sqlite3_reset(m_pStatement);
  sqlite3_clear_bindings(m_pStatement);
}

StatementUse& StatementUse::Bind(int index, int64_t value) {
  if (m_nBindResult == SQLITE_OK) m_nBindResult = sqlite3_bind_int64(m_pStatement, index, value);
  return *this;
}

StatementUse& StatementUse::Bind(int index, std::u16string_view text) {
  // A zero-length text must still bind as text, not as NULL.
  static const char16_t kEmpty = 0;
  const void* data = text.empty() ? &kEmpty : text.data();
  if (m_nBindResult == SQLITE_OK) {
    // The length is in bytes: "ab" passes 4. The text must stay in place until the statement is
    // done with.
    m_nBindResult = sqlite3_bind_text16(m_pStatement, index, data, static_cast<int>(text.size() * 2), SQLITE_STATIC);
  }
  return *this;
}

StatementUse& StatementUse::BindUtf8(int index, std::string_view text) {
  static const char kEmpty = 0;
  if (m_nBindResult == SQLITE_OK) {
    m_nBindResult = sqlite3_bind_text64(m_pStatement, index, text.empty() ? &kEmpty : text.data(), text.size(),
                                        SQLITE_STATIC, SQLITE_UTF8);
  }
  return *this;
}

StatementUse& StatementUse::BindBlob(int index, const void* data, size_t size) {
  static const char kEmpty = 0;
  if (m_nBindResult == SQLITE_OK) {
    m_nBindResult = sqlite3_bind_blob64(m_pStatement, index, size ? data : &kEmpty, size, SQLITE_STATIC);
  }
  return *this;
}

int StatementUse::Step() {
  // After a failed bind the statement is not run, as the parameter would otherwise count as NULL.
  if (m_nBindResult != SQLITE_OK) return m_nBindResult;
  return sqlite3_step(m_pStatement);
}

int64_t StatementUse::Int(int column) const { return sqlite3_column_int64(m_pStatement, column); }

std::u16string_view StatementUse::Text(int column) const {
  // The text is fetched before its length, because fetching may convert the column to UTF-16 and
  // change the byte count.
  const void* text = sqlite3_column_text16(m_pStatement, column);
  const int bytes = sqlite3_column_bytes16(m_pStatement, column);
  if (!text) return {};
  return {static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / 2};
}

std::string_view StatementUse::Utf8(int column) const {
  const unsigned char* text = sqlite3_column_text(m_pStatement, column);
  const int bytes = sqlite3_column_bytes(m_pStatement, column);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)};
}

std::string_view StatementUse::Blob(int column) const {
  const void* data = sqlite3_column_blob(m_pStatement, column);
  const int bytes = sqlite3_column_bytes(m_pStatement, column);
  // SQLite gives a null pointer for an empty blob as well as for NULL; IsNull tells them apart.
  if (!data) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(bytes)};
}

// To be asked before the column is read in another form, since SQLite leaves the type undefined
// after a conversion.
bool StatementUse::IsNull(int column) const { return sqlite3_column_type(m_pStatement, column) == SQLITE_NULL; }

}  // namespace QelRegistry
