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
  size_t Bytes() const;

 private:
  struct Entry {
    uint32_t fold, foldSize, data, dataSize, name, nameSize;
    DWORD type;
  };
  void Fill(const Entry& entry, ValueView& value) const;

  std::string m_bytes;  // folded names and data
  std::u16string m_names;
  std::vector<Entry> m_entries;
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

 private:
  struct Entry {
    uint32_t name, nameSize, className, classSize;
    int64_t lastWrite;
  };
  std::u16string m_text;  // names and class names
  std::vector<Entry> m_entries;
  bool m_bComplete = true;
};

class KeyCache {
 public:
  // Before keeping what was read under mark, or using what is kept for reads
  // of the state mark shows: drops what was read under another mark. False
  // when nothing may be kept or used under mark.
  bool Adopt(const CommitMark& mark);
  void Clear();

  const CachedKey* FindPath(const std::string& foldedPath) const;
  void AddPath(const std::string& foldedPath, const CachedKey& key);

  // The values or subkeys of key when they are kept: null when they were not read.
  const KeyValues* FindValues(KeyId key) const { return Find(m_values, key); }
  const KeyChildren* FindChildren(KeyId key) const { return Find(m_children, key); }
  // An empty entry for the values or subkeys of key, to be filled at once and
  // then counted with Filled; null when they are kept already.
  KeyValues* NewValues(KeyId key) { return New(m_values, key); }
  KeyChildren* NewChildren(KeyId key) { return New(m_children, key); }
  void ForgetValues(KeyId key) { m_values.erase(key); }
  // Keys last seen with more values or subkeys than are kept: a hint that
  // outlives the mark, so that such a key is not read in bulk after each commit.
  bool HasManyValues(KeyId key) const { return m_manyValues.count(key) != 0; }
  bool HasManyChildren(KeyId key) const { return m_manyChildren.count(key) != 0; }
  void Filled(KeyId key, const KeyValues& values);
  void Filled(KeyId key, const KeyChildren& children);

 private:
  template <typename Entries>
  static const Entries* Find(const std::unordered_map<KeyId, Entries>& map, KeyId key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  }
  template <typename Entries>
  Entries* New(std::unordered_map<KeyId, Entries>& map, KeyId key);
  void MakeRoom();
  static void Note(std::unordered_set<KeyId>& keys, KeyId key);

  CommitMark m_mark;
  std::unordered_map<std::string, CachedKey> m_paths;
  std::unordered_map<KeyId, KeyValues> m_values;
  std::unordered_map<KeyId, KeyChildren> m_children;
  std::unordered_set<KeyId> m_manyValues;
  std::unordered_set<KeyId> m_manyChildren;
  size_t m_nBytes = 0;
};

}  // namespace QelRegistry
