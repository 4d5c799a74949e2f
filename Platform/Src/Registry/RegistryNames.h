// Names shared by the store and the .reg format: the predefined roots and
// the UTF-8 form of UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QelRegistry {

using KeyId = int64_t;

// The predefined keys are the roots of the tree, ids 1 to 7 in the order of
// their handle values (HKEY_CLASSES_ROOT is 1).
constexpr KeyId kFirstRootId = 1;
constexpr KeyId kRootCount = 7;
inline bool IsRootId(KeyId id) { return id >= kFirstRootId && id < kFirstRootId + kRootCount; }

const char16_t* RootName(KeyId root);  // "HKEY_LOCAL_MACHINE"...; empty for another id
// The root that a long name or its short form (HKLM, HKCU, HKCR, HKU, HKCC) names, or 0.
KeyId RootByName(std::u16string_view name);

std::string ToUtf8(std::u16string_view text);  // a lone surrogate becomes U+FFFD
void AppendUtf8(uint32_t code, std::string& out);  // the UTF-8 form of one value up to U+10FFFF
bool HasLoneSurrogate(std::u16string_view text);
bool FromUtf8(std::string_view bytes, std::u16string& text);  // false on invalid UTF-8
std::u16string FromWindows1252(std::string_view bytes);

}  // namespace QelRegistry
