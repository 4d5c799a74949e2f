// The registry store as the device tree uses it: each Configuration Manager
// call reads and changes the tree in one transaction of the process's store,
// so that a call costs one round trip to the database, not one per value, and
// every change it makes is seen by other processes whole or not at all.
#pragma once

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTreeIds.h"
#include "RegistryStore.h"

namespace DeviceTree {

using QelRegistry::KeyId;
using QelRegistry::KeyRecord;

enum class Access { Read, Write };

// One transaction of the store, begun at its first use and rolled back unless
// committed. It holds the process's registry lock while it runs, so nothing
// inside may call the Win32 registry functions.
class Transaction {
 public:
  explicit Transaction(Access access) : m_Access(access) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A read transaction becomes a write transaction; what was read before may
  // have changed since. ERROR_ACCESS_DENIED on a read-only store.
  LSTATUS Upgrade();
  // Commits what was written; the transaction may be used again afterwards.
  LSTATUS Commit();
  // Writes fail with ERROR_ACCESS_DENIED in a read transaction or on a read-only store.
  bool CanWrite() const { return m_Access == Access::Write && m_Active && !m_pStore->IsReadOnly(); }

  // HKEY_LOCAL_MACHINE itself.
  static KeyRecord Machine();
  // The key at the backslash-separated path below `from`; ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS Open(const KeyRecord& from, WStringView path, KeyRecord& key);
  // As Open, creating the missing keys on the way with `isVolatile`.
  LSTATUS Create(const KeyRecord& from, WStringView path, bool isVolatile, KeyRecord& key);
  // The key's name as it was spelled when it was created.
  LSTATUS KeyName(KeyId key, WString& name);
  // The subkeys in the registry's order.
  LSTATUS Subkeys(KeyId key, std::vector<QelRegistry::ChildEntry>& subkeys);
  LSTATUS HasSubkeys(KeyId key, bool& hasSubkeys);
  // Deletes the key with its subkeys and values.
  LSTATUS DeleteTree(const KeyRecord& key);

  // The whole value; ERROR_FILE_NOT_FOUND when it is missing.
  LSTATUS QueryValue(KeyId key, WStringView name, DWORD& type, std::string& data);
  // A REG_DWORD value; other types count as missing. status is left alone on success or when it is missing.
  std::optional<DWORD> QueryDword(KeyId key, WStringView name, LSTATUS& status);
  // A REG_SZ or REG_EXPAND_SZ value up to its first terminator; other types count as missing.
  std::optional<WString> QueryString(KeyId key, WStringView name, LSTATUS& status);
  // Every value of the key, in the registry's order.
  LSTATUS Values(KeyId key, std::vector<QelRegistry::ValueEntry>& values);

  LSTATUS SetValue(KeyRecord& key, WStringView name, DWORD type, const void* data, DWORD size);
  LSTATUS SetDword(KeyRecord& key, WStringView name, DWORD value);
  LSTATUS SetString(KeyRecord& key, WStringView name, WStringView text);
  // ERROR_FILE_NOT_FOUND when there was no such value.
  LSTATUS DeleteValue(KeyRecord& key, WStringView name);

 private:
  // Takes the lock and begins the transaction when it has not begun yet.
  LSTATUS Use();
  LSTATUS UseForWriting();
  // Before a write to the key: the transaction may write, and the key's record is complete.
  LSTATUS Written(KeyRecord& key);
  void End();

  Access m_Access;
  std::unique_lock<std::mutex> m_Lock;
  QelRegistry::RegistryStore* m_pStore = nullptr;
  bool m_Active = false;
};

// A missing key or value is not an error of the store.
inline bool IsNotFound(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// The Configuration Manager result for a failed registry call.
CONFIGRET RegistryToConfigRet(LSTATUS status);

// Text from stored REG_SZ data: up to the first terminator, never past the data.
WString TextFromData(std::string_view data);

}  // namespace DeviceTree
