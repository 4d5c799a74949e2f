// What the registry offers the platform's other subsystems: the process's
// store, reached in one transaction at a time. The Win32 calls (RegOpenKeyExW...)
// are the registry's public face; this is its face inside the platform layer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Kernel/Kernel.h"

namespace QelRegistry {

using KeyId = int64_t;

// The longest names the registry takes, in characters.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

struct KeyRecord {
  KeyId id = 0;
  KeyId parent = 0;
  bool isVolatile = false;
  int64_t lastWrite = 0;  // FILETIME ticks
};

// The root id of a predefined handle (HKEY_LOCAL_MACHINE...), or 0.
KeyId PredefinedRoot(HKEY key);

class RegistryStore;

// Makes WatchedEpoch watch the keys below these paths of HKEY_LOCAL_MACHINE
// (names separated by backslashes), in place of any watched before.
void WatchMachineSubtrees(std::vector<std::u16string> paths);
// A number that stays the same only while no watched key can have changed,
// by this process or another, so that what was read of them under one number
// may be used again while the number is the same. Takes the registry lock.
uint64_t WatchedEpoch();

// A number that names the opening of the store the process has now, so
// that what was read of one store is never taken for another's.
uint64_t StoreOpening();
// The id of the key that an open handle names (a predefined handle's root
// too); 0 for a handle that names none. Ids are never given twice in a store.
KeyId KeyIdOfHandle(HKEY key);
// The key of this id: its root and the names below the root as they were
// spelled, joined by backslashes, read from one state of the store;
// ERROR_FILE_NOT_FOUND when no key has the id. Takes the registry lock.
LSTATUS KeyPathOfId(KeyId id, KeyId& root, std::u16string& path);

// One transaction of the process's store, begun at its first call: a write
// transaction, or a read one on a read-only store (whose writes then fail
// with ERROR_ACCESS_DENIED). It holds the process's registry lock from its
// first call to its end, so no Win32 registry call may be made meanwhile.
// Rolled back unless committed.
class StoreTransaction {
 public:
  StoreTransaction() = default;
  ~StoreTransaction();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  // Takes the lock and begins the transaction unless it has begun; every
  // other call does so first. On failure the lock stays held, nothing begun.
  LSTATUS Begin();
  // On success every change is kept and seen by every process; on failure
  // none is. A later call begins another transaction.
  LSTATUS Commit();

  // On success key is the record of the key down names (at least one) from
  // the key from; ERROR_FILE_NOT_FOUND when there is none, key left alone.
  LSTATUS Open(KeyId from, const std::vector<std::u16string_view>& names, KeyRecord& key);
  // As Open, for one name.
  LSTATUS FindChild(KeyId parent, std::u16string_view name, KeyRecord& child);
  // On success child is a new subkey of parent; ERROR_CHILD_MUST_BE_VOLATILE
  // for a lasting child of a volatile key. On failure child is left alone.
  LSTATUS CreateChild(KeyRecord& parent, std::u16string_view name, bool isVolatile, KeyRecord& child);
  // On success name is the key's own spelling, as it was created.
  LSTATUS KeyName(KeyId key, std::u16string& name);
  LSTATUS HasChildren(KeyId key, bool& hasChildren);
  LSTATUS HasValues(KeyId key, bool& hasValues);
  // Deletes the key with its subkeys and values; ERROR_ACCESS_DENIED for a root.
  LSTATUS DeleteTree(const KeyRecord& key);

  // On success type and data are the whole value; ERROR_FILE_NOT_FOUND when
  // the key has no such value. On failure both are left alone.
  LSTATUS QueryValue(KeyId key, std::u16string_view name, DWORD& type, std::string& data);
  // Writes (or replaces) the value and moves the key's last-write time on.
  LSTATUS SetValue(KeyRecord& key, std::u16string_view name, DWORD type, const void* data, DWORD size);
  // ERROR_FILE_NOT_FOUND when there was no such value.
  LSTATUS DeleteValue(KeyRecord& key, std::u16string_view name);

 private:
  // Begin, for a write: ERROR_ACCESS_DENIED on a read-only store.
  LSTATUS Writable();

  std::unique_lock<QelKernel::Mutex> m_lock;
  RegistryStore* m_pStore = nullptr;
  bool m_bActive = false;
};

}  // namespace QelRegistry
