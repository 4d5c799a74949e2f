// The process's registry state: the open store, the key handles handed out,
// and the lock that serialises every registry call of the process.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

  std::mutex& Mutex() { return m_mutex; }
  CallScratch& Scratch() { return m_scratch; }  // with the lock held

  // With the lock held: the store that QEL_REGISTRY names, opened on first
  // use. A changed QEL_REGISTRY, or a fork, closes the old store first.
  LSTATUS Store(RegistryStore*& store);
  // With the lock held: closes the store when QEL_REGISTRY or the process changed.
  void Synchronize();
  void Reset();

  HKEY AddHandle(KeyId keyId, REGSAM access);
  KeyHandle* FindHandle(HKEY key);  // predefined handles too; nullptr when invalid
  bool RemoveHandle(HKEY key);

  std::string CurrentPath();
  std::string LastError();
  void SetBootId(const char* bootId);
  void SetCaching(bool enabled);

 private:
  RegistryService();
  static void OnForkInChild();
  std::string DesiredPath() const;
  std::string BootId() const;

  std::mutex m_mutex;
  CallScratch m_scratch;
  std::unique_ptr<RegistryStore> m_pStore;
  std::string m_strOpenedPath;
  std::string m_strLastError;
  std::string m_strBootIdOverride;
  bool m_bBootIdOverridden = false;
  bool m_bCaching = true;
  std::unordered_map<uintptr_t, KeyHandle> m_handles;
  KeyHandle m_predefined[kRootCount];
  uintptr_t m_nextHandle = 0x1000;
  bool m_bForked = false;
};

}  // namespace QelRegistry
