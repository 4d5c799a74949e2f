/*
 * Validates, folds and compares identifiers made of parts separated by backslashes. Case is
 * ignored for ASCII letters alone, so the results do not depend on the locale.
 */
#include "DeviceTreeIds.h"

namespace DeviceTree {

namespace {

WCHAR FoldChar(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

}  // namespace

bool IsValidInstanceId(WStringView id) {
  if (id.empty() || id.size() >= MAX_DEVICE_ID_LEN) return false;
  size_t parts = 1;
  size_t partLength = 0;
  for (WCHAR c : id) {
    if (c <= 0x20 || c >= 0x7F || c == u',') return false;
    if (c == u'\\') {
      if (partLength == 0) return false;
      ++parts;
      partLength = 0;
    } else {
      ++partLength;
    }
  }
  return parts == 3 && partLength > 0;
}

WString FoldId(WStringView id) {
  WString folded(id);
  for (WCHAR& c : folded) c = FoldChar(c);
  return folded;
}

bool SameId(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool IsRootId(WStringView id) { return SameId(id, kRootId); }

// For A\B\C and count 2, the separators at 1 and 3 are found and A\B is returned; with too few
// separators the whole identifier comes back.
WStringView LeadingParts(WStringView id, size_t count) {
  size_t position = 0;
  for (size_t part = 0; part < count; ++part) {
    position = id.find(u'\\', position);
    if (position == WStringView::npos) return id;
    if (part + 1 < count) ++position;
  }
  return id.substr(0, position);
}

}  // namespace DeviceTree
