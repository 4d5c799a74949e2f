// LoadLibraryW and its companions on real modules built beside these tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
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
      Wide(nativeDir + "/qeltestmodule.dll"),             // native path, extension in another case
      Wide(nativeDir + "/QelTestModule"),                 // native path, default extension added
      Wide(nativeDir + "\\QelTestModule.DLL"),            // backslash in a native path
      Wide(native + "."),                                 // trailing dot dropped
      Wide(native + "   "),                               // trailing spaces dropped
      u"C:\\Suite\\Agent\\QelTestModule.DLL",             // drive letter path below the root
      u"c:\\SUITE\\agent\\qeltestmodule",                 // any case, no extension
      u"\\Suite\\Agent\\QelTestModule.DLL",               // drive-less absolute path: drive C:
      u"C:/Suite/Agent/QelTestModule.DLL",                // forward slashes
      u"\\\\?\\C:\\Suite\\Agent\\QelTestModule.DLL",      // long-path prefix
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

TEST_F(LoaderTest, RefusesBadNamesAndFilesWithWindowsErrors) {
  fs::path text = m_root / "NotAModule.DLL";
  std::ofstream(text) << "not a module\n";
  // Cut short in its section table, and in its code.
  fs::path truncated = m_root / "Truncated.DLL", cutCode = m_root / "CutCode.DLL";
  fs::copy_file(kModulePath, truncated);
  fs::resize_file(truncated, fs::file_size(kModulePath) - 64);
  fs::copy_file(kModulePath, cutCode);
  fs::resize_file(cutCode, 4096 + 16);
  fs::create_directories(m_root / "Folder.DLL");
  std::string root = m_root.string();
  struct Row {
    std::u16string name;
    DWORD error;
  };
  const std::vector<Row> rows = {
      {u"", ERROR_MOD_NOT_FOUND},                                            // empty name
      {u"   ", ERROR_MOD_NOT_FOUND},                                         // only spaces
      {u"..", ERROR_MOD_NOT_FOUND},                                          // only dots
      {Wide(root + "/"), ERROR_MOD_NOT_FOUND},                               // a directory part and no file name
      {std::u16string(260, u'a'), ERROR_FILENAME_EXCED_RANGE},               // 260 characters
      {u"C:\\" + std::u16string(300, u'b'), ERROR_FILENAME_EXCED_RANGE},     // far longer
      {std::u16string(255, u'a') + u".DLL", ERROR_MOD_NOT_FOUND},            // 259 characters: checked, not found
      {u"C:\\NoSuchDir\\NoSuch.DLL", ERROR_MOD_NOT_FOUND},                   // missing file
      {u"\\\\server\\share\\x.DLL", ERROR_MOD_NOT_FOUND},                    // UNC path, no mapping
      {Wide(root + "/Folder.DLL"), ERROR_MOD_NOT_FOUND},                     // a directory is no module
      {Wide(kModuleDir.string() + "/QelTestModule."), ERROR_MOD_NOT_FOUND},  // trailing dot: file without extension
      {Wide(text.string()), ERROR_BAD_EXE_FORMAT},                           // not a module
      {Wide(truncated.string()), ERROR_BAD_EXE_FORMAT},                      // truncated module
      {Wide(cutCode.string()), ERROR_BAD_EXE_FORMAT},                        // truncated inside a loaded segment
      {Wide((kModuleDir / "QelMissingImport.DLL").string()), ERROR_PROC_NOT_FOUND},  // import missing
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()).substr(0, 80));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadLibraryW(row.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LoaderTest, BareNamesNeverComeFromTheCurrentDirectory) {
  // The program's own directory serves a bare name.
  HMODULE beside = LoadLibraryW(u"qelbesidemodule");
  ASSERT_NE(beside, nullptr);
  EXPECT_TRUE(FreeLibrary(beside));

  // The (mapped) system directory serves one too.
  WCHAR system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::string systemDir;
  ASSERT_TRUE(QelMapWindowsPath(system, systemDir));
  fs::create_directories(systemDir);
  fs::copy_file(kModulePath, fs::path(systemDir) / "QelSystemModule.DLL");
  HMODULE fromSystem = LoadLibraryW(u"QelSystemModule.DLL");
  ASSERT_NE(fromSystem, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"QelSystemModule"), fromSystem);
  EXPECT_TRUE(FreeLibrary(fromSystem));

  // A module that only the current directory holds is not found by its bare name.
  fs::path cwd = m_root / "cwd";
  fs::create_directories(cwd);
  fs::copy_file(kModulePath, cwd / "QelCwdModule.DLL");
  fs::path previous = fs::current_path();
  fs::current_path(cwd);
  SetLastError(0);
  HMODULE fromCwd = LoadLibraryW(u"QelCwdModule.DLL");
  fs::current_path(previous);
  EXPECT_EQ(fromCwd, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LoaderTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(Wide(kModulePath.string()).c_str());
  ASSERT_NE(module, nullptr);
  struct Row {
    HMODULE module;
    LPCSTR name;
    DWORD error;
  };
  int notAModule = 0;
  const Row rows[] = {
      {module, "getenv", ERROR_PROC_NOT_FOUND},                     // a dependency's symbol is not the module's export
      {module, "QelNoSuchExport", ERROR_PROC_NOT_FOUND},            // no such export
      {module, reinterpret_cast<LPCSTR>(1), ERROR_PROC_NOT_FOUND},  // by ordinal
      {reinterpret_cast<HMODULE>(&notAModule), "QelTestAdd", ERROR_MOD_NOT_FOUND},  // not a module's base
  };
  for (const auto& row : rows) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(row.module, row.name), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_TRUE(FreeLibrary(module));

  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));  // already unloaded
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleFileNameW(module, nullptr, 0), 0u);
}

TEST_F(LoaderTest, GetModuleHandleExWCountsUnlessAskedNotTo) {
  HMODULE module = LoadLibraryW(Wide(kModulePath.string()).c_str());
  ASSERT_NE(module, nullptr);
  auto add = GetProcAddress(module, "QelTestAdd");
  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(add), &found));
  EXPECT_EQ(found, module);
  ASSERT_TRUE(GetModuleHandleExW(0, u"QelTestModule", &found));  // takes a reference
  EXPECT_EQ(found, module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(u"QelTestModule.DLL"));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(IsLoaded(u"QelTestModule.DLL"));

  // A pinned module stays whatever FreeLibrary is called.
  HMODULE pinned = LoadLibraryW(u"QelBesideModule");
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, u"QelBesideModule", &found));
  EXPECT_TRUE(FreeLibrary(pinned));
  EXPECT_TRUE(FreeLibrary(pinned));
  EXPECT_TRUE(IsLoaded(u"QelBesideModule.DLL"));

  struct Row {
    DWORD flags;
    LPCWSTR name;
    bool withOut;
    DWORD error;
  };
  auto heap = std::make_unique<int>(0);
  const Row rows[] = {
      {0x8, u"QelBesideModule", true, ERROR_INVALID_PARAMETER},  // unknown flag
      {GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, u"QelBesideModule", true,
       ERROR_INVALID_PARAMETER},                                // contradicting flags
      {0, u"QelBesideModule", false, ERROR_INVALID_PARAMETER},  // no out-parameter
      {0, u"QelNotLoaded", true, ERROR_MOD_NOT_FOUND},          // not loaded
      {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(heap.get()), true,
       ERROR_MOD_NOT_FOUND},  // an address in no module
  };
  for (const auto& row : rows) {
    HMODULE out = reinterpret_cast<HMODULE>(0xdeadbeef);
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(row.flags, row.name, row.withOut ? &out : nullptr));
    EXPECT_EQ(GetLastError(), row.error);
    if (row.withOut) {
      EXPECT_EQ(out, nullptr);
    }
  }
}

}  // namespace
