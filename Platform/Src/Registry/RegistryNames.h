// Names shared by the store and the .reg format: the predefined roots and
// the stored form of key paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Registry.h"

namespace QelRegistry {

// The predefined keys are the roots of the tree, ids 1 to 7 in the order of
// their handle values (HKEY_CLASSES_ROOT is 1).
constexpr KeyId kFirstRootId = 1;
constexpr KeyId kRootCount = 7;
inline bool IsRootId(KeyId id) { return id >= kFirstRootId && id < kFirstRootId + kRootCount; }

const char16_t* RootName(KeyId root);  // "HKEY_LOCAL_MACHINE"...; empty for another id
// The root that a long name or its short form (HKLM, HKCU, HKCR, HKU, HKCC) names, or 0.
KeyId RootByName(std::u16string_view name);

// A key's stored path: its root's id as one byte, then for each name below
// it a backslash and the name's folded units, each in the UTF-8 form of its
// value (lone surrogates too), so that two keys share a path only when each
// of their names compare the same.
std::string RootPath(KeyId root);
void AppendPathName(std::u16string_view name, std::string& path);

// A key whose path would be longer than this keeps a stand-in instead, so
// that a deep key costs storage for its own name, not for all its parents'.
// Ordinary keys stay far below it: a device instance path (200 characters
// of up to 3 bytes each) below ...\Enum with a 255-character subkey takes
// about 890 bytes; and a whole path this long still fits in an index page.
inline constexpr size_t kMaxWholePathBytes = 960;
// The stand-in: a zero byte, which no root's id is, then the parent's id and
// the key's folded name, unique as the two are among keys.
void StandInPath(KeyId parent, std::string_view fold, std::string& path);
inline bool IsStandIn(std::string_view path) { return !path.empty() && path.front() == '\0'; }

// The cache key of a path below a key: the key's id, then the folded names.
void FoldedPath(KeyId from, std::span<const std::u16string_view> names, std::string& path);
// The length of the stored path that the cache key of a path below a root stands for.
inline size_t StoredPathBytes(const std::string& foldedPath) { return foldedPath.size() - sizeof(KeyId) + 1; }

}  // namespace QelRegistry
