#include "RegistryCache.h"

#include <algorithm>

namespace QelRegistry {
namespace {

// Past this many bytes the cache starts over, which keeps a process that
// walks a large store from holding all of it.
constexpr size_t kMaxCacheBytes = 16 << 20;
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

const CachedKey* KeyCache::FindPath(const std::string& foldedPath) const {
  const auto found = m_paths.find(foldedPath);
  return found == m_paths.end() ? nullptr : &found->second;
}

void KeyCache::AddPath(const std::string& foldedPath, const CachedKey& key) {
  MakeRoom();
  m_nBytes += foldedPath.size() + kEntryOverhead;
  m_paths.insert_or_assign(foldedPath, key);
}

template <typename Entries>
Entries* KeyCache::New(std::unordered_map<KeyId, Entries>& map, KeyId key) {
  MakeRoom();
  const auto [entry, added] = map.try_emplace(key);
  if (!added) return nullptr;
  m_nBytes += kEntryOverhead;
  return &entry->second;
}

template KeyValues* KeyCache::New(std::unordered_map<KeyId, KeyValues>&, KeyId);
template KeyChildren* KeyCache::New(std::unordered_map<KeyId, KeyChildren>&, KeyId);

void KeyCache::Filled(KeyId key, const KeyValues& values) {
  m_nBytes += values.Bytes();
  if (!values.Complete()) Note(m_manyValues, key);
}

void KeyCache::Filled(KeyId key, const KeyChildren& children) {
  m_nBytes += children.Bytes();
  if (!children.Complete()) Note(m_manyChildren, key);
}

void KeyCache::Note(std::unordered_set<KeyId>& keys, KeyId key) {
  constexpr size_t kMaxNoted = 4096;
  if (keys.size() >= kMaxNoted) keys.clear();
  keys.insert(key);
}

// What the cache holds is counted roughly; past the limit it starts over
// under the same mark.
void KeyCache::MakeRoom() {
  if (m_nBytes < kMaxCacheBytes) return;
  // A full cache is filled again at once: its buckets stay.
  m_paths.clear();
  m_values.clear();
  m_children.clear();
  m_nBytes = 0;
}

}  // namespace QelRegistry
