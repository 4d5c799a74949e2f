// CQelString's resource members over real resource modules: the suite's common
// resource module found through the registry, and modules of long texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QelCommonResIds.h"
#include "QelDebug.h"
#include "QelRegKey.h"
#include "QelString.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

namespace fs = std::filesystem;

using Text = std::basic_string<WCHAR>;

namespace {

const WCHAR kSuiteKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2");
const WCHAR kKopaKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA");
const Text kNotFoundEnglish = TEXT("The adapter %s was not found on this computer.");

void WriteString(const WCHAR* keyPath, const WCHAR* name, const std::string& utf8) {
  CQelRegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, keyPath, true, false));
  CQelString value(QelWide(utf8).c_str());
  ASSERT_TRUE(key.SetValue(name, value, false));
}

Text Repeated(const WCHAR* unit, size_t length) {
  Text text;
  while (text.size() < length) text += unit;
  return text.substr(0, length);
}

class StringResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteString(kSuiteKey, TEXT("ResourcePath"), QEL_RESOURCE_DIR);
    WriteString(kKopaKey, TEXT("LocalLanguage"), "ENU");
  }

  QelTempDir m_Dir;
  QelScopedEnvironment m_Temp{"Temp", m_Dir.Path().string()};
  QelScopedEnvironment m_Root{"QEL_SYSTEM_ROOT", (m_Dir / "root").string()};
  QelTempRegistry m_Registry;
};

TEST_F(StringResourceTest, LoadsFromTheCommonModuleOfTheLocalLanguage) {
  CQelString text(TEXT("before"));
  EXPECT_EQ(text.LoadOstrelString(IDS_WARN_ADAPTER_NOT_FOUND), static_cast<int>(kNotFoundEnglish.size()));
  EXPECT_EQ(Text(text), kNotFoundEnglish);
  // Loaded and released on every call: nothing stays behind.
  EXPECT_EQ(GetModuleHandleW(TEXT("QelCommonResENU")), nullptr);

  WriteString(kKopaKey, TEXT("LocalLanguage"), "DEU");
  EXPECT_GT(text.LoadOstrelString(IDS_TOOL_COLUMN_PORT), 0);
  EXPECT_EQ(Text(text), TEXT("Anschluss"));
  EXPECT_GT(text.LoadOstrelString(IDS_WARN_PORTS_NOT_NUMBERED), 0);
  EXPECT_EQ(Text(text), TEXT("Die Anschl\u00FCsse des Adapters %s konnten nicht nummeriert werden."));

  // A string the module does not hold: 0 and an empty string.
  EXPECT_EQ(text.LoadOstrelString(4242), 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(StringResourceTest, AModuleThatCannotBeLoadedLeavesTheString) {
  fs::path broken = m_Dir / "broken";
  fs::create_directories(broken);
  std::ofstream(broken / "QelCommonResENU.DLL") << "not a module";  // not a module
  fs::copy_file(fs::path(QEL_RESOURCE_DIR) / "QelCommonResDEU.DLL", broken / "QelCommonResDEU.DLL");
  fs::resize_file(broken / "QelCommonResDEU.DLL", 2000);  // truncated
  const std::string resources = QEL_RESOURCE_DIR;
  struct Row {
    const char* edge;
    std::optional<std::string> resourcePath;  // none: the value is missing
    const char* language;                     // null: the value is missing
  };
  const Row rows[] = {
      {"no resource directory", std::nullopt, "ENU"},
      {"a language without a module", resources, "FRA"},
      {"no language: the base name alone names no module", resources, nullptr},
      {"a file that is not a module", broken.string(), "ENU"},
      {"a truncated module", broken.string(), "DEU"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edge);
    CQelRegKey software;
    ASSERT_TRUE(software.Open(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), true));
    software.DeleteSubKey(TEXT("TAVEK"));
    if (row.resourcePath) WriteString(kSuiteKey, TEXT("ResourcePath"), *row.resourcePath);
    if (row.language) WriteString(kKopaKey, TEXT("LocalLanguage"), row.language);

    CQelString text(TEXT("unchanged"));
    EXPECT_EQ(text.LoadOstrelString(IDS_WARN_ADAPTER_NOT_FOUND), -1);
    EXPECT_EQ(Text(text), TEXT("unchanged"));
  }
}

TEST_F(StringResourceTest, WarningMessagesDropTheTopByteAndFillTheirArguments) {
  CQelString text;
  EXPECT_GT(text.LoadWarningMessage((0x80u << 24) + IDS_WARN_ADAPTER_NOT_FOUND), 0);
  EXPECT_EQ(Text(text), kNotFoundEnglish);

  EXPECT_GT(text.LoadWarningMessage(IDS_WARN_OPERATION_FAILED, {TEXT("enable"), TEXT("{4D36E972}"), TEXT("retry")}), 0);
  EXPECT_EQ(Text(text), TEXT("The operation enable failed on the adapter {4D36E972}.\nretry"));

  // A failed load still fills what the string held.
  WriteString(kKopaKey, TEXT("LocalLanguage"), "FRA");
  text = TEXT("Kept %s");
  EXPECT_EQ(text.LoadWarningMessage(IDS_WARN_ADAPTER_NOT_FOUND, {TEXT("A1")}), -1);
  EXPECT_EQ(Text(text), TEXT("Kept A1"));
}

TEST(FormatWarningMessageTest, FillsPlaceholdersLeftToRightAndAppendsTheRest) {
  struct Row {
    const WCHAR* text;
    std::vector<CQelString> args;
    const WCHAR* expected;
  };
  const Row rows[] = {
      {TEXT("Adapter %s is %s"),
       {TEXT("A1"), TEXT("down"), TEXT("retry")},
       TEXT("Adapter A1 is down\nretry")},  // extra argument on its own line
      {TEXT("No placeholders"), {TEXT("x"), TEXT("y")}, TEXT("No placeholders\nx\ny")},  // every argument appended
      {TEXT("100%s"), {TEXT("7")}, TEXT("1007")},                                        // "%s" after digits
      {TEXT("%%s"), {TEXT("x")}, TEXT("%x")},                          // the second % and the s form the placeholder
      {TEXT("%s and %s"), {TEXT("one")}, TEXT("one and %s")},          // placeholders left over stay
      {TEXT("Unchanged %s"), {}, TEXT("Unchanged %s")},                // no arguments
      {TEXT(""), {TEXT("a")}, TEXT("\na")},                            // empty text
      {TEXT("%s and %s"), {TEXT("%s"), TEXT("x")}, TEXT("%s and x")},  // an argument's own "%s" stays text
      {TEXT("%ss"), {TEXT("50%")}, TEXT("50%s")},                      // nor does a "%" it ends with make one
      {TEXT("%s%s"), {TEXT(""), TEXT("b")}, TEXT("b")},                // an empty argument
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(QelNarrow(row.text));
    CQelString text(row.text);
    text.FormatWarningMessage(row.args);
    EXPECT_EQ(Text(text), Text(row.expected));
  }
}

TEST(LoadStringMemberTest, GrowsTheBufferForLongTexts) {
  HMODULE module = LoadLibraryW(QelWide(QEL_TEST_RESOURCE_DIR "/QelLongTexts.DLL").c_str());
  ASSERT_NE(module, nullptr);
  const Text tens = Repeated(TEXT("abcdefghij"), 1024);
  struct Row {
    unsigned long id;
    Text expected;
  };
  const Row rows[] = {
      {1022, tens.substr(0, 1022)},                // fits the first buffer
      {1023, tens.substr(0, 1023)},                // fills it: a second call with 2048 confirms
      {1024, tens.substr(0, 1024)},                // cut at first, complete with 2048
      {5000, Repeated(TEXT("0123456789"), 5000)},  // three doublings
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    CQelString text;
    EXPECT_EQ(text.LoadStringW(module, row.id), static_cast<int>(row.expected.size()));
    EXPECT_EQ(Text(text), row.expected);
  }
  CQelString text(TEXT("stale"));
  EXPECT_EQ(text.LoadStringW(module, 9), 0);  // no such string: empty
  EXPECT_TRUE(text.IsEmpty());
  if (sizeof(unsigned long) > 4) {  // a 64-bit unsigned long (Linux; Windows' is 32-bit)
    const unsigned long long wide = 0x100000012ull;
    text = TEXT("stale");
    EXPECT_EQ(text.LoadStringW(module, static_cast<unsigned long>(wide)), 0);  // wider than 32 bits: not string 0x12
    EXPECT_TRUE(text.IsEmpty());
  }
  text = TEXT("stale");
  EXPECT_EQ(text.LoadStringW(nullptr, 1022), 0);  // no module: unchanged
  EXPECT_EQ(Text(text), TEXT("stale"));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(StringResourceTest, ConcurrentLoadsShareTheModule) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        CQelString text;
        unsigned int id = (i + t) % 2 ? IDS_WARN_ADAPTER_NOT_FOUND : IDS_TOOL_DONE;
        int count = text.LoadOstrelString(id);
        const WCHAR* expected = id == IDS_TOOL_DONE ? TEXT("Done.") : kNotFoundEnglish.c_str();
        if (count <= 0 || Text(text) != expected) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(GetModuleHandleW(TEXT("QelCommonResENU")), nullptr);
}

}  // namespace
