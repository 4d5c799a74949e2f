// The process's registry state: the open store, the key handles handed out,
// and the lock that serialises every registry call of the process.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kernel/Kernel.h"
#include "RegistryStore.h"

namespace QelRegistry {

struct KeyHandle {
  KeyId keyId = 0;
  REGSAM access = 0;
  EnumCursor subKeys;
  EnumCursor values;
};

// Buffers that calls reuse under the lock instead of allocating each time.
struct CallScratch {
  std::vector<std::u16string_view> names;
  std::string path;
};

class RegistryService {
 public:
  static RegistryService& Instance();

  // The lock that every registry call of the process holds throughout.
  QelKernel::Mutex& Mutex() QEL_RETURN_CAPABILITY(m_mutex) { return m_mutex; }
  CallScratch& Scratch() QEL_REQUIRES(m_mutex) { return m_scratch; }

  // On success store is the store that QEL_REGISTRY names, opened on first
  // use; a changed QEL_REGISTRY, or a fork, closes the old store first. On
  // failure store is left alone and LastError says why.
  LSTATUS Store(RegistryStore*& store) QEL_REQUIRES(m_mutex);
  // Closes the store when QEL_REGISTRY or the process changed.
  void Synchronize() QEL_REQUIRES(m_mutex);
  // Closes the store and forgets every handle handed out.
  void Reset() QEL_REQUIRES(m_mutex);

  // A new handle of the key with the rights granted; never one given before.
  HKEY AddHandle(KeyId keyId, REGSAM access) QEL_REQUIRES(m_mutex);
  KeyHandle* FindHandle(HKEY key) QEL_REQUIRES(m_mutex);  // predefined handles too; nullptr when invalid
  bool RemoveHandle(HKEY key) QEL_REQUIRES(m_mutex);      // false for a handle not handed out

  std::string CurrentPath();
  std::string LastError() QEL_REQUIRES(m_mutex);
  void SetBootId(const char* bootId) QEL_REQUIRES(m_mutex);
  void SetCaching(bool enabled) QEL_REQUIRES(m_mutex);
  size_t CacheBytes() const QEL_REQUIRES(m_mutex);
  // See WatchMachineSubtrees and WatchedEpoch in Registry.h.
  void WatchMachineSubtrees(std::vector<std::u16string> paths) QEL_REQUIRES(m_mutex);
  uint64_t WatchedEpoch() QEL_REQUIRES(m_mutex);
  uint64_t StoreOpening() QEL_REQUIRES(m_mutex);  // see StoreOpening in Registry.h
  void SetReadOnly(bool readOnly) QEL_REQUIRES(m_mutex);

 private:
  // The first handle value handed out; each next one is kHandleStep further.
  static constexpr uintptr_t kFirstHandle = 0x1000;
  static constexpr uintptr_t kHandleStep = 4;

  RegistryService();
  static void OnForkInChild();
  std::string DesiredPath() const;
  std::string BootId() const QEL_REQUIRES(m_mutex);
  // QEL_REGISTRY as the environment holds it now, or null.
  const char* NamedPath() QEL_REQUIRES(m_mutex);
  void WatchIn(RegistryStore& store) QEL_REQUIRES(m_mutex);

  QelKernel::Mutex m_mutex;
  CallScratch m_scratch QEL_GUARDED_BY(m_mutex);
  std::unique_ptr<RegistryStore> m_pStore QEL_GUARDED_BY(m_mutex);
  uint64_t m_nOpening QEL_GUARDED_BY(m_mutex) = 0;
  std::string m_strOpenedPath QEL_GUARDED_BY(m_mutex);
  std::string m_strLastError QEL_GUARDED_BY(m_mutex);
  std::string m_strBootIdOverride QEL_GUARDED_BY(m_mutex);
  bool m_bBootIdOverridden QEL_GUARDED_BY(m_mutex) = false;
  bool m_bCaching QEL_GUARDED_BY(m_mutex) = true;
  bool m_bReadOnly QEL_GUARDED_BY(m_mutex) = false;
  std::unordered_map<uintptr_t, KeyHandle> m_handles QEL_GUARDED_BY(m_mutex);
  KeyHandle m_predefined[kRootCount] QEL_GUARDED_BY(m_mutex);
  uintptr_t m_nextHandle QEL_GUARDED_BY(m_mutex) = kFirstHandle;
  std::vector<std::u16string> m_watched QEL_GUARDED_BY(m_mutex);
  // Where QEL_REGISTRY was last found: while the environment still holds
  // the same entry at the same place, its value is the same.
  char** m_pNamedEnvironment QEL_GUARDED_BY(m_mutex) = nullptr;
  size_t m_nNamedIndex QEL_GUARDED_BY(m_mutex) = 0;
  const char* m_pNamedEntry QEL_GUARDED_BY(m_mutex) = nullptr;
  // Set in the child of a fork, which has one thread, before any call runs there.
  bool m_bForked = false;
};

}  // namespace QelRegistry
