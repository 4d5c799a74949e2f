// Result codes and out-parameters of the registry calls at their edges, in a
// private test key.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "QelTestKey.h"
#include "QelUnderWine.h"

namespace {

using Text = std::basic_string<WCHAR>;

class RegistryResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_key.Get(), nullptr);
    HKEY child = nullptr;
    // Creates the missing "Parent" along the way, so this one call gives the test key one direct
    // subkey that has a subkey of its own.
    ASSERT_EQ(
        RegCreateKeyExW(m_key.Get(), TEXT("Parent\\Child"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(child);
    const Text text = TEXT("twelve chars");
    // The size is in bytes and includes the terminator: (12 + 1) * 2 = 26. QuerySizes expects this
    // number back.
    ASSERT_EQ(RegSetValueExW(m_key.Get(), TEXT("Text"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  }

  QelTestKey m_key;
};

TEST_F(RegistryResultsTest, OpenAndDelete) {
  // Starts with a value that is not null, so that the null checked below must have been written by
  // the failed call.
  HKEY key = reinterpret_cast<HKEY>(0xdeadbeef);
  EXPECT_EQ(RegOpenKeyExW(m_key.Get(), TEXT("Missing"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr) << "a failed open leaves no handle";
  ASSERT_EQ(RegOpenKeyExW(m_key.Get(), TEXT("Parent\\"), 0, KEY_READ, &key), ERROR_SUCCESS)
      << "a trailing backslash names the key itself";
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteKeyW(m_key.Get(), TEXT("Parent")), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
  EXPECT_EQ(RegDeleteKeyW(m_key.Get(), TEXT("Missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(m_key.Get(), TEXT("Missing")), ERROR_FILE_NOT_FOUND);
  // The order matters: once the child is gone, deleting the parent, refused above, succeeds.
  EXPECT_EQ(RegDeleteKeyW(m_key.Get(), TEXT("Parent\\Child")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(m_key.Get(), TEXT("Parent")), ERROR_SUCCESS);
}

TEST_F(RegistryResultsTest, QuerySizes) {
  const DWORD needed = 13 * sizeof(WCHAR);
  DWORD type = 0xdeadbeef;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(m_key.Get(), TEXT("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, needed) << "no buffer: the size is asked for";
  BYTE small[8];
  // The size goes in as the room in the buffer and comes out as the bytes needed, here 8 in and 26
  // out. It has to be set again before each call that passes a buffer.
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(m_key.Get(), TEXT("Text"), nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed) << "too small: the size needed comes back";
  size = 4;
  EXPECT_EQ(RegQueryValueExW(m_key.Get(), TEXT("Missing"), nullptr, nullptr, small, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(m_key.Get(), TEXT("Missing"), nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(m_key.Get(), TEXT("Text"), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
      << "asking for nothing says that the value exists";
}

TEST_F(RegistryResultsTest, EnumerationEdges) {
  WCHAR name[8];
  // Goes in as the room in characters, terminator included, and comes out as the length without
  // it. "Parent" needs 7 and returns 6, so passing the returned length on unchanged would fail, as
  // the next call shows.
  DWORD length = 8;
  EXPECT_EQ(RegEnumKeyExW(m_key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Text(name), Text(TEXT("Parent")));
  EXPECT_EQ(length, 6u) << "the length without terminator";
  length = 6;
  EXPECT_EQ(RegEnumKeyExW(m_key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA)
      << "no room for the terminator";
  length = 8;
  // The key has one direct subkey, so index 1 is already past the end; "Child" is not counted, as
  // it lies a level deeper.
  EXPECT_EQ(RegEnumKeyExW(m_key.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // "Text" has 4 characters and needs room for 5, the same rule as for key names.
  length = 4;
  EXPECT_EQ(RegEnumValueW(m_key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 8;
  EXPECT_EQ(RegEnumValueW(m_key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Text(name), Text(TEXT("Text")));
  length = 8;
  EXPECT_EQ(RegEnumValueW(m_key.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryResultsTest, AccessOfTheHandle) {
  HKEY reader = nullptr;
  // Opens the test key a second time, because the rights belong to the handle: the fixture's own
  // handle can write, this one cannot.
  ASSERT_EQ(RegOpenKeyExW(m_key.Root(), m_key.Path().c_str(), 0, KEY_READ, &reader), ERROR_SUCCESS);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(reader, TEXT("N"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one)),
            ERROR_ACCESS_DENIED);
  // The value exists, so the refusal comes from the rights of the handle and not from a missing
  // name.
  EXPECT_EQ(RegDeleteValueW(reader, TEXT("Text")), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  if (!QelUnderWine()) {  // Wine 8 creates the subkey
    EXPECT_EQ(RegCreateKeyExW(reader, TEXT("New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
  }
  RegCloseKey(reader);
  // Nothing may open a handle between the two calls: the system can give a freed handle value out
  // again, and this call would then close the new one.
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE) << "a handle closes once";
}

}  // namespace
