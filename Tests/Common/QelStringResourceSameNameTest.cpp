// The common resource module when another module of the same file name, from
// another folder, is loaded already: the text comes from the module that the
// loader found in the suite's resource folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "QelString.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

namespace fs = std::filesystem;

namespace {

using Text = std::basic_string<WCHAR>;

void WriteString(const WCHAR* keyPath, const WCHAR* name, const std::string& utf8) {
  CQelRegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, keyPath, true, false));
  CQelString value(QelWide(utf8).c_str());
  ASSERT_TRUE(key.SetValue(name, value, false));
}

TEST(SameNameModulesTest, TextComesFromTheModuleTheLoaderReturned) {
  QelTempDir dir;
  QelScopedEnvironment temp{"Temp", dir.Path().string()};
  QelScopedEnvironment root{"QEL_SYSTEM_ROOT", (dir / "root").string()};
  QelTempRegistry registry;
  WriteString(TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2"), TEXT("ResourcePath"), QEL_RESOURCE_DIR);

  struct Row {
    const char* language;   // asked for, and the file name of both modules
    const char* impostor;   // the other language's module, loaded first under that name
    const WCHAR* expected;  // IDS_TOOL_COLUMN_PORT in the asked language
  };
  const Row rows[] = {
      {"ENU", "DEU", TEXT("Port")},
      {"DEU", "ENU", TEXT("Anschluss")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    const std::string fileName = std::string("QelCommonRes") + row.language + ".DLL";
    const fs::path folder = dir / row.language;
    fs::create_directories(folder);
    fs::copy_file(fs::path(QEL_RESOURCE_DIR) / (std::string("QelCommonRes") + row.impostor + ".DLL"),
                  folder / fileName);
    HMODULE impostor = LoadLibraryW(QelWide((folder / fileName).string()).c_str());
    ASSERT_NE(impostor, nullptr);
    WriteString(TEXT("SOFTWARE\\TAVEK\\Network_Services\\KOPA"), TEXT("LocalLanguage"), row.language);

    CQelString text;
    EXPECT_GT(text.LoadOstrelString(IDS_TOOL_COLUMN_PORT), 0);
    EXPECT_EQ(Text(text), Text(row.expected));
    EXPECT_TRUE(FreeLibrary(impostor));
  }
}

}  // namespace
