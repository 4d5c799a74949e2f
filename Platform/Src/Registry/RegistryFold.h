// Case folding of registry names: two names are the same when their folded
// forms are equal. Each UTF-16 unit is mapped to its upper-case form (the
// simple one-to-one Unicode mapping over the whole BMP), as Windows compares
// names through its upper-case table; surrogates compare as themselves.
#pragma once

#include <string>
#include <string_view>

namespace QelRegistry {

char16_t FoldUnit(char16_t unit);

// The folded name as UTF-16 big-endian bytes, so that comparing two of them
// byte by byte orders the names by their upper-cased code units.
std::string FoldedKey(std::u16string_view name);
void AppendFoldedKey(std::u16string_view name, std::string& out);  // FoldedKey(name) appended to out

}  // namespace QelRegistry
