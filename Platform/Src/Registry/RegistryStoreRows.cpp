// The store's rows: transactions, keys, values, enumeration and key information.
#include <time.h>

#include "RegistryFold.h"
#include "RegistryStore.h"

namespace QelRegistry {

int64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  return (static_cast<int64_t>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000LL + now.tv_nsec / 100;
}

LSTATUS RegistryStore::Step(StatementUse& use) {
  const int result = use.Step();
  return result == SQLITE_ROW || result == SQLITE_DONE ? ERROR_SUCCESS : Map(result);
}

LSTATUS RegistryStore::BeginBatch() {
  if (m_bInBatch) return ERROR_INVALID_FUNCTION;
  LSTATUS status = BeginWrite();
  // An empty file is made at once: the savepoints of the calls within could
  // otherwise undo its making without the store knowing.
  if (status == ERROR_SUCCESS && m_bUnmade && (status = MakeFile()) != ERROR_SUCCESS) Rollback();
  m_bInBatch = status == ERROR_SUCCESS;
  return status;
}

LSTATUS RegistryStore::EndBatch(bool commit) {
  if (!m_bInBatch) return ERROR_INVALID_FUNCTION;
  m_bInBatch = false;
  if (commit) return Commit();
  Rollback();
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::BeginRead() {
  if (m_bInBatch) return Map(Exec("SAVEPOINT call"));
  m_readMark = CommitMark();
  const CommitMark before = m_watch.Mark();
  {
    StatementUse use(m_statements[kBegin]);
    if (const LSTATUS status = Step(use); status != ERROR_SUCCESS) return status;
  }
  if (!before.valid) return ERROR_SUCCESS;
  // The transaction sees the store as it was at its first read. When no
  // commit came between the mark and that read, that is the state of the
  // mark, and what the cache kept under it may stand beside what it reads.
  StatementUse use(m_statements[kDataVersion]);
  if (const LSTATUS status = Step(use); status != ERROR_SUCCESS) return status;
  if (m_watch.Mark() == before) m_readMark = before;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::BeginWrite() {
  if (m_bReadOnly) return ERROR_ACCESS_DENIED;
  if (m_bInBatch) return Map(Exec("SAVEPOINT call"));
  m_readMark = CommitMark();  // what a write reads may still roll back
  m_written = WrittenKeys();
  m_bWatchedWritten = false;
  LSTATUS status;
  {
    StatementUse use(m_statements[kBeginImmediate]);
    status = Step(use);
  }
  // Another connection made the empty file before this one had its lock: its
  // tables, not the temporary ones, are what this transaction reads and changes.
  if (status == ERROR_SUCCESS && m_bUnmade && MadeElsewhere() && (status = MakeFile()) != ERROR_SUCCESS) Rollback();
  m_bWriting = status == ERROR_SUCCESS;
  // Holding the write lock, no other connection can commit until this one
  // has: the mark now is the state the transaction starts from.
  m_writeMark = status == ERROR_SUCCESS ? m_watch.Mark() : CommitMark();
  m_nChangesAtWrite = sqlite3_total_changes64(m_pDb);
  if (!m_writeMark.valid || !(m_writeMark == m_watchedMark)) {
    m_watchedMark = m_writeMark;
    m_nWatchedEpoch = NextEpoch();
  }
  // What reads never saw goes with the first write of the boot, and with its
  // rollback comes back: the cache and the watched epoch need not hear of it.
  if (status == ERROR_SUCCESS && m_bHidesVolatile) {
    if (const int result = DropVolatileKeysOfEarlierBoot(); result != SQLITE_OK) {
      status = Map(result);
      Rollback();
    }
  }
  return status;
}

LSTATUS RegistryStore::Commit() {
  if (m_bInBatch) return Map(Exec("RELEASE call"));
  m_readMark = CommitMark();
  m_bWriting = false;
  LSTATUS status;
  {
    StatementUse use(m_statements[kCommit]);
    status = Step(use);
  }
  if (status != ERROR_SUCCESS) {
    Rollback();
    return status;
  }
  CarryOverCommit();
  m_bUnhiddenInTransaction = false;
  if (m_bMadeInTransaction) {
    // The file was made in the journal mode of an empty file; from now on it logs ahead like every store.
    m_bMadeInTransaction = false;
    LogAhead();  // when that fails, the next connection to open the file switches it
    StoreHeader header;
    ReadHeader(header);  // a first read through the log, which the commit watch then finds
    SetCaching(m_bCaching);
  }
  return status;
}

void RegistryStore::Rollback() {
  if (m_bInBatch) {
    // Undoes the call alone; the batch goes on.
    if (m_bWatchedWritten) m_nWatchedEpoch = NextEpoch();
    ForgetWritten();
    Exec("ROLLBACK TO call; RELEASE call");
    return;
  }
  m_readMark = CommitMark();
  m_writeMark = CommitMark();
  m_bWriting = false;
  // What was read below a watched path after an own write there is undone.
  if (m_bWatchedWritten) m_nWatchedEpoch = NextEpoch();
  m_bWatchedWritten = false;
  ForgetWritten();
  if (m_bMadeInTransaction) {  // the file's tables roll back to the temporary ones
    m_bMadeInTransaction = false;
    m_bUnmade = true;
  }
  if (m_bUnhiddenInTransaction) {  // and the view that hides an earlier boot's keys comes back
    m_bUnhiddenInTransaction = false;
    m_bHidesVolatile = true;
  }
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
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  key.id = id;
  key.parent = use.Int(0);
  key.isVolatile = use.Int(1) != 0;
  key.lastWrite = use.Int(2);
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::GetKeyName(KeyId id, std::u16string& name) {
  StatementUse use(m_statements[kKeyName]);
  const int result = use.Bind(1, id).Step();
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  name.assign(use.Text(0));
  return ERROR_SUCCESS;
}

const std::string& RegistryStore::Fold(std::u16string_view name) {
  m_strFold.clear();
  AppendFoldedKey(name, m_strFold);
  return m_strFold;
}

LSTATUS RegistryStore::FindChild(KeyId parent, std::u16string_view name, KeyRecord& child) {
  const bool keep = CacheServes();
  if (keep) {
    FoldedPath(parent, {&name, 1}, m_strCacheKey);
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

LSTATUS RegistryStore::StoredPath(KeyId id, std::string& path, KeyId* parent, std::u16string* name) {
  if (IsRootId(id)) {
    path = RootPath(id);
    if (parent) *parent = 0;
    if (name) name->assign(RootName(id));
    return ERROR_SUCCESS;
  }
  StatementUse use(m_statements[kKeyPath]);
  const int result = use.Bind(1, id).Step();
  if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (result != SQLITE_ROW) return Map(result);
  path.assign(use.Blob(0));
  if (parent) *parent = use.Int(1);
  if (name) name->assign(use.Text(2));
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::KeyPath(KeyId id, std::string& path) {
  std::vector<std::u16string> names;  // of the keys that keep a stand-in, deepest first
  std::u16string name;
  KeyId parent = 0;
  for (KeyId key = id;; key = parent) {
    if (const LSTATUS status = StoredPath(key, path, &parent, &name); status != ERROR_SUCCESS) return status;
    if (!IsStandIn(path)) break;
    // Parents that never reach a key kept whole can only be a damaged store's.
    if (names.size() == kMaxParentWalk) return ERROR_REGISTRY_CORRUPT;
    names.push_back(std::move(name));
  }
  for (auto below = names.rbegin(); below != names.rend(); ++below) AppendPathName(*below, path);
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::WholePathOf(KeyId from, const std::vector<std::u16string_view>& names, size_t& whole) {
  whole = 0;
  if (const LSTATUS status = StoredPath(from, m_strKeyPath); status != ERROR_SUCCESS) return status;
  if (IsStandIn(m_strKeyPath)) return ERROR_SUCCESS;
  for (; whole < names.size(); ++whole) {
    const size_t before = m_strKeyPath.size();
    AppendPathName(names[whole], m_strKeyPath);
    if (m_strKeyPath.size() > kMaxWholePathBytes) {
      m_strKeyPath.resize(before);
      break;
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::WalkRest(KeyId from, const std::vector<std::u16string_view>& names, size_t whole, KeyId& key) {
  KeyId found = from;
  if (whole > 0) {
    StatementUse use(m_statements[kFindPath]);
    const int result = use.BindBlob(1, m_strKeyPath).Step();
    if (result == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (result != SQLITE_ROW) return Map(result);
    found = use.Int(0);
  }
  for (size_t next = whole; next < names.size(); ++next) {
    KeyRecord child;
    if (const LSTATUS status = FindChild(found, names[next], child); status != ERROR_SUCCESS) return status;
    found = child.id;
  }
  key = found;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::FindPath(KeyId from, const std::vector<std::u16string_view>& names, KeyId& key) {
  size_t whole = 0;
  const LSTATUS status = WholePathOf(from, names, whole);
  return status == ERROR_SUCCESS ? WalkRest(from, names, whole, key) : status;
}

LSTATUS RegistryStore::CreateChild(KeyRecord& parent, std::u16string_view name, bool isVolatile,
                                   std::u16string_view className, KeyRecord& child) {
  if (m_bUnmade) {
    if (const LSTATUS made = MakeFile(); made != ERROR_SUCCESS) return made;
  }
  const int64_t now = CurrentFileTime();
  LSTATUS status = StoredPath(parent.id, m_strKeyPath);
  if (status != ERROR_SUCCESS) return status;
  // Below a parent kept whole the new path is known, and so whether it is watched.
  const bool known = !IsStandIn(m_strKeyPath);
  bool watched = false;
  if (known) {
    AppendPathName(name, m_strKeyPath);
    watched = IsWatched(m_strKeyPath);
  }
  if (!known || m_strKeyPath.size() > kMaxWholePathBytes) StandInPath(parent.id, Fold(name), m_strKeyPath);
  {
    StatementUse use(m_statements[kInsertKey]);
    use.Bind(1, parent.id).Bind(2, name).BindBlob(3, Fold(name)).Bind(4, isVolatile ? 1 : 0);
    use.Bind(5, className).Bind(6, now).BindBlob(7, m_strKeyPath);
    if ((status = Step(use)) != ERROR_SUCCESS) return status;
  }
  ++m_nOwnWrites;
  child.id = sqlite3_last_insert_rowid(m_pDb);
  child.parent = parent.id;
  child.isVolatile = isVolatile;
  child.lastWrite = now;
  NoteCreated();
  NoteChildren(parent.id);
  if (known) m_watchedKeys[child.id] = watched;
  NoteWatched(child.id);
  return Touch(parent);
}

LSTATUS RegistryStore::HasChildren(KeyId id, bool& hasChildren) {
  StatementUse use(m_statements[kHasChildren]);
  const int result = use.Bind(1, id).Step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return Map(result);
  hasChildren = result == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::DeleteKey(KeyId id) {
  ++m_nOwnWrites;
  NoteRemoved();
  NoteWatched(id);
  for (StatementId statement : {kDeleteKeyValues, kDeleteKeyRow}) {
    StatementUse use(m_statements[statement]);
    const LSTATUS status = Step(use.Bind(1, id));
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::DeleteTree(KeyRecord& key, bool includeKey) {
  ++m_nOwnWrites;
  // The keys below are not looked at one by one: the watched ones may be among them.
  NoteRemoved();
  NoteWatchedPath({});
  for (StatementId statement : {kDeleteTreeValues, kDeleteTreeKeys, kDeleteKeyValues, kDeleteKeyRow}) {
    if (statement == kDeleteKeyRow && !includeKey) break;
    StatementUse use(m_statements[statement]);
    const LSTATUS status = Step(use.Bind(1, key.id));
    if (status != ERROR_SUCCESS) return status;
  }
  return includeKey ? ERROR_SUCCESS : Touch(key);
}

LSTATUS RegistryStore::Touch(KeyRecord& key) {
  const int64_t now = CurrentFileTime();
  if (now >= key.lastWrite && now - key.lastWrite < kLastWriteGranularity) return ERROR_SUCCESS;
  StatementUse use(m_statements[kTouchKey]);
  const LSTATUS status = Step(use.Bind(1, key.id).Bind(2, now));
  if (status == ERROR_SUCCESS) key.lastWrite = now;
  // The time shows among the subkeys of the key's parent.
  if (key.parent != 0 || IsRootId(key.id)) {
    NoteChildren(key.parent);
  } else {
    NoteRemoved();  // the parent is not known: nothing is kept
  }
  return status;
}

LSTATUS RegistryStore::QueryValue(KeyId key, std::u16string_view name, ValueView& value) {
  const KeyValues* values = nullptr;
  if (const LSTATUS status = KeptValues(key, values); status != ERROR_SUCCESS) return status;
  if (values) return values->Find(Fold(name), value) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return ReadOneValue(key, name, value);
}

LSTATUS RegistryStore::ReadOneValue(KeyId key, std::u16string_view name, ValueView& value) {
  // Outside a transaction the one statement also tells a key gone from a value missing.
  const bool alone = sqlite3_get_autocommit(m_pDb);
  StatementUse use(m_statements[alone ? kQueryKeyValue : kQueryValue]);
  const int result = use.Bind(1, key).BindBlob(2, Fold(name)).Step();
  if (result == SQLITE_DONE) return alone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  if (result != SQLITE_ROW) return Map(result);
  if (use.IsNull(0)) return ERROR_FILE_NOT_FOUND;
  m_strDataBuffer.assign(use.Blob(1));
  m_strNameBuffer.assign(use.Text(2));
  value.type = static_cast<DWORD>(use.Int(0));
  value.data = m_strDataBuffer;
  value.name = m_strNameBuffer;
  return ERROR_SUCCESS;
}

LSTATUS RegistryStore::SetValue(KeyRecord& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  if (m_bUnmade) {
    if (const LSTATUS made = MakeFile(); made != ERROR_SUCCESS) return made;
  }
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
  NoteValues(key);
  return Touch(key);
}

LSTATUS RegistryStore::DeleteValue(KeyRecord& key, std::u16string_view name) {
  {
    StatementUse use(m_statements[kDeleteValue]);
    const LSTATUS status = Step(use.Bind(1, key.id).BindBlob(2, Fold(name)));
    if (status != ERROR_SUCCESS) return status;
    if (sqlite3_changes(m_pDb) == 0) return ERROR_FILE_NOT_FOUND;
  }
  ++m_nOwnWrites;
  NoteValues(key);
  return Touch(key);
}

// A cursor continues an enumeration only when nothing changed since its last step.
bool RegistryStore::CursorFits(const EnumCursor& cursor, DWORD index) {
  if (!cursor.valid || index == 0 || index != cursor.nextIndex || cursor.ownWrites != m_nOwnWrites) return false;
  StatementUse use(m_statements[kDataVersion]);
  return use.Step() == SQLITE_ROW && use.Int(0) == cursor.dataVersion;
}

void RegistryStore::Remember(EnumCursor& cursor, DWORD index, std::string_view fold) {
  StatementUse use(m_statements[kDataVersion]);
  cursor.valid = use.Step() == SQLITE_ROW;
  cursor.dataVersion = use.Int(0);
  cursor.ownWrites = m_nOwnWrites;
  cursor.nextIndex = index + 1;
  cursor.lastFold.assign(fold);
}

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
  info.maxValueData = static_cast<DWORD>(use.Int(2));
  return ERROR_SUCCESS;
}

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

}  // namespace QelRegistry
