// The registry store: a tree of keys with typed values in one SQLite file.
// It knows nothing of handles or access rights; the API layer above does.
// Every call but Open and the transaction calls runs inside a transaction.
#pragma once

#include <sqlite3.h>
#include <windows.h>

#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RegistryCache.h"
#include "RegistryNames.h"
#include "RegistrySqlite.h"
#include "RegistryStatements.h"
#include "RegistryWatch.h"

namespace QelRegistry {

constexpr int kSchemaVersion = 2;
constexpr int32_t kApplicationId = 0x51454C52;  // "QELR"

// A key's last-write time moves on a change only when it is older than this,
// so that a burst of value writes rewrites the key's row once, not each time.
constexpr int64_t kLastWriteGranularity = 10000000;  // one second

// More parents than any key has: a walk up that finds no end is a damaged store's.
constexpr size_t kMaxParentWalk = size_t{1} << 16;

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyName = 0;  // characters, terminator excluded
  DWORD maxClassName = 0;
  DWORD values = 0;
  DWORD maxValueName = 0;
  DWORD maxValueData = 0;  // bytes
  std::u16string className;
  int64_t lastWrite = 0;
};

struct ChildEntry {
  KeyId id;
  std::u16string name;
  bool isVolatile;
};

struct ValueEntry {
  std::u16string name;
  DWORD type;
  std::string data;
};

// Where the enumeration of one handle stands, so that walking index after
// index continues from the last name instead of skipping from the start.
struct EnumCursor {
  DWORD nextIndex = 0;
  std::string lastFold;
  int64_t dataVersion = 0;
  uint64_t ownWrites = 0;
  bool valid = false;
};

// Starts the busy wait of one registry operation on this thread afresh: all
// the statements of the operation share one busy timeout.
void StartOperationWait();
// How long the last operation of this thread waited for other connections' locks.
std::chrono::milliseconds OperationWaited();

// What the first page of a store's file tells: whose file it is, its format, and how many tables and indexes it has.
struct StoreHeader {
  int64_t applicationId = 0;
  int64_t version = 0;
  int64_t objects = 0;
};

// A number not given before in the process.
uint64_t NextEpoch();

// What a change notification compares against: all that the store's file
// committed, by any connection, and all that this process wrote to it.
struct ChangeMark {
  uint64_t store = 0;  // the store, never the same for two stores of the process
  CommitMark commit;
  int64_t dataVersion = -1;  // read only without a valid commit mark; -1 when unknown
  uint64_t ownWrites = 0;
  int64_t ownChanges = 0;  // rows this connection changed, also by writes that keep no note
  // Marked in a write transaction with own writes not yet committed, the
  // rows changed when it began: its end changes what was read, a rollback
  // too. -1 otherwise.
  int64_t pendingSince = -1;
};

class RegistryStore {
 public:
  // Opens the file, checked whole (an empty file stays untouched until its
  // first change, which makes its schema; with readOnly nothing is created
  // or upgraded in it). Volatile keys of an earlier boot are hidden from
  // every read at once and deleted by the first write transaction. On
  // failure returns the Win32 code and sets message to a sentence naming the cause.
  static LSTATUS Open(const std::string& path, const std::string& bootId, bool readOnly,
                      std::unique_ptr<RegistryStore>& store, std::string& message);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool IsReadOnly() const { return m_bReadOnly; }
  // True while the file is empty: it is left so until the first change,
  // which makes its tables in the same transaction; reads meanwhile find the
  // roots alone, in temporary tables of the same shape.
  bool IsUnmade() const { return m_bUnmade; }
  // True when, while this store was unmade, another connection made the file.
  bool MadeElsewhere();
  const std::string& Path() const { return m_strPath; }

  LSTATUS BeginRead();
  LSTATUS BeginWrite();  // ERROR_ACCESS_DENIED on a read-only store
  LSTATUS Commit();
  void Rollback();
  // A batch is one write transaction across many calls: within it, the
  // transactions above are savepoints, and only the end of the batch commits.
  LSTATUS BeginBatch();
  LSTATUS EndBatch(bool commit);

  LSTATUS GetKey(KeyId id, KeyRecord& key);  // ERROR_KEY_DELETED when gone
  LSTATUS GetKeyName(KeyId id, std::u16string& name);
  LSTATUS FindChild(KeyId parent, std::u16string_view name, KeyRecord& child);
  // The key down names (at least one) from the key from, found by its whole
  // path at once; ERROR_KEY_DELETED when from is gone.
  LSTATUS FindPath(KeyId from, const std::vector<std::u16string_view>& names, KeyId& key);
  LSTATUS CreateChild(KeyRecord& parent, std::u16string_view name, bool isVolatile, std::u16string_view className,
                      KeyRecord& child);
  LSTATUS HasChildren(KeyId id, bool& hasChildren);
  LSTATUS DeleteKey(KeyId id);  // the key and its values; it must have no subkeys
  LSTATUS DeleteTree(KeyRecord& key, bool includeKey);
  LSTATUS Touch(KeyRecord& key);

  // Keeps all the values of a key that is not large. Outside a transaction
  // it is one statement for such a key, ERROR_KEY_DELETED when the key is gone.
  LSTATUS QueryValue(KeyId key, std::u16string_view name, ValueView& value);
  LSTATUS SetValue(KeyRecord& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
  LSTATUS DeleteValue(KeyRecord& key, std::u16string_view name);

  LSTATUS EnumSubKey(KeyId key, DWORD index, EnumCursor& cursor, SubKeyView& subKey);
  LSTATUS EnumValue(KeyId key, DWORD index, EnumCursor& cursor, ValueView& value);
  LSTATUS QueryInfo(KeyId key, KeyInfo& info);

  LSTATUS ListChildren(KeyId key, std::vector<ChildEntry>& children);
  LSTATUS ListValues(KeyId key, std::vector<ValueEntry>& values);

  // The process's cache of what it read: keys found down paths (FoldedPath),
  // the values and the subkeys of keys, kept while no connection commits.
  // Reads outside a write transaction use it and fill it. Cached* calls run
  // outside a transaction and answer only from it (true when it answered,
  // status then set as the store call would).
  bool CachedPath(const std::string& foldedPath, KeyId& key, LSTATUS& status);
  bool CachedEnumValue(KeyId key, DWORD index, ValueView& value, LSTATUS& status);
  bool CachedSubKey(KeyId key, DWORD index, SubKeyView& subKey, LSTATUS& status);
  // Keeps all the values of a key that is not large, in one statement;
  // ERROR_KEY_DELETED when the key is gone.
  LSTATUS LoadValues(KeyId key);
  // As FindPath, and keeps the path (as foldedPath) and the key's values.
  // Outside a transaction from must be a root: the lookup is then one statement.
  LSTATUS OpenPath(KeyId from, const std::vector<std::u16string_view>& names, const std::string& foldedPath,
                   KeyId& key);

  // Without caching every mark is invalid, so nothing is kept or answered from the cache.
  void SetCaching(bool enabled);
  size_t CacheBytes() const { return m_cache.Bytes(); }

  // The keys below these paths (predefined root, then the folded names,
  // as RootPath and AppendPathName make them) are watched by WatchedEpoch.
  void WatchSubtrees(std::vector<std::string> paths);
  // A number that stays the same only while no key below a watched path
  // can have changed, by this process or another: any commit that this
  // process did not make itself changes it, and so does every own write
  // below a watched path, at once (also inside a write transaction).
  uint64_t WatchedEpoch();

  // Makes every committed change durable (a full checkpoint, synced).
  LSTATUS Flush();

  // The state now, as a later ChangedSince compares it.
  ChangeMark MarkChanges();
  // False only when nothing can have changed since mark, by this process or
  // another; anything it cannot be sure of says true.
  bool ChangedSince(const ChangeMark& mark);
  // Whether the key lies at or below a path that WatchedEpoch watches.
  bool WatchCovers(KeyId key);

 private:
  RegistryStore() = default;
  LSTATUS Fail(int result, std::string& message, const std::string& what) const;
  LSTATUS Prepare(std::string& message);
  LSTATUS Connect(const std::string& path, bool readOnly, bool immutable, std::string& message);
  int ReadHeader(StoreHeader& header);
  LSTATUS CheckOrCreateSchema(std::string& message);
  // SQLite's quick_check, unless the note beside the store says its files
  // were found whole as they are now: ERROR_REGISTRY_CORRUPT when damaged.
  LSTATUS CheckIntegrity(std::string& message);
  int CreateSchema(bool temporary);  // the tables and the roots
  // Before the first change of an unmade store, in its write transaction:
  // its tables move into the file (or to the file another connection made).
  LSTATUS MakeFile();
  LSTATUS UpgradeFromVersion1(std::string& message);
  int InsertRoots();  // the new file's predefined keys, in its transaction
  int AddPaths();     // the upgrade's work, in its transaction
  // When the store was last written in an earlier boot: its volatile keys,
  // all of that boot, are hidden behind a temporary view of the keys.
  LSTATUS HideVolatileKeysOfEarlierBoot(std::string& message);
  // In a write transaction: deletes the hidden keys, unless another
  // connection did so first, and takes the view away (back with a rollback).
  int DropVolatileKeysOfEarlierBoot();
  LSTATUS Map(int result) const;
  int Exec(const char* sql);
  int LogAhead();                   // the file into WAL mode, waiting for other connections as a busy call does
  LSTATUS Step(StatementUse& use);  // SQLITE_ROW/DONE as success
  bool CursorFits(const EnumCursor& cursor, DWORD index);
  void Remember(EnumCursor& cursor, DWORD index, std::string_view fold);
  // One step of an enumeration: by offset, or after the cursor's last name.
  int StepEnumeration(StatementUse& use, bool continues, KeyId key, DWORD index, EnumCursor& cursor);
  const std::string& Fold(std::u16string_view name);  // into m_strFold
  // The path kept in the key's row, whole or a stand-in, with its parent and name when asked.
  LSTATUS StoredPath(KeyId id, std::string& path, KeyId* parent = nullptr, std::u16string* name = nullptr);
  // The key's whole path, rebuilt from its parents' for a key that keeps a stand-in.
  LSTATUS KeyPath(KeyId id, std::string& path);
  // Into m_strKeyPath: the path of from with as many of names as keep it
  // whole (whole of them; none when from keeps a stand-in).
  LSTATUS WholePathOf(KeyId from, const std::vector<std::u16string_view>& names, size_t& whole);
  // The key down the rest of names, after the whole ones at m_strKeyPath
  // (from itself when none), found name by name.
  LSTATUS WalkRest(KeyId from, const std::vector<std::u16string_view>& names, size_t whole, KeyId& key);
  // Fills values from rows of use, starting with the row that result
  // stepped to; the columns from first on hold fold, name, type and data.
  LSTATUS FillValues(StatementUse& use, int result, int first, KeyId key, KeyValues& values);
  // Outside a write: the key's values or subkeys, read into the cache first
  // when they are not there (subkeys only when asked to load them, in a read
  // transaction); null when too many or nothing may be kept.
  LSTATUS KeptValues(KeyId key, const KeyValues*& values);
  LSTATUS KeptChildren(KeyId key, bool load, const KeyChildren*& children);
  LSTATUS ReadOneValue(KeyId key, std::u16string_view name, ValueView& value);
  // What the reads now may be kept under: outside a transaction the state
  // now; in a read transaction the state it began with, when it was sure of it.
  CommitMark ReadMark() const;
  bool CacheServes();  // true when the cache may answer and keep the reads now
  // Notes of what a write transaction changed, for the cache and the watch.
  void NoteValues(const KeyRecord& key);
  void NoteChildren(KeyId parent);
  void NoteCreated();
  void NoteRemoved();
  // After a rollback: what the cache kept of keys written meanwhile goes.
  void ForgetWritten();
  void NoteWatched(KeyId key);
  void NoteWatchedPath(std::string_view path);
  bool IsWatched(std::string_view path) const;
  // Whether the key lies below a watched path, remembered per key (a key whose path cannot be read counts as watched).
  bool WatchedKey(KeyId key);
  // After a commit: keeps what the commit did not touch, when it was the only one.
  void CarryOverCommit();

  std::u16string m_strNameBuffer;
  std::u16string m_strClassBuffer;
  std::string m_strDataBuffer;
  const uint64_t m_nSerial = NextEpoch();
  uint64_t m_nOwnWrites = 0;
  std::string m_strFold;
  std::string m_strKeyPath;
  std::string m_strCacheKey;
  CommitWatch m_watch;
  KeyCache m_cache;
  CommitMark m_readMark;          // the state a read transaction started from; invalid in a write
  CommitMark m_writeMark;         // the state a write transaction started from, under its lock
  int64_t m_nChangesAtWrite = 0;  // rows changed by this connection when the write began
  WrittenKeys m_written;
  bool m_bWatchedWritten = false;  // in this write transaction
  bool m_bWriting = false;         // a write transaction is open
  std::vector<std::string> m_watchedPaths;
  std::unordered_map<KeyId, bool> m_watchedKeys;  // whether a key is below a watched path
  bool m_bWatchesLongPaths = false;               // a watched path is longer than any kept whole
  uint64_t m_nWatchedEpoch = 0;
  CommitMark m_watchedMark;  // the state that m_nWatchedEpoch was given for

  sqlite3* m_pDb = nullptr;
  std::string m_strPath;
  std::string m_strBootId;
  bool m_bReadOnly = false;
  bool m_bInBatch = false;
  bool m_bImmutable = false;
  bool m_bUnmade = false;
  bool m_bMadeInTransaction = false;  // by the write transaction now open
  bool m_bHidesVolatile = false;      // reads see the keys through the view that hides an earlier boot's
  bool m_bUnhiddenInTransaction = false;
  bool m_bCaching = false;
  SqliteStatement m_statements[kStatementCount];
};

int64_t CurrentFileTime();

}  // namespace QelRegistry
