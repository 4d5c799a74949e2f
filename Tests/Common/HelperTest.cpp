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
#include "QelNativePath.h"
#include "QelRegKey.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

namespace fs = std::filesystem;

using Text = std::basic_string<WCHAR>;

namespace {

// The modules the tests place are copies of this one file, so their contents are equal and only
// the identity of the loaded file tells which copy was found.
const fs::path kModulePath = fs::path(QEL_TEST_MODULE_DIR) / "QelTestModule.DLL";
const WCHAR kSuiteKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2");
const WCHAR kKopaKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA");
// The trailing space belongs to the message: the tests append the library name exactly as it was
// passed in and search for the joined text.
const char kNoPathError[] = "ERROR:  Unable to find path to library!  Defaulting to no path ";

// One registry value of a row: key below HKEY_LOCAL_MACHINE, name, text.
struct Setting {
  Text key;
  // Null creates the key alone and leaves the value text unused, which gives a key that opens but
  // holds no value.
  const WCHAR* name;
  Text value;
};

// Runs each test with its own directory, registry store and system root, and reads results from
// the return values and the trace log. Apply sets the registry, Place puts modules on disk, and
// MarkLog hides the messages written up to then from Logged and LoggedContaining.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store holds no settings yet, so the log goes to "Temp", which is m_Dir. Level 3 writes
    // progress lines as well as errors, and both kinds are checked here. A failure skips the test
    // body.
    ASSERT_EQ(g_QelDebug.Configure(TEXT("HELPERTEST"), TEXT("helper.txt"), 3, 0, 0, nullptr), 0);
  }
  // The trace object is global and outlives the fixture, so it is reconfigured here, before the
  // members that hold the log's directory are destroyed.
  void TearDown() override { g_QelDebug.Configure(nullptr, nullptr, 0, 0, 0, nullptr); }

  // Replaces the suite's settings with `settings`.
  void Apply(const std::vector<Setting>& settings) {
    CQelRegKey software;
    ASSERT_TRUE(software.Create(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), true, false));
    // The suite's keys and the KOPA keys all lie below TAVEK, so deleting it clears what the
    // previous call wrote. The result is not checked because on a first call there is nothing to
    // delete.
    software.DeleteSubKey(TEXT("TAVEK"));
    for (const auto& setting : settings) {
      CQelRegKey key;
      // Several rows set two values in one key, so this call must also succeed for a key that an
      // earlier setting created.
      ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, setting.key.c_str(), true, false));
      if (setting.name) {
        CQelString value(setting.value.c_str());
        ASSERT_TRUE(key.SetValue(setting.name, value, false));
      }
    }
  }

  // A copy of the test module at a Windows path below the system root.
  fs::path Place(const Text& windowsPath) {
    // Only the registry is cleared between rows; placed files stay until the test ends.
    // Overwriting is therefore needed: where letter case is ignored, Lanvane.DLL and lanvane.DLL
    // in one directory are the same file, and a plain copy would throw. The canonical path is
    // taken last because it needs an existing file.
    const fs::path native = QelNativePath(windowsPath);
    fs::create_directories(native.parent_path());
    fs::copy_file(kModulePath, native, fs::copy_options::overwrite_existing);
    return fs::canonical(native);
  }

  // The file of a loaded module. Compare it by identity: Windows names it in any letter case.
  static fs::path FileOf(HMODULE module) {
    // The buffer starts zeroed, so a failed call gives an empty path instead of random text.
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return fs::path(QelNarrow(path));
  }

  // The log's messages since the last mark (the log is configured once, before any
  // setting could move it to the suite's install directory).
  std::vector<std::string> Messages() const {
    auto messages = QelReadLogMessages(m_Dir / "helper.txt");
    // The whole log is read again on each call and the marked part dropped. The minimum keeps the
    // erase in range if the log is shorter than the mark.
    messages.erase(messages.begin(), messages.begin() + std::min(m_nMarked, messages.size()));
    return messages;
  }
  // Messages() already leaves out what was marked, so the new ones are added to the count: with 5
  // marked and 3 written since, the mark becomes 8.
  void MarkLog() { m_nMarked += Messages().size(); }
  bool Logged(const std::string& message) const {
    auto messages = Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  bool LoggedContaining(const std::string& part) const {
    auto messages = Messages();
    return std::any_of(messages.begin(), messages.end(), [&](auto& m) { return m.find(part) != std::string::npos; });
  }

  size_t m_nMarked = 0;
  // Must stay declared before m_Temp and m_Root, whose initialisers read it. Members are destroyed
  // in reverse order, so the directory also outlives both.
  QelTempDir m_Dir;
  QelScopedEnvironment m_Temp{"Temp", m_Dir.Path().string()};
  QelTempRegistry m_Registry;
  QelScopedEnvironment m_Root{"QEL_SYSTEM_ROOT", (m_Dir / "root").string()};
};

// Each row sets the registry, places the expected module and perhaps a decoy, loads by name and
// compares the file that was loaded. Modules of earlier rows stay on disk and act as further
// decoys: kopasvc.DLL is still in the Kopa directory when the row without InstallDir expects to
// find nothing.
TEST_F(HelperTest, LoadsEachGroupFromItsDirectory) {
  const Text agents = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\");
  struct Row {
    const char* edge;
    std::vector<Setting> settings;
    Text name;
    std::optional<Text> file;                  // Windows path of the module loaded; none: nothing loads
    // This concerns the search for a directory, not the load. A name loaded as given succeeds and
    // still logs the error, while the empty resource directory loads nothing and logs none.
    bool errorLine;                            // the "no path" error is written
    std::optional<Text> decoy = std::nullopt;  // a module where the row must not look
  };
  const std::vector<Row> rows = {
      {"group A: its own InstalledDir is the complete path, .DLL appended",
       {{agents + TEXT("Lanvane"), TEXT("InstalledDir"), TEXT("C:\\Own\\Lanvane")},
        {kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite")}},
       TEXT("Lanvane"),
       TEXT("C:\\Own\\Lanvane.DLL"),
       false,
       TEXT("C:\\Suite\\Agent\\Lanvane.DLL")},
      {"group A: a value that ends with .dll in another case gets nothing appended",
       {{agents + TEXT("Teamvane"), TEXT("InstalledDir"), TEXT("C:\\Own\\teamvane.dll")}},
       TEXT("TEAMVANE.DLL"),
       TEXT("C:\\Own\\teamvane.dll"),
       false},
      {"group A without its value: this module is found again in group B",
       {{kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite")}},
       TEXT("lanvane"),
       TEXT("C:\\Suite\\Agent\\lanvane.DLL"),
       false},
      {"group B: an install directory ending with a backslash gets no second one",
       {{kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite\\")}},
       TEXT("Dcbvane.dll"),
       TEXT("C:\\Suite\\Agent\\Dcbvane.DLL"),
       false},
      {"group A without its value and in no other group: loaded as given",
       {{kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite")}},
       TEXT("C:\\Given\\Teamvane"),
       TEXT("C:\\Given\\Teamvane.DLL"),
       true},
      {"group B without InstalledDir: as given, later groups not tried",
       {{kKopaKey, TEXT("InstallDir"), TEXT("C:\\Kopa")}},
       TEXT("C:\\Given\\Dcbvane.DLL"),
       TEXT("C:\\Given\\Dcbvane.DLL"),
       true,
       TEXT("C:\\Kopa\\KOPA\\Dcbvane.DLL")},
      {"group C: the management component's directory, then KOPA",
       {{kKopaKey, TEXT("InstallDir"), TEXT("C:\\Program Files\\Kopa")}},
       TEXT("kopasvc"),
       TEXT("C:\\Program Files\\Kopa\\KOPA\\kopasvc.DLL"),
       false},
      {"group C without InstallDir: nothing found beside the program or in the system directory",
       {{kKopaKey, TEXT("LocalLanguage"), TEXT("ENU")}},
       TEXT("KopaSvc"),
       std::nullopt,
       true},
      {"group D by its stem: the resource directory and the full name",
       {{kSuiteKey, TEXT("ResourcePath"), TEXT("C:\\Suite\\Res")},
        {kSuiteKey, TEXT("InstalledLangShortString"), TEXT("ENU")}},
       TEXT("QelCommonResENU"),
       TEXT("C:\\Suite\\Res\\QelCommonResENU.DLL"),
       false},
      {"group D with an empty resource directory: no separator, a relative name, not from the current directory",
       {{kSuiteKey, TEXT("ResourcePath"), TEXT("")}, {kSuiteKey, TEXT("InstalledLangShortString"), TEXT("ENU")}},
       TEXT("QelCommonResENU"),
       std::nullopt,
       false},
      {"group E: a directory and .dll given are dropped for the system directory",
       {},
       TEXT("C:\\Elsewhere\\DEVMGR.dll"),
       TEXT("C:\\Windows\\system32\\DEVMGR.DLL"),
       false,
       TEXT("C:\\Elsewhere\\DEVMGR.dll")},
      {"no group: an absolute name is loaded as given",
       {},
       TEXT("C:\\Other\\Unknown"),
       TEXT("C:\\Other\\Unknown.DLL"),
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edge);
    Apply(row.settings);
    std::optional<fs::path> expected;
    if (row.file) expected = Place(*row.file);
    if (row.decoy) Place(*row.decoy);
    // Marked after the setup, so that the checks below see this row's load only. Without it the
    // ENTRY line of the first row would satisfy every later one.
    MarkLog();

    HMODULE module = CHelper::KOPLoadLibrary(row.name.c_str());
    if (expected) {
      // Fatal, because the file name of a null handle would be that of the test program itself.
      // The remaining rows are then skipped.
      ASSERT_NE(module, nullptr);
      EXPECT_TRUE(fs::equivalent(FileOf(module), *expected)) << FileOf(module);
      // The module is released before the next row, since Windows does not let the file of a
      // loaded module be overwritten and a later Place may want the same path.
      EXPECT_TRUE(FreeLibrary(module));
    } else {
      EXPECT_EQ(module, nullptr);
    }
    // Compared as two booleans, so an unexpected error line fails the row just as a missing one
    // does.
    EXPECT_EQ(LoggedContaining(kNoPathError + QelNarrow(row.name.c_str())), row.errorLine);
    EXPECT_TRUE(Logged("ENTRY:  CHelper::KOPLoadLibrary"));
  }
}

// The three places are tried in turn: beside the program, the system directory and the current
// directory. The first two must load and the last must not.
TEST_F(HelperTest, NamesThatNoGroupKnowsNeverComeFromTheCurrentDirectory) {
  // With no settings in the registry, no install directory can be read from there.
  Apply({});
  // Beside the program that carries the loader: found by its bare name.
  HMODULE beside = CHelper::KOPLoadLibrary(TEXT("QelBesideModule"));
  ASSERT_NE(beside, nullptr);
  EXPECT_TRUE(fs::equivalent(FileOf(beside), fs::path(QEL_TEST_PROGRAM_DIR) / "QelBesideModule.DLL")) << FileOf(beside);
  EXPECT_TRUE(FreeLibrary(beside));
  // The load succeeded, yet the error line is expected, because the name belongs to no group that
  // could supply a directory.
  EXPECT_TRUE(LoggedContaining(std::string(kNoPathError) + "QelBesideModule"));

  // In the system directory.
  fs::path system = Place(TEXT("C:\\Windows\\system32\\QelSystemOnly.DLL"));
  // The extension is given in lower case while the placed file ends in .DLL, so the lookup must
  // not depend on that spelling.
  HMODULE fromSystem = CHelper::KOPLoadLibrary(TEXT("QelSystemOnly.dll"));
  ASSERT_NE(fromSystem, nullptr);
  EXPECT_TRUE(fs::equivalent(FileOf(fromSystem), system)) << FileOf(fromSystem);
  EXPECT_TRUE(FreeLibrary(fromSystem));

  // Only in the current directory, bare or relative: not loaded.
  fs::path cwd = m_Dir / "cwd";
  fs::create_directories(cwd / "sub");
  // One copy serves the bare and the dotted name, the other the name with a subdirectory. Each
  // request would thus find a file if the current directory were searched.
  fs::copy_file(kModulePath, cwd / "QelCwdOnly.DLL");
  fs::copy_file(kModulePath, cwd / "sub" / "QelCwdOnly.DLL");
  // The current directory belongs to the whole process. It is put back before the results are
  // checked, so later tests do not inherit it and m_Dir can be removed, which Windows refuses for
  // a current directory.
  fs::path previous = fs::current_path();
  fs::current_path(cwd);
  HMODULE bare = CHelper::KOPLoadLibrary(TEXT("QelCwdOnly"));
  HMODULE relative = CHelper::KOPLoadLibrary(TEXT("sub\\QelCwdOnly.DLL"));
  HMODULE dotted = CHelper::KOPLoadLibrary(TEXT(".\\QelCwdOnly"));
  fs::current_path(previous);
  EXPECT_EQ(bare, nullptr);
  EXPECT_EQ(relative, nullptr);
  EXPECT_EQ(dotted, nullptr);
}

TEST_F(HelperTest, BadNamesYieldNullAndTheErrorLine) {
  // The directory and the module are valid, so the names with a trailing dot or space fail because
  // of their spelling alone. Trimming them, as Windows does with file names, would load
  // Lanvane.DLL.
  Apply({{kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite")}});
  Place(TEXT("C:\\Suite\\Agent\\Lanvane.DLL"));
  // The empty name has to stay first: its expected text is the bare error prefix, which any later
  // error line would also contain. In the last entry 3 + 256 characters make 259, which still fits
  // MAX_PATH (260 with the null), but .DLL brings it to 263.
  const std::vector<Text> names = {
      TEXT(""),                             // empty
      TEXT("Lanvane.DLL."),                 // a trailing dot keeps it out of its group
      TEXT("Lanvane "),                     // so does a trailing space
      Text(300, TEXT('x')),                 // 300 characters
      TEXT("C:\\") + Text(256, TEXT('y')),  // a path of 259 characters and more once .DLL is added
  };
  for (const auto& name : names) {
    // Only the first 40 characters go into the failure text, to keep the long names readable.
    SCOPED_TRACE(QelNarrow(name.c_str()).substr(0, 40));
    EXPECT_EQ(CHelper::KOPLoadLibrary(name.c_str()), nullptr);
    EXPECT_TRUE(LoggedContaining(kNoPathError + QelNarrow(name.c_str())));
  }
}

TEST_F(HelperTest, StripsExtensionDirectoriesAndLanguageCode) {
  struct Row {
    const char* edge;
    std::vector<Setting> settings;
    // The base is the name without directories and .DLL; the stem is the base without the language
    // code.
    Text name, base, stem;
  };
  // The installed code decides as soon as its value exists, even when it is empty or does not
  // match; the local code counts only when there is none. With ENU, the 15 characters of
  // QelCommonResENU become the 12 of QelCommonRes.
  const std::vector<Row> rows = {
      {"installed code removed",
       {{kSuiteKey, TEXT("InstalledLangShortString"), TEXT("ENU")}},
       TEXT("QelCommonResENU"),
       TEXT("QelCommonResENU"),
       TEXT("QelCommonRes")},
      {"codes compare in upper case; .dll in any case; directories of both kinds",
       {{kSuiteKey, TEXT("InstalledLangShortString"), TEXT("enu")}},
       TEXT("C:\\Res\\sub/QelCommonResEnu.dll"),
       TEXT("QelCommonResEnu"),
       TEXT("QelCommonRes")},
      {"an installed code that does not match: the local code is not consulted",
       {{kSuiteKey, TEXT("InstalledLangShortString"), TEXT("ENU")}, {kKopaKey, TEXT("LocalLanguage"), TEXT("DEU")}},
       TEXT("QelCommonResDEU"),
       TEXT("QelCommonResDEU"),
       TEXT("QelCommonResDEU")},
      {"no installed code: the local one",
       {{kKopaKey, TEXT("LocalLanguage"), TEXT("DEU")}},
       TEXT("QelCommonResDEU.DLL"),
       TEXT("QelCommonResDEU"),
       TEXT("QelCommonRes")},
      {"an empty code removes nothing",
       {{kSuiteKey, TEXT("InstalledLangShortString"), TEXT("")}, {kKopaKey, TEXT("LocalLanguage"), TEXT("DEU")}},
       TEXT("QelCommonResDEU"),
       TEXT("QelCommonResDEU"),
       TEXT("QelCommonResDEU")},
      {"a code longer than the name never matches",
       {{kSuiteKey, TEXT("InstalledLangShortString"), TEXT("XENU")}},
       TEXT("ENU"),
       TEXT("ENU"),
       TEXT("ENU")},
      {"no code at all", {}, TEXT("\\\\server\\share\\Lanvane.DLL"), TEXT("Lanvane"), TEXT("Lanvane")},
      {"a trailing dot keeps the extension", {}, TEXT("Lanvane.DLL."), TEXT("Lanvane.DLL."), TEXT("Lanvane.DLL.")},
      {"the whole name is the code",
       {{kKopaKey, TEXT("LocalLanguage"), TEXT("DEU")}},
       TEXT("deu.dll"),
       TEXT("deu"),
       TEXT("")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edge);
    Apply(row.settings);
    // Both start with other text, so a call that leaves one untouched fails, including in the row
    // whose stem must come out empty.
    CQelString base(TEXT("stale")), stem(TEXT("stale"));
    // The result is 1 in every row, also where nothing was stripped.
    EXPECT_EQ(CHelper::StripLibraryName(row.name.c_str(), base, stem), 1);
    EXPECT_EQ(Text(base), row.base);
    EXPECT_EQ(Text(stem), row.stem);
  }
}

TEST_F(HelperTest, ReadsValuesAndLeavesTheOutValueOnFailure) {
  // Apply asserts that this value was stored, so its row fails in the reading: 600 characters are
  // more than GetPathFromRegistry takes, and it reports them like a missing value.
  const Text tooLong(600, TEXT('p'));
  Apply({{kSuiteKey, TEXT("InstalledDir"), TEXT("C:\\Suite")},
         {kSuiteKey, TEXT("ResourcePath"), TEXT("")},
         {kSuiteKey, TEXT("Long"), tooLong},
         {kSuiteKey, TEXT("InstalledLangShortString"), TEXT("ENU")}});
  struct Row {
    const WCHAR* key;
    const WCHAR* name;
    bool read;
    Text value;        // after the call, from "sentinel"
    const char* line;  // the progress line of a failure
  };
  const Row rows[] = {
      {kSuiteKey, TEXT("InstalledDir"), true, TEXT("C:\\Suite"), nullptr},
      {kSuiteKey, TEXT("ResourcePath"), true, TEXT(""), nullptr},  // an empty value is a value
      {kSuiteKey, TEXT("Missing"), false, TEXT("sentinel"),
       "GetPathFromRegistry() - Unable to open the registry value - exiting"},
      {kSuiteKey, TEXT("Long"), false, TEXT("sentinel"),
       "GetPathFromRegistry() - Unable to open the registry value - exiting"},
      {TEXT("SOFTWARE\\TAVEK\\Nowhere"), TEXT("InstalledDir"), false, TEXT("sentinel"),
       "GetPathFromRegistry() - Unable to open the registry key - exiting"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(QelNarrow(row.name));
    // A fresh sentinel for each row shows both outcomes: a failure must leave it in place, and
    // reading an empty value must replace it with nothing.
    CQelString value(TEXT("sentinel"));
    EXPECT_EQ(CHelper::GetPathFromRegistry(row.key, row.name, value), row.read);
    EXPECT_EQ(Text(value), row.value);
    if (row.line) {
      EXPECT_TRUE(Logged(row.line));
    }
  }
  EXPECT_TRUE(Logged("EXIT:  CHelper::GetPathFromRegistry, bReturn=false"));

  CHelper helper;
  CQelString code(TEXT("sentinel"));
  // The language getters return 0 for success and -1 for failure, unlike the boolean results of
  // the other readers.
  EXPECT_EQ(helper.GetInstalledLanguage(code), 0);
  EXPECT_EQ(Text(code), TEXT("ENU"));
  // Set again because the call before replaced it with ENU.
  code = TEXT("sentinel");
  EXPECT_EQ(CHelper::GetLocalLanguage(code), -1);  // no KOPA key
  EXPECT_EQ(Text(code), TEXT("sentinel"));
  // The suite has an InstalledDir, but no key for this agent exists below Agents, and the suite's
  // value must not stand in for it.
  EXPECT_FALSE(helper.GetAgentInstalledDir(TEXT("Lanvane"), code));
}

TEST_F(HelperTest, FeatureChecksReadTheirInstalledValue) {
  const WCHAR kFeatures[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA\\");
  struct Check {
    // A pointer to member lets one loop take the three checks through the same states: no key, key
    // without value, wrong values, and "1".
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
    // One object is kept while the registry changes under it, so a check that remembered its first
    // answer would fail.
    CHelper helper;
    Apply({});
    EXPECT_FALSE((helper.*check.check)());
    EXPECT_TRUE(Logged(check.keyNotOpened));
    // The null name creates the key without a value, which separates the message for an unread
    // value from the one for an unopened key.
    Apply({{kFeatures, nullptr, TEXT("")}});
    EXPECT_FALSE((helper.*check.check)());
    EXPECT_TRUE(Logged(check.valueNotRead));
    // Only the exact text "1" means installed. "11" and "1 " would pass a comparison of the first
    // character, and "1 " a conversion to a number.
    for (const WCHAR* notOne : {TEXT("0"), TEXT(""), TEXT("11"), TEXT("1 ")}) {
      Apply({{kFeatures, check.value, notOne}});
      EXPECT_FALSE((helper.*check.check)());
    }
    EXPECT_TRUE(Logged(check.notInstalled));
    Apply({{kFeatures, check.value, TEXT("1")}});
    EXPECT_TRUE((helper.*check.check)());
  }
  EXPECT_TRUE(Logged("EXIT:  CHelper::IsIscsiInstalled, bReturn=true"));
}

}  // namespace
