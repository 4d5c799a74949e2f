// The process's table of kernel object handles. A handle names its object
// until CloseHandle; values are never given twice, so a stale handle reaches
// nothing, and they lie apart from the registry's key handles.
#pragma once

#include <windows.h>

#include <memory>

namespace QelKernel {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// A new handle of object; null when there is no memory for it.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of handle, kept alive while the caller holds it; null when
// handle names no object.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Forgets handle: false when it named no object.
bool RemoveHandle(HANDLE handle);

// The object of handle when it is a T; null otherwise.
template <class T>
std::shared_ptr<T> FindObject(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

}  // namespace QelKernel
