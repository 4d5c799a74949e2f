/*
 * Remembers paths and small keys' values read from the store for as long as its commit mark stays
 * the same. A lookup starts with Matches, which empties the cache when the mark has moved; what is
 * then read from the store may be added once Adopt accepts its mark. Values go into the entry from
 * NewValues by Add, in fold order, and Filled then counts their size.
 */
#include "RegistryCache.h"

#include <algorithm>

namespace QelRegistry {
namespace {

// Past this many bytes the cache starts over, which keeps a process that
// walks a large store from holding all of it.
constexpr size_t kMaxCacheBytes = 16 << 20;
constexpr size_t kEntryOverhead = 64;  // a hash node and its bookkeeping, roughly

}  // namespace

// Once refused, a key stays refused: the empty, incomplete entry remains as a sign to ask the
// store.
bool KeyValues::Add(std::string_view fold, std::u16string_view name, DWORD type, std::string_view data) {
  if (!m_bComplete) return false;
  if (m_entries.size() >= kMaxValues || m_bytes.size() + fold.size() + data.size() + name.size() * 2 > kMaxBytes) {
    *this = KeyValues();
    // The reset above set this back to true, so it must be cleared afterwards.
    m_bComplete = false;
    return false;
  }
  // Offsets survive the strings' reallocation, where pointers would not. They are taken before
  // appending: with 10 bytes held, a fold of 4 and data of 8 start at 10 and 14.
  const Entry entry{static_cast<uint32_t>(m_bytes.size()), static_cast<uint32_t>(fold.size()),
                    static_cast<uint32_t>(m_bytes.size() + fold.size()), static_cast<uint32_t>(data.size()),
                    static_cast<uint32_t>(m_names.size()), static_cast<uint32_t>(name.size()), type};
  m_bytes.append(fold).append(data);
  m_names.append(name);
  m_entries.push_back(entry);
  return true;
}

bool KeyValues::Find(std::string_view fold, Found& value) const {
  auto foldOf = [this](const Entry& entry) { return std::string_view(m_bytes).substr(entry.fold, entry.foldSize); };
  // The binary search relies on Add having been called in fold order.
  const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), fold,
                                      [&](const Entry& entry, std::string_view wanted) { return foldOf(entry) < wanted; });
  if (found == m_entries.end() || foldOf(*found) != fold) return false;
  value.name = std::u16string_view(m_names).substr(found->name, found->nameSize);
  value.type = found->type;
  value.data = std::string_view(m_bytes).substr(found->data, found->dataSize);
  return true;
}

size_t KeyValues::Bytes() const {
  return m_bytes.capacity() + m_names.capacity() * sizeof(char16_t) + m_entries.capacity() * sizeof(Entry);
}

bool KeyCache::Matches(const CommitMark& now) {
  if (now.valid && now == m_mark) return true;
  Clear();
  return false;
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
  m_paths.clear();
  m_values.clear();
  m_nBytes = 0;
}

const KeyId* KeyCache::FindPath(const std::string& foldedPath) const {
  const auto found = m_paths.find(foldedPath);
  return found == m_paths.end() ? nullptr : &found->second;
}

void KeyCache::AddPath(const std::string& foldedPath, KeyId key) {
  // This may empty the cache, so pointers from FindPath or FindValues must not be kept across an
  // addition.
  MakeRoom();
  m_nBytes += foldedPath.size() + kEntryOverhead;
  m_paths.insert_or_assign(foldedPath, key);
}

const KeyValues* KeyCache::FindValues(KeyId key) const {
  const auto found = m_values.find(key);
  return found == m_values.end() ? nullptr : &found->second;
}

KeyValues* KeyCache::NewValues(KeyId key) {
  // Must come before the insertion, or it could wipe the new entry.
  MakeRoom();
  const auto [entry, added] = m_values.try_emplace(key);
  if (!added) return nullptr;
  m_nBytes += kEntryOverhead;
  return &entry->second;
}

// What the cache holds is counted roughly; past the limit it starts over
// under the same mark.
void KeyCache::MakeRoom() {
  if (m_nBytes < kMaxCacheBytes) return;
  // Clear also resets the mark, and without it the next Matches would drop whatever is added now.
  const CommitMark mark = m_mark;
  Clear();
  m_mark = mark;
}

}  // namespace QelRegistry
