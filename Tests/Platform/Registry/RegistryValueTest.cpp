// Values through the advapi32 calls: types and bytes kept verbatim, size
// queries, short buffers, the default value, deletion and enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace std::string_literals;

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_registry.h"

namespace {

// Gives each test an open, writable key. SetUp asserts the creation, so a test body does not run
// when the key could not be made.
class RegistryValueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values", m_key)); }

  // Declared before m_key, so it is destroyed after it: the key is closed while the registry
  // object still exists.
  QelTempRegistry m_registry;
  ScopedKey m_key;
};

// One row of the round-trip test. edge is only the label that PrintTo shows on a failure, in place
// of a dump of the fields.
struct ValueCase {
  const char* edge;
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
  friend void PrintTo(const ValueCase& row, std::ostream* out) { *out << row.edge; }
};

// Takes the size explicitly because the rows contain NUL bytes, where a length taken from the
// string would stop. Unlike Bytes it adds no terminator.
std::vector<BYTE> Raw(const char* bytes, size_t size) { return std::vector<BYTE>(bytes, bytes + size); }

class RegistryValueRoundTripTest : public RegistryValueTest, public ::testing::WithParamInterface<ValueCase> {};

// Writes through m_key but reads through a key opened after QelRegistryReset, so the handle that
// wrote the value has no part in the check. The name list must hold exactly the one name, which
// also proves that odd names come back unchanged.
TEST_P(RegistryValueRoundTripTest, TypeAndBytesComeBackVerbatim) {
  const ValueCase& row = GetParam();
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(m_key, row.name.c_str(), 0, row.type, row.data.data(), static_cast<DWORD>(row.data.size())));
  QelRegistryReset();
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values", key, KEY_READ));
  const ReadValue value = QueryValue(key, row.name.c_str());
  ASSERT_EQ(ERROR_SUCCESS, value.status);
  EXPECT_EQ(row.type, value.type);
  EXPECT_EQ(row.data, value.data);
  EXPECT_EQ(std::vector<std::u16string>{row.name}, ValueNames(key));
}

// The s suffix on the multi-string keeps its inner NULs: five units, and Bytes adds a sixth, 12
// bytes in all. The number's bytes are 0x12345678 in little-endian order. Tests are named by row
// index because googletest names cannot hold the spaces and punctuation of the edge texts.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryValueRoundTripTest,
    ::testing::Values(
        ValueCase{"a string with its terminator", u"Text", REG_SZ, Bytes(u"hello")},
        ValueCase{"an expandable string stays unexpanded", u"Path", REG_EXPAND_SZ, Bytes(u"%SystemRoot%\\x")},
        ValueCase{"a multi-string with an empty entry inside", u"List", REG_MULTI_SZ, Bytes(u"a\0\0b\0"s)},
        ValueCase{"a number", u"Number", REG_DWORD, Raw("\x78\x56\x34\x12", 4)},
        ValueCase{"a 64-bit number", u"Big", REG_QWORD, Raw("\1\2\3\4\5\6\7\x08", 8)},
        ValueCase{"bytes with NULs", u"Blob", REG_BINARY, Raw("\0\xff\0\x01", 4)},
        ValueCase{"no data at all", u"Nothing", REG_NONE, {}},
        ValueCase{"a string without terminator is kept as given", u"Odd", REG_SZ, Raw("a\0b", 3)},
        ValueCase{"a type Windows does not name", u"Custom", 0x12345678, Raw("xyz", 3)},
        ValueCase{"the default value", u"", REG_SZ, Bytes(u"default")},
        ValueCase{"a name with backslashes, quotes and percents", u"a\\b\"c%d%s", REG_SZ, Bytes(u"%s%n\"\\")},
        ValueCase{"SQL metacharacters", u"x'); DROP TABLE vals; --", REG_SZ, Bytes(u"' OR 1=1 --")},
        ValueCase{"a lone surrogate in the name", u"\xd800lone", REG_DWORD, Raw("\1\0\0\0", 4)},
        ValueCase{"a name of 16383 characters", std::u16string(16383, u'v'), REG_DWORD, Raw("\1\0\0\0", 4)}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return "Row" + std::to_string(info.index); });

// One unit more than the longest name among the round-trip rows, so the two together pin the limit
// from both sides. The empty list shows that the refused name was not stored in a shortened form.
TEST_F(RegistryValueTest, ANameOver16383CharactersIsRefused) {
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SetDword(m_key, std::u16string(16384, u'v').c_str(), 1));
  EXPECT_TRUE(ValueNames(m_key).empty());
}

// Writes with null and reads with the empty name, then deletes with the empty name and looks with
// null, so each spelling has to reach the value that the other one touched.
TEST_F(RegistryValueTest, TheDefaultValueIsNamedByNullOrEmpty) {
  ASSERT_EQ(ERROR_SUCCESS, SetString(m_key, nullptr, u"by null"));
  const ReadValue value = QueryValue(m_key, u"");
  ASSERT_EQ(ERROR_SUCCESS, value.status);
  EXPECT_EQ(Bytes(u"by null"), value.data);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(m_key, u""));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryValue(m_key, nullptr).status);
}

TEST_F(RegistryValueTest, SizeQueryAndShortBufferGiveTheNeededSize) {
  ASSERT_EQ(ERROR_SUCCESS, SetString(m_key, u"Text", u"0123456789"));
  DWORD type = 0xdeadbeef, size = 0;
  // Without a buffer the incoming size of 0 does not matter: the call succeeds and reports (10 +
  // 1) * 2 = 22 bytes, terminator included.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(m_key, u"Text", nullptr, &type, nullptr, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(22u, size);

  BYTE buffer[32];
  // A known fill makes every byte the call writes visible, both in the refused read and past the
  // end of the good one.
  std::memset(buffer, 0xBD, sizeof buffer);
  // One byte short of the need, the closest size that must still fail.
  size = 21;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(m_key, u"Text", nullptr, &type, buffer, &size));
  EXPECT_EQ(22u, size);
  for (BYTE byte : buffer) ASSERT_EQ(0xBD, byte) << "a short buffer was written";

  size = 22;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(m_key, u"Text", nullptr, &type, buffer, &size));
  EXPECT_EQ(22u, size);
  EXPECT_EQ(0, std::memcmp(buffer, u"0123456789", 22));
  EXPECT_EQ(0xBD, buffer[22]) << "written past the data";
}

// The preset 0xdeadbeef shows that a failed lookup writes neither type nor size. The later calls
// name a missing value on purpose: they must report the bad argument, not the missing value.
TEST_F(RegistryValueTest, AFailedQueryLeavesTheOutputsAlone) {
  DWORD type = 0xdeadbeef, size = 0xdeadbeef;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(m_key, u"Missing", nullptr, &type, nullptr, &size));
  EXPECT_EQ(0xdeadbeefu, type);
  EXPECT_EQ(0xdeadbeefu, size);
  BYTE buffer[4];
  // A buffer without a size is refused, since its capacity is unknown.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(m_key, u"Missing", nullptr, &type, buffer, nullptr));
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(m_key, u"Missing", &reserved, &type, nullptr, &size));
}

// Names match without regard to case, so the second write replaces the first value rather than
// adding another. The name keeps the spelling it was created with, "Mixed", while type and data
// come from the last write.
TEST_F(RegistryValueTest, SetReplacesTypeAndDataAndKeepsTheNamesCase) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"Mixed", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetString(m_key, u"MIXED", u"now text"));
  const ReadValue value = QueryValue(m_key, u"mixed");
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type);
  EXPECT_EQ(Bytes(u"now text"), value.data);
  EXPECT_EQ(std::vector<std::u16string>{u"Mixed"}, ValueNames(m_key));
  // Null data is an error only when the size claims bytes; with size 0, as in the next call, it
  // stores an empty value.
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(m_key, u"Mixed", 0, REG_BINARY, nullptr, 4));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(m_key, u"Empty", 0, REG_BINARY, nullptr, 0));
}

// Deletes under another case, then again under the original spelling: the second call must find
// nothing, and the neighbour must remain.
TEST_F(RegistryValueTest, DeleteValueRemovesOnlyThatValue) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"One", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"Two", 2));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(m_key, u"ONE"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(m_key, u"One"));
  EXPECT_EQ(std::vector<std::u16string>{u"Two"}, ValueNames(m_key));
}

// Beta is written first, yet alpha is expected at index 0, so the order is by name and ignores
// case; by plain code units "B" (0x42) would come before "a" (0x61).
TEST_F(RegistryValueTest, EnumValueGivesNameTypeAndDataWithSizeRules) {
  ASSERT_EQ(ERROR_SUCCESS, SetString(m_key, u"Beta", u"bb"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"alpha", 7));
  WCHAR name[16];
  DWORD length = 16, type = 0, size = 0;
  BYTE data[8];
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(m_key, 0, name, &length, nullptr, &type, nullptr, &size));
  EXPECT_EQ(std::u16string(u"alpha"), name);
  // On input length counts the terminator, on output it does not, hence 5 for "alpha".
  EXPECT_EQ(5u, length);
  EXPECT_EQ(4u, size);

  length = 16;
  size = 4;  // "bb" and its terminator need 6
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(m_key, 1, name, &length, nullptr, &type, data, &size));
  EXPECT_EQ(6u, size);
  // The data buffer is large enough this time, so only the short name can cause the failure.
  length = 4;  // "Beta" and its terminator need 5
  size = 8;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(m_key, 1, name, &length, nullptr, &type, data, &size));
  // Only length is set again. size carries over from the refused call, so the next call also
  // relies on that one having left at least 6 in it.
  length = 16;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(m_key, 1, name, &length, nullptr, &type, data, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(0, std::memcmp(data, u"bb", 6));
  length = 16;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(m_key, 2, name, &length, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryValueTest, FlushKeySucceedsOnAnOpenKey) { EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(m_key)); }

}  // namespace
