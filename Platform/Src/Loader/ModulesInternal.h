// What the module loader shares with the resource loader inside the platform layer.
#pragma once

#include <windows.h>

namespace QelModules {

// The address of `symbol` when the module whose base address is `module` defines it
// itself (a dependency's symbol of that name does not count); null otherwise.
// `found` tells whether `module` is a loaded module at all.
void* FindOwnSymbol(HMODULE module, const char* symbol, bool& found);

// The base address of the process's main program.
HMODULE MainModule();

}  // namespace QelModules
