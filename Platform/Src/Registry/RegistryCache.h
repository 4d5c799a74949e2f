// What the process last read of the store: keys found down paths, and the
// values and subkeys of keys that are not large, all read under one commit
// mark and good only while the store still shows that mark.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Registry.h"
#include "RegistryNames.h"
#include "RegistryWatch.h"

namespace QelRegistry {

// A key found down a path: id 0 when nothing is there; whole when the
// record holds more than the id.
struct CachedKey {
  KeyRecord record;
  bool whole = false;
};

// Views into the store's row or its cache: valid until the next store call.
struct ValueView {
  std::u16string_view name;
  DWORD type = REG_NONE;
  std::string_view data;
};

struct SubKeyView {
  std::u16string_view name;
  std::u16string_view className;
  int64_t lastWrite = 0;  // FILETIME ticks
};

// Every value of one key, in the order of their folded names.
class KeyValues {
 public:
  // A key's values are kept only up to these sizes; larger keys are read value by value.
  static constexpr size_t kMaxValues = 64;
  static constexpr size_t kMaxBytes = 16384;

  // Adds the value next in fold order; false (and the values dropped) once
  // the key holds more than is kept.
  bool Add(std::string_view fold, std::u16string_view name, DWORD type, std::string_view data);
  // False when the key had too many values to keep: ask the store instead.
  bool Complete() const { return m_bComplete; }
  // The value whose folded name is fold; false when the key has none such.
  bool Find(std::string_view fold, ValueView& value) const;
  bool At(size_t index, ValueView& value) const;  // false past the last
  size_t Bytes() const;                           // on the heap
  void Compact() { m_block.shrink_to_fit(); }     // once filled

 private:
  // Each value is one record in one block, so that a key costs one
  // allocation: this header, the folded name, the name's units, the data,
  // and padding that keeps the next record's units aligned.
  struct Record {
    uint32_t foldSize, nameSize, dataSize;
    DWORD type;
  };
  // The record at offset, and the offset of the next one.
  size_t Read(size_t offset, std::string_view& fold, ValueView& value) const;

  std::string m_block;
  uint32_t m_nCount = 0;
  bool m_bComplete = true;
};

// Every subkey of one key, in the order of their folded names.
class KeyChildren {
 public:
  static constexpr size_t kMaxChildren = 4096;

  // As KeyValues::Add, for the subkey next in fold order.
  bool Add(std::u16string_view name, std::u16string_view className, int64_t lastWrite);
  bool Complete() const { return m_bComplete; }
  bool At(size_t index, SubKeyView& subKey) const;  // false past the last
  size_t Bytes() const;
  void Compact() {  // once filled
    m_text.shrink_to_fit();
    m_entries.shrink_to_fit();
  }

 private:
  struct Entry {
    uint32_t name, nameSize, className, classSize;
    int64_t lastWrite;
  };
  std::u16string m_text;  // names and class names
  std::vector<Entry> m_entries;
  bool m_bComplete = true;
};

// What one write transaction of this process changed, as far as the cache cares.
struct WrittenKeys {
  std::vector<KeyId> values;    // keys whose values changed
  std::vector<KeyId> children;  // keys whose subkeys changed: added, or their last-write time moved
  bool created = false;         // a key was made: a path that led nowhere may lead to it now
  bool removed = false;         // keys were deleted: any path may lead nowhere now
};

class KeyCache {
 public:
  // Before keeping what was read under mark, or using what is kept for reads
  // of the state mark shows: drops what was read under another mark. False
  // when nothing may be kept or used under mark.
  bool Adopt(const CommitMark& mark);
  void Clear();
  // After a commit of this process that took the store from the state from
  // to the state to, with nothing committed between: what the cache holds
  // under from and the commit did not touch stays, now under to. False, and
  // nothing kept, when the cache did not hold from.
  bool CarryOver(const CommitMark& from, const CommitMark& to, const WrittenKeys& written);

  const CachedKey* FindPath(const std::string& foldedPath) const;
  void AddPath(const std::string& foldedPath, const CachedKey& key);

  // The values or subkeys of key when they are kept: null when they were not read.
  const KeyValues* FindValues(KeyId key) const { return Find(m_values, key); }
  const KeyChildren* FindChildren(KeyId key) const { return Find(m_children, key); }
  // An empty entry for the values or subkeys of key, to be filled at once and
  // then counted with Filled; null when they are kept already.
  KeyValues* NewValues(KeyId key) { return New(m_values, key); }
  KeyChildren* NewChildren(KeyId key) { return New(m_children, key); }
  void ForgetValues(KeyId key) { Forget(m_values, key); }
  void ForgetChildren(KeyId key) { Forget(m_children, key); }
  // Drops the paths kept as leading nowhere.
  void ForgetMissingPaths();
  // Keys last seen with more values or subkeys than are kept: a hint that
  // outlives the mark, so that such a key is not read in bulk after each commit.
  bool HasManyValues(KeyId key) const { return m_manyValues.count(key) != 0; }
  bool HasManyChildren(KeyId key) const { return m_manyChildren.count(key) != 0; }
  void Filled(KeyId key, const KeyValues& values);
  void Filled(KeyId key, const KeyChildren& children);
  size_t Bytes() const { return m_nBytes; }

 private:
  // An entry with the bytes it is counted for and when it was last used,
  // so that a full cache lets go of what it has not used for longest.
  template <typename Data>
  struct Kept {
    Data data;
    size_t bytes = 0;
    mutable uint64_t used = 0;
  };
  template <typename Key, typename Data>
  using Map = std::unordered_map<Key, Kept<Data>>;

  template <typename Data>
  const Data* Find(const Map<KeyId, Data>& map, KeyId key) const {
    const auto found = map.find(key);
    if (found == map.end()) return nullptr;
    found->second.used = ++m_nUses;
    return &found->second.data;
  }
  template <typename Data>
  Data* New(Map<KeyId, Data>& map, KeyId key);
  template <typename Key, typename Data>
  void Forget(Map<Key, Data>& map, const Key& key);
  template <typename Data>
  void Count(Map<KeyId, Data>& map, KeyId key, const Data& data);
  void MakeRoom();
  // Lets go of the entries used longest ago, down to target bytes.
  void Evict(size_t target);
  static void Note(std::unordered_set<KeyId>& keys, KeyId key);

  CommitMark m_mark;
  mutable uint64_t m_nUses = 0;
  Map<std::string, CachedKey> m_paths;
  Map<KeyId, KeyValues> m_values;
  Map<KeyId, KeyChildren> m_children;
  std::unordered_set<KeyId> m_manyValues;
  std::unordered_set<KeyId> m_manyChildren;
  size_t m_nBytes = 0;
};

}  // namespace QelRegistry
