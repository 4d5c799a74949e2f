// The change notifications registered on key handles, as far as the handles
// need to know of them.
#pragma once

#include <windows.h>

namespace QelRegistry {

// Signals every notification still registered on the key handle, which is
// being closed, and forgets them.
void NotifyHandleClosed(HKEY key);

}  // namespace QelRegistry
