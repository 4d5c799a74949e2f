// CHelper: the suite's module groups, language codes and feature checks, over a
// real temporary registry store and real modules below a temporary system root.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Helper.h"
#include "QelDebug.h"
#include "QelLogFile.h"
#include "QelRegKey.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"
#include "qel_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs the loader, name-stripping, registry and feature-check calls of CHelper against real files
// and registry values. A test writes its settings with Apply, puts copies of one test module at
// Windows paths with Place, then judges a load by the file behind the returned handle and by the
// messages in the log. The fixture's members set the environment up before SetUp opens the log,
// since both the log and the mapped paths land below its temporary directory. MarkLog separates
// one row's messages from those of earlier rows.
const fs::path kModulePath = fs::path(QEL_TEST_MODULE_DIR) / "QelTestModule.DLL";
const WCHAR kSuiteKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2");
const WCHAR kKopaKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA");
// Ends with a space because the name the caller gave follows it directly; the tests append that
// name before they search the log.
const char kNoPathError[] = "ERROR:  Unable to find path to library!  Defaulting to no path ";

// One registry value of a row: key below HKEY_LOCAL_MACHINE, name, text.
struct Setting {
  std::u16string key;
  // Null creates the key and writes no value, which lets a test tell an absent key from an absent
  // value.
  const WCHAR* name;
  std::u16string value;
};

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log gets a bare file name, yet Messages reads it from m_Dir, so "Temp" must already
    // point there; the members are constructed before SetUp runs.
    ASSERT_EQ(g_QelDebug.Configure(TEXT("HELPERTEST"), TEXT("helper.txt"), 3, 0, 0, nullptr), 0);
  }
  // Runs before the members are destroyed, so the log is reconfigured while its directory still
  // exists.
  void TearDown() override { g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr); }

  // Replaces the suite's settings with `settings`.
  void Apply(const std::vector<Setting>& settings) {
    CQelRegKey software;
    ASSERT_TRUE(software.Create(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), true, false));
    // The suite's key and the KOPA key both lie below this branch, so deleting it clears the
    // previous settings. The result goes unchecked because the first call in a test may find
    // nothing to delete.
    software.DeleteSubKey(TEXT("TAVEK"));
    for (const auto& setting : settings) {
      CQelRegKey key;
      ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, setting.key.c_str(), true, false));
      if (setting.name) {
        CQelString value(setting.value.c_str());
        ASSERT_TRUE(key.SetValue(setting.name, value, false));
      }
    }
  }

  // A copy of the test module at a Windows path below the system root.
  fs::path Place(const std::u16string& windowsPath) {
    std::string native;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(QelMapWindowsPath(windowsPath.c_str(), native));
    fs::create_directories(fs::path(native).parent_path());
    fs::copy_file(kModulePath, native, fs::copy_options::overwrite_existing);
    // The canonical path can be compared directly with the name a loaded module reports in FileOf.
    return fs::canonical(native);
  }

  // The file of a loaded module.
  static fs::path FileOf(HMODULE module) {
    // Zero-filled, so a call that writes nothing leaves an empty path, which equals no expected
    // file.
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return fs::path(QelNarrow(path));
  }

  // The log's messages since the last mark (the log is configured once, before any
  // setting could move it to the suite's install directory).
  std::vector<std::string> Messages() const {
    auto messages = QelReadLogMessages(m_Dir / "helper.txt");
    // The minimum keeps the erased range inside the vector even if the log holds fewer messages
    // than were marked.
    messages.erase(messages.begin(), messages.begin() + std::min(m_nMarked, messages.size()));
    return messages;
  }
  // Messages already leaves out what was marked before, so its size is added and not assigned:
  // with 5 marked and 8 in the log it returns 3, and the mark moves to 8.
  void MarkLog() { m_nMarked += Messages().size(); }
  // Compares the whole message; use LoggedContaining where the text around the part may vary.
  bool Logged(const std::string& message) const {
    auto messages = Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  bool LoggedContaining(const std::string& part) const {
    auto messages = Messages();
    return std::any_of(messages.begin(), messages.end(), [&](auto& m) { return m.find(part) != std::string::npos; });
  }

  size_t m_nMarked = 0;
  // Declared before m_Temp and m_Root because their initializers take paths from it; the reverse
  // order of destruction also keeps it alive until both are gone.
  QelTempDir m_Dir;
  QelScopedEnvironment m_Temp{"Temp", m_Dir.Path().string()};
  QelTempRegistry m_Registry;
  QelScopedEnvironment m_Root{"QEL_SYSTEM_ROOT", (m_Dir / "root").string()};
};

TEST_F(HelperTest, LoadsEachGroupFromItsDirectory) {
  const std::u16string agents = u"SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\";
  struct Row {
    const char* edge;
    std::vector<Setting> settings;
    std::u16string name;
    std::optional<std::u16string> file;  // Windows path of the module loaded; none: nothing loads
    // Independent of whether a module loads: a name loaded as given writes the error and still
    // succeeds, while the row with an empty resource directory loads nothing and writes no error.
    bool errorLine;                      // the "no path" error is written
    // Placed on disk but not named in any check: if the loader picked it, the file of the returned
    // handle would differ from the expected one.
    std::optional<std::u16string> decoy = std::nullopt;  // a module where the row must not look
  };
  // Shows how a path is put together: "lanvane" with InstalledDir "C:\Suite" becomes
  // "C:\Suite\Agent\lanvane.DLL", and "C:\Suite\" leads to the same directory with a single
  // separator. A value of the agent's own key replaces that whole path, so there neither "Agent"
  // nor the name is added.
  const std::vector<Row> rows = {
      {"group A: its own InstalledDir is the complete path, .DLL appended",
       {{agents + u"Lanvane", u"InstalledDir", u"C:\\Own\\Lanvane"}, {kSuiteKey, u"InstalledDir", u"C:\\Suite"}},
       u"Lanvane", u"C:\\Own\\Lanvane.DLL", false, u"C:\\Suite\\Agent\\Lanvane.DLL"},
      {"group A: a value that ends with .dll in another case gets nothing appended",
       {{agents + u"Teamvane", u"InstalledDir", u"C:\\Own\\teamvane.dll"}},
       u"TEAMVANE.DLL", u"C:\\Own\\teamvane.dll", false},
      {"group A without its value: this module is found again in group B",
       {{kSuiteKey, u"InstalledDir", u"C:\\Suite"}}, u"lanvane", u"C:\\Suite\\Agent\\lanvane.DLL", false},
      {"group B: an install directory ending with a backslash gets no second one",
       {{kSuiteKey, u"InstalledDir", u"C:\\Suite\\"}}, u"Dcbvane.dll", u"C:\\Suite\\Agent\\Dcbvane.DLL", false},
      {"group A without its value and in no other group: loaded as given",
       {{kSuiteKey, u"InstalledDir", u"C:\\Suite"}}, u"C:\\Given\\Teamvane", u"C:\\Given\\Teamvane.DLL", true},
      {"group B without InstalledDir: as given, later groups not tried",
       {{kKopaKey, u"InstallDir", u"C:\\Kopa"}}, u"C:\\Given\\Dcbvane.DLL", u"C:\\Given\\Dcbvane.DLL", true,
       u"C:\\Kopa\\KOPA\\Dcbvane.DLL"},
      {"group C: the management component's directory, then KOPA",
       {{kKopaKey, u"InstallDir", u"C:\\Program Files\\Kopa"}}, u"kopasvc", u"C:\\Program Files\\Kopa\\KOPA\\kopasvc.DLL",
       false},
      {"group C without InstallDir: nothing found beside the program or in the system directory",
       {{kKopaKey, u"LocalLanguage", u"ENU"}}, u"KopaSvc", std::nullopt, true},
      {"group D by its stem: the resource directory and the full name",
       {{kSuiteKey, u"ResourcePath", u"C:\\Suite\\Res"}, {kSuiteKey, u"InstalledLangShortString", u"ENU"}},
       u"QelCommonResENU", u"C:\\Suite\\Res\\QelCommonResENU.DLL", false},
      {"group D with an empty resource directory: no separator, a relative name, not from the current directory",
       {{kSuiteKey, u"ResourcePath", u""}, {kSuiteKey, u"InstalledLangShortString", u"ENU"}},
       u"QelCommonResENU", std::nullopt, false},
      {"group E: a directory and .dll given are dropped for the system directory",
       {}, u"D:\\Elsewhere\\DEVMGR.dll", u"C:\\Windows\\system32\\DEVMGR.DLL", false, u"D:\\Elsewhere\\DEVMGR.dll"},
      {"no group: an absolute name is loaded as given", {}, u"C:\\Other\\Unknown", u"C:\\Other\\Unknown.DLL", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edge);
    Apply(row.settings);
    std::optional<fs::path> expected;
    if (row.file) expected = Place(*row.file);
    if (row.decoy) Place(*row.decoy);
    // Each call logs the same ENTRY line, so without a fresh mark the first row's line would
    // satisfy the check for all later rows.
    MarkLog();

    HMODULE module = CHelper::KOPLoadLibrary(row.name.c_str());
    if (expected) {
      // Must stop the test here, because GetModuleFileNameW names the main program for a null
      // handle and the comparison would mislead.
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(FileOf(module), *expected);
      // Drops the reference before the next row; a module still loaded can be found by its file
      // name alone and could answer for a later row.
      EXPECT_TRUE(FreeLibrary(module));
    } else {
      EXPECT_EQ(module, nullptr);
    }
    // Compared with the flag instead of just expected, so an error line that should not be there
    // fails the row too.
    EXPECT_EQ(LoggedContaining(kNoPathError + QelNarrow(row.name.c_str())), row.errorLine);
    EXPECT_TRUE(Logged("ENTRY:  CHelper::KOPLoadLibrary"));
  }
}

TEST_F(HelperTest, NamesThatNoGroupKnowsNeverComeFromTheCurrentDirectory) {
  Apply({});
  // Beside the program that carries the loader: found by its bare name.
  HMODULE beside = CHelper::KOPLoadLibrary(TEXT("QelBesideModule"));
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(FileOf(beside), fs::canonical(fs::path(QEL_TEST_PROGRAM_DIR) / "QelBesideModule.DLL"));
  EXPECT_TRUE(FreeLibrary(beside));
  // The error tells that no group supplied a directory, not that loading failed: this module was
  // loaded.
  EXPECT_TRUE(LoggedContaining(std::string(kNoPathError) + "QelBesideModule"));

  // In the system directory.
  fs::path system = Place(u"C:\\Windows\\system32\\QelSystemOnly.DLL");
  HMODULE fromSystem = CHelper::KOPLoadLibrary(TEXT("QelSystemOnly.dll"));
  ASSERT_NE(fromSystem, nullptr);
  EXPECT_EQ(FileOf(fromSystem), system);
  EXPECT_TRUE(FreeLibrary(fromSystem));

  // Only in the current directory, bare or relative: not loaded.
  fs::path cwd = m_Dir / "cwd";
  fs::create_directories(cwd / "sub");
  // One copy for the bare name and one for the relative name, so each load would succeed if the
  // current directory were searched.
  fs::copy_file(kModulePath, cwd / "QelCwdOnly.DLL");
  fs::copy_file(kModulePath, cwd / "sub" / "QelCwdOnly.DLL");
  fs::path previous = fs::current_path();
  fs::current_path(cwd);
  HMODULE bare = CHelper::KOPLoadLibrary(TEXT("QelCwdOnly"));
  HMODULE relative = CHelper::KOPLoadLibrary(TEXT("sub\\QelCwdOnly.DLL"));
  HMODULE dotted = CHelper::KOPLoadLibrary(TEXT(".\\QelCwdOnly"));
  // The handles are checked after the directory is restored, so a failed check cannot leave the
  // process inside a directory that is about to be removed.
  fs::current_path(previous);
  EXPECT_EQ(bare, nullptr);
  EXPECT_EQ(relative, nullptr);
  EXPECT_EQ(dotted, nullptr);
}

TEST_F(HelperTest, BadNamesYieldNullAndTheErrorLine) {
  Apply({{kSuiteKey, u"InstalledDir", u"C:\\Suite"}});
  // The module really exists where the clean name would lead, so a null result for "Lanvane.DLL."
  // and "Lanvane " shows that the loader did not trim them into a match.
  Place(u"C:\\Suite\\Agent\\Lanvane.DLL");
  // The empty name has to stay first. Its expected text is the bare error prefix, which the line
  // of any earlier name would contain as well. In the last entry 3 + 256 gives 259 characters,
  // which just fits MAX_PATH with its terminator, and ".DLL" makes it 263.
  const std::vector<std::u16string> names = {
      u"",                              // empty
      u"Lanvane.DLL.",                  // a trailing dot keeps it out of its group
      u"Lanvane ",                      // so does a trailing space
      std::u16string(300, u'x'),        // 300 characters
      u"C:\\" + std::u16string(256, u'y'),  // a path of 259 characters and more once .DLL is added
  };
  for (const auto& name : names) {
    SCOPED_TRACE(QelNarrow(name.c_str()).substr(0, 40));
    EXPECT_EQ(CHelper::KOPLoadLibrary(name.c_str()), nullptr);
    EXPECT_TRUE(LoggedContaining(kNoPathError + QelNarrow(name.c_str())));
  }
}

TEST_F(HelperTest, StripsExtensionDirectoriesAndLanguageCode) {
  struct Row {
    const char* edge;
    std::vector<Setting> settings;
    // The base is the name without directories and .dll; the stem is the base without the language
    // code at its end.
    std::u16string name, base, stem;
  };
  // An installed code, even an empty or unmatched one, settles the matter, and the local code
  // counts just when the installed value is absent. With "enu" installed,
  // "C:\Res\sub/QelCommonResEnu.dll" gives the base "QelCommonResEnu", whose last three letters
  // match in upper case, so the stem is "QelCommonRes".
  const std::vector<Row> rows = {
      {"installed code removed", {{kSuiteKey, u"InstalledLangShortString", u"ENU"}},
       u"QelCommonResENU", u"QelCommonResENU", u"QelCommonRes"},
      {"codes compare in upper case; .dll in any case; directories of both kinds",
       {{kSuiteKey, u"InstalledLangShortString", u"enu"}}, u"C:\\Res\\sub/QelCommonResEnu.dll", u"QelCommonResEnu",
       u"QelCommonRes"},
      {"an installed code that does not match: the local code is not consulted",
       {{kSuiteKey, u"InstalledLangShortString", u"ENU"}, {kKopaKey, u"LocalLanguage", u"DEU"}}, u"QelCommonResDEU",
       u"QelCommonResDEU", u"QelCommonResDEU"},
      {"no installed code: the local one", {{kKopaKey, u"LocalLanguage", u"DEU"}}, u"QelCommonResDEU.DLL",
       u"QelCommonResDEU", u"QelCommonRes"},
      {"an empty code removes nothing", {{kSuiteKey, u"InstalledLangShortString", u""}, {kKopaKey, u"LocalLanguage", u"DEU"}},
       u"QelCommonResDEU", u"QelCommonResDEU", u"QelCommonResDEU"},
      {"a code longer than the name never matches", {{kSuiteKey, u"InstalledLangShortString", u"XENU"}}, u"ENU",
       u"ENU", u"ENU"},
      {"no code at all", {}, u"\\\\server\\share\\Lanvane.DLL", u"Lanvane", u"Lanvane"},
      {"a trailing dot keeps the extension", {}, u"Lanvane.DLL.", u"Lanvane.DLL.", u"Lanvane.DLL."},
      {"the whole name is the code", {{kKopaKey, u"LocalLanguage", u"DEU"}}, u"deu.dll", u"deu", u""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edge);
    Apply(row.settings);
    // Starting from "stale" proves that both outputs are written, including the empty stem of the
    // last row.
    CQelString base(TEXT("stale")), stem(TEXT("stale"));
    // The result is 1 whether or not a code was removed, so a caller has to compare base and stem
    // to find out.
    EXPECT_EQ(CHelper::StripLibraryName(row.name.c_str(), base, stem), 1);
    EXPECT_EQ(std::u16string(base), row.base);
    EXPECT_EQ(std::u16string(stem), row.stem);
  }
}

TEST_F(HelperTest, ReadsValuesAndLeavesTheOutValueOnFailure) {
  // Longer than the reader accepts: the value is stored without trouble, but reading it fails and
  // must not hand back a cut-off text.
  const std::u16string tooLong(600, u'p');
  Apply({{kSuiteKey, u"InstalledDir", u"C:\\Suite"},
         {kSuiteKey, u"ResourcePath", u""},
         {kSuiteKey, u"Long", tooLong},
         {kSuiteKey, u"InstalledLangShortString", u"ENU"}});
  struct Row {
    const WCHAR* key;
    const WCHAR* name;
    bool read;
    std::u16string value;  // after the call, from "sentinel"
    const char* line;      // the progress line of a failure
  };
  const Row rows[] = {
      {kSuiteKey, TEXT("InstalledDir"), true, u"C:\\Suite", nullptr},
      {kSuiteKey, TEXT("ResourcePath"), true, u"", nullptr},  // an empty value is a value
      {kSuiteKey, TEXT("Missing"), false, u"sentinel", "GetPathFromRegistry() - Unable to open the registry value - exiting"},
      {kSuiteKey, TEXT("Long"), false, u"sentinel", "GetPathFromRegistry() - Unable to open the registry value - exiting"},
      {TEXT("SOFTWARE\\TAVEK\\Nowhere"), TEXT("InstalledDir"), false, u"sentinel",
       "GetPathFromRegistry() - Unable to open the registry key - exiting"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(QelNarrow(row.name));
    // A failed read must leave this text alone, so callers can preset a default.
    CQelString value(TEXT("sentinel"));
    EXPECT_EQ(CHelper::GetPathFromRegistry(row.key, row.name, value), row.read);
    EXPECT_EQ(std::u16string(value), row.value);
    if (row.line) {
      EXPECT_TRUE(Logged(row.line));
    }
  }
  EXPECT_TRUE(Logged("EXIT:  CHelper::GetPathFromRegistry, bReturn=false"));

  CHelper helper;
  CQelString code(TEXT("sentinel"));
  // The language getters return 0 for success and -1 for failure, unlike GetPathFromRegistry,
  // which returns a bool.
  EXPECT_EQ(helper.GetInstalledLanguage(code), 0);
  EXPECT_EQ(std::u16string(code), u"ENU");
  code = TEXT("sentinel");
  EXPECT_EQ(CHelper::GetLocalLanguage(code), -1);  // no KOPA key
  EXPECT_EQ(std::u16string(code), u"sentinel");
  // The suite's own InstalledDir is set, but this call does not fall back to it: without a value
  // for the agent the answer is false.
  EXPECT_FALSE(helper.GetAgentInstalledDir(TEXT("Lanvane"), code));
}

TEST_F(HelperTest, FeatureChecksReadTheirInstalledValue) {
  const WCHAR kFeatures[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA\\");
  struct Check {
    // A pointer to member lets one loop drive the three checks; the call needs an object, hence
    // the helper below.
    bool (CHelper::*check)();
    const WCHAR* value;
    const char* keyNotOpened;
    const char* valueNotRead;
    const char* notInstalled;
  };
  const Check checks[] = {
      {&CHelper::IsDcbInstalled, TEXT("InstalledKOPA_DCB"),
       "IsDcbInstalled() - Unable to open the KOPA registry key - exiting",
       "IsDcbInstalled() - Unable to open the DCB installation status registry value - exiting",
       "IsDcbInstalled() - DCB was not installed - exiting"},
      {&CHelper::IsFcoeInstalled, TEXT("InstalledKOPA_FCOE"),
       "IsFcoeInstalled() - Unable to open the KOPA registry key - exiting",
       "IsFcoeInstalled() - Unable to open the Fcoe installation status registry value - exiting",
       "IsFcoeInstalled() - fcoe was not installed - exiting"},
      {&CHelper::IsIscsiInstalled, TEXT("InstalledKOPA_ISCSI"),
       "IsIscsiInstalled() - Unable to open the KOPA registry key - exiting",
       "IsIscsiInstalled() - Unable to open the iSCSI installation status registry value - exiting",
       "IsIscsiInstalled() - iSCSI was not installed - exiting"},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(QelNarrow(check.value));
    CHelper helper;
    // The steps go from no key, to a key without the value, to a value other than "1", and finally
    // to "1"; each earlier step has its own log line to tell it apart.
    Apply({});
    EXPECT_FALSE((helper.*check.check)());
    EXPECT_TRUE(Logged(check.keyNotOpened));
    Apply({{kFeatures, nullptr, u""}});
    EXPECT_FALSE((helper.*check.check)());
    EXPECT_TRUE(Logged(check.valueNotRead));
    // "11" and "1 " rule out a comparison by prefix or by number: the text must be exactly "1".
    for (const char16_t* notOne : {u"0", u"", u"11", u"1 "}) {
      Apply({{kFeatures, check.value, notOne}});
      EXPECT_FALSE((helper.*check.check)());
    }
    EXPECT_TRUE(Logged(check.notInstalled));
    Apply({{kFeatures, check.value, u"1"}});
    EXPECT_TRUE((helper.*check.check)());
  }
  EXPECT_TRUE(Logged("EXIT:  CHelper::IsIscsiInstalled, bReturn=true"));
}

}  // namespace
