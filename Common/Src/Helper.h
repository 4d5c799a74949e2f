// CHelper: the suite's registry locations, install directories, language codes,
// feature checks, and the loader of the suite's sibling modules.
#pragma once

#include <windows.h>

#include "QelString.h"

class CHelper {
 public:
  CHelper() = default;
  virtual bool IsDcbInstalled();
  virtual bool IsFcoeInstalled();
  virtual bool IsIscsiInstalled();
  virtual ~CHelper() = default;

  static HMODULE KOPLoadLibrary(CQelString libraryName);
  static int StripLibraryName(CQelString libraryName, CQelString& baseName, CQelString& stem);
  static bool GetPathFromRegistry(CQelString keyPath, CQelString valueName, CQelString& value);
  bool GetAgentInstalledDir(const WCHAR* agentBaseName, CQelString& value);
  int GetInstalledLanguage(CQelString& code);
  static int GetLocalLanguage(CQelString& code);
};
