// LoadStringW on real resource modules.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "QelCommonResIds.h"
#include "QelUnderWine.h"

namespace {

using Text = std::basic_string<WCHAR>;

Text Wide(const std::string& text) { return Text(text.begin(), text.end()); }

Text Repeated(const WCHAR* unit, size_t length) {
  Text text;
  while (text.size() < length) text += unit;
  return text.substr(0, length);
}

// A loaded module, released at the end of the test.
class Module {
 public:
  explicit Module(const std::string& path) : m_hModule(LoadLibraryW(Wide(path).c_str())) {}
  ~Module() {
    if (m_hModule) FreeLibrary(m_hModule);
  }
  HMODULE Get() const { return m_hModule; }

 private:
  HMODULE m_hModule;
};

const std::string kTestDir = QEL_TEST_RESOURCE_DIR;
const std::string kResourceDir = QEL_RESOURCE_DIR;
constexpr WCHAR kGuard = 0xBDBD;  // fills the buffer beyond the capacity handed over

TEST(LoadStringTest, CopiesTruncatesAndTerminatesAsWindowsDoes) {
  Module module(kTestDir + "/QelLongTexts.DLL");
  ASSERT_NE(module.Get(), nullptr);
  const Text tens = Repeated(TEXT("abcdefghij"), 1024);
  struct Row {
    UINT id;
    int capacity;
    int count;  // what LoadStringW returns
    Text text;  // what the buffer holds
    bool wineDiffers = false;
  };
  const std::vector<Row> rows = {
      {1022, 1024, 1022, tens.substr(0, 1022)},                     // fits with room to spare
      {1023, 1024, 1023, tens.substr(0, 1023)},                     // fills the buffer exactly, terminator included
      {1024, 1024, 1023, tens.substr(0, 1023)},                     // one too long: cut and terminated
      {1024, 2048, 1024, tens.substr(0, 1024)},                     // the doubled buffer takes it
      {5000, 1024, 1023, Repeated(TEXT("0123456789"), 1023)},       // far too long: cut
      {5000, 8192, 5000, Repeated(TEXT("0123456789"), 5000)},       // complete
      {1022, 1, 0, TEXT(""), true},                                 // room for the terminator only; Wine writes none
      {7, 64, 10, TEXT("Gr\u00FC\u00DFe \u20AC \U0001D11E")},       // UTF-8 and a surrogate pair
      {8, 64, 33, TEXT("Tab\there \"quoted\" back\\slash\nline")},  // "" and backslash escapes
      {0x12, 64, 8, TEXT("eighteen")},                              // hexadecimal id
      {65535, 64, 4, TEXT("last")},                                 // the largest string id
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    if (row.wineDiffers && QelUnderWine()) continue;
    std::vector<WCHAR> buffer(row.capacity + 8, kGuard);
    EXPECT_EQ(LoadStringW(module.Get(), row.id, buffer.data(), row.capacity), row.count);
    EXPECT_EQ(Text(buffer.data()), row.text);
    for (size_t i = row.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard) << "written past the end";
  }
}

TEST(LoadStringTest, CapacityZeroHandsOutTheResourceItself) {
  Module module(kTestDir + "/QelLongTexts.DLL");
  ASSERT_NE(module.Get(), nullptr);
  const WCHAR* text = nullptr;
  EXPECT_EQ(LoadStringW(module.Get(), 5000, reinterpret_cast<LPWSTR>(&text), 0), 5000);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Text(text, 5000), Repeated(TEXT("0123456789"), 5000));
}

TEST(LoadStringTest, ReportsWhatIsMissing) {
  Module texts(kTestDir + "/QelLongTexts.DLL");
  Module noTable(kTestDir + "/QelNoTable.DLL");
  ASSERT_NE(texts.Get(), nullptr);
  ASSERT_NE(noTable.Get(), nullptr);
  struct Row {
    HMODULE module;
    UINT id;
    DWORD error;
    bool wineDiffers = false;
  };
  // Strings live in blocks of sixteen ids; 7 and 8 make the block of 0 to 15.
  const Row rows[] = {
      {texts.Get(), 9, ERROR_SUCCESS},                       // an empty slot of a block sets no error
      {texts.Get(), 0, ERROR_SUCCESS},                       // id 0, in the same block
      {texts.Get(), 100, ERROR_RESOURCE_NAME_NOT_FOUND},     // a block without strings
      {texts.Get(), 0x10012, ERROR_RESOURCE_NAME_NOT_FOUND,  // ids are 16-bit: 0x10012 is not 0x12
       true},                                                // Wine drops the high bits and finds 0x12
      {noTable.Get(), 1, ERROR_RESOURCE_DATA_NOT_FOUND},     // a module without resources
      {nullptr, 1, ERROR_RESOURCE_DATA_NOT_FOUND},           // the main program has none
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    if (row.wineDiffers && QelUnderWine()) continue;
    WCHAR buffer[16] = {TEXT('x'), TEXT('y'), 0};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(row.module, row.id, buffer, 16), 0);
    EXPECT_EQ(GetLastError(), row.error);
    if (QelUnderWine() && row.error != ERROR_SUCCESS) continue;  // Wine leaves the buffer as it was
    EXPECT_EQ(buffer[0], 0);                                     // an empty string, not stale text
  }
  SetLastError(0);
  EXPECT_EQ(LoadStringW(texts.Get(), 1022, nullptr, 16), 0);
  if (!QelUnderWine()) {  // Wine sets no error
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(LoadStringTest, CommonResourceModuleInEachLanguage) {
  Module english(kResourceDir + "/QelCommonResENU.DLL");
  Module german(kResourceDir + "/QelCommonResDEU.DLL");
  ASSERT_NE(english.Get(), nullptr);
  ASSERT_NE(german.Get(), nullptr);
  WCHAR buffer[256];
  ASSERT_GT(LoadStringW(english.Get(), IDS_WARN_ADAPTER_NOT_FOUND, buffer, 256), 0);
  EXPECT_EQ(Text(buffer), TEXT("The adapter %s was not found on this computer."));
  ASSERT_GT(LoadStringW(german.Get(), IDS_WARN_RESTART_COMPUTER, buffer, 256), 0);
  EXPECT_EQ(Text(buffer), TEXT("Die \u00C4nderung an %s wird nach dem Neustart des Computers wirksam."));
  // Every id of one language is in the other.
  for (UINT id = 1; id < 3000; ++id) {
    bool inEnglish = LoadStringW(english.Get(), id, buffer, 256) > 0;
    bool inGerman = LoadStringW(german.Get(), id, buffer, 256) > 0;
    EXPECT_EQ(inEnglish, inGerman) << id;
  }
}

}  // namespace
