#include "KernelHandles.h"

#include <new>
#include <unordered_map>

#include "Kernel.h"

namespace QelKernel {
namespace {

// Far above the registry's key handles, which count up from 0x1000, so that
// neither kind of handle is ever taken for the other.
constexpr uintptr_t kFirstHandle = 0x40000000;
constexpr uintptr_t kHandleStep = 4;  // Windows' handles are multiples of four

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<KernelObject> object) {
    MutexLock lock(m_mutex);
    const uintptr_t value = m_nextHandle;
    m_objects.emplace(value, std::move(object));
    m_nextHandle += kHandleStep;
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    MutexLock lock(m_mutex);
    const auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == m_objects.end() ? nullptr : found->second;
  }

  bool Remove(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // freed after the lock, in case its end takes locks of its own
    MutexLock lock(m_mutex);
    const auto found = m_objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == m_objects.end()) return false;
    object = std::move(found->second);
    m_objects.erase(found);
    return true;
  }

 private:
  Mutex m_mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> m_objects QEL_GUARDED_BY(m_mutex);
  uintptr_t m_nextHandle QEL_GUARDED_BY(m_mutex) = kFirstHandle;
};

HandleTable& Table() {
  // Never destroyed: handles may be closed from other static destructors.
  static HandleTable* table = new HandleTable();
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  try {
    return Table().Add(std::move(object));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) { return handle ? Table().Find(handle) : nullptr; }

bool RemoveHandle(HANDLE handle) { return handle && Table().Remove(handle); }

}  // namespace QelKernel

BOOL CloseHandle(HANDLE hObject) {
  if (QelKernel::RemoveHandle(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
