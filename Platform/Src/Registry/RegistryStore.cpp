/*
 * Keeps a tree of registry keys and values in an SQLite database and answers lookups, edits and
 * enumerations with Win32 status codes. Open connects, creates or upgrades the tables, prepares
 * the statements, drops volatile keys of an earlier boot and turns the cache on last, since later
 * steps need what earlier ones set up. Keys are found by id, by parent and folded name, or by a
 * stored folded path that turns a deep open into one index lookup. Reads try a cache tied to a
 * commit mark before they run SQL, and write transactions clear that mark. The prepared statements
 * and string buffers are shared by the methods, so one store serves one call at a time.
 */
#include "RegistryStore.h"

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "RegistryFold.h"

namespace QelRegistry {
namespace {

// How long a call waits for another connection's lock: a minute, which no
// registry transaction comes near, or QEL_REGISTRY_BUSY_TIMEOUT milliseconds.
std::chrono::milliseconds BusyTimeout() {
  // The variable is read once per process, at the first wait. The whole text must be a number that
  // is not negative: "250" gives 250 ms, while "250ms", "-5" and an empty text give 60000.
  static const std::chrono::milliseconds timeout = [] {
    const char* text = std::getenv("QEL_REGISTRY_BUSY_TIMEOUT");
    char* end = nullptr;
    const long long value = text && *text ? std::strtoll(text, &end, 10) : -1;
    return std::chrono::milliseconds(value >= 0 && end && *end == '\0' ? value : 60000);
  }();
  return timeout;
}

// Waits out another connection's lock: first by yielding, then by short
// sleeps, so that a writer gets its turn soon after the lock frees.
int WaitWhileBusy(void*, int attempt) {
  using Clock = std::chrono::steady_clock;
  // SQLite passes the handler only an attempt count, so the start of the wait is kept here, one
  // for each thread. Attempt 0 marks a new wait and resets it; without that a later wait would be
  // measured from an old start and give up at once.
  thread_local Clock::time_point started;
  if (attempt == 0) started = Clock::now();
  if (Clock::now() - started > BusyTimeout()) return 0;
  if (attempt < 16) {
    sched_yield();
  } else {
    // Attempts 0 to 15 yield, 16 to 199 sleep 50 microseconds each, about 9 ms in sum, and from
    // 200 on each sleeps 500.
    const long micros = attempt < 200 ? 50 : 500;
    const timespec pause{0, micros * 1000};
    nanosleep(&pause, nullptr);
  }
  // A nonzero result makes SQLite try the lock again; the 0 above makes the blocked call fail as
  // busy.
  return 1;
}

// Names are unique by their folded form within a parent, and paths across the whole store.
// AUTOINCREMENT keeps the id of a deleted key from being given out again, so an old handle cannot
// come to mean a new key. The primary key of vals stores a key's values together in fold order,
// the order enumerations use. Roots are the rows with parent 0.
const char* const kSchema = R"sql(
CREATE TABLE meta(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold BLOB NOT NULL,
  volatile INTEGER NOT NULL DEFAULT 0,
  class TEXT NOT NULL DEFAULT '',
  written INTEGER NOT NULL,
  path BLOB NOT NULL
);
CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);
CREATE UNIQUE INDEX keys_by_path ON keys(path);
CREATE INDEX keys_volatile ON keys(volatile) WHERE volatile <> 0;
CREATE TABLE vals(
  key INTEGER NOT NULL,
  fold BLOB NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)
) WITHOUT ROWID;
)sql";

// Descendants of ?1 (not ?1 itself).
#define QEL_DESCENDANTS                                                         \
  "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL " \
  "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "

// Indexed by StatementId, so the order here must match that enumeration, and the column order must
// match the numbers the methods read by. The enumerations come in pairs: one finds a row by
// OFFSET, which steps over the rows before it, the other seeks past the last fold. The info
// queries halve the byte length of a name, which gives UTF-16 units in a UTF-16 store: "Abc" is 6
// bytes, so 3.
const char* const kStatementSql[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT parent, volatile, written FROM keys WHERE id = ?1",
    "SELECT id, volatile, written FROM keys WHERE parent = ?1 AND fold = ?2",
    "INSERT INTO keys(parent, name, fold, volatile, class, written, path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    QEL_DESCENDANTS "DELETE FROM vals WHERE key IN sub",
    QEL_DESCENDANTS "DELETE FROM keys WHERE id IN sub",
    "SELECT type, data, name FROM vals WHERE key = ?1 AND fold = ?2",
    "INSERT INTO vals(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND fold = ?2",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name, class, written, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold LIMIT 1",
    "SELECT name, type, data, fold FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name, type, data, fold FROM vals WHERE key = ?1 AND fold > ?2 ORDER BY fold LIMIT 1",
    "SELECT class, written FROM keys WHERE id = ?1",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) / 2, "
    "coalesce(max(length(CAST(class AS BLOB))), 0) / 2 FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) / 2, coalesce(max(length(data)), 0) "
    "FROM vals WHERE key = ?1",
    "SELECT id, name, volatile FROM keys WHERE parent = ?1 ORDER BY fold",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold",
    "PRAGMA data_version",
    "SELECT name FROM keys WHERE id = ?1",
    "SELECT k.id, v.fold, v.name, v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id "
    "WHERE k.id = ?1 ORDER BY v.fold LIMIT ?2",
    "SELECT id FROM keys WHERE path = ?1",
    "SELECT path FROM keys WHERE id = ?1",
    "SELECT k.id, v.fold, v.name, v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id "
    "WHERE k.path = ?1 ORDER BY v.fold LIMIT ?2",
    "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT ?2",
    "SELECT v.type, v.data, v.name FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND v.fold = ?2 WHERE k.id = ?1",
};

// Writes bytes as the hexadecimal digits of an SQL blob literal.
void AppendHex(std::string_view bytes, std::string& sql) {
  static const char kHex[] = "0123456789ABCDEF";
  // High half first: byte 0x5C becomes "5C". The cast to unsigned keeps bytes from 0x80 up from
  // turning into a negative index.
  for (const char c : bytes) {
    sql += kHex[static_cast<unsigned char>(c) >> 4];
    sql += kHex[c & 15];
  }
}

// Why a file cannot be opened: SQLite's last errno may come from a later
// attempt (a read-only open after the create failed), so look at the path.
int ReasonForNoOpen(const std::string& path, int lastErrno) {
  struct stat info {};
  // When the file exists and can be read, the reason lies elsewhere and SQLite's errno stands.
  if (stat(path.c_str(), &info) == 0) return access(path.c_str(), R_OK) == 0 ? lastErrno : EACCES;
  const size_t slash = path.rfind('/');
  // The directory of "a/b.db" is "a", of "b.db" it is ".", and of "/b.db" it is "/": a slash at
  // position 0 must keep one character, or the directory would be empty.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  if (stat(directory.c_str(), &info) != 0) return ENOENT;
  // Creating a file needs write and search permission on its directory, so the lack of either is
  // reported as access denied.
  return access(directory.c_str(), W_OK | X_OK) == 0 ? lastErrno : EACCES;
}

}  // namespace

// Counts 100-nanosecond steps since 1601, the unit of a Win32 FILETIME. One second and 250
// nanoseconds after the start of 1970 gives 116444736010000002; the last 50 nanoseconds are cut
// off.
int64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  return (static_cast<int64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000LL + now.tv_nsec / 100;
}

// close_v2 waits for the statements, which are finalized right after this body.
RegistryStore::~RegistryStore() { sqlite3_close_v2(m_pDb); }

LSTATUS RegistryStore::Map(int result) const { return SqliteToWin32(result, m_pDb ? sqlite3_system_errno(m_pDb) : 0); }

// Runs the statements in the text in turn and stops at the first that fails, so a text of several
// needs a transaction around it to be all or nothing.
int RegistryStore::Exec(const char* sql) { return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr); }

// The text comes from the connection's most recent error, so call this before any further
// statement, a ROLLBACK included, or the message describes the wrong call.
LSTATUS RegistryStore::Fail(int result, std::string& message, const std::string& what) const {
  message = what + " (" + m_strPath + "): " + (m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(result));
  return Map(result);
}

// Sets store only when every step has succeeded; on an early return the local owner closes the
// connection and message tells why.
LSTATUS RegistryStore::Open(const std::string& path, const std::string& bootId, std::unique_ptr<RegistryStore>& store,
                            std::string& message) {
  std::unique_ptr<RegistryStore> opened(new RegistryStore());
  opened->m_strPath = path;
  LSTATUS status = opened->Connect(path, false, message);
  if (status != ERROR_SUCCESS) return status;
  status = opened->CheckOrCreateSchema(message);
  if (status == ERROR_ACCESS_DENIED && opened->m_bReadOnly) {
    // A read-only file in a directory we cannot write has no shared-memory
    // file for its log; nobody can change it, so it is read as immutable.
    if ((status = opened->Connect(path, true, message)) != ERROR_SUCCESS) return status;
    status = opened->CheckOrCreateSchema(message);
  }
  if (status != ERROR_SUCCESS) return status;
  int result;
  // Reads go through a memory map and a larger page cache, which keeps
  // lookups in stores of many keys free of system calls.
  if ((result = opened->Exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16384; "
                             "PRAGMA mmap_size = 268435456")) != SQLITE_OK) {
    return opened->Fail(result, message, "cannot configure the registry store");
  }
  // The statements name the tables and the path column, so they can be prepared only once the
  // schema has been created or upgraded.
  if ((status = opened->Prepare(message)) != ERROR_SUCCESS) return status;
  if ((status = opened->DropVolatileKeysOfEarlierBoot(bootId, message)) != ERROR_SUCCESS) return status;
  opened->SetCaching(true);
  store = std::move(opened);
  return ERROR_SUCCESS;
}

// Replaces the connection and the flags that describe it. It has to run before Prepare, because
// prepared statements belong to the connection they were made on.
LSTATUS RegistryStore::Connect(const std::string& path, bool immutable, std::string& message) {
  if (m_pDb) sqlite3_close_v2(m_pDb);
  m_pDb = nullptr;
  m_bImmutable = immutable;
  // NOMUTEX drops SQLite's lock on the connection, so callers must not use one store from two
  // threads at once. URI names are needed to pass the immutable parameter.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string name = "file:";
  for (const char c : path) {
    // In a URI these three would start an escape, the parameters or a fragment, and cut the file
    // name short. "a#b" becomes "a%23b".
    if (c == '%' || c == '?' || c == '#') {
      static const char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[static_cast<unsigned char>(c) >> 4];
      name += kHex[c & 15];
    } else {
      name += c;
    }
  }
  if (immutable) {
    name += "?immutable=1";
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  const int result = sqlite3_open_v2(name.c_str(), &m_pDb, flags, nullptr);
  // SQLite usually hands back a connection even when opening fails; it stays in m_pDb for the
  // errno below, and the destructor or the next Connect closes it.
  if (result != SQLITE_OK) {
    message = "cannot open the registry store " + path + ": " + sqlite3_errstr(result);
    return SqliteToWin32(result, ReasonForNoOpen(path, sqlite3_system_errno(m_pDb)));
  }
  sqlite3_extended_result_codes(m_pDb, 1);
  sqlite3_busy_handler(m_pDb, WaitWhileBusy, nullptr);
  // SQLite falls back to reading when a file cannot be written, even though writing was asked for,
  // so the connection is asked what it really got.
  m_bReadOnly = sqlite3_db_readonly(m_pDb, "main") == 1;
  return ERROR_SUCCESS;
}

// Takes a file with no objects, no application id and no format version as new and fills it; a
// file with other contents must carry this store's application id and a format version it can
// read. Existing stores are then switched to the write-ahead log and upgraded if they are older.
LSTATUS RegistryStore::CheckOrCreateSchema(std::string& message) {
  int64_t applicationId = 0, version = 0, objects = 0;
  // One statement reads all three numbers, so they describe the same state of the file even while
  // another process is creating the store.
  auto readHeader = [&]() -> int {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_pDb,
                                    "SELECT (SELECT application_id FROM pragma_application_id), "
                                    "(SELECT user_version FROM pragma_user_version), "
                                    "(SELECT count(*) FROM sqlite_master)",
                                    -1, &statement, nullptr);
    if (result == SQLITE_OK && (result = sqlite3_step(statement)) == SQLITE_ROW) {
      applicationId = sqlite3_column_int64(statement, 0);
      version = sqlite3_column_int64(statement, 1);
      objects = sqlite3_column_int64(statement, 2);
      result = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return result;
  };

  // A new file takes its text encoding from the first pragma; an existing one keeps its own.
  Exec("PRAGMA encoding = 'UTF-16le'");
  int result = readHeader();
  if (result != SQLITE_OK) {
    // Extended result codes are on, so the low byte is taken to get the primary code.
    if ((result & 0xFF) == SQLITE_NOTADB) {
      message = "the registry store " + m_strPath + " is not a registry store (not an SQLite database)";
      return ERROR_NOT_REGISTRY_FILE;
    }
    return Fail(result, message, "cannot read the registry store");
  }
  if (objects == 0 && applicationId == 0 && version == 0) {
    if (m_bReadOnly) {
      message = "the registry store " + m_strPath + " is empty and cannot be written";
      return ERROR_ACCESS_DENIED;
    }
    // The journal mode cannot change to the write-ahead log inside a transaction, so this comes
    // before BEGIN.
    if ((result = Exec("PRAGMA journal_mode = WAL")) != SQLITE_OK) {
      return Fail(result, message, "cannot create the registry store");
    }
    if ((result = Exec("BEGIN IMMEDIATE")) != SQLITE_OK)
      return Fail(result, message, "cannot create the registry store");
    // Another process may have created the store before this one got the lock. Reading the header
    // again under the lock shows that; the tables are then left alone, the empty transaction is
    // committed, and the header is read once more below.
    if ((result = readHeader()) == SQLITE_OK && objects == 0 && applicationId == 0 && version == 0) {
      std::string sql = kSchema;
      const int64_t now = CurrentFileTime();
      // The roots get fixed ids. AUTOINCREMENT goes on from the largest id ever used, so keys made
      // later do not take a root's id.
      for (KeyId root = kFirstRootId; root < kFirstRootId + kRootCount; ++root) {
        sql += "INSERT INTO keys(id, parent, name, fold, volatile, written, path) VALUES(" + std::to_string(root) +
               ", 0, '";
        // The name goes straight into an SQL literal, one byte a unit, so root names must be ASCII
        // without a single quote.
        for (const char16_t* c = RootName(root); *c; ++c) sql += static_cast<char>(*c);
        sql += "', x'";
        AppendHex(FoldedKey(RootName(root)), sql);
        sql += "', 0, " + std::to_string(now) + ", x'";
        AppendHex(RootPath(root), sql);
        sql += "');\n";
      }
      sql += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";\n";
      sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
      result = Exec(sql.c_str());
    }
    if (result == SQLITE_OK) result = Exec("COMMIT");
    if (result != SQLITE_OK) {
      LSTATUS status = Fail(result, message, "cannot create the registry store");
      Exec("ROLLBACK");
      return status;
    }
    if ((result = readHeader()) != SQLITE_OK) return Fail(result, message, "cannot read the registry store");
  }
  // The application id is tested first, because the version number of some other program's
  // database means nothing here.
  if (applicationId != kApplicationId) {
    message = "the file " + m_strPath + " is an SQLite database of another application, not a registry store";
    return ERROR_NOT_REGISTRY_FILE;
  }
  if (version > kSchemaVersion) {
    message = "the registry store " + m_strPath + " has format version " + std::to_string(version) +
              ", newer than this build reads (" + std::to_string(kSchemaVersion) + ")";
    return ERROR_NOT_REGISTRY_FILE;
  }
  if (version < 1) {
    message = "the registry store " + m_strPath + " has no format version";
    return ERROR_REGISTRY_CORRUPT;
  }
  // An existing store may still be in another journal mode. The setting is kept in the file, so
  // for a store made above this changes nothing.
  if (!m_bReadOnly && (result = Exec("PRAGMA journal_mode = WAL")) != SQLITE_OK) {
    return Fail(result, message, "cannot open the registry store");
  }
  if (version < kSchemaVersion) {
    if (m_bReadOnly) {
      message = "the registry store " + m_strPath + " has format version " + std::to_string(version) +
                ", which this build reads only after upgrading it, and it cannot be written";
      return ERROR_ACCESS_DENIED;
    }
    return UpgradeFromVersion1(message);
  }
  return ERROR_SUCCESS;
}

// Runs the whole upgrade as one write transaction, so other processes see either the old format or
// the finished new one.
LSTATUS RegistryStore::UpgradeFromVersion1(std::string& message) {
  int result = Exec("BEGIN IMMEDIATE");
  if (result == SQLITE_OK) result = AddPaths();
  if (result == SQLITE_OK) result = Exec("COMMIT");
  if (result == SQLITE_OK) return ERROR_SUCCESS;
  const LSTATUS status = Fail(result, message, "cannot upgrade the registry store");
  // AddPaths returns this code itself when its count does not match, and SQLite's own message
  // would then say nothing of the cause.
  if (result == SQLITE_CORRUPT) {
    message = "cannot upgrade the registry store " + m_strPath + ": it holds keys that no root reaches";
  }
  Exec("ROLLBACK");
  return status;
}

// Adds the path column and computes each key's path from its parent's, from the roots down. It
// needs the write lock of its caller, and returns early with success when the version is already
// current.
int RegistryStore::AddPaths() {
  SqliteStatement version, tree, update;
  int result = version.Prepare(m_pDb, "PRAGMA user_version");
  if (result != SQLITE_OK) return result;
  {
    StatementUse use(version);
    if ((result = use.Step()) != SQLITE_ROW) return result;
    if (use.Int(0) == kSchemaVersion) return SQLITE_OK;  // another process upgraded it meanwhile
  }
  // SQLite adds a NOT NULL column to an existing table only with a default that is not null. The
  // empty blob holds the place until the loop below fills it.
  if ((result = Exec("ALTER TABLE keys ADD COLUMN path BLOB NOT NULL DEFAULT x''")) != SQLITE_OK) return result;
  if ((result =
           tree.Prepare(m_pDb,
                        "WITH RECURSIVE tree(id, parent, name, depth) AS ("
                        "SELECT id, parent, name, 0 FROM keys WHERE parent = 0 UNION ALL "
                        "SELECT k.id, k.parent, k.name, tree.depth + 1 FROM keys k JOIN tree ON k.parent = tree.id) "
                        "SELECT id, parent, name FROM tree ORDER BY depth")) != SQLITE_OK ||
      (result = update.Prepare(m_pDb, "UPDATE keys SET path = ?2 WHERE id = ?1")) != SQLITE_OK) {
    return result;
  }
  // Parents come before their children, so each parent's path is known first.
  // A key that no root reaches gets none: the store is damaged.
  std::unordered_map<KeyId, std::string> paths;
  {
    StatementUse rows(tree);
    while ((result = rows.Step()) == SQLITE_ROW) {
      const KeyId id = rows.Int(0), parent = rows.Int(1);
      // A root's path is its one byte; a child's is its parent's path, a backslash and its own
      // folded name. The map holds the parent because the query orders by depth.
      std::string path = parent == 0 ? RootPath(id) : paths[parent];
      if (parent != 0) AppendPathName(rows.Text(2), path);
      StatementUse use(update);
      if ((result = use.Bind(1, id).BindBlob(2, path).Step()) != SQLITE_DONE) return result;
      paths.emplace(id, std::move(path));
    }
  }
  if (result != SQLITE_DONE) return result;
  SqliteStatement count;
  if ((result = count.Prepare(m_pDb, "SELECT count(*) FROM keys")) != SQLITE_OK) return result;
  {
    StatementUse use(count);
    if ((result = use.Step()) != SQLITE_ROW) return result;
    // With 10 rows and 9 paths, one key hangs below no root, or on a loop, and the upgrade is
    // given up.
    if (static_cast<size_t>(use.Int(0)) != paths.size()) return SQLITE_CORRUPT;
  }
  // The unique index can be built only now: before the loop the rows all held the same empty path
  // and would have collided.
  if ((result = Exec("CREATE UNIQUE INDEX keys_by_path ON keys(path)")) != SQLITE_OK) return result;
  return Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

// Preparing everything at opening makes a missing table or column fail here and not in a later
// call. The assertion compares only the number of statements with the enumeration, not their
// order.
LSTATUS RegistryStore::Prepare(std::string& message) {
  static_assert(std::size(kStatementSql) == kStatementCount);
  for (int id = 0; id < kStatementCount; ++id) {
    const int result = m_statements[id].Prepare(m_pDb, kStatementSql[id]);
    if (result != SQLITE_OK) return Fail(result, message, "the registry store's tables are damaged");
  }
  return ERROR_SUCCESS;
}

// Volatile keys last until the next boot. The boot id kept in meta says which boot the ones in the
// store belong to, and a different id means they have expired.
LSTATUS RegistryStore::DropVolatileKeysOfEarlierBoot(const std::string& bootId, std::string& message) {
  auto storedBootId = [&](std::string& value) -> int {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_pDb, "SELECT value FROM meta WHERE name = 'boot_id'", -1, &statement, nullptr);
    value.clear();
    if (result == SQLITE_OK) {
      result = sqlite3_step(statement);
      if (result == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      if (result == SQLITE_ROW || result == SQLITE_DONE) result = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return result;
  };
  std::string stored;
  int result = storedBootId(stored);
  if (result != SQLITE_OK) return Fail(result, message, "cannot read the registry store");
  // The first look takes no write lock, so opening a store again within one boot does not wait for
  // writers. A store that cannot be written keeps its old volatile keys.
  if (stored == bootId || m_bReadOnly) return ERROR_SUCCESS;

  if ((result = Exec("BEGIN IMMEDIATE")) != SQLITE_OK) return Fail(result, message, "cannot write the registry store");
  // Read again under the lock: if another process has already cleaned up for this boot, deleting
  // now would remove volatile keys made since then.
  if ((result = storedBootId(stored)) == SQLITE_OK && stored != bootId) {
    // Values go first, because they are found through the key rows. The tree is not walked, so
    // this counts on the children of a volatile key being marked volatile too.
    result = Exec(
        "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile <> 0);"
        "DELETE FROM keys WHERE volatile <> 0;");
    if (result == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      result = sqlite3_prepare_v2(m_pDb, "INSERT OR REPLACE INTO meta(name, value) VALUES('boot_id', ?1)", -1,
                                  &statement, nullptr);
      if (result == SQLITE_OK) {
        // The new id is stored in the same transaction as the deletions, so a failure undoes both
        // and the next opening tries again.
        sqlite3_bind_text(statement, 1, bootId.c_str(), -1, SQLITE_TRANSIENT);
        result = sqlite3_step(statement);
        if (result == SQLITE_DONE) result = SQLITE_OK;
      }
      sqlite3_finalize(statement);
    }
  }
  if (result == SQLITE_OK) result = Exec("COMMIT");
  if (result != SQLITE_OK) {
    LSTATUS status = Fail(result, message, "cannot write the registry store");
    Exec("ROLLBACK");
    return status;
  }
  return ERROR_SUCCESS;
}

// Treats a row and the end of rows alike as success. Callers that must tell them apart step the
// statement themselves.
LSTATUS RegistryStore::Step(StatementUse& use) {
  const int result = use.Step();
  return result == SQLITE_ROW || result == SQLITE_DONE ? ERROR_SUCCESS : Map(result);
}

// Starts a read transaction and settles whether the cache may be used inside it. Cleared first,
// m_readMark stays empty on an error, or when a commit slipped in before the first read.
LSTATUS RegistryStore::BeginRead() {
  m_readMark = CommitMark();
  const CommitMark before = m_watch.Mark();
  {
    StatementUse use(m_statements[kBegin]);
    if (const LSTATUS status = Step(use); status != ERROR_SUCCESS) return status;
  }
  // Without a usable mark the cache cannot be matched to this transaction, so its first read is
  // left to the caller's own statements.
  if (!before.valid) return ERROR_SUCCESS;
  // The transaction sees the store as it was at its first read. When no
  // commit came between the mark and that read, that is the state of the
  // mark, and what the cache kept under it may stand beside what it reads.
  StatementUse use(m_statements[kDataVersion]);
  if (const LSTATUS status = Step(use); status != ERROR_SUCCESS) return status;
  // Equal marks on both sides of the first read prove that no commit fell between them. The order
  // mark, read, mark is what makes this hold.
  if (m_watch.Mark() == before) m_readMark = before;
  return ERROR_SUCCESS;
}

// IMMEDIATE takes the write lock at the start, so waiting for other writers happens here and not
// halfway through a change, after reads have already been relied on.
LSTATUS RegistryStore::BeginWrite() {
  if (m_bReadOnly) return ERROR_ACCESS_DENIED;
  m_readMark = CommitMark();  // what a write reads may still roll back
  StatementUse use(m_statements[kBeginImmediate]);
  return Step(use);
}

LSTATUS RegistryStore::Commit() {
  m_readMark = CommitMark();
  StatementUse use(m_statements[kCommit]);
  const LSTATUS status = Step(use);
  // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
  // then fail.
  if (status != ERROR_SUCCESS) Rollback();
  return status;
}

void RegistryStore::Rollback() {
  m_readMark = CommitMark();
  // SQLite ends a transaction by itself after some errors, such as a full disk. In that state, or
  // with none begun, there is nothing to roll back and ROLLBACK would be an error.
  if (sqlite3_get_autocommit(m_pDb)) return;
  StatementUse use(m_statements[kRollback]);
  use.Step();
}

LSTATUS RegistryStore::GetKey(KeyId id, KeyRecord& key) {
  if (IsRootId(id)) {  // the roots always exist; their last-write time is not kept
    key = KeyRecord{id, 0, false, 0};
    return ERROR_SUCCESS;
  }
  StatementUse use(m_statements[kGetKey]);
  const int result = use.Bind(1, id).Step();
  // An id comes from a key that was found earlier, so a missing row means the key was deleted
  // since; lookups by name report "not found" instead.
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  key.id = id;
  key.parent = use.Int(0);
  key.isVolatile = use.Int(1) != 0;
  key.lastWrite = use.Int(2);
  return ERROR_SUCCESS;
}

// Gives the name as it was spelled at creation, not its folded form. Roots have rows as well, so
// they need no special case.
LSTATUS RegistryStore::GetKeyName(KeyId id, std::u16string& name) {
  StatementUse use(m_statements[kKeyName]);
  const int result = use.Bind(1, id).Step();
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  name.assign(use.Text(0));
  return ERROR_SUCCESS;
}

// Returns the shared buffer, which the next call overwrites, so use the result before folding
// another name.
const std::string& RegistryStore::Fold(std::u16string_view name) {
  m_strFold.clear();
  AppendFoldedKey(name, m_strFold);
  return m_strFold;
}

// Looks for a direct child through the cache, then through the table, and keeps the answer either
// way when the cache may serve. m_strCacheKey must stay unchanged between the lookup and the
// AddPath below.
LSTATUS RegistryStore::FindChild(KeyId parent, std::u16string_view name, KeyRecord& child) {
  const bool keep = CacheServes();
  if (keep) {
    FoldedPath(parent, {&name, 1}, m_strCacheKey);
    // Entries made by OpenPath know only the id and are not whole, so they cannot fill a
    // KeyRecord. An entry with id 0 records that nothing is there, and that answer is good from
    // either source.
    if (const CachedKey* found = m_cache.FindPath(m_strCacheKey); found && (found->whole || !found->record.id)) {
      if (!found->record.id) return ERROR_FILE_NOT_FOUND;
      child = found->record;
      return ERROR_SUCCESS;
    }
  }
  StatementUse use(m_statements[kFindChild]);
  const int result = use.Bind(1, parent).BindBlob(2, Fold(name)).Step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return Map(result);
  KeyRecord found;
  if (result == SQLITE_ROW) found = KeyRecord{use.Int(0), parent, use.Int(1) != 0, use.Int(2)};
  if (keep) m_cache.AddPath(m_strCacheKey, CachedKey{found, true});
  if (result == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  child = found;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::KeyPath(KeyId id, std::string& path) {
  if (IsRootId(id)) {
    path = RootPath(id);
    return ERROR_SUCCESS;
  }
  StatementUse use(m_statements[kKeyPath]);
  const int result = use.Bind(1, id).Step();
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  path.assign(use.Blob(0));
  return ERROR_SUCCESS;
}

// Builds the stored form of a path: that of the starting key, then a backslash and the folded form
// of each name. It checks that the starting key exists, but not the keys along the way.
LSTATUS RegistryStore::PathOf(KeyId from, const std::vector<std::u16string_view>& names, std::string& path) {
  const LSTATUS status = KeyPath(from, path);
  if (status == ERROR_SUCCESS) {
    for (const std::u16string_view name : names) AppendPathName(name, path);
  }
  return status;
}

// One index lookup finds the key however deep it lies. A missing starting key gives
// ERROR_KEY_DELETED, a missing target ERROR_FILE_NOT_FOUND, and with no names the result is the
// starting key itself.
LSTATUS RegistryStore::FindPath(KeyId from, const std::vector<std::u16string_view>& names, KeyId& key) {
  const LSTATUS status = PathOf(from, names, m_strKeyPath);
  if (status != ERROR_SUCCESS) return status;
  StatementUse use(m_statements[kFindPath]);
  const int result = use.BindBlob(1, m_strKeyPath).Step();
  if (result == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (result != SQLITE_ROW) return Map(result);
  key = use.Int(0);
  return ERROR_SUCCESS;
}

// Adds one key directly under parent, with its path built from the parent's. It begins no
// transaction, so the caller must hold one for the insert and the parent's new time to stand or
// fall together. A name already there breaks the unique index and comes back as an error.
LSTATUS RegistryStore::CreateChild(KeyRecord& parent, std::u16string_view name, bool isVolatile,
                                   std::u16string_view className, KeyRecord& child) {
  const int64_t now = CurrentFileTime();
  LSTATUS status = KeyPath(parent.id, m_strKeyPath);
  if (status != ERROR_SUCCESS) return status;
  AppendPathName(name, m_strKeyPath);
  {
    StatementUse use(m_statements[kInsertKey]);
    use.Bind(1, parent.id).Bind(2, name).BindBlob(3, Fold(name)).Bind(4, isVolatile ? 1 : 0);
    use.Bind(5, className).Bind(6, now).BindBlob(7, m_strKeyPath);
    if ((status = Step(use)) != ERROR_SUCCESS) return status;
  }
  // SQLite's data_version does not show changes made by this same connection, so they are counted
  // here to stop open enumerations from continuing on an old position.
  ++m_nOwnWrites;
  child.id = sqlite3_last_insert_rowid(m_pDb);
  child.parent = parent.id;
  child.isVolatile = isVolatile;
  child.lastWrite = now;
  return Touch(parent);
}

LSTATUS RegistryStore::HasChildren(KeyId id, bool& hasChildren) {
  StatementUse use(m_statements[kHasChildren]);
  const int result = use.Bind(1, id).Step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return Map(result);
  hasChildren = result == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Removes the values and the row of this one key. Subkeys are not looked at, so the caller must
// first make sure with HasChildren that there are none, or they would be left without a parent. An
// id with no row is no error.
LSTATUS RegistryStore::DeleteKey(KeyId id) {
  ++m_nOwnWrites;
  for (StatementId statement : {kDeleteKeyValues, kDeleteKeyRow}) {
    StatementUse use(m_statements[statement]);
    const LSTATUS status = Step(use.Bind(1, id));
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

// The order matters, because descendants are found by walking the key rows, which must still be
// there when their values go. For key 10 with child 11 and grandchild 12, the values of 11 and 12
// go first, then rows 11 and 12, then the values of 10, and last row 10.
LSTATUS RegistryStore::DeleteTree(KeyRecord& key, bool includeKey) {
  ++m_nOwnWrites;
  for (StatementId statement : {kDeleteTreeValues, kDeleteTreeKeys, kDeleteKeyValues, kDeleteKeyRow}) {
    // Without includeKey the key keeps its row but still loses its values.
    if (statement == kDeleteKeyRow && !includeKey) break;
    StatementUse use(m_statements[statement]);
    const LSTATUS status = Step(use.Bind(1, key.id));
    if (status != ERROR_SUCCESS) return status;
  }
  return includeKey ? ERROR_SUCCESS : Touch(key);
}

// Moves the last-write time forward, but skips the write while the recorded time is less than
// kLastWriteGranularity old, which saves an update for each of many quick changes. A clock that
// was set back makes now smaller than lastWrite, and the time is then written.
LSTATUS RegistryStore::Touch(KeyRecord& key) {
  const int64_t now = CurrentFileTime();
  if (now >= key.lastWrite && now - key.lastWrite < kLastWriteGranularity) return ERROR_SUCCESS;
  StatementUse use(m_statements[kTouchKey]);
  const LSTATUS status = Step(use.Bind(1, key.id).Bind(2, now));
  if (status == ERROR_SUCCESS) key.lastWrite = now;
  return status;
}

// Answers from the kept values when the whole set is in the cache, where a miss is final;
// otherwise it asks the table for the one value.
LSTATUS RegistryStore::QueryValue(KeyId key, std::u16string_view name, ValueView& value) {
  const KeyValues* values = nullptr;
  if (const LSTATUS status = KeptValues(key, values); status != ERROR_SUCCESS) return status;
  if (values) return values->Find(Fold(name), value) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return ReadOneValue(key, name, value);
}

LSTATUS RegistryStore::ReadOneValue(KeyId key, std::u16string_view name, ValueView& value) {
  // Outside a transaction the one statement also tells a key gone from a value missing.
  const bool alone = sqlite3_get_autocommit(m_pDb);
  // The statement used alone joins from the key, so an existing key always gives a row, with nulls
  // when the value is missing, and no row at all means the key is gone.
  StatementUse use(m_statements[alone ? kQueryKeyValue : kQueryValue]);
  const int result = use.Bind(1, key).BindBlob(2, Fold(name)).Step();
  if (result == SQLITE_DONE) return alone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  if (result != SQLITE_ROW) return Map(result);
  if (use.IsNull(0)) return ERROR_FILE_NOT_FOUND;
  // Column memory ends with the statement, so the bytes are copied and the view points at the
  // copies. They last until the next call that fills these buffers, enumerations included.
  m_strDataBuffer.assign(use.Blob(1));
  m_strNameBuffer.assign(use.Text(2));
  value.type = static_cast<DWORD>(use.Int(0));
  value.data = m_strDataBuffer;
  value.name = m_strNameBuffer;
  return ERROR_SUCCESS;
}

// Inserts the value or replaces the type and data of the one with the same folded name. The name
// column is not updated, so the spelling first used stays.
LSTATUS RegistryStore::SetValue(KeyRecord& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  {
    StatementUse use(m_statements[kUpsertValue]);
    use.Bind(1, key.id)
        .BindBlob(2, Fold(name))
        .Bind(3, name)
        .Bind(4, static_cast<int64_t>(type))
        .BindBlob(5, data, size);
    const LSTATUS status = Step(use);
    if (status != ERROR_SUCCESS) return status;
  }
  ++m_nOwnWrites;
  return Touch(key);
}

LSTATUS RegistryStore::DeleteValue(KeyRecord& key, std::u16string_view name) {
  {
    StatementUse use(m_statements[kDeleteValue]);
    const LSTATUS status = Step(use.Bind(1, key.id).BindBlob(2, Fold(name)));
    if (status != ERROR_SUCCESS) return status;
    // A DELETE that matches nothing still succeeds in SQLite, so the row count tells a missing
    // value. The key's time then stays as it was.
    if (sqlite3_changes(m_pDb) == 0) return ERROR_FILE_NOT_FOUND;
  }
  ++m_nOwnWrites;
  return Touch(key);
}

// A cursor continues an enumeration only when nothing changed since its last step.
bool RegistryStore::CursorFits(const EnumCursor& cursor, DWORD index) {
  // Index 0 always starts afresh, and a jump to any index but the next one cannot use the
  // remembered fold. The counter catches changes made here, and data_version below catches commits
  // by other connections.
  if (!cursor.valid || index == 0 || index != cursor.nextIndex || cursor.ownWrites != m_nOwnWrites) return false;
  StatementUse use(m_statements[kDataVersion]);
  return use.Step() == SQLITE_ROW && use.Int(0) == cursor.dataVersion;
}

// Notes the row just returned and the state it was read in: after index 4 the cursor expects index
// 5 and seeks past this fold. The view in fold belongs to the enumeration's statement, so that
// must still be on its row.
void RegistryStore::Remember(EnumCursor& cursor, DWORD index, std::string_view fold) {
  StatementUse use(m_statements[kDataVersion]);
  cursor.valid = use.Step() == SQLITE_ROW;
  cursor.dataVersion = use.Int(0);
  cursor.ownWrites = m_nOwnWrites;
  cursor.nextIndex = index + 1;
  cursor.lastFold.assign(fold);
}

// The two forms of an enumeration differ only in their second parameter, a fold to seek past or a
// number of rows to skip, so continues must be the same flag the caller chose the statement by.
int RegistryStore::StepEnumeration(StatementUse& use, bool continues, KeyId key, DWORD index, EnumCursor& cursor) {
  use.Bind(1, key);
  if (continues) {
    use.BindBlob(2, cursor.lastFold);
  } else {
    use.Bind(2, static_cast<int64_t>(index));
  }
  const int result = use.Step();
  if (result == SQLITE_DONE) cursor.valid = false;
  return result;
}

LSTATUS RegistryStore::EnumSubKey(KeyId key, DWORD index, EnumCursor& cursor, SubKeyView& subKey) {
  // The subkeys are read all at once where an enumeration starts, so that a
  // walk over a large key that keeps changing reads it once, not at each step.
  const KeyChildren* children = nullptr;
  if (const LSTATUS status = KeptChildren(key, index == 0, children); status != ERROR_SUCCESS) return status;
  if (children) return children->At(index, subKey) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
  // Reached when the subkeys are not kept whole. Going on from the cursor costs one index seek,
  // while the other statement skips index rows each time.
  const bool continues = CursorFits(cursor, index);
  StatementUse use(m_statements[continues ? kEnumKeyAfter : kEnumKeyAt]);
  const int result = StepEnumeration(use, continues, key, index, cursor);
  if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (result != SQLITE_ROW) return Map(result);
  m_strNameBuffer.assign(use.Text(0));
  m_strClassBuffer.assign(use.Text(1));
  subKey.name = m_strNameBuffer;
  subKey.className = m_strClassBuffer;
  subKey.lastWrite = use.Int(2);
  Remember(cursor, index, use.Blob(3));
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::EnumValue(KeyId key, DWORD index, EnumCursor& cursor, ValueView& value) {
  const KeyValues* values = nullptr;
  // Unlike subkeys, values are loaded into the cache at any index, not just at 0.
  if (const LSTATUS status = KeptValues(key, values); status != ERROR_SUCCESS) return status;
  if (values) return values->At(index, value) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
  const bool continues = CursorFits(cursor, index);
  StatementUse use(m_statements[continues ? kEnumValueAfter : kEnumValueAt]);
  const int result = StepEnumeration(use, continues, key, index, cursor);
  if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (result != SQLITE_ROW) return Map(result);
  m_strNameBuffer.assign(use.Text(0));
  m_strDataBuffer.assign(use.Blob(2));
  value.name = m_strNameBuffer;
  value.type = static_cast<DWORD>(use.Int(1));
  value.data = m_strDataBuffer;
  Remember(cursor, index, use.Blob(3));
  return ERROR_SUCCESS;
}

// Collects the answer with three statements, so a caller that needs them to agree must hold a
// transaction.
LSTATUS RegistryStore::QueryInfo(KeyId key, KeyInfo& info) {
  {
    StatementUse use(m_statements[kInfoKey]);
    const int result = use.Bind(1, key).Step();
    if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (result != SQLITE_ROW) return Map(result);
    info.className.assign(use.Text(0));
    info.lastWrite = use.Int(1);
  }
  {
    StatementUse use(m_statements[kInfoSubKeys]);
    const int result = use.Bind(1, key).Step();
    // Aggregates return a row even when nothing matches: the count is then 0 and coalesce turns
    // the missing maximum into 0. No row would therefore be an error.
    if (result != SQLITE_ROW) return Map(result);
    info.subKeys = static_cast<DWORD>(use.Int(0));
    info.maxSubKeyName = static_cast<DWORD>(use.Int(1));
    info.maxClassName = static_cast<DWORD>(use.Int(2));
  }
  StatementUse use(m_statements[kInfoValues]);
  const int result = use.Bind(1, key).Step();
  if (result != SQLITE_ROW) return Map(result);
  info.values = static_cast<DWORD>(use.Int(0));
  info.maxValueName = static_cast<DWORD>(use.Int(1));
  // Name and class lengths are in UTF-16 units, but this one is in bytes.
  info.maxValueData = static_cast<DWORD>(use.Int(2));
  return ERROR_SUCCESS;
}

// Copies the children out in fold order, so the caller may change the store while going through
// them. On an error the vector holds the rows read so far.
LSTATUS RegistryStore::ListChildren(KeyId key, std::vector<ChildEntry>& children) {
  children.clear();
  StatementUse use(m_statements[kListChildren]);
  use.Bind(1, key);
  int result;
  while ((result = use.Step()) == SQLITE_ROW) {
    children.push_back({use.Int(0), std::u16string(use.Text(1)), use.Int(2) != 0});
  }
  return result == SQLITE_DONE ? ERROR_SUCCESS : Map(result);
}

LSTATUS RegistryStore::ListValues(KeyId key, std::vector<ValueEntry>& values) {
  values.clear();
  StatementUse use(m_statements[kListValues]);
  use.Bind(1, key);
  int result;
  while ((result = use.Step()) == SQLITE_ROW) {
    values.push_back({std::u16string(use.Text(0)), static_cast<DWORD>(use.Int(1)), std::string(use.Blob(2))});
  }
  return result == SQLITE_DONE ? ERROR_SUCCESS : Map(result);
}

// Keeps only the low byte of the id, so the root ids must differ in it for paths to stay apart.
std::string RootPath(KeyId root) { return std::string(1, static_cast<char>(root)); }

// Folds each unit on its own, so names differing only in case meet in one path. As the backslash
// cannot be part of a name, two different lists of names cannot run together into the same bytes.
void AppendPathName(std::u16string_view name, std::string& path) {
  path += '\\';  // which no name holds
  for (const char16_t unit : name) AppendUtf8(FoldUnit(unit), path);
}

// Builds a cache key, not a stored path: the raw bytes of the starting id, then the folded names.
// It needs no read from the database, unlike PathOf, and the same key may be cached under several
// starting points.
void FoldedPath(KeyId from, std::span<const std::u16string_view> names, std::string& path) {
  path.assign(reinterpret_cast<const char*>(&from), sizeof from);
  for (const std::u16string_view name : names) AppendPathName(name, path);
}

// Offers the cache the mark of the state about to be read. Call it before each use of the cache,
// because the answer changes with commits and with transactions.
bool RegistryStore::CacheServes() { return m_cache.Adopt(ReadMark()); }

// False means the cache does not know and the caller has to ask the database. True means status is
// final, and this includes a path known to lead nowhere, for which key becomes 0.
bool RegistryStore::CachedPath(const std::string& foldedPath, KeyId& key, LSTATUS& status) {
  const CachedKey* found = CacheServes() ? m_cache.FindPath(foldedPath) : nullptr;
  if (!found) return false;
  key = found->record.id;
  status = key ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return true;
}

bool RegistryStore::CachedEnumValue(KeyId key, DWORD index, ValueView& value, LSTATUS& status) {
  const KeyValues* values = CacheServes() ? m_cache.FindValues(key) : nullptr;
  // A set that was cut off for its size cannot tell the end of the list, so it does not answer at
  // all.
  if (!values || !values->Complete()) return false;
  status = values->At(index, value) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
  return true;
}

bool RegistryStore::CachedSubKey(KeyId key, DWORD index, SubKeyView& subKey, LSTATUS& status) {
  const KeyChildren* children = CacheServes() ? m_cache.FindChildren(key) : nullptr;
  if (!children || !children->Complete()) return false;
  status = children->At(index, subKey) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
  return true;
}

// Inside a transaction the mark is the one BeginRead settled on; during a write it is empty, so
// that uncommitted data stays out of the cache.
CommitMark RegistryStore::ReadMark() const {
  // Outside a transaction the one statement about to run is the whole transaction.
  return sqlite3_get_autocommit(m_pDb) ? m_watch.Mark() : m_readMark;
}

// Opens a path and reads the key's values into the cache with one statement, as an open is often
// followed by reading values. When the cache may not serve, it is a plain FindPath.
LSTATUS RegistryStore::OpenPath(KeyId from, const std::vector<std::u16string_view>& names,
                                const std::string& foldedPath, KeyId& key) {
  if (!CacheServes()) return FindPath(from, names, key);
  const LSTATUS status = PathOf(from, names, m_strKeyPath);
  if (status != ERROR_SUCCESS) return status;
  StatementUse use(m_statements[kOpenPath]);
  // Asks for one row more than may be kept, so that a key with too many values shows itself, while
  // one with exactly kMaxValues still counts as complete.
  const int result = use.BindBlob(1, m_strKeyPath).Bind(2, static_cast<int64_t>(KeyValues::kMaxValues + 1)).Step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return Map(result);
  const KeyId found = result == SQLITE_ROW ? use.Int(0) : 0;
  m_cache.AddPath(foldedPath, CachedKey{KeyRecord{found, 0, false, 0}, false});  // a path with nothing there too
  if (!found) return ERROR_FILE_NOT_FOUND;
  key = found;
  KeyValues* values = m_cache.HasManyValues(key) ? nullptr : m_cache.NewValues(key);
  // Column 0 is the key's id, so the value columns start at 1. With no new set to fill, the rows
  // already found are left unread.
  return values ? FillValues(use, result, 1, key, *values) : ERROR_SUCCESS;
}

LSTATUS RegistryStore::LoadValues(KeyId key) {
  const KeyValues* values = nullptr;
  return KeptValues(key, values);
}

// Takes over a statement that has made its first step and puts its rows into values. Filled is
// told in both good cases, whether the rows ran out or the set was full.
LSTATUS RegistryStore::FillValues(StatementUse& use, int result, int first, KeyId key, KeyValues& values) {
  // A key without values still gives one row from the left join, with a null fold. The loop ends
  // on it at once and the key is kept as one with no values.
  for (; result == SQLITE_ROW && !use.IsNull(first); result = use.Step()) {
    const DWORD type = static_cast<DWORD>(use.Int(first + 2));
    if (!values.Add(use.Blob(first), use.Text(first + 1), type, use.Blob(first + 3))) break;  // too many to keep
  }
  if (result == SQLITE_ROW || result == SQLITE_DONE) {
    m_cache.Filled(key, values);
    return ERROR_SUCCESS;
  }
  m_cache.Clear();  // values left half read
  return Map(result);
}

// Success with values left null means the cache cannot answer and the caller must ask the table.
// Otherwise values points at a complete set held by the cache.
LSTATUS RegistryStore::KeptValues(KeyId key, const KeyValues*& values) {
  values = nullptr;
  if (!CacheServes() || m_cache.HasManyValues(key)) return ERROR_SUCCESS;
  if (KeyValues* added = m_cache.NewValues(key)) {
    StatementUse use(m_statements[kLoadValues]);
    const int result = use.Bind(1, key).Bind(2, static_cast<int64_t>(KeyValues::kMaxValues + 1)).Step();
    // The left join gives at least one row for a key that exists, so no row at all means there is
    // no such key. The set just added is dropped, or it would pass for an empty key.
    if (result == SQLITE_DONE) {
      // No such key: alone that is a handle's key gone; in a transaction, as a plain lookup says, no value.
      m_cache.ForgetValues(key);
      return sqlite3_get_autocommit(m_pDb) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    if (const LSTATUS status = FillValues(use, result, 1, key, *added); status != ERROR_SUCCESS) return status;
  }
  values = m_cache.FindValues(key);
  if (values && !values->Complete()) values = nullptr;
  return ERROR_SUCCESS;
}

// Works only inside a transaction; a call on its own gets null and falls back to single steps.
// With load false it only looks for what an earlier start of the enumeration has kept.
LSTATUS RegistryStore::KeptChildren(KeyId key, bool load, const KeyChildren*& children) {
  children = nullptr;
  if (sqlite3_get_autocommit(m_pDb) || !CacheServes()) return ERROR_SUCCESS;
  if (KeyChildren* added = load && !m_cache.HasManyChildren(key) ? m_cache.NewChildren(key) : nullptr) {
    StatementUse use(m_statements[kLoadChildren]);
    int result = use.Bind(1, key).Bind(2, static_cast<int64_t>(KeyChildren::kMaxChildren + 1)).Step();
    while (result == SQLITE_ROW && added->Add(use.Text(0), use.Text(1), use.Int(2))) result = use.Step();
    // A failed read leaves a partial list, so the cache is emptied to keep that from being served
    // later.
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
      m_cache.Clear();
      return Map(result);
    }
    m_cache.Filled(key, *added);
  }
  children = m_cache.FindChildren(key);
  if (children && !children->Complete()) children = nullptr;
  return ERROR_SUCCESS;
}

// Empties the cache in both directions: entries from before a pause could be out of date once the
// watch is attached again.
void RegistryStore::SetCaching(bool enabled) {
  m_cache.Clear();
  if (enabled) {
    m_watch.Attach(m_pDb, m_bImmutable);
  } else {
    m_watch.Detach();
  }
}

// Copies the write-ahead log into the database file and syncs it. With synchronous set to NORMAL,
// the latest commits may be lost at a power failure until such a checkpoint has run. FULL waits
// for writers and for readers of older states through the busy handler, so this can take as long
// as the busy timeout.
LSTATUS RegistryStore::Flush() {
  if (m_bReadOnly) return ERROR_SUCCESS;
  int logFrames = 0, checkpointed = 0;
  const int result = sqlite3_wal_checkpoint_v2(m_pDb, "main", SQLITE_CHECKPOINT_FULL, &logFrames, &checkpointed);
  return Map(result);
}

}  // namespace QelRegistry
