// Opening the store: the connection, the schema (made for a new file,
// checked and upgraded for an old one), the statements, and the volatile
// keys left by an earlier boot, hidden at once and deleted by the first write.
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "RegistryCheckNote.h"
#include "RegistryFold.h"
#include "RegistryStore.h"
#include "Text/Text.h"

namespace QelRegistry {
namespace {

// How long a call waits for another connection's lock unless
// QEL_REGISTRY_BUSY_TIMEOUT says otherwise: a minute, which no registry transaction comes near.
constexpr std::chrono::milliseconds kDefaultBusyTimeout{60000};
// A waiting connection first yields this many times, for a lock about to be freed...
constexpr int kBusyYields = 16;
// ...then sleeps briefly up to this attempt, and longer after it.
constexpr int kBusyShortSleeps = 200;
constexpr long kBusyShortSleepMicros = 50;
constexpr long kBusyLongSleepMicros = 500;
// The page cache of a connection (SQLite's cache_size, as a negative size in KiB).
constexpr int kPageCacheKiB = 16384;
// How much of the file reads see through a memory map.
constexpr long long kMemoryMapBytes = 256LL << 20;

// How long a call waits for another connection's lock: kDefaultBusyTimeout,
// or QEL_REGISTRY_BUSY_TIMEOUT milliseconds.
std::chrono::milliseconds BusyTimeout() {
  static const std::chrono::milliseconds timeout = [] {
    const char* text = std::getenv("QEL_REGISTRY_BUSY_TIMEOUT");
    char* end = nullptr;
    const long long value = text && *text ? std::strtoll(text, &end, 10) : -1;
    return value >= 0 && end && *end == '\0' ? std::chrono::milliseconds(value) : kDefaultBusyTimeout;
  }();
  return timeout;
}

// The wait of the registry operation that runs on this thread: the first
// busy answer starts its clock, and every later one of the same operation
// counts against the same timeout, so the timeout bounds the whole wait.
struct BusyWait {
  bool waiting = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration waited{};
};
thread_local BusyWait t_busyWait;

// Waits out another connection's lock: first by yielding, then by short
// sleeps, so that a writer gets its turn soon after the lock frees.
int WaitWhileBusy(void*, int attempt) {
  const auto now = std::chrono::steady_clock::now();
  if (!t_busyWait.waiting) {
    t_busyWait.waiting = true;
    t_busyWait.started = now;
  }
  t_busyWait.waited = now - t_busyWait.started;
  if (t_busyWait.waited >= BusyTimeout()) return 0;
  if (attempt < kBusyYields) {
    sched_yield();
  } else {
    const long micros = attempt < kBusyShortSleeps ? kBusyShortSleepMicros : kBusyLongSleepMicros;
    const timespec pause{0, micros * 1000};
    nanosleep(&pause, nullptr);
  }
  return 1;
}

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

// Why a file cannot be opened: SQLite's last errno may come from a later
// attempt (a read-only open after the create failed), so look at the path.
int ReasonForNoOpen(const std::string& path, int lastErrno) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return access(path.c_str(), R_OK) == 0 ? lastErrno : EACCES;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  if (stat(directory.c_str(), &info) != 0) return ENOENT;
  return access(directory.c_str(), W_OK | X_OK) == 0 ? lastErrno : EACCES;
}

}  // namespace

void StartOperationWait() { t_busyWait = BusyWait{}; }

std::chrono::milliseconds OperationWaited() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t_busyWait.waited);
}

// close_v2 waits for the statements, which are finalized right after this body.
RegistryStore::~RegistryStore() { sqlite3_close_v2(m_pDb); }

LSTATUS RegistryStore::Map(int result) const { return SqliteToWin32(result, m_pDb ? sqlite3_system_errno(m_pDb) : 0); }

int RegistryStore::Exec(const char* sql) { return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr); }

int RegistryStore::LogAhead() {
  // Changing the journal mode needs the file to itself, and where waiting
  // could deadlock SQLite fails at once instead of waiting: here the call
  // waits, within the same bound as every wait of its operation.
  int result = Exec("PRAGMA journal_mode = WAL");
  for (int attempt = 0; (result & 0xFF) == SQLITE_BUSY && WaitWhileBusy(nullptr, attempt); ++attempt) {
    result = Exec("PRAGMA journal_mode = WAL");
  }
  return result;
}

LSTATUS RegistryStore::Fail(int result, std::string& message, const std::string& what) const {
  message = what + " (" + m_strPath + "): " + (m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(result));
  return Map(result);
}

LSTATUS RegistryStore::Open(const std::string& path, const std::string& bootId, bool readOnly,
                            std::unique_ptr<RegistryStore>& store, std::string& message) {
  std::unique_ptr<RegistryStore> opened(new RegistryStore());
  opened->m_strPath = path;
  opened->m_strBootId = bootId;
  LSTATUS status = opened->Connect(path, readOnly, false, message);
  if (status != ERROR_SUCCESS) return status;
  status = opened->CheckOrCreateSchema(message);
  if (status == ERROR_ACCESS_DENIED && opened->m_bReadOnly) {
    // A read-only file in a directory we cannot write has no shared-memory
    // file for its log; nobody can change it, so it is read as immutable.
    if ((status = opened->Connect(path, true, true, message)) != ERROR_SUCCESS) return status;
    status = opened->CheckOrCreateSchema(message);
  }
  if (status != ERROR_SUCCESS) return status;
  int result;
  // Reads go through a memory map and a larger page cache, which keeps
  // lookups in stores of many keys free of system calls.
  const std::string tuning = "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -" + std::to_string(kPageCacheKiB) +
                             "; PRAGMA mmap_size = " + std::to_string(kMemoryMapBytes);
  if ((result = opened->Exec(tuning.c_str())) != SQLITE_OK) {
    return opened->Fail(result, message, "cannot configure the registry store");
  }
  if ((status = opened->Prepare(message)) != ERROR_SUCCESS) return status;
  if ((status = opened->HideVolatileKeysOfEarlierBoot(message)) != ERROR_SUCCESS) return status;
  opened->SetCaching(true);
  store = std::move(opened);
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::Connect(const std::string& path, bool readOnly, bool immutable, std::string& message) {
  if (m_pDb) sqlite3_close_v2(m_pDb);
  m_pDb = nullptr;
  m_bImmutable = immutable;
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string name = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      name += '%';
      name += QelText::kUpperHexDigits[static_cast<unsigned char>(c) >> 4];
      name += QelText::kUpperHexDigits[c & 15];
    } else {
      name += c;
    }
  }
  if (immutable) name += "?immutable=1";
  if (readOnly || immutable) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  const int result = sqlite3_open_v2(name.c_str(), &m_pDb, flags, nullptr);
  if (result != SQLITE_OK) {
    message = "cannot open the registry store " + path + ": " + sqlite3_errstr(result);
    return SqliteToWin32(result, ReasonForNoOpen(path, sqlite3_system_errno(m_pDb)));
  }
  sqlite3_extended_result_codes(m_pDb, 1);
  sqlite3_busy_handler(m_pDb, WaitWhileBusy, nullptr);
  m_bReadOnly = sqlite3_db_readonly(m_pDb, "main") == 1;
  return ERROR_SUCCESS;
}

int RegistryStore::ReadHeader(StoreHeader& header) {
  SqliteStatement statement;
  int result = statement.Prepare(m_pDb,
                                 "SELECT (SELECT application_id FROM pragma_application_id), "
                                 "(SELECT user_version FROM pragma_user_version), "
                                 "(SELECT count(*) FROM main.sqlite_master)");
  if (result != SQLITE_OK) return result;
  StatementUse use(statement);
  if ((result = use.Step()) != SQLITE_ROW) return result;
  header = StoreHeader{use.Int(0), use.Int(1), use.Int(2)};
  return SQLITE_OK;
}

LSTATUS RegistryStore::CheckOrCreateSchema(std::string& message) {
  StoreHeader header;
  // A new file takes its text encoding from the first pragma; an existing one keeps its own.
  Exec("PRAGMA encoding = 'UTF-16le'");
  int result = ReadHeader(header);
  if (result != SQLITE_OK) {
    if ((result & 0xFF) == SQLITE_NOTADB) {
      message = "the registry store " + m_strPath + " is not a registry store (not an SQLite database)";
      return ERROR_NOT_REGISTRY_FILE;
    }
    return Fail(result, message, "cannot read the registry store");
  }
  if (header.objects == 0 && header.applicationId == 0 && header.version == 0) {
    if (m_bReadOnly) {
      message = "the registry store " + m_strPath + " is empty and cannot be written";
      return ERROR_ACCESS_DENIED;
    }
    // Opening writes nothing into an empty file: reading it must leave it empty.
    m_bUnmade = true;
    if ((result = CreateSchema(true)) != SQLITE_OK) return Fail(result, message, "cannot open the registry store");
    return ERROR_SUCCESS;
  }
  if (header.applicationId != kApplicationId) {
    message = "the file " + m_strPath + " is an SQLite database of another application, not a registry store";
    return ERROR_NOT_REGISTRY_FILE;
  }
  if (header.version > kSchemaVersion) {
    message = "the registry store " + m_strPath + " has format version " + std::to_string(header.version) +
              ", newer than this build reads (" + std::to_string(kSchemaVersion) + ")";
    return ERROR_NOT_REGISTRY_FILE;
  }
  if (header.version < 1) {
    message = "the registry store " + m_strPath + " has no format version";
    return ERROR_REGISTRY_CORRUPT;
  }
  if (LSTATUS status = CheckIntegrity(message)) return status;
  if (!m_bReadOnly && (result = LogAhead()) != SQLITE_OK) {
    return Fail(result, message, "cannot open the registry store");
  }
  if (header.version < kSchemaVersion) {
    if (m_bReadOnly) {
      message = "the registry store " + m_strPath + " has format version " + std::to_string(header.version) +
                ", which this build reads only after upgrading it, and it cannot be written";
      return ERROR_ACCESS_DENIED;
    }
    return UpgradeFromVersion1(message);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::CheckIntegrity(std::string& message) {
  // The state is taken before the check, so a change made during it is checked next time.
  const std::string state = StoreFileState(m_strPath);
  if (!state.empty() && NotedWhole(m_strPath, state)) return ERROR_SUCCESS;
  SqliteStatement check;
  int result = check.Prepare(m_pDb, "PRAGMA quick_check(1)");
  std::string verdict;
  if (result == SQLITE_OK) {
    StatementUse use(check);
    if ((result = use.Step()) == SQLITE_ROW) verdict.assign(use.Utf8(0));
  }
  if (result != SQLITE_ROW && (result & 0xFF) != SQLITE_CORRUPT) {
    return Fail(result, message, "cannot check the registry store");
  }
  if (result != SQLITE_ROW || verdict != "ok") {
    // One line: the first fault found, without the name of the database it is in.
    static const std::string kInMain = "*** in database main ***\n";
    if (verdict.compare(0, kInMain.size(), kInMain) == 0) verdict.erase(0, kInMain.size());
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    message = "the registry store " + m_strPath +
              " is damaged: " + (verdict.empty() ? std::string(sqlite3_errmsg(m_pDb)) : verdict);
    return ERROR_REGISTRY_CORRUPT;
  }
  if (!state.empty()) NoteWhole(m_strPath, state);
  return ERROR_SUCCESS;
}

int RegistryStore::CreateSchema(bool temporary) {
  std::string sql = kSchema;
  if (temporary) {
    static const std::string kTable = "CREATE TABLE ", kTemporaryTable = "CREATE TEMP TABLE ";
    for (size_t at = sql.find(kTable); at != std::string::npos; at = sql.find(kTable, at + kTemporaryTable.size())) {
      sql.replace(at, kTable.size(), kTemporaryTable);
    }
  }
  const int result = Exec(sql.c_str());
  return result == SQLITE_OK ? InsertRoots() : result;
}

bool RegistryStore::MadeElsewhere() {
  StoreHeader header;
  return ReadHeader(header) == SQLITE_OK && header.objects != 0;
}

LSTATUS RegistryStore::MakeFile() {
  // The write transaction holds the file's lock: no other connection makes it meanwhile.
  StoreHeader header;
  int result = ReadHeader(header);
  const bool madeElsewhere = header.objects != 0;
  if (result == SQLITE_OK) result = Exec("DROP TABLE temp.vals; DROP TABLE temp.keys; DROP TABLE temp.meta");
  if (result == SQLITE_OK && !madeElsewhere) result = CreateSchema(false);
  if (result == SQLITE_OK && !madeElsewhere) {
    result = Exec(("PRAGMA application_id = " + std::to_string(kApplicationId) +
                   "; PRAGMA user_version = " + std::to_string(kSchemaVersion))
                      .c_str());
  }
  if (result == SQLITE_OK && !madeElsewhere) {
    SqliteStatement insert;
    result = insert.Prepare(m_pDb, "INSERT INTO meta(name, value) VALUES('boot_id', ?1)");
    if (result == SQLITE_OK) {
      StatementUse use(insert);
      if ((result = use.BindUtf8(1, m_strBootId).Step()) == SQLITE_DONE) result = SQLITE_OK;
    }
  }
  // On failure the caller's rollback brings the temporary tables back.
  if (result != SQLITE_OK) return Map(result);
  if (madeElsewhere && (header.applicationId != kApplicationId || header.version != kSchemaVersion)) {
    return ERROR_NOT_REGISTRY_FILE;
  }
  m_bUnmade = false;
  m_bMadeInTransaction = true;
  return ERROR_SUCCESS;
}

int RegistryStore::InsertRoots() {
  SqliteStatement insert;
  int result = insert.Prepare(
      m_pDb, "INSERT INTO keys(id, parent, name, fold, volatile, written, path) VALUES(?1, 0, ?2, ?3, 0, ?4, ?5)");
  const int64_t now = CurrentFileTime();
  for (KeyId root = kFirstRootId; result == SQLITE_OK && root < kFirstRootId + kRootCount; ++root) {
    const std::string fold = FoldedKey(RootName(root));
    const std::string path = RootPath(root);
    StatementUse use(insert);
    result = use.Bind(1, root).Bind(2, RootName(root)).BindBlob(3, fold).Bind(4, now).BindBlob(5, path).Step();
    if (result == SQLITE_DONE) result = SQLITE_OK;
  }
  return result;
}

LSTATUS RegistryStore::UpgradeFromVersion1(std::string& message) {
  int result = Exec("BEGIN IMMEDIATE");
  if (result == SQLITE_OK) result = AddPaths();
  if (result == SQLITE_OK) result = Exec("COMMIT");
  if (result == SQLITE_OK) return ERROR_SUCCESS;
  const LSTATUS status = Fail(result, message, "cannot upgrade the registry store");
  if (result == SQLITE_CORRUPT) {
    message = "cannot upgrade the registry store " + m_strPath + ": it holds keys that no root reaches";
  }
  Exec("ROLLBACK");
  return status;
}

int RegistryStore::AddPaths() {
  SqliteStatement version, tree, update;
  int result = version.Prepare(m_pDb, "PRAGMA user_version");
  if (result != SQLITE_OK) return result;
  {
    StatementUse use(version);
    if ((result = use.Step()) != SQLITE_ROW) return result;
    if (use.Int(0) == kSchemaVersion) return SQLITE_OK;  // another process upgraded it meanwhile
  }
  if ((result = Exec("ALTER TABLE keys ADD COLUMN path BLOB NOT NULL DEFAULT x''")) != SQLITE_OK) return result;
  if ((result =
           tree.Prepare(m_pDb,
                        "WITH RECURSIVE tree(id, parent, name, fold, depth) AS ("
                        "SELECT id, parent, name, fold, 0 FROM keys WHERE parent = 0 UNION ALL "
                        "SELECT k.id, k.parent, k.name, k.fold, tree.depth + 1 FROM keys k JOIN tree ON k.parent = "
                        "tree.id) SELECT id, parent, name, fold FROM tree ORDER BY depth")) != SQLITE_OK ||
      (result = update.Prepare(m_pDb, "UPDATE keys SET path = ?2 WHERE id = ?1")) != SQLITE_OK) {
    return result;
  }
  // Parents come before their children, so each parent's path is known first
  // (empty for a key that keeps a stand-in, as every key below it does).
  // A key that no root reaches gets none: the store is damaged.
  std::unordered_map<KeyId, std::string> paths;
  std::string stored;
  {
    StatementUse rows(tree);
    while ((result = rows.Step()) == SQLITE_ROW) {
      const KeyId id = rows.Int(0), parent = rows.Int(1);
      std::string path = parent == 0 ? RootPath(id) : paths[parent];
      if (parent != 0 && !path.empty()) AppendPathName(rows.Text(2), path);
      if (path.size() > kMaxWholePathBytes) path.clear();
      if (path.empty()) StandInPath(parent, rows.Blob(3), stored);
      StatementUse use(update);
      if ((result = use.Bind(1, id).BindBlob(2, path.empty() ? stored : path).Step()) != SQLITE_DONE) return result;
      paths.emplace(id, std::move(path));
    }
  }
  if (result != SQLITE_DONE) return result;
  SqliteStatement count;
  if ((result = count.Prepare(m_pDb, "SELECT count(*) FROM keys")) != SQLITE_OK) return result;
  {
    StatementUse use(count);
    if ((result = use.Step()) != SQLITE_ROW) return result;
    if (static_cast<size_t>(use.Int(0)) != paths.size()) return SQLITE_CORRUPT;
  }
  if ((result = Exec("CREATE UNIQUE INDEX keys_by_path ON keys(path)")) != SQLITE_OK) return result;
  return Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

LSTATUS RegistryStore::Prepare(std::string& message) {
  for (const StatementSql& statement : kStatements) {
    const int result = m_statements[statement.id].Prepare(m_pDb, statement.sql);
    if (result != SQLITE_OK) return Fail(result, message, "the registry store's tables are damaged");
  }
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::HideVolatileKeysOfEarlierBoot(std::string& message) {
  if (m_bUnmade) return ERROR_SUCCESS;
  // One statement, so that the boot and the last key are read from one state of the file.
  SqliteStatement statement;
  int result = statement.Prepare(
      m_pDb, "SELECT coalesce((SELECT value FROM meta WHERE name = 'boot_id'), ''), coalesce(max(id), 0) FROM keys");
  bool earlierBoot = false;
  KeyId lastKey = 0;
  if (result == SQLITE_OK) {
    StatementUse use(statement);
    if ((result = use.Step()) == SQLITE_ROW) {
      earlierBoot = use.Utf8(0) != m_strBootId;
      lastKey = use.Int(1);
      result = SQLITE_OK;
    }
  }
  // Every volatile key there now is of an earlier boot; those made later, by
  // a connection that deleted the old ones first, have higher ids and are seen.
  if (result == SQLITE_OK && earlierBoot) {
    result =
        Exec(("CREATE TEMP VIEW keys AS SELECT * FROM main.keys WHERE volatile = 0 OR id > " + std::to_string(lastKey))
                 .c_str());
  }
  if (result != SQLITE_OK) return Fail(result, message, "cannot read the registry store");
  m_bHidesVolatile = earlierBoot;
  return ERROR_SUCCESS;
}

int RegistryStore::DropVolatileKeysOfEarlierBoot() {
  SqliteStatement statement;
  int result = statement.Prepare(m_pDb, "SELECT 1 FROM meta WHERE name = 'boot_id' AND value = ?1");
  bool stale = false;
  if (result == SQLITE_OK) {
    StatementUse use(statement);
    result = use.BindUtf8(1, m_strBootId).Step();
    stale = result == SQLITE_DONE;
    if (result == SQLITE_ROW || result == SQLITE_DONE) result = SQLITE_OK;
  }
  if (result == SQLITE_OK && stale) {
    result = Exec(
        "DELETE FROM vals WHERE key IN (SELECT id FROM main.keys WHERE volatile <> 0);"
        "DELETE FROM main.keys WHERE volatile <> 0;");
  }
  if (result == SQLITE_OK && stale) {
    SqliteStatement insert;
    result = insert.Prepare(m_pDb, "INSERT OR REPLACE INTO meta(name, value) VALUES('boot_id', ?1)");
    if (result == SQLITE_OK) {
      StatementUse use(insert);
      result = use.BindUtf8(1, m_strBootId).Step();
      if (result == SQLITE_DONE) result = SQLITE_OK;
    }
  }
  if (result == SQLITE_OK) result = Exec("DROP VIEW temp.keys");
  if (result != SQLITE_OK) return result;
  m_bHidesVolatile = false;
  m_bUnhiddenInTransaction = true;
  return SQLITE_OK;
}

LSTATUS RegistryStore::Flush() {
  if (m_bReadOnly) return ERROR_SUCCESS;
  int logFrames = 0, checkpointed = 0;
  const int result = sqlite3_wal_checkpoint_v2(m_pDb, "main", SQLITE_CHECKPOINT_FULL, &logFrames, &checkpointed);
  return Map(result);
}

}  // namespace QelRegistry
