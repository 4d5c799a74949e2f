// CHelper: the suite's registry locations, install directories, language codes,
// feature checks, and the loader of the suite's sibling modules.
#pragma once

#include <windows.h>

#include "QelString.h"

// The base name of the suite's common resource module, without its language code
// ("QelCommonResENU.DLL" is the English one).
inline constexpr const WCHAR* kQelCommonResourceModule = TEXT("QelCommonRes");

class CHelper {
 public:
  CHelper() = default;
  virtual bool IsDcbInstalled();
  virtual bool IsFcoeInstalled();
  virtual bool IsIscsiInstalled();
  virtual ~CHelper() = default;

  // Loads a sibling module of the suite from where its kind is installed; the module
  // handle, or null. A name that no group knows is loaded as given, a relative one
  // only from this module's directory or the system directory.
  static HMODULE KOPLoadLibrary(CQelString libraryName);
  // The name without ".DLL" and directories, and that without its language code. Always 1.
  static int StripLibraryName(CQelString libraryName, CQelString& baseName, CQelString& stem);
  // Reads a string value under HKEY_LOCAL_MACHINE; on failure `value` is left unchanged.
  static bool GetPathFromRegistry(CQelString keyPath, CQelString valueName, CQelString& value);
  // The complete path of an agent module from its own key; true when read.
  bool GetAgentInstalledDir(const WCHAR* agentBaseName, CQelString& value);
  // The suite's (respectively the management component's) language code: 0 read, -1 not.
  int GetInstalledLanguage(CQelString& code);
  static int GetLocalLanguage(CQelString& code);
};
