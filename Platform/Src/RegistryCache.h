// What the process last read of the store: keys found down paths and the
// values of small keys, all read under one commit mark and good only while
// the store still shows that mark.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RegistryNames.h"
#include "RegistryWatch.h"

namespace QelRegistry {

struct KeyRecord {
  KeyId id = 0;
  KeyId parent = 0;
  bool isVolatile = false;
  int64_t lastWrite = 0;  // FILETIME ticks
};

// Every value of one key, in the order of their folded names.
class KeyValues {
 public:
  // A key's values are kept only up to these sizes; larger keys are read value by value.
  static constexpr size_t kMaxValues = 64;
  static constexpr size_t kMaxBytes = 16384;

  struct Found {
    std::u16string_view name;
    DWORD type;
    std::string_view data;
  };

  // Adds the value next in fold order; false (and the values dropped) once
  // the key holds more than is kept.
  bool Add(std::string_view fold, std::u16string_view name, DWORD type, std::string_view data);
  // False when the key had too many values to keep: ask the store instead.
  bool Complete() const { return m_bComplete; }
  // The value whose folded name is fold; false when the key has none such.
  bool Find(std::string_view fold, Found& value) const;
  size_t Bytes() const;

 private:
  struct Entry {
    uint32_t fold, foldSize, data, dataSize, name, nameSize;
    DWORD type;
  };
  std::string m_bytes;  // folded names and data
  std::u16string m_names;
  std::vector<Entry> m_entries;
  bool m_bComplete = true;
};

class KeyCache {
 public:
  // True when what is kept was read under the state now; otherwise drops it all.
  bool Matches(const CommitMark& now);
  // Before keeping what was read under mark: drops what another mark read.
  // False when nothing may be kept under mark.
  bool Adopt(const CommitMark& mark);
  void Clear();

  const KeyId* FindPath(const std::string& foldedPath) const;
  void AddPath(const std::string& foldedPath, KeyId key);

  // The values of key when they are kept: null when they were not read.
  const KeyValues* FindValues(KeyId key) const;
  // An empty entry for the values of key, to be filled at once and then
  // counted with Filled; null when they are kept already.
  KeyValues* NewValues(KeyId key);
  void Filled(const KeyValues& values) { m_nBytes += values.Bytes(); }

 private:
  void MakeRoom();

  CommitMark m_mark;
  std::unordered_map<std::string, KeyId> m_paths;
  std::unordered_map<KeyId, KeyValues> m_values;
  size_t m_nBytes = 0;
};

}  // namespace QelRegistry
