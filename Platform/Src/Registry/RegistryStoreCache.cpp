// The store's glue to the process's cache: which reads the cache may answer
// and keep, and the bulk reads that fill it.
#include "RegistryStore.h"

#include <algorithm>
#include <atomic>

namespace QelRegistry {

// Epochs are unique in the process, across stores too, so that one given
// for a closed store is never given for another.
uint64_t NextEpoch() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool RegistryStore::CacheServes() { return m_cache.Adopt(ReadMark()); }

bool RegistryStore::CachedPath(const std::string& foldedPath, KeyId& key, LSTATUS& status) {
  const CachedKey* found = CacheServes() ? m_cache.FindPath(foldedPath) : nullptr;
  if (!found) return false;
  key = found->record.id;
  status = key ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  return true;
}

bool RegistryStore::CachedEnumValue(KeyId key, DWORD index, ValueView& value, LSTATUS& status) {
  const KeyValues* values = CacheServes() ? m_cache.FindValues(key) : nullptr;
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

CommitMark RegistryStore::ReadMark() const {
  // Outside a transaction the one statement about to run is the whole
  // transaction. A write sees the state it began from, where nobody else
  // commits, and its own writes, whose keys leave the cache as they are written.
  if (sqlite3_get_autocommit(m_pDb)) return m_watch.Mark();
  return m_bWriting ? m_writeMark : m_readMark;
}

LSTATUS RegistryStore::OpenPath(KeyId from, const std::vector<std::u16string_view>& names,
                                const std::string& foldedPath, KeyId& key) {
  if (!CacheServes()) return FindPath(from, names, key);
  size_t whole = 0;
  LSTATUS status = WholePathOf(from, names, whole);
  if (status != ERROR_SUCCESS) return status;
  if (whole < names.size()) {
    // A path too long to be kept whole is walked, and the key's values read after.
    KeyId found = 0;
    status = WalkRest(from, names, whole, found);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    m_cache.AddPath(foldedPath, CachedKey{KeyRecord{found, 0, false, 0}, false});
    if (status != ERROR_SUCCESS) return status;
    key = found;
    return LoadValues(key);
  }
  StatementUse use(m_statements[kOpenPath]);
  const int result = use.BindBlob(1, m_strKeyPath).Bind(2, static_cast<int64_t>(KeyValues::kMaxValues + 1)).Step();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return Map(result);
  const KeyId found = result == SQLITE_ROW ? use.Int(0) : 0;
  m_cache.AddPath(foldedPath, CachedKey{KeyRecord{found, 0, false, 0}, false});  // a path with nothing there too
  if (!found) return ERROR_FILE_NOT_FOUND;
  key = found;
  KeyValues* values = m_cache.HasManyValues(key) ? nullptr : m_cache.NewValues(key);
  return values ? FillValues(use, result, 1, key, *values) : ERROR_SUCCESS;
}

LSTATUS RegistryStore::LoadValues(KeyId key) {
  const KeyValues* values = nullptr;
  return KeptValues(key, values);
}

LSTATUS RegistryStore::FillValues(StatementUse& use, int result, int first, KeyId key, KeyValues& values) {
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

LSTATUS RegistryStore::KeptValues(KeyId key, const KeyValues*& values) {
  values = nullptr;
  if (!CacheServes() || m_cache.HasManyValues(key)) return ERROR_SUCCESS;
  if (KeyValues* added = m_cache.NewValues(key)) {
    StatementUse use(m_statements[kLoadValues]);
    const int result = use.Bind(1, key).Bind(2, static_cast<int64_t>(KeyValues::kMaxValues + 1)).Step();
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

LSTATUS RegistryStore::KeptChildren(KeyId key, bool load, const KeyChildren*& children) {
  children = nullptr;
  if (sqlite3_get_autocommit(m_pDb) || !CacheServes()) return ERROR_SUCCESS;
  if (KeyChildren* added = load && !m_cache.HasManyChildren(key) ? m_cache.NewChildren(key) : nullptr) {
    StatementUse use(m_statements[kLoadChildren]);
    int result = use.Bind(1, key).Bind(2, static_cast<int64_t>(KeyChildren::kMaxChildren + 1)).Step();
    while (result == SQLITE_ROW && added->Add(use.Text(0), use.Text(1), use.Int(2))) result = use.Step();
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

void RegistryStore::NoteValues(const KeyRecord& key) {
  m_written.values.push_back(key.id);
  m_cache.ForgetValues(key.id);
  NoteWatched(key.id);
}

void RegistryStore::NoteChildren(KeyId parent) {
  m_written.children.push_back(parent);
  m_cache.ForgetChildren(parent);
}

void RegistryStore::NoteCreated() {
  m_written.created = true;
  m_cache.ForgetMissingPaths();
}

void RegistryStore::NoteRemoved() {
  m_written.removed = true;
  m_cache.Clear();
}

void RegistryStore::ForgetWritten() {
  if (m_written.created || m_written.removed || !m_written.values.empty() || !m_written.children.empty()) {
    m_cache.Clear();
  }
  if (m_written.created) m_watchedKeys.clear();  // the ids of keys undone may come again for other keys
  m_written = WrittenKeys();
}

void RegistryStore::NoteWatched(KeyId key) {
  if (m_bWatchedWritten || m_watchedPaths.empty()) return;
  if (WatchedKey(key)) NoteWatchedPath({});
}

bool RegistryStore::WatchedKey(KeyId key) {
  // Up the parents to the first key already judged or kept whole; every
  // key on the way keeps a stand-in and is below a watched path when its
  // parent is, or when it is itself one of the watched paths longer than any kept whole.
  std::vector<KeyId> chain;
  bool watched = true;
  std::string path;
  KeyId parent = 0;
  for (KeyId at = key; chain.size() < kMaxParentWalk; at = parent) {
    if (const auto known = m_watchedKeys.find(at); known != m_watchedKeys.end()) {
      watched = known->second;
      break;
    }
    chain.push_back(at);
    if (StoredPath(at, path, &parent) != ERROR_SUCCESS) break;
    if (!IsStandIn(path)) {
      watched = IsWatched(path);
      break;
    }
  }
  for (auto below = chain.rbegin(); below != chain.rend(); ++below) {
    if (!watched && m_bWatchesLongPaths) watched = KeyPath(*below, path) != ERROR_SUCCESS || IsWatched(path);
    m_watchedKeys[*below] = watched;
  }
  return watched;
}

void RegistryStore::NoteWatchedPath(std::string_view path) {
  if (m_bWatchedWritten || (!path.empty() && !IsWatched(path))) return;
  m_bWatchedWritten = true;
  m_nWatchedEpoch = NextEpoch();
}

bool RegistryStore::IsWatched(std::string_view path) const {
  for (const std::string& watched : m_watchedPaths) {
    if (path.substr(0, watched.size()) == watched && (path.size() == watched.size() || path[watched.size()] == '\\')) {
      return true;
    }
  }
  return false;
}

void RegistryStore::CarryOverCommit() {
  const CommitMark after = m_watch.Mark();
  const bool wrote = sqlite3_total_changes64(m_pDb) != m_nChangesAtWrite;
  const bool alone = CommitMark::OneCommitApart(m_writeMark, after, wrote);
  if (alone) {
    m_cache.CarryOver(m_writeMark, after, m_written);
    // The epoch moved on with the first watched write, if there was one.
    if (m_writeMark == m_watchedMark) m_watchedMark = after;
  }
  m_writeMark = CommitMark();
  m_written = WrittenKeys();
  m_bWatchedWritten = false;
}

void RegistryStore::WatchSubtrees(std::vector<std::string> paths) {
  m_watchedPaths = std::move(paths);
  m_bWatchesLongPaths = std::any_of(m_watchedPaths.begin(), m_watchedPaths.end(),
                                    [](const std::string& path) { return path.size() > kMaxWholePathBytes; });
  m_watchedKeys.clear();
  m_nWatchedEpoch = NextEpoch();
}

uint64_t RegistryStore::WatchedEpoch() {
  // In a write transaction nobody else commits, and own writes are noted as they come.
  if (m_bWriting) return m_nWatchedEpoch;
  const CommitMark mark = ReadMark();
  if (!mark.valid) return m_nWatchedEpoch = NextEpoch();
  if (!(mark == m_watchedMark)) {
    m_watchedMark = mark;
    m_nWatchedEpoch = NextEpoch();
  }
  return m_nWatchedEpoch;
}

void RegistryStore::SetCaching(bool enabled) {
  m_bCaching = enabled;
  m_cache.Clear();
  m_watchedMark = CommitMark();
  if (enabled) {
    m_watch.Attach(m_pDb, m_bImmutable);
  } else {
    m_watch.Detach();
  }
}

}  // namespace QelRegistry
