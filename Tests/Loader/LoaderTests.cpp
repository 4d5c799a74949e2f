// LoadLibraryW and its companions on real modules built beside these tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qel_paths.h"

namespace fs = std::filesystem;

namespace {

// Entry-point calls of the test module, indexed by reason (detach 0, attach 1).
std::atomic<long> g_entryCalls[2];

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const fs::path kModuleDir = QEL_TEST_MODULE_DIR;
const fs::path kModulePath = kModuleDir / "QelTestModule.DLL";

typedef int (*AddFunction)(int, int);
typedef int (*ValueFunction)();

// An export as the function type it has (FARPROC is a generic function pointer).
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char address[32];
    std::snprintf(address, sizeof(address), "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&g_entryCalls[0])));
    setenv("QEL_TEST_MODULE_COUNTERS", address, 1);
    m_root = fs::temp_directory_path() / ("qel-loader-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    setenv("QEL_SYSTEM_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(m_root);
    unsetenv("QEL_SYSTEM_ROOT");
  }

  // A copy of the test module at `relative` below the drive C: of the root.
  fs::path PlaceModule(const fs::path& relative) {
    fs::path target = m_root / "c" / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(kModulePath, target, fs::copy_options::overwrite_existing);
    return target;
  }

  static bool IsLoaded(const char16_t* fileName) { return GetModuleHandleW(fileName) != nullptr; }

  fs::path m_root;
};

TEST_F(LoaderTest, LoadsByPathRunsConstructorsAndEntryPointAndUnloads) {
  long attaches = g_entryCalls[DLL_PROCESS_ATTACH], detaches = g_entryCalls[DLL_PROCESS_DETACH];
  HMODULE module = LoadLibraryW(Wide(kModulePath.string()).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(g_entryCalls[DLL_PROCESS_ATTACH], attaches + 1);

  auto add = Export<AddFunction>(module, "QelTestAdd");
  auto value = Export<ValueFunction>(module, "QelTestStaticValue");
  ASSERT_NE(add, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(value(), 42);
  EXPECT_EQ(GetModuleHandleW(u"QelTestModule.DLL"), module);
  EXPECT_EQ(GetModuleHandleW(u"qeltestmodule"), module);  // default extension, any case

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(g_entryCalls[DLL_PROCESS_DETACH], detaches + 1);
  EXPECT_FALSE(IsLoaded(u"QelTestModule.DLL"));
}

TEST_F(LoaderTest, CountsReferencesAndUnloadsAtZero) {
  long attaches = g_entryCalls[DLL_PROCESS_ATTACH];
  std::u16string path = Wide(kModulePath.string());
  HMODULE first = LoadLibraryW(path.c_str());
  HMODULE second = LoadLibraryW(path.c_str());
  HMODULE byBareName = LoadLibraryW(u"QelTestModule.DLL");  // a loaded module is found by its file name
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(byBareName, first);
  EXPECT_EQ(g_entryCalls[DLL_PROCESS_ATTACH], attaches + 1);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(IsLoaded(u"QelTestModule.DLL"));
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_FALSE(IsLoaded(u"QelTestModule.DLL"));
}

TEST_F(LoaderTest, NamesOfOneModuleInTheirWindowsForms) {
  PlaceModule("Suite/Agent/QelTestModule.DLL");
  std::string native = kModulePath.string();
  std::string nativeDir = kModuleDir.string();
  const std::vector<std::u16string> names = {
      Wide(nativeDir + "/qeltestmodule.dll"),    // native path, extension in another case
      Wide(nativeDir + "/QelTestModule"),        // native path, default extension added
      Wide(nativeDir + "\\QelTestModule.DLL"),   // backslash in a native path
      Wide(native + "."),                        // trailing dot dropped
      Wide(native + "   "),                     // trailing spaces dropped
      u"C:\\Suite\\Agent\\QelTestModule.DLL",    // drive letter path below the root
      u"c:\\SUITE\\agent\\qeltestmodule",        // any case, no extension
      u"\\Suite\\Agent\\QelTestModule.DLL",      // drive-less absolute path: drive C:
      u"C:/Suite/Agent/QelTestModule.DLL",       // forward slashes
      u"\\\\?\\C:\\Suite\\Agent\\QelTestModule.DLL",  // long-path prefix
      u"C:\\..\\..\\Suite\\.\\Agent\\QelTestModule.DLL",  // ".." stops at the drive
  };
  for (const auto& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    HMODULE module = LoadLibraryW(name.c_str());
    ASSERT_NE(module, nullptr);
    auto add = Export<AddFunction>(module, "QelTestAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(20, 22), 42);
    EXPECT_EQ(GetModuleHandleW(name.c_str()), module);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST_F(LoaderTest, ReportsTheModuleFileName) {
  HMODULE module = LoadLibraryW(Wide(kModulePath.string()).c_str());
  ASSERT_NE(module, nullptr);
  std::u16string expected = Wide(fs::canonical(kModulePath).string());

  WCHAR buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);

  // Too small a buffer: the name cut to fit with its terminator, the count nSize.
  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(module, small, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(small), expected.substr(0, 7));

  EXPECT_TRUE(FreeLibrary(module));
  // The main program's name for a null handle.
  length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::u16string(buffer), Wide(fs::canonical("/proc/self/exe").string()));
}

TEST_F(LoaderTest, LoadsAndReleasesConcurrently) {
  std::u16string path = Wide(kModulePath.string());
  long attaches = g_entryCalls[DLL_PROCESS_ATTACH], detaches = g_entryCalls[DLL_PROCESS_DETACH];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HMODULE module = LoadLibraryW(path.c_str());
        auto add = module ? Export<AddFunction>(module, "QelTestAdd") : nullptr;
        // Our reference keeps the module mapped while we call it.
        if (!add || add(i, 1) != i + 1) ++failures;
        if (!module || !FreeLibrary(module)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(IsLoaded(u"QelTestModule.DLL"));
  EXPECT_EQ(g_entryCalls[DLL_PROCESS_ATTACH] - attaches, g_entryCalls[DLL_PROCESS_DETACH] - detaches);
}

}  // namespace
