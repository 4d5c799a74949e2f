// Owns one kernel object handle (an event...); closes it at the end of the scope.
#pragma once

#include <windows.h>

#include <memory>

struct QelCloseHandle {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using QelScopedHandle = std::unique_ptr<void, QelCloseHandle>;

// A new unnamed event, manual- or auto-reset, not signalled.
inline QelScopedHandle QelNewEvent(bool manualReset = true) {
  return QelScopedHandle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}
