// The prepared statements of the registry store: each one's id beside its SQL.
#pragma once

namespace QelRegistry {

// Each id is the index of its statement in kStatements, so a new one needs its place in both
// lists, before kStatementCount.
enum StatementId : int {
  kBegin,
  // Takes the write lock at once, so a competing writer shows up here and not in the middle of the
  // changes.
  kBeginImmediate,
  kCommit,
  kRollback,
  kGetKey,
  // Looks a child up by its fold, not by the name as spelled.
  kFindChild,
  kInsertKey,
  kTouchKey,
  kHasChildren,
  kDeleteKeyValues,
  kDeleteKeyRow,
  // Must run before kDeleteTreeKeys: both find the descendants through the rows of keys, and once
  // those are gone their values can no longer be found.
  kDeleteTreeValues,
  // Leaves the top key itself, which kDeleteKeyRow removes.
  kDeleteTreeKeys,
  kQueryValue,
  // An existing value gets the new type and data but keeps the name as first spelled, since the
  // update leaves that column out.
  kUpsertValue,
  kDeleteValue,
  // Reaches the row by its position, so SQLite has to step over all rows before it.
  kEnumKeyAt,
  // Goes on from the fold of the last row, which costs no skipping and stays right when earlier
  // rows come or go.
  kEnumKeyAfter,
  kEnumValueAt,
  kEnumValueAfter,
  kInfoKey,
  // Lengths are taken in bytes and halved to UTF-16 units: a name of 6 bytes counts as 3. Without
  // children the maximum is NULL, which coalesce turns into 0.
  kInfoSubKeys,
  kInfoValues,
  kListChildren,
  kListValues,
  // The number changes when another connection commits, not through this connection's own commits,
  // and is comparable only within one connection.
  kDataVersion,
  kKeyName,
  // The left join yields one row with NULL value columns for a key without values, and no row for
  // a key that does not exist.
  kLoadValues,
  kFindPath,
  kKeyPath,
  // Like kLoadValues, but finds the key by its stored path, saving a lookup for each level.
  kOpenPath,
  kLoadChildren,
  // Tells a missing key, which gives no row, from a missing value, which gives a row of NULLs.
  kQueryKeyValue,
  kStatementCount
};

// Carries the id beside the text only so that the order can be checked.
struct StatementSql {
  StatementId id;
  const char* sql;
};

// Descendants of ?1 (not ?1 itself).
#define QEL_DESCENDANTS                                                         \
  "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL " \
  "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "

// Every statement, at the index of its id.
inline constexpr StatementSql kStatements[kStatementCount] = {
    {kBegin, "BEGIN"},
    {kBeginImmediate, "BEGIN IMMEDIATE"},
    {kCommit, "COMMIT"},
    {kRollback, "ROLLBACK"},
    {kGetKey, "SELECT parent, volatile, written FROM keys WHERE id = ?1"},
    {kFindChild, "SELECT id, volatile, written FROM keys WHERE parent = ?1 AND fold = ?2"},
    {kInsertKey,
     "INSERT INTO keys(parent, name, fold, volatile, class, written, path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
    {kTouchKey, "UPDATE keys SET written = ?2 WHERE id = ?1"},
    {kHasChildren, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
    {kDeleteKeyValues, "DELETE FROM vals WHERE key = ?1"},
    {kDeleteKeyRow, "DELETE FROM keys WHERE id = ?1"},
    {kDeleteTreeValues, QEL_DESCENDANTS "DELETE FROM vals WHERE key IN sub"},
    {kDeleteTreeKeys, QEL_DESCENDANTS "DELETE FROM keys WHERE id IN sub"},
    {kQueryValue, "SELECT type, data, name FROM vals WHERE key = ?1 AND fold = ?2"},
    {kUpsertValue,
     "INSERT INTO vals(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
     "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
    {kDeleteValue, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
    {kEnumKeyAt, "SELECT name, class, written, fold FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"},
    {kEnumKeyAfter,
     "SELECT name, class, written, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold LIMIT 1"},
    {kEnumValueAt, "SELECT name, type, data, fold FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"},
    {kEnumValueAfter, "SELECT name, type, data, fold FROM vals WHERE key = ?1 AND fold > ?2 ORDER BY fold LIMIT 1"},
    {kInfoKey, "SELECT class, written FROM keys WHERE id = ?1"},
    {kInfoSubKeys,
     "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) / 2, "
     "coalesce(max(length(CAST(class AS BLOB))), 0) / 2 FROM keys WHERE parent = ?1"},
    {kInfoValues,
     "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) / 2, coalesce(max(length(data)), 0) "
     "FROM vals WHERE key = ?1"},
    {kListChildren, "SELECT id, name, volatile FROM keys WHERE parent = ?1 ORDER BY fold"},
    {kListValues, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold"},
    {kDataVersion, "PRAGMA data_version"},
    {kKeyName, "SELECT name FROM keys WHERE id = ?1"},
    {kLoadValues,
     "SELECT k.id, v.fold, v.name, v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id "
     "WHERE k.id = ?1 ORDER BY v.fold LIMIT ?2"},
    {kFindPath, "SELECT id FROM keys WHERE path = ?1"},
    {kKeyPath, "SELECT path, parent, name FROM keys WHERE id = ?1"},
    {kOpenPath,
     "SELECT k.id, v.fold, v.name, v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id "
     "WHERE k.path = ?1 ORDER BY v.fold LIMIT ?2"},
    {kLoadChildren, "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT ?2"},
    {kQueryKeyValue,
     "SELECT v.type, v.data, v.name FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND v.fold = ?2 WHERE k.id = "
     "?1"},
};

#undef QEL_DESCENDANTS

// Each entry sits at the index of its id, so that the store finds it there.
constexpr bool InIdOrder(const StatementSql (&statements)[kStatementCount]) {
  for (int index = 0; index < kStatementCount; ++index) {
    // An entry left out at the end is zero-filled, so its null text fails the check.
    if (statements[index].id != index || !statements[index].sql) return false;
  }
  return true;
}

// Checked while compiling: a misplaced entry stops the build and cannot run the wrong SQL.
static_assert(InIdOrder(kStatements), "the statements must be listed in the order of their ids");

}  // namespace QelRegistry
