// Device instance identifiers: validation, case folding and the root's name.
#pragma once

#include <cfgmgr32.h>

#include <string>
#include <string_view>

namespace DeviceTree {

using WString = std::u16string;
using WStringView = std::u16string_view;

inline constexpr WStringView kRootId = u"HTREE\\ROOT\\0";
inline constexpr DEVINST kRootHandle = 1;

// True for "<enumerator>\<device>\<instance>": three non-empty parts, shorter
// than MAX_DEVICE_ID_LEN, of the characters Windows allows (0x21-0x7E, no comma).
bool IsValidInstanceId(WStringView id);

// The identifier with ASCII letters in upper case: instance identifiers compare
// without regard to case, as Windows compares them.
WString FoldId(WStringView id);

bool SameId(WStringView a, WStringView b);
bool IsRootId(WStringView id);

// The first `count` backslash-separated parts of an identifier; the whole text
// when it has fewer parts.
WStringView LeadingParts(WStringView id, size_t count);

}  // namespace DeviceTree
