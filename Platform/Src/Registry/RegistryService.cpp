/*
 * Keeps the one registry store a process has open, hands out the key handles that refer to it, and
 * offers public functions that work on both under one lock. An operation takes the service's mutex
 * and calls Store, which lets Synchronize drop a store made stale by a fork or a changed
 * QEL_REGISTRY, then opens one if none is left. Handles hold key ids of the open store, so Reset
 * drops both together. The boot id and the read-only setting take effect at opening and therefore
 * change through Reset, while caching and the watched subtrees are also applied to a store already
 * open.
 */
#include "RegistryService.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string_view>

#include "qel_registry.h"

namespace QelRegistry {
namespace {

constexpr uintptr_t kPredefinedBase = 0x80000000u;

// Creates every missing directory of path with owner-only rights, whatever the umask.
void MakeDirectory(const std::string& path) {
  // The rights are set only on a directory made just now; one that exists makes mkdir fail and
  // keeps its own.
  if (mkdir(path.c_str(), 0700) == 0) chmod(path.c_str(), 0700);
}

void MakeDirectories(const std::string& path) {
  // The search starts at 1 to pass over the leading slash: "/a/b/c" makes "/a" and "/a/b" here and
  // "/a/b/c" after the loop. Failures are not returned.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    MakeDirectory(path.substr(0, slash));
  }
  MakeDirectory(path);
}

// The per-user store: $XDG_DATA_HOME/lanvane/registry.db, or below ~/.local/share.
std::string DefaultPath() {
  std::string base;
  // A relative XDG_DATA_HOME is ignored, as the path would otherwise depend on the current
  // directory.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // Without a usable HOME the password database is asked, and a user it does not know gets a
      // path below /tmp.
      const passwd* entry = getpwuid(getuid());
      home = entry ? entry->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/share";
  }
  return base + "/lanvane/registry.db";
}

}  // namespace

// Gives the root's key id, or 0 when the handle is not a predefined one. HKEY_LOCAL_MACHINE,
// 0x80000002, gives 2 + kFirstRootId, whether its upper half is zero or all ones.
KeyId PredefinedRoot(HKEY key) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key) & 0xFFFFFFFFu;
  const uintptr_t high = reinterpret_cast<uintptr_t>(key) >> 32;
  // A predefined handle is a 32-bit value from 0x80000000, sign-extended on 64-bit Windows.
  if ((high != 0xFFFFFFFFu && high != 0) || value < kPredefinedBase || value >= kPredefinedBase + kRootCount) return 0;
  return static_cast<KeyId>(value - kPredefinedBase) + kFirstRootId;
}

RegistryService& RegistryService::Instance() {
  // Never destroyed: registry calls may come from other static destructors.
  alignas(RegistryService) static unsigned char storage[sizeof(RegistryService)];
  static RegistryService* instance = new (storage) RegistryService();
  return *instance;
}

RegistryService::RegistryService() {
  for (KeyId root = 0; root < kRootCount; ++root) {
    m_predefined[root].keyId = root + kFirstRootId;
    m_predefined[root].access = KEY_ALL_ACCESS;
  }
  // Only the child needs a handler: the parent keeps using its connection.
  pthread_atfork(nullptr, nullptr, &RegistryService::OnForkInChild);
}

// Only raises a flag and takes no lock; the next Synchronize in the child does the closing.
void RegistryService::OnForkInChild() { Instance().m_bForked = true; }

std::string RegistryService::DesiredPath() const {
  if (const char* named = std::getenv("QEL_REGISTRY"); named && *named) return named;
  return DefaultPath();
}

// The override wins even over a readable kernel id. Store passes the result to each opening, so a
// new id matters only once the store is reopened.
std::string RegistryService::BootId() const {
  if (m_bBootIdOverridden) return m_strBootIdOverride;
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(file, id);
  return id;
}

// Synchronize asks this on every operation, so the place of the last find is tried before the
// whole environment is searched. The result points into the environment itself and is not a copy.
const char* RegistryService::NamedPath() {
  constexpr std::string_view kName = "QEL_REGISTRY=";
  char** environment = environ;
  // Both the array and the entry's pointer must be the same as before; replacing the variable or
  // moving the array leads to a new search.
  if (environment && environment == m_pNamedEnvironment && m_pNamedEntry &&
      environment[m_nNamedIndex] == m_pNamedEntry) {
    return m_pNamedEntry + kName.size();
  }
  // Read anew, and remembered where it was found.
  m_pNamedEnvironment = environment;
  // Cleared before the search, so that a variable since removed is not found through its old
  // entry.
  m_pNamedEntry = nullptr;
  for (size_t index = 0; environment && environment[index]; ++index) {
    // The compared name includes the equals sign, so a longer variable name that begins alike does
    // not match.
    if (std::string_view(environment[index]).substr(0, kName.size()) == kName) {
      m_nNamedIndex = index;
      m_pNamedEntry = environment[index];
      return m_pNamedEntry + kName.size();
    }
  }
  return nullptr;
}

void RegistryService::Synchronize() {
  if (m_bForked) {
    // The parent's connection must not be used here; closing it drops only
    // this process's view of the file.
    m_bForked = false;
    // Unlike Reset, this branch keeps the handles, so the child goes on with those it inherited,
    // and Store then opens a connection of its own.
    m_pStore.reset();
    m_strOpenedPath.clear();
    return;
  }
  // An empty opened path means that no store is open, so there is nothing to compare.
  if (m_strOpenedPath.empty()) return;
  const char* named = NamedPath();
  // A non-empty QEL_REGISTRY is compared in place, without building a string; unset or empty, it
  // means the default path. Reset also drops the handles, since their key ids belong to the old
  // file.
  if (named && *named ? m_strOpenedPath != named : m_strOpenedPath != DesiredPath()) Reset();
}

LSTATUS RegistryService::Store(RegistryStore*& store) {
  StartOperationWait();  // every operation asks for the store first
  Synchronize();
  if (m_pStore && m_pStore->IsUnmade() && m_pStore->MadeElsewhere()) {
    // The store was empty when opened and another process has made it since:
    // open it afresh. Handles of its roots, the only keys it had, stay good.
    m_pStore.reset();
    m_strOpenedPath.clear();
  }
  if (!m_pStore) {
    const std::string path = DesiredPath();
    // Directories are made only for the default location; those of a path named by QEL_REGISTRY
    // are left to whoever named it.
    if (!std::getenv("QEL_REGISTRY") || !*std::getenv("QEL_REGISTRY")) {
      MakeDirectories(path.substr(0, path.rfind('/')));
    }
    std::string message;
    const LSTATUS status = RegistryStore::Open(path, BootId(), m_bReadOnly, m_pStore, message);
    // The opened path stays unset on failure, and the message is kept for LastError.
    if (status != ERROR_SUCCESS) {
      m_strLastError = message;
      return status;
    }
    m_strLastError.clear();
    m_strOpenedPath = path;
    // Each opening gets a number of its own, by which callers of StoreOpening can tell that the
    // store was reopened.
    m_nOpening = NextEpoch();
    // A new store knows nothing of the settings made earlier, so caching and the watched subtrees
    // are handed to it again.
    m_pStore->SetCaching(m_bCaching);
    WatchIn(*m_pStore);
  }
  store = m_pStore.get();
  return ERROR_SUCCESS;
}

void RegistryService::Reset() {
  m_pStore.reset();
  m_strOpenedPath.clear();
  m_handles.clear();
  // Predefined handles outlive the store; only their enumeration positions, which belong to the
  // old one, are cleared.
  for (KeyHandle& handle : m_predefined) handle.subKeys = handle.values = EnumCursor{};
}

HKEY RegistryService::AddHandle(KeyId keyId, REGSAM access) {
  // Handle values are never reused, so a stale handle cannot reach another key.
  const uintptr_t value = m_nextHandle;
  // The values run 0x1000, 0x1004, 0x1008 and so on, and neither RemoveHandle nor Reset turns them
  // back.
  m_nextHandle += kHandleStep;
  KeyHandle& handle = m_handles[value];
  handle.keyId = keyId;
  handle.access = access;
  return reinterpret_cast<HKEY>(value);
}

// The pointer stays good while other handles are added, but not beyond RemoveHandle of this handle
// or a Reset, so it must be used under the same lock.
KeyHandle* RegistryService::FindHandle(HKEY key) {
  if (const KeyId root = PredefinedRoot(key)) return &m_predefined[root - kFirstRootId];
  const auto found = m_handles.find(reinterpret_cast<uintptr_t>(key));
  return found == m_handles.end() ? nullptr : &found->second;
}

// Predefined handles are kept outside the map, so they are not removed here.
bool RegistryService::RemoveHandle(HKEY key) { return m_handles.erase(reinterpret_cast<uintptr_t>(key)) != 0; }

// Tells where the store would be opened now, without opening it.
std::string RegistryService::CurrentPath() { return DesiredPath(); }

std::string RegistryService::LastError() { return m_strLastError; }

// Null ends the override and returns to the kernel's id. The store is closed because it received
// the old id when it was opened.
void RegistryService::SetBootId(const char* bootId) {
  m_bBootIdOverridden = bootId != nullptr;
  m_strBootIdOverride = bootId ? bootId : "";
  Reset();
}

// The paths replace the earlier list and are remembered for later openings, so this may be called
// before any store is open.
void RegistryService::WatchMachineSubtrees(std::vector<std::u16string> paths) {
  m_watched = std::move(paths);
  if (m_pStore) WatchIn(*m_pStore);
}

void RegistryService::WatchIn(RegistryStore& store) {
  std::vector<std::string> folded;
  for (const std::u16string& path : m_watched) {
    std::string stored = RootPath(PredefinedRoot(HKEY_LOCAL_MACHINE));
    // Splits the path at backslashes and appends each name to the stored path of the machine root.
    // For "Software\Classes" the pieces are 0 to 8 and 9 to 16; start then becomes 17, past the
    // size of 16, and the loop ends.
    for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find(u'\\', start), path.size());
      AppendPathName(std::u16string_view(path).substr(start, end - start), stored);
      start = end + 1;
    }
    folded.push_back(std::move(stored));
  }
  store.WatchSubtrees(std::move(folded));
}

uint64_t RegistryService::WatchedEpoch() {
  RegistryStore* store = nullptr;
  // When the store cannot be opened the caller sees no error, only a number from NextEpoch.
  return Store(store) == ERROR_SUCCESS ? store->WatchedEpoch() : NextEpoch();
}

uint64_t RegistryService::StoreOpening() {
  RegistryStore* store = nullptr;
  return Store(store) == ERROR_SUCCESS ? m_nOpening : NextEpoch();
}

void RegistryService::SetReadOnly(bool readOnly) {
  // The mode is an argument of opening, so an open store has to be closed, and its handles go with
  // it.
  m_bReadOnly = readOnly;
  Reset();
}

void RegistryService::SetCaching(bool enabled) {
  m_bCaching = enabled;
  if (m_pStore) m_pStore->SetCaching(enabled);
}

// Does not open a store just to measure it: with none open the answer is 0.
size_t RegistryService::CacheBytes() const { return m_pStore ? m_pStore->CacheBytes() : 0; }

}  // namespace QelRegistry

using QelRegistry::RegistryService;

void QelRegistryReset() {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  service.Reset();
}

std::string QelRegistryPath() {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  return service.CurrentPath();
}

// Ignores QEL_REGISTRY, and takes no lock because it touches nothing of the service. The
// directories are made, so the caller can create the file at once.
std::string QelRegistryDefaultPath() {
  const std::string path = QelRegistry::DefaultPath();
  QelRegistry::MakeDirectories(path.substr(0, path.rfind('/')));
  return path;
}

LSTATUS QelRegistryBeginBatch() {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  QelRegistry::RegistryStore* store = nullptr;
  const LSTATUS status = service.Store(store);
  // The lock is released on return, not held until QelRegistryEndBatch.
  return status == ERROR_SUCCESS ? store->BeginBatch() : status;
}

LSTATUS QelRegistryEndBatch(bool commit) {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  QelRegistry::RegistryStore* store = nullptr;
  const LSTATUS status = service.Store(store);
  return status == ERROR_SUCCESS ? store->EndBatch(commit) : status;
}

unsigned long long QelRegistryLastBusyWait() {
  return static_cast<unsigned long long>(QelRegistry::OperationWaited().count());
}

std::string QelRegistryLastError() {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  return service.LastError();
}

LSTATUS QelRegistryCheckWritable() {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  QelRegistry::RegistryStore* store = nullptr;
  LSTATUS status = service.Store(store);
  // Starting a write and rolling it back tests the access without changing the store. Rollback
  // runs only if the write began.
  if (status == ERROR_SUCCESS && (status = store->BeginWrite()) == ERROR_SUCCESS) store->Rollback();
  return status;
}

void QelRegistrySetBootIdForTesting(const char* bootId) {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  service.SetBootId(bootId);
}

namespace QelRegistry {

void WatchMachineSubtrees(std::vector<std::u16string> paths) {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  service.WatchMachineSubtrees(std::move(paths));
}

uint64_t WatchedEpoch() {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  return service.WatchedEpoch();
}

uint64_t StoreOpening() {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  return service.StoreOpening();
}

KeyId KeyIdOfHandle(HKEY key) {
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  const KeyHandle* handle = service.FindHandle(key);
  // Only the handle table is consulted: no store is opened, and an unknown handle gives 0.
  return handle ? handle->keyId : 0;
}

// Climbs from the key to its root, collecting names, then joins them in reverse. A root's own id
// gives an empty path. Both results are written only on success.
LSTATUS KeyPathOfId(KeyId id, KeyId& root, std::u16string& path) {
  // Deeper than any path the registry takes: a longer chain of parents is a damaged store.
  constexpr int kMaxLevels = 1024;
  RegistryService& service = RegistryService::Instance();
  std::lock_guard lock(service.Mutex());
  RegistryStore* store = nullptr;
  LSTATUS status = service.Store(store);
  // One read transaction spans the climb, so that all levels come from the same state of the
  // store.
  if (status == ERROR_SUCCESS) status = store->BeginRead();
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::u16string> names;
  KeyRecord key{id, 0, false, 0};
  while (status == ERROR_SUCCESS && !IsRootId(key.id)) {
    std::u16string& name = names.emplace_back();
    // The name is added before the check, so 1024 levels pass and the next one ends the climb,
    // even if the parents form a circle.
    if (names.size() > kMaxLevels) status = ERROR_REGISTRY_CORRUPT;
    if (status == ERROR_SUCCESS) status = store->GetKeyName(key.id, name);
    if (status == ERROR_SUCCESS) status = store->GetKey(key.id, key);
    // GetKey has filled in the record of this key; moving its parent into id makes the next round
    // one level higher.
    if (status == ERROR_SUCCESS) key.id = key.parent;
  }
  if (status != ERROR_SUCCESS) {
    store->Rollback();
    return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
  }
  if ((status = store->Commit()) != ERROR_SUCCESS) return status;
  root = key.id;
  path.clear();
  // The names were gathered from the key upwards: C, B, A becomes "A\B\C".
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += u'\\';
    path += *name;
  }
  return ERROR_SUCCESS;
}

}  // namespace QelRegistry

void QelRegistrySetReadOnly(bool readOnly) {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  service.SetReadOnly(readOnly);
}

void QelRegistrySetCachingForTesting(bool enabled) {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  service.SetCaching(enabled);
}

unsigned long long QelRegistryCacheBytesForTesting() {
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  return service.CacheBytes();
}
