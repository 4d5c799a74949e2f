// user32's LoadStringW over the string table that a resource module exports
// (qel_resources.h). A null module means the main program, as on Windows.
#include <windows.h>

#include <algorithm>

#include "ModulesInternal.h"
#include "qel_resources.h"

namespace {

// The module's string table, or null with the Windows error that says why.
const QelStringTableHeader* StringTableOf(HMODULE module, DWORD& error) {
  bool isModule = false;
  const void* symbol = QelModules::FindOwnSymbol(module, QEL_STRING_TABLE_SYMBOL, isModule);
  if (!isModule) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  auto* table = static_cast<const QelStringTableHeader*>(symbol);
  if (!table) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;  // Windows: the image holds no resource section
    return nullptr;
  }
  if (table->dwMagic != QEL_STRING_TABLE_MAGIC || table->dwVersion != QEL_STRING_TABLE_VERSION ||
      (table->dwCount != 0 && !table->pEntries)) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  return table;
}

const QelStringEntry* FindString(const QelStringTableHeader& table, UINT id) {
  if (id > 0xFFFF) return nullptr;  // string ids are 16-bit; larger ones name no string
  const QelStringEntry* end = table.pEntries + table.dwCount;
  const QelStringEntry* entry =
      std::lower_bound(table.pEntries, end, id, [](const QelStringEntry& e, UINT value) { return e.wId < value; });
  return entry != end && entry->wId == id && entry->pszText && entry->dwLength > 0 ? entry : nullptr;
}

// Windows keeps string resources in blocks of sixteen ids (id / 16); a missing
// string whose block exists is an empty slot of it, which sets no error.
bool BlockHoldsStrings(const QelStringTableHeader& table, UINT id) {
  if (id > 0xFFFF) return false;
  const QelStringEntry* end = table.pEntries + table.dwCount;
  const QelStringEntry* entry = std::lower_bound(table.pEntries, end, id & ~0xFu,
                                                 [](const QelStringEntry& e, UINT value) { return e.wId < value; });
  return entry != end && (entry->wId >> 4) == (id >> 4);
}

}  // namespace

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchBufferMax > 0) lpBuffer[0] = 0;
  DWORD error = ERROR_SUCCESS;
  const QelStringTableHeader* table = StringTableOf(hInstance ? hInstance : QelModules::MainModule(), error);
  const QelStringEntry* entry = table ? FindString(*table, uID) : nullptr;
  if (!entry) {
    if (!table) {
      SetLastError(error);
    } else if (!BlockHoldsStrings(*table, uID)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    return 0;
  }
  // A capacity of 0 asks for a read-only pointer to the text itself.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const WCHAR**>(lpBuffer) = entry->pszText;
    return static_cast<int>(std::min<DWORD>(entry->dwLength, 0x7FFFFFFF));
  }
  auto count = static_cast<int>(std::min<DWORD>(entry->dwLength, static_cast<DWORD>(cchBufferMax - 1)));
  std::copy_n(entry->pszText, count, lpBuffer);
  lpBuffer[count] = 0;
  return count;
}
