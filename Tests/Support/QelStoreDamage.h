// Damage as a failing disk or a careless hand makes it, for the tests of a
// store that must be found damaged before it answers. Linux only.
#pragma once

#include <windows.h>

#include <string>

// Adds a value under HKEY_LOCAL_MACHINE\key that no command reads, large
// enough to fill pages of its own; moves every change into the store file
// (a full checkpoint) and opens the store once more, so that it is checked
// and noted whole as it now is. The store is closed afterwards.
void QelWriteDamageTarget(const WCHAR* key);

// Breaks the link from one of the target's pages to the next, as a flipped
// word on disk would. False when no such page was found.
bool QelBreakDamageTarget(const std::string& storePath);
