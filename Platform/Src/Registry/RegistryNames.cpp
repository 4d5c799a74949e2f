/*
 * Maps the predefined roots between ids and names, and builds the byte strings that stand for key
 * paths. Names go through FoldUnit both when compared and when added to a path, so spellings that
 * differ only in case give the same result; StandInPath takes a name already folded.
 * AppendPathName extends the path it is given, while StandInPath and FoldedPath overwrite it.
 */
#include "RegistryNames.h"

#include "RegistryFold.h"
#include "Text/Text.h"

namespace QelRegistry {
namespace {

constexpr const char16_t* kRootNames[kRootCount] = {
    u"HKEY_CLASSES_ROOT",     u"HKEY_CURRENT_USER",   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
    u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA",
};
constexpr const char16_t* kShortRootNames[kRootCount] = {u"HKCR", u"HKCU", u"HKLM", u"HKU", u"", u"HKCC", u""};

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

}  // namespace

const char16_t* RootName(KeyId root) { return IsRootId(root) ? kRootNames[root - kFirstRootId] : u""; }

KeyId RootByName(std::u16string_view name) {
  // Two roots have an empty short name, which an empty argument would match in the loop.
  if (name.empty()) return 0;
  for (KeyId i = 0; i < kRootCount; ++i) {
    if (SameName(name, kRootNames[i]) || SameName(name, kShortRootNames[i])) return i + kFirstRootId;
  }
  return 0;
}

std::string RootPath(KeyId root) { return std::string(1, static_cast<char>(root)); }

void AppendPathName(std::u16string_view name, std::string& path) {
  path += '\\';  // which no name holds
  for (const char16_t unit : name) QelText::AppendUtf8(FoldUnit(unit), path);
}

void StandInPath(KeyId parent, std::string_view fold, std::string& path) {
  path.assign(1, '\0');
  // The id goes in high byte first: 258 ends in the bytes 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) path += static_cast<char>(static_cast<uint64_t>(parent) >> shift);
  path += fold;
}

void FoldedPath(KeyId from, std::span<const std::u16string_view> names, std::string& path) {
  path.assign(reinterpret_cast<const char*>(&from), sizeof from);
  for (const std::u16string_view name : names) AppendPathName(name, path);
}

}  // namespace QelRegistry
