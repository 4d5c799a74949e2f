// RegNotifyChangeKeyValue. The store cannot tell one process of another's
// commits, so a notification is a watch on its event that the waits ask:
// has the store changed since the notification was registered? Exact as far
// as the store can tell; where it cannot, any change counts.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "Kernel/Kernel.h"
#include "RegistryNotify.h"
#include "RegistryService.h"

namespace QelRegistry {
namespace {

constexpr DWORD kKnownFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                               REG_NOTIFY_CHANGE_SECURITY | REG_NOTIFY_THREAD_AGNOSTIC;

// One notification: the store's state when it was registered, and for a key
// below the watched subtrees, the watched epoch then.
class KeyChangeWatch final : public QelKernel::EventWatch {
 public:
  KeyChangeWatch(HANDLE event, const ChangeMark& mark, bool covered, uint64_t epoch)
      : m_hEvent(event), m_mark(mark), m_bCovered(covered), m_nEpoch(epoch) {}

  HANDLE Event() const { return m_hEvent; }

  bool Happened() override {
    RegistryService& service = RegistryService::Instance();
    QelKernel::MutexLock lock(service.Mutex());
    RegistryStore* store = nullptr;
    if (service.Store(store) != ERROR_SUCCESS) return true;
    // The epoch of the watched subtrees stays while other keys change.
    return store->ChangedSince(m_mark) && (!m_bCovered || store->WatchedEpoch() != m_nEpoch);
  }

 private:
  const HANDLE m_hEvent;
  const ChangeMark m_mark;
  const bool m_bCovered;
  const uint64_t m_nEpoch;
};

// The notifications of each key handle, so that closing the handle signals them.
class HandleWatches {
 public:
  void Add(HKEY key, const std::shared_ptr<KeyChangeWatch>& watch) {
    QelKernel::MutexLock lock(m_mutex);
    // Those that signalled have ended; they are swept out now and then.
    if (m_watches.size() >= m_nSweepAt) {
      std::erase_if(m_watches, [](const auto& entry) { return entry.second.expired(); });
      m_nSweepAt = std::max(kFirstSweep, 2 * m_watches.size());
    }
    m_watches.emplace(reinterpret_cast<uintptr_t>(key), watch);
  }

  std::vector<std::shared_ptr<KeyChangeWatch>> Take(HKEY key) {
    std::vector<std::shared_ptr<KeyChangeWatch>> taken;
    QelKernel::MutexLock lock(m_mutex);
    const auto [first, last] = m_watches.equal_range(reinterpret_cast<uintptr_t>(key));
    for (auto entry = first; entry != last; ++entry) {
      if (std::shared_ptr<KeyChangeWatch> watch = entry->second.lock()) taken.push_back(std::move(watch));
    }
    m_watches.erase(first, last);
    return taken;
  }

 private:
  static constexpr size_t kFirstSweep = 64;

  QelKernel::Mutex m_mutex;
  std::unordered_multimap<uintptr_t, std::weak_ptr<KeyChangeWatch>> m_watches QEL_GUARDED_BY(m_mutex);
  size_t m_nSweepAt QEL_GUARDED_BY(m_mutex) = kFirstSweep;
};

HandleWatches& TheHandleWatches() {
  static HandleWatches* watches = new HandleWatches();  // never destroyed: keys may close in static destructors
  return *watches;
}

}  // namespace

ChangeMark RegistryStore::MarkChanges() {
  ChangeMark mark;
  mark.store = m_nSerial;
  mark.commit = m_watch.Mark();
  mark.ownWrites = m_nOwnWrites;
  mark.ownChanges = sqlite3_total_changes64(m_pDb);
  if (m_bWriting && mark.ownChanges != m_nChangesAtWrite) mark.pendingSince = m_nChangesAtWrite;
  if (!mark.commit.valid) {
    StatementUse use(m_statements[kDataVersion]);
    if (use.Step() == SQLITE_ROW) mark.dataVersion = use.Int(0);
  }
  return mark;
}

bool RegistryStore::ChangedSince(const ChangeMark& mark) {
  if (mark.store != m_nSerial || mark.ownWrites != m_nOwnWrites || mark.ownChanges != sqlite3_total_changes64(m_pDb)) {
    return true;
  }
  // The writes seen pending are gone, or committed, once their transaction ended.
  if (mark.pendingSince >= 0 && !(m_bWriting && m_nChangesAtWrite == mark.pendingSince)) return true;
  // The shared index's header changes with every commit of every connection.
  if (mark.commit.valid) return !m_watch.Unchanged(mark.commit);
  // Without it, the data version tells of other connections' commits.
  if (mark.dataVersion < 0) return true;
  StatementUse use(m_statements[kDataVersion]);
  return use.Step() != SQLITE_ROW || use.Int(0) != mark.dataVersion;
}

bool RegistryStore::WatchCovers(KeyId key) {
  if (m_watchedPaths.empty()) return false;
  std::string path;
  return KeyPath(key, path) == ERROR_SUCCESS && IsWatched(path);
}

void NotifyHandleClosed(HKEY key) {
  for (const std::shared_ptr<KeyChangeWatch>& watch : TheHandleWatches().Take(key)) {
    QelKernel::FireEventWatch(watch->Event(), *watch);
  }
}

}  // namespace QelRegistry

using namespace QelRegistry;

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  // Which subkeys and which kinds of change are not told apart: any change of the store may signal.
  (void)bWatchSubtree;
  if (dwNotifyFilter & ~kKnownFilter) return ERROR_INVALID_PARAMETER;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  RegistryService& service = RegistryService::Instance();
  QelKernel::MutexLock lock(service.Mutex());
  RegistryStore* store = nullptr;
  if (const LSTATUS status = service.Store(store); status != ERROR_SUCCESS) return status;
  const KeyHandle* handle = service.FindHandle(hKey);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!(handle->access & KEY_NOTIFY)) return ERROR_ACCESS_DENIED;
  // Nothing would wake a caller blocked here: the changes are noticed by the waits on an event.
  if (!fAsynchronous) return ERROR_NOT_SUPPORTED;
  // The state is marked before the key is looked at, so that a change in between counts.
  const ChangeMark mark = store->MarkChanges();
  const uint64_t epoch = store->WatchedEpoch();
  KeyRecord key;
  if (const LSTATUS status = store->GetKey(handle->keyId, key); status != ERROR_SUCCESS) return status;
  try {
    auto watch = std::make_shared<KeyChangeWatch>(hEvent, mark, store->WatchCovers(key.id), epoch);
    if (!QelKernel::AttachEventWatch(hEvent, watch)) return ERROR_INVALID_PARAMETER;
    if (!PredefinedRoot(hKey)) TheHandleWatches().Add(hKey, watch);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}
