#include "RegistryCache.h"

#include <algorithm>
#include <cstring>

namespace QelRegistry {
namespace {

// Past this many bytes of the heap the cache lets go of what it used longest
// ago, down to three quarters, which keeps a process that walks a large
// store from holding all of it and keeps its hot keys: every key of a store
// of 100,000 keys with a value each fits (about 330 bytes a key).
constexpr size_t kMaxCacheBytes = 40 << 20;
constexpr size_t kEvictedCacheBytes = kMaxCacheBytes / 4 * 3;
uint32_t Offset(size_t size) { return static_cast<uint32_t>(size); }

// What an allocation of size bytes takes of the heap, its header included.
constexpr size_t Allocated(size_t size) { return (size + 8 + 15) / 16 * 16; }

// The heap that a string or vector holds beside itself (none for a short string kept inside).
template <typename Text>
size_t HeapBytes(const Text& text) {
  const size_t bytes = (text.capacity() + 1) * sizeof(typename Text::value_type);  // with the terminator
  return bytes <= sizeof(Text) - sizeof(size_t) * 2 ? 0 : Allocated(bytes);
}

template <typename Item>
size_t HeapBytes(const std::vector<Item>& items) {
  return items.capacity() ? Allocated(items.capacity() * sizeof(Item)) : 0;
}

// A hash node of a map: its entry, the link and hash beside it, and its bucket.
template <typename Map>
constexpr size_t NodeBytes() {
  return Allocated(sizeof(typename Map::value_type) + 2 * sizeof(void*)) + sizeof(void*);
}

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
  const size_t nameBytes = name.size() * sizeof(char16_t);
  const size_t size = sizeof(Record) + fold.size() + nameBytes + data.size();
  if (m_nCount >= kMaxValues || m_block.size() + size > kMaxBytes) {
    *this = KeyValues();
    m_bComplete = false;
    return false;
  }
  const Record record{Offset(fold.size()), Offset(name.size()), Offset(data.size()), type};
  if (m_block.empty()) m_block.reserve(size + alignof(Record));  // most keys hold one value or a few
  m_block.append(reinterpret_cast<const char*>(&record), sizeof record).append(fold);
  m_block.append(reinterpret_cast<const char*>(name.data()), nameBytes).append(data);
  if (m_block.size() % alignof(Record)) m_block.append(alignof(Record) - m_block.size() % alignof(Record), '\0');
  ++m_nCount;
  return true;
}

size_t KeyValues::Read(size_t offset, std::string_view& fold, ValueView& value) const {
  Record record;
  std::memcpy(&record, m_block.data() + offset, sizeof record);
  offset += sizeof record;
  fold = std::string_view(m_block).substr(offset, record.foldSize);
  offset += record.foldSize;
  // Folded names are whole units, so the name starts at an even offset of the aligned block.
  value.name = std::u16string_view(reinterpret_cast<const char16_t*>(m_block.data() + offset), record.nameSize);
  offset += record.nameSize * sizeof(char16_t);
  value.type = record.type;
  value.data = std::string_view(m_block).substr(offset, record.dataSize);
  offset += record.dataSize;
  return (offset + alignof(Record) - 1) / alignof(Record) * alignof(Record);
}

bool KeyValues::Find(std::string_view fold, ValueView& value) const {
  // The records come in the order of their folded names.
  std::string_view found;
  for (size_t offset = 0, index = 0; index < m_nCount; ++index) {
    offset = Read(offset, found, value);
    if (found >= fold) return found == fold;
  }
  return false;
}

bool KeyValues::At(size_t index, ValueView& value) const {
  if (index >= m_nCount) return false;
  std::string_view fold;
  size_t offset = 0;
  for (size_t at = 0; at <= index; ++at) offset = Read(offset, fold, value);
  return true;
}

size_t KeyValues::Bytes() const { return HeapBytes(m_block); }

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

size_t KeyChildren::Bytes() const { return HeapBytes(m_text) + HeapBytes(m_entries); }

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
  const auto [entry, added] = m_paths.try_emplace(foldedPath);
  if (!added) m_nBytes -= std::min(m_nBytes, entry->second.bytes);
  entry->second = Kept<CachedKey>{key, NodeBytes<decltype(m_paths)>() + HeapBytes(entry->first), ++m_nUses};
  m_nBytes += entry->second.bytes;
}

template <typename Data>
Data* KeyCache::New(Map<KeyId, Data>& map, KeyId key) {
  MakeRoom();
  const auto [entry, added] = map.try_emplace(key);
  if (!added) return nullptr;
  entry->second.bytes = NodeBytes<Map<KeyId, Data>>();
  entry->second.used = ++m_nUses;
  m_nBytes += entry->second.bytes;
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
  found->second.data.Compact();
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
