#include "RegistryCache.h"

#include <algorithm>

namespace QelRegistry {
namespace {

// Past this many bytes the cache lets go of what it used longest ago, down
// to three quarters, which keeps a process that walks a large store from
// holding all of it and keeps its hot keys.
constexpr size_t kMaxCacheBytes = 16 << 20;
constexpr size_t kEvictedCacheBytes = kMaxCacheBytes / 4 * 3;
constexpr size_t kEntryOverhead = 64;  // a hash node and its bookkeeping, roughly

uint32_t Offset(size_t size) { return static_cast<uint32_t>(size); }

// Empties a map: clear() wipes every bucket even of an empty map, and a map
// that once held much keeps many buckets, so a large one starts anew instead.
template <typename Map>
void Empty(Map& map) {
  constexpr size_t kManyBuckets = 1024;
  if (map.empty()) return;
  if (map.bucket_count() > kManyBuckets) {
    Map().swap(map);
  } else {
    map.clear();
  }
}

}  // namespace

bool KeyValues::Add(std::string_view fold, std::u16string_view name, DWORD type, std::string_view data) {
  if (!m_bComplete) return false;
  if (m_entries.size() >= kMaxValues || m_bytes.size() + fold.size() + data.size() + name.size() * 2 > kMaxBytes) {
    *this = KeyValues();
    m_bComplete = false;
    return false;
  }
  m_entries.push_back({Offset(m_bytes.size()), Offset(fold.size()), Offset(m_bytes.size() + fold.size()),
                       Offset(data.size()), Offset(m_names.size()), Offset(name.size()), type});
  m_bytes.append(fold).append(data);
  m_names.append(name);
  return true;
}

bool KeyValues::Find(std::string_view fold, ValueView& value) const {
  auto foldOf = [this](const Entry& entry) { return std::string_view(m_bytes).substr(entry.fold, entry.foldSize); };
  const auto found =
      std::lower_bound(m_entries.begin(), m_entries.end(), fold,
                       [&](const Entry& entry, std::string_view wanted) { return foldOf(entry) < wanted; });
  if (found == m_entries.end() || foldOf(*found) != fold) return false;
  Fill(*found, value);
  return true;
}

bool KeyValues::At(size_t index, ValueView& value) const {
  if (index >= m_entries.size()) return false;
  Fill(m_entries[index], value);
  return true;
}

void KeyValues::Fill(const Entry& entry, ValueView& value) const {
  value.name = std::u16string_view(m_names).substr(entry.name, entry.nameSize);
  value.type = entry.type;
  value.data = std::string_view(m_bytes).substr(entry.data, entry.dataSize);
}

size_t KeyValues::Bytes() const {
  return m_bytes.capacity() + m_names.capacity() * sizeof(char16_t) + m_entries.capacity() * sizeof(Entry);
}

bool KeyChildren::Add(std::u16string_view name, std::u16string_view className, int64_t lastWrite) {
  if (!m_bComplete) return false;
  if (m_entries.size() >= kMaxChildren) {
    *this = KeyChildren();
    m_bComplete = false;
    return false;
  }
  m_entries.push_back({Offset(m_text.size()), Offset(name.size()), Offset(m_text.size() + name.size()),
                       Offset(className.size()), lastWrite});
  m_text.append(name).append(className);
  return true;
}

bool KeyChildren::At(size_t index, SubKeyView& subKey) const {
  if (index >= m_entries.size()) return false;
  const Entry& entry = m_entries[index];
  subKey.name = std::u16string_view(m_text).substr(entry.name, entry.nameSize);
  subKey.className = std::u16string_view(m_text).substr(entry.className, entry.classSize);
  subKey.lastWrite = entry.lastWrite;
  return true;
}

size_t KeyChildren::Bytes() const {
  return m_text.capacity() * sizeof(char16_t) + m_entries.capacity() * sizeof(Entry);
}

bool KeyCache::Adopt(const CommitMark& mark) {
  if (!mark.valid) return false;
  if (!(mark == m_mark)) {
    Clear();
    m_mark = mark;
  }
  return true;
}

void KeyCache::Clear() {
  m_mark = CommitMark();
  Empty(m_paths);
  Empty(m_values);
  Empty(m_children);
  m_nBytes = 0;
}

bool KeyCache::CarryOver(const CommitMark& from, const CommitMark& to, const WrittenKeys& written) {
  if (!from.valid || !to.valid || !(from == m_mark)) return false;
  if (written.removed) {
    Clear();
  } else {
    for (const KeyId key : written.values) Forget(m_values, key);
    for (const KeyId key : written.children) Forget(m_children, key);
    if (written.created) ForgetMissingPaths();
  }
  m_mark = to;
  return true;
}

void KeyCache::ForgetMissingPaths() {
  for (auto path = m_paths.begin(); path != m_paths.end();) {
    if (path->second.data.record.id != 0) {
      ++path;
      continue;
    }
    m_nBytes -= std::min(m_nBytes, path->second.bytes);
    path = m_paths.erase(path);
  }
}

const CachedKey* KeyCache::FindPath(const std::string& foldedPath) const {
  const auto found = m_paths.find(foldedPath);
  if (found == m_paths.end()) return nullptr;
  found->second.used = ++m_nUses;
  return &found->second.data;
}

void KeyCache::AddPath(const std::string& foldedPath, const CachedKey& key) {
  MakeRoom();
  Forget(m_paths, foldedPath);
  const size_t bytes = foldedPath.size() + kEntryOverhead;
  m_paths.insert_or_assign(foldedPath, Kept<CachedKey>{key, bytes, ++m_nUses});
  m_nBytes += bytes;
}

template <typename Data>
Data* KeyCache::New(Map<KeyId, Data>& map, KeyId key) {
  MakeRoom();
  const auto [entry, added] = map.try_emplace(key);
  if (!added) return nullptr;
  entry->second.bytes = kEntryOverhead;
  entry->second.used = ++m_nUses;
  m_nBytes += kEntryOverhead;
  return &entry->second.data;
}

template KeyValues* KeyCache::New(Map<KeyId, KeyValues>&, KeyId);
template KeyChildren* KeyCache::New(Map<KeyId, KeyChildren>&, KeyId);

template <typename Key, typename Data>
void KeyCache::Forget(Map<Key, Data>& map, const Key& key) {
  const auto found = map.find(key);
  if (found == map.end()) return;
  m_nBytes -= std::min(m_nBytes, found->second.bytes);
  map.erase(found);
}

template void KeyCache::Forget(Map<KeyId, KeyValues>&, const KeyId&);
template void KeyCache::Forget(Map<KeyId, KeyChildren>&, const KeyId&);

template <typename Data>
void KeyCache::Count(Map<KeyId, Data>& map, KeyId key, const Data& data) {
  const auto found = map.find(key);
  if (found == map.end()) return;
  const size_t bytes = data.Bytes();
  found->second.bytes += bytes;
  m_nBytes += bytes;
}

void KeyCache::Filled(KeyId key, const KeyValues& values) {
  Count(m_values, key, values);
  if (!values.Complete()) Note(m_manyValues, key);
}

void KeyCache::Filled(KeyId key, const KeyChildren& children) {
  Count(m_children, key, children);
  if (!children.Complete()) Note(m_manyChildren, key);
}

void KeyCache::Note(std::unordered_set<KeyId>& keys, KeyId key) {
  constexpr size_t kMaxNoted = 4096;
  if (keys.size() >= kMaxNoted) keys.clear();
  keys.insert(key);
}

// What the cache holds is counted roughly; past the limit the entries used
// longest ago go, under the same mark.
void KeyCache::MakeRoom() {
  if (m_nBytes >= kMaxCacheBytes) Evict(kEvictedCacheBytes);
}

void KeyCache::Evict(size_t target) {
  // The use of the entry at which target is reached, oldest first: every entry used before it goes.
  std::vector<std::pair<uint64_t, size_t>> uses;
  uses.reserve(m_paths.size() + m_values.size() + m_children.size());
  for (const auto& [path, kept] : m_paths) uses.emplace_back(kept.used, kept.bytes);
  for (const auto& [key, kept] : m_values) uses.emplace_back(kept.used, kept.bytes);
  for (const auto& [key, kept] : m_children) uses.emplace_back(kept.used, kept.bytes);
  std::sort(uses.begin(), uses.end());
  size_t bytes = m_nBytes;
  uint64_t oldestKept = 0;
  for (const auto& [used, size] : uses) {
    if (bytes <= target) break;
    bytes -= std::min(bytes, size);
    oldestKept = used + 1;
  }
  auto evict = [&](auto& map) {
    std::erase_if(map, [&](const auto& entry) { return entry.second.used < oldestKept; });
  };
  evict(m_paths);
  evict(m_values);
  evict(m_children);
  m_nBytes = bytes;
}

}  // namespace QelRegistry
