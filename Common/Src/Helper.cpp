// CHelper: where the suite keeps its modules and settings, and the loader of its
// sibling modules.
#include "Helper.h"

#include "QelDebug.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"

namespace {

// Turns a module name into a path by matching it against fixed name lists, then loads it, with
// most install directories coming from the registry. A load first gets two forms of the name from
// StripLibraryName, tries the groups in order from A to E, adds the extension and ends in
// LoadWithSafeSearch. The feature checks are a separate path that shares one routine and reads
// flags under kQelKopaKey. No result is cached here, so a changed registry value counts from the
// next call.
const WCHAR* const kSourceName = TEXT("..\\..\\Common\\Src\\Helper");

// Group A: agent modules, each found by the "InstalledDir" of its own key.
const WCHAR* const kAgentModules[] = {
    TEXT("Lanvane"),  TEXT("Teamvane"),  TEXT("Vlanvane"), TEXT("Diagvane"),
    TEXT("Bootvane"), TEXT("Powervane"), TEXT("Statvane"),
};
// Group B: agent modules kept in the suite's "Agent" directory.
const WCHAR* const kAgentDirectoryModules[] = {
    TEXT("Dcbvane"), TEXT("Fcoevane"), TEXT("Iscsivane"), TEXT("Firmvane"), TEXT("Lanvane"),
};
// Group C: service modules of the management component.
const WCHAR* const kKopaModules[] = {
    TEXT("KopaSvc"),
    TEXT("KopaEvents"),
    TEXT("KopaCim"),
    TEXT("KopaSnmp"),
};
// Group D: resource modules, by their stem (the name without its language code).
const WCHAR* const kResourceModules[] = {
    kQelCommonResourceModule, TEXT("QelTeamRes"),  TEXT("QelVlanRes"), TEXT("QelDiagRes"),
    TEXT("QelBootRes"),       TEXT("QelSetupRes"), TEXT("KopaRes"),
};
// Group E: libraries in the Windows system directory.
const WCHAR* const kSystemModules[] = {
    TEXT("QelCoInst"), TEXT("QelNdisIo"), TEXT("QelWmiProv"), TEXT("devmgr"), TEXT("riched32"), TEXT("NetShell"),
};

// N is deduced from the array, so a group can grow without a count or an end marker. The whole
// name has to match, without regard to case.
template <size_t N>
bool IsInGroup(const CQelString& name, const WCHAR* const (&group)[N]) {
  for (const WCHAR* member : group) {
    if (CQelString(member).CompareI(name)) return true;
  }
  return false;
}

bool EndsWithIgnoringCase(const CQelString& text, const CQelString& suffix) {
  // Guards the subtraction below, which would wrap around for a suffix longer than the text. An
  // empty suffix matches any text.
  if (suffix.Length() > text.Length()) return false;
  CQelString tail(text.substr(text.Length() - suffix.Length()).c_str());
  CQelString upperSuffix(suffix);
  tail.MakeUpper();
  upperSuffix.MakeUpper();
  return tail == upperSuffix;
}

// Appends "\" unless the directory is empty or already ends with one.
void AppendSeparator(CQelString& directory) {
  // An empty directory stays empty because a lone "\" would turn the relative name that follows
  // into one that IsAbsolutePath accepts.
  if (!directory.IsEmpty() && directory.back() != TEXT('\\')) directory += TEXT("\\");
}

bool IsSeparator(WCHAR c) { return c == TEXT('\\') || c == TEXT('/'); }

// A path that names its file without help from a search: "C:\...", "\..." or "/...".
bool IsAbsolutePath(const CQelString& path) {
  // This also covers network paths such as "\\server\share\x.dll".
  if (!path.empty() && IsSeparator(path[0])) return true;
  // The length test comes first to keep both indexes in range. "C:x.dll" has no separator after
  // the colon and so counts as not absolute.
  return path.Length() >= 3 && path[1] == TEXT(':') && IsSeparator(path[2]);
}

// "C:\Qel\Helper.dll" gives "C:\Qel", without the separator; a bare file name gives an empty
// string, which callers treat as no directory.
CQelString DirectoryPart(const CQelString& path) {
  size_t separator = path.find_last_of(TEXT("\\/"));
  return separator == CQelString::npos ? CQelString() : CQelString(path.substr(0, separator).c_str());
}

// Any address inside this module, to find the module by.
const int s_nModuleAnchor = 0;

// The module found is the DLL or EXE that contains this code, which need not be the program's own
// file. The reference count is left unchanged, so there is no handle to release here. Any failure
// gives an empty string.
CQelString LoadingModuleDirectory() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&s_nModuleAnchor), &module))
    return CQelString();
  WCHAR path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // GetModuleFileNameW cuts a path that is too long and returns the buffer size, so a length of
  // MAX_PATH means an incomplete path.
  if (length == 0 || length >= MAX_PATH) return CQelString();
  return DirectoryPart(CQelString(path));
}

CQelString SystemDirectory() {
  WCHAR directory[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  // For a buffer that is too small the call returns the size it needs, not zero, hence the upper
  // bound as well.
  return length > 0 && length < MAX_PATH ? CQelString(directory) : CQelString();
}

// Loads a path that is not absolute from the directory of this module, else from
// the system directory, never from the current directory (the safe search of
// LoadLibraryExW with the default directories).
HMODULE LoadWithSafeSearch(const CQelString& path) {
  // An absolute path gets a single attempt; if that fails, the two directories below are not
  // tried.
  if (IsAbsolutePath(path)) return LoadLibraryW(path);
  // The order matters: a file beside this module wins over one of the same name in the system
  // directory.
  for (CQelString directory : {LoadingModuleDirectory(), SystemDirectory()}) {
    if (directory.IsEmpty()) continue;
    AppendSeparator(directory);
    directory += path;
    // A load that fails for whatever reason moves on to the next directory. The caller owns the
    // reference that a returned handle holds.
    if (HMODULE module = LoadLibraryW(directory)) return module;
  }
  return nullptr;
}

bool ReadString(const WCHAR* keyPath, const WCHAR* valueName, CQelString& value) {
  CQelRegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, keyPath, kQelRegReadOnly) && key.GetValue(valueName, value);
}

// The checks fill this by position, so the order of the fields must match their lists: key, value,
// then flag.
struct FeatureMessages {
  const WCHAR* m_pszKeyNotOpened;
  const WCHAR* m_pszValueNotRead;
  const WCHAR* m_pszNotInstalled;
};

// True when the management component's feature value reads "1"; each failure is
// written as its progress line. Traced under the check's own name.
bool IsFeatureInstalled(const WCHAR* checkName, const WCHAR* valueName, const FeatureMessages& messages) {
  // Declared before the trace scope, which is given its address, so that it outlives the scope.
  // Results go through this variable for the same reason.
  bool bResult = false;
  CQelTraceScope trace(checkName, &bResult);
  CQelRegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kQelKopaKey, kQelRegReadOnly)) {
    g_QelDebug.Print(messages.m_pszKeyNotOpened);
    return bResult;
  }
  CQelString status;
  if (!key.GetValue(valueName, status)) {
    g_QelDebug.Print(messages.m_pszValueNotRead);
    return bResult;
  }
  // The comparison is exact: "01" or "true" counts as not installed.
  bResult = status == TEXT("1");
  if (!bResult) g_QelDebug.Print(messages.m_pszNotInstalled);
  return bResult;
}

}  // namespace

// With language code "ENU" and a ResourcePath of "C:\Res", "QelTeamResENU" has the stem
// "QelTeamRes", matches group D and loads "C:\Res\QelTeamResENU.DLL". The stem serves for matching
// only; the path is built from baseName, which keeps the code. For a name found in a group, any
// directory the caller passed is dropped.
HMODULE CHelper::KOPLoadLibrary(CQelString libraryName) {
  CQelTraceScope trace(TEXT("CHelper::KOPLoadLibrary"));
  CQelString path = libraryName;
  CQelString directory;
  CQelString baseName;
  CQelString stem;
  bool bFound = false;
  bool bCompose = true;
  StripLibraryName(libraryName, baseName, stem);

  // "Lanvane" is in groups A and B, so when its own key cannot be read, the suite's "Agent"
  // directory is its fallback. The other members of group A then end up at the default below.
  if (IsInGroup(baseName, kAgentModules)) {
    CHelper helper;
    CQelString installed;
    if (helper.GetAgentInstalledDir(baseName, installed)) {
      // This value already includes the file name, so composing a directory and baseName onto it
      // must be skipped.
      path = installed;
      bCompose = false;
    }
  }
  if (bCompose) {
    if (IsInGroup(baseName, kAgentDirectoryModules)) {
      bFound = GetPathFromRegistry(kQelSuiteKey, TEXT("InstalledDir"), directory);
      if (bFound) {
        AppendSeparator(directory);
        directory += TEXT("Agent");
      }
    } else if (IsInGroup(baseName, kKopaModules)) {
      bFound = GetPathFromRegistry(kQelKopaKey, TEXT("InstallDir"), directory);
      if (bFound) {
        AppendSeparator(directory);
        directory += TEXT("KOPA");
      }
    } else if (IsInGroup(stem, kResourceModules)) {
      // Matched by stem, since the language code varies, and used without a subdirectory, unlike
      // groups B and C.
      bFound = GetPathFromRegistry(kQelSuiteKey, TEXT("ResourcePath"), directory);
    } else if (IsInGroup(baseName, kSystemModules)) {
      directory = SystemDirectory();
      // Set even if the directory came back empty; path is then the bare baseName and goes to the
      // safe search.
      bFound = true;
    }
    if (bFound) {
      path = directory;
      AppendSeparator(path);
      path += baseName;
    } else {
      // The caller's name is kept whole here, including any directory, so "D:\Ext\Foo" still loads
      // from there.
      path = libraryName;
      g_QelDebug.Error(kSourceName, __LINE__, TEXT("ERROR:  Unable to find path to library!  Defaulting to no path %s"),
                       static_cast<const WCHAR*>(path));
    }
  }
  // Done last so that it covers registry paths and plain names alike. Another extension is not
  // replaced: "Foo.ocx" becomes "Foo.ocx.DLL".
  if (!EndsWithIgnoringCase(path, TEXT(".DLL"))) path += TEXT(".DLL");
  return LoadWithSafeSearch(path);
}

// With code "ENU", "bin\QelCommonResENU.dll" gives the base name "QelCommonResENU" and the stem
// "QelCommonRes". The input is passed by value, so a caller may pass the same string as an output.
int CHelper::StripLibraryName(CQelString libraryName, CQelString& baseName, CQelString& stem) {
  CQelTraceScope trace(TEXT("CHelper::StripLibraryName"));
  baseName = libraryName;
  if (EndsWithIgnoringCase(baseName, TEXT(".DLL"))) baseName.Left(static_cast<unsigned int>(baseName.Length() - 4));
  // Both separators end a directory part, as they do for Windows' own file calls.
  for (size_t separator = baseName.find_first_of(TEXT("\\/")); separator != CQelString::npos;
       separator = baseName.find_first_of(TEXT("\\/")))
    baseName.erase(0, separator + 1);
  stem = baseName;

  CHelper helper;
  CQelString code;
  // The suite's language is preferred and the management component's is the fallback. With
  // neither, the stem equals the base name, and a resource module named with its code matches no
  // group.
  if (helper.GetInstalledLanguage(code) != 0) {
    code.ClearString();
    if (GetLocalLanguage(code) != 0) return 1;
  }
  if (!code.IsEmpty() && EndsWithIgnoringCase(baseName, code))
    stem.Left(static_cast<unsigned int>(stem.Length() - code.Length()));
  return 1;
}

bool CHelper::GetPathFromRegistry(CQelString keyPath, CQelString valueName, CQelString& value) {
  bool bResult = false;
  CQelTraceScope trace(TEXT("CHelper::GetPathFromRegistry"), &bResult);
  CQelRegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, keyPath, kQelRegReadOnly)) {
    g_QelDebug.Print(TEXT("GetPathFromRegistry() - Unable to open the registry key - exiting"));
    return bResult;
  }
  // Read into a local first, so that a failed read cannot disturb the caller's value.
  CQelString text;
  if (!key.GetValue(valueName, text)) {
    g_QelDebug.Print(TEXT("GetPathFromRegistry() - Unable to open the registry value - exiting"));
    return bResult;
  }
  value = text;
  bResult = true;
  return bResult;
}

// The name is joined directly to kQelAgentsKey, so any separator between them must already be in
// that constant.
bool CHelper::GetAgentInstalledDir(const WCHAR* agentBaseName, CQelString& value) {
  CQelString keyPath(kQelAgentsKey);
  keyPath += agentBaseName;
  return ReadString(keyPath, TEXT("InstalledDir"), value);
}

// Zero means success here, the reverse of the bool that ReadString returns, so callers must
// compare with 0.
int CHelper::GetInstalledLanguage(CQelString& code) {
  return ReadString(kQelSuiteKey, TEXT("InstalledLangShortString"), code) ? 0 : -1;
}

int CHelper::GetLocalLanguage(CQelString& code) {
  return ReadString(kQelKopaKey, TEXT("LocalLanguage"), code) ? 0 : -1;
}

// A missing key, a missing value and a flag other than "1" all return false; just the debug line
// tells them apart. The same holds for the two checks below.
bool CHelper::IsDcbInstalled() {
  return IsFeatureInstalled(
      TEXT("CHelper::IsDcbInstalled"), TEXT("InstalledKOPA_DCB"),
      {TEXT("IsDcbInstalled() - Unable to open the KOPA registry key - exiting"),
       TEXT("IsDcbInstalled() - Unable to open the DCB installation status registry value - exiting"),
       TEXT("IsDcbInstalled() - DCB was not installed - exiting")});
}

bool CHelper::IsFcoeInstalled() {
  return IsFeatureInstalled(
      TEXT("CHelper::IsFcoeInstalled"), TEXT("InstalledKOPA_FCOE"),
      {TEXT("IsFcoeInstalled() - Unable to open the KOPA registry key - exiting"),
       TEXT("IsFcoeInstalled() - Unable to open the Fcoe installation status registry value - exiting"),
       TEXT("IsFcoeInstalled() - fcoe was not installed - exiting")});
}

bool CHelper::IsIscsiInstalled() {
  return IsFeatureInstalled(
      TEXT("CHelper::IsIscsiInstalled"), TEXT("InstalledKOPA_ISCSI"),
      {TEXT("IsIscsiInstalled() - Unable to open the KOPA registry key - exiting"),
       TEXT("IsIscsiInstalled() - Unable to open the iSCSI installation status registry value - exiting"),
       TEXT("IsIscsiInstalled() - iSCSI was not installed - exiting")});
}
