// What LoadStringW does with modules whose exported string table (this
// platform layer's form of string resources) is not one.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(StringTableTest, ADamagedTableOrNoModuleIsNoResourceData) {
  const std::string path = std::string(QEL_TEST_RESOURCE_DIR) + "/QelDamagedTable.DLL";
  HMODULE damaged = LoadLibraryW(std::basic_string<WCHAR>(path.begin(), path.end()).c_str());
  ASSERT_NE(damaged, nullptr);
  int notAModule = 0;
  for (HMODULE module : {damaged, reinterpret_cast<HMODULE>(&notAModule)}) {
    WCHAR buffer[16] = {TEXT('x'), TEXT('y'), 0};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module, 1, buffer, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    EXPECT_EQ(buffer[0], 0);  // an empty string, not stale text
  }
  FreeLibrary(damaged);
}

}  // namespace
