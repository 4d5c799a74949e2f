// CQelString's resource members: strings loaded from a module's string table,
// and warning messages filled with their arguments.
#include <climits>
#include <new>
#include <vector>

#include "Helper.h"
#include "QelDebug.h"
#include "QelString.h"

int CQelString::LoadOstrelString(unsigned int id) {
  CQelString name(kQelCommonResourceModule);
  CQelString code;
  if (CHelper::GetLocalLanguage(code) == 0) name += code;
  HMODULE loaded = CHelper::KOPLoadLibrary(name);
  if (!loaded) return -1;
  // The loader's own handle: a module of the same file name from another
  // folder may be loaded already, and a lookup by name would find that one.
  int count = LoadStringW(loaded, id);
  FreeLibrary(loaded);
  return count;
}

int CQelString::LoadStringW(HINSTANCE module, unsigned long id) { return LoadStringW(module, id, LangResLocal); }

int CQelString::LoadStringW(HINSTANCE module, unsigned long id, LangRes language) {
  if (!module) return 0;
  if (id > UINT_MAX) {
    // Wider than the platform's identifiers: it names no string (and must not wrap onto one).
    ClearString();
    return 0;
  }
  for (int size = 1024;; size *= 2) {
    std::vector<WCHAR> buffer;
    try {
      buffer.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    int count = ::LoadStringW(module, static_cast<UINT>(id), buffer.data(), size);
    // A count that fills the buffer may be a cut text: try again with twice the room.
    if (count + 1 == size && size <= INT_MAX / 2) continue;
    assign(buffer.data());
    return count;
  }
}

int CQelString::LoadWarningMessage(unsigned int id) {
  int nResult = 0;
  CQelTraceScope trace(TEXT("CQelString::LoadWarningMessage"), &nResult);
  nResult = LoadOstrelString(id & 0x00FFFFFF);  // the top 8 bits are not part of the resource id
  return nResult;
}

int CQelString::LoadWarningMessage(unsigned int id, std::vector<CQelString> args) {
  int result = LoadWarningMessage(id);
  FormatWarningMessage(args);
  return result;
}

void CQelString::FormatWarningMessage(std::vector<CQelString> args) {
  static const WCHAR kPlaceholder[] = TEXT("%s");
  bool bPlaceholdersLeft = true;
  size_t searchFrom = 0;
  for (const CQelString& arg : args) {
    if (bPlaceholdersLeft) {
      size_t at = find(kPlaceholder, searchFrom);
      if (at != npos) {
        replace(at, 2, arg);
        // Search on after the argument, so that a "%s" inside it stays text.
        searchFrom = at + arg.Length();
        continue;
      }
      bPlaceholdersLeft = false;
    }
    append(TEXT("\n"));
    append(arg);
  }
}
