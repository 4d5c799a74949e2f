// Reading and writing device registry properties.
#include <cstring>

#include "DeviceTreeFixture.h"

namespace {

// One row of the read table. Type and data count only when success is expected, so the failing
// rows leave them at 0 and empty. The name becomes part of the test's name and must therefore be
// letters and digits.
struct ReadCase {
  const char* name;
  ULONG code;
  CONFIGRET expected;
  ULONG type;
  // The units are 16 bits wide, so a DWORD of zero is written {0, 0} and text takes one unit a
  // character.
  std::vector<char16_t> data;  // what the buffer receives, terminators included
};

class PropertyReadTest : public DeviceTreeTest, public ::testing::WithParamInterface<ReadCase> {};

// Taking a view with an explicit length keeps the zero characters inside and at the end of the
// text, which a plain string pointer would cut off.
std::vector<char16_t> Chars(std::u16string_view text) { return {text.begin(), text.end()}; }

TEST_P(PropertyReadTest, ReadsTheStoredValueOfPort0) {
  const ReadCase& row = GetParam();
  BYTE buffer[2048];
  // The fill pattern makes a write past the stated length visible. The call is told of 1024 bytes
  // in a buffer of 2048, and byte 1024 is the first one it may not touch.
  std::memset(buffer, 0xBD, sizeof(buffer));
  ULONG length = 1024;  // the rest of the buffer must stay untouched
  ULONG type = 0xDEADBEEF;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(Locate(kPort0), row.code, &type, buffer, &length, 0), row.expected);
  // A failing call must leave both outputs alone, so type and length still hold what they were set
  // to before it.
  if (row.expected != CR_SUCCESS) {
    EXPECT_EQ(type, 0xDEADBEEFu);
    EXPECT_EQ(length, 1024u);
    return;
  }
  EXPECT_EQ(type, row.type);
  // The length is in bytes: the 41 units of the device description give 82. A mismatch stops the
  // test here, before the comparison below could read past the end of the expected data.
  ASSERT_EQ(length, row.data.size() * 2);
  EXPECT_EQ(std::memcmp(buffer, row.data.data(), length), 0);
  EXPECT_EQ(buffer[1024], 0xBD);
}

// The counts include the terminators. The hardware id has 44 characters, and one zero to end the
// string and one to end the list make 46.
INSTANTIATE_TEST_SUITE_P(
    Rows, PropertyReadTest,
    ::testing::Values(ReadCase{"DeviceDesc", CM_DRP_DEVICEDESC, CR_SUCCESS, REG_SZ,
                               Chars(std::u16string_view(u"Qel Networks G4 Gigabit Ethernet Adapter\0", 41))},
                      // a multi-string comes whole, with the empty string that ends it
                      ReadCase{"HardwareId", CM_DRP_HARDWAREID, CR_SUCCESS, REG_MULTI_SZ,
                               Chars(std::u16string_view(u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\0\0", 46))},
                      ReadCase{"ConfigFlags", CM_DRP_CONFIGFLAGS, CR_SUCCESS, REG_DWORD, {0, 0}},
                      ReadCase{"Driver", CM_DRP_DRIVER, CR_SUCCESS, REG_SZ,
                               Chars(std::u16string_view(u"{4d36e972-e325-11ce-bfc1-08002be10318}\\0000\0", 44))},
                      ReadCase{"FriendlyNameMissing", CM_DRP_FRIENDLYNAME, CR_NO_SUCH_VALUE, 0, {}},
                      // a code that Windows knows but no value of this node holds
                      ReadCase{"UiNumberMissing", 0x11, CR_NO_SUCH_VALUE, 0, {}},
                      ReadCase{"CodeZero", 0, CR_INVALID_PROPERTY, 0, {}},
                      ReadCase{"UnusedCode", 4, CR_INVALID_PROPERTY, 0, {}},
                      ReadCase{"PastTheLastCode", CM_DRP_MAX + 1, CR_INVALID_PROPERTY, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTreeTest, ShortBufferGetsTheLengthNeeded) {
  DEVINST bridge = Locate(kBridge);
  WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
  // Eight bytes hold four characters, while the location text has 31 and a terminator, which makes
  // 64 bytes. The call reports that 64 in length.
  ULONG length = sizeof(buffer);
  ULONG type = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(bridge, CM_DRP_LOCATION_INFORMATION, &type, buffer, &length, 0),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  EXPECT_EQ(length, sizeof(u"PCI bus 0, device 1, function 0"));
  // The text is not cut to fit: a buffer that is too small receives nothing.
  EXPECT_EQ(buffer[0], u'x');
  // A null buffer with length 0 is the way to ask for the size. It gives the same result code and
  // length as the short buffer did.
  length = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(bridge, CM_DRP_LOCATION_INFORMATION, nullptr, nullptr, &length, 0),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  EXPECT_EQ(length, sizeof(u"PCI bus 0, device 1, function 0"));
  // With a length above zero the null buffer is an error, as the caller claims to have room that
  // does not exist.
  length = 8;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(bridge, CM_DRP_LOCATION_INFORMATION, nullptr, nullptr, &length, 0),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(bridge, CM_DRP_LOCATION_INFORMATION, nullptr, buffer, nullptr, 0),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
  // No flags are defined for this call, so a nonzero value is refused even when the other
  // arguments are good.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(bridge, CM_DRP_LOCATION_INFORMATION, nullptr, buffer, &length, 1),
            static_cast<CONFIGRET>(CR_INVALID_FLAG));
}

TEST_F(DeviceTreeTest, BusNumberIsADword) {
  // The expected bus number is 0, so the variable starts with another value to prove that the call
  // wrote it.
  DWORD bus = 0xDEADBEEF;
  ULONG length = sizeof(bus), type = 0;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(Locate(kComplex), CM_DRP_BUSNUMBER, &type, &bus, &length, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(type, static_cast<ULONG>(REG_DWORD));
  EXPECT_EQ(bus, 0u);
  // the root has no key of its own in this machine
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(Locate(kRoot), CM_DRP_BUSNUMBER, &type, &bus, &length, 0),
            static_cast<CONFIGRET>(CR_NO_SUCH_VALUE));
}

TEST_F(DeviceTreeTest, FriendlyNameFromAZeroFilledBufferReadsBackAtItsOwnLength) {
  DEVINST port = Locate(kPort1);
  WCHAR name[2048] = {};
  std::memcpy(name, u"Uplink 10", sizeof(u"Uplink 10"));
  // The size passed is the whole array, 4096 bytes, although the text ends after nine characters.
  ASSERT_EQ(CM_Set_DevNode_Registry_PropertyW(port, CM_DRP_FRIENDLYNAME, name, sizeof(name), 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  WCHAR buffer[1024];
  ULONG length = sizeof(buffer), type = 0;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(port, CM_DRP_FRIENDLYNAME, &type, buffer, &length, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
  // Nine characters and a terminator make 20 bytes, so the value was cut at its first zero when it
  // was stored. Stored whole, it would not even fit the 2048 bytes of the read buffer.
  EXPECT_EQ(length, sizeof(u"Uplink 10"));
  EXPECT_EQ(std::u16string(buffer), u"Uplink 10");

  // no data deletes the property
  ASSERT_EQ(CM_Set_DevNode_Registry_PropertyW(port, CM_DRP_FRIENDLYNAME, nullptr, 0, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // The fixture's helper returns this marker when the property is missing, which tells a deleted
  // value from an empty one.
  EXPECT_EQ(StringProperty(port, CM_DRP_FRIENDLYNAME), u"<none>");
}

struct WriteCase {
  const char* name;
  ULONG code;
  // Bytes rather than characters, so that a row can give a length that is no whole number of
  // characters.
  std::vector<BYTE> data;
  CONFIGRET expected;
};

class PropertyWriteTest : public DeviceTreeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PropertyWriteTest, RefusesWhatCannotBeStored) {
  const WriteCase& row = GetParam();
  DEVINST port = Locate(kPort0);
  // Port 0 has no friendly name at the start, so a refused write that still stored something would
  // turn the marker for a missing value into text.
  std::u16string before = StringProperty(port, CM_DRP_FRIENDLYNAME);
  EXPECT_EQ(CM_Set_DevNode_Registry_PropertyW(port, row.code, row.data.data(), static_cast<ULONG>(row.data.size()), 0),
            row.expected);
  EXPECT_EQ(StringProperty(port, CM_DRP_FRIENDLYNAME), before);
}

// The first two rows fail on the size of the data, 3 bytes for text and 2 for a DWORD of 4. The
// last two have data of a usable size and fail on the property code.
INSTANTIATE_TEST_SUITE_P(Rows, PropertyWriteTest,
                         ::testing::Values(
                             // text is counted in bytes of 16-bit characters
                             WriteCase{"OddTextLength", CM_DRP_FRIENDLYNAME, {'A', 0, 'B'}, CR_INVALID_DATA},
                             WriteCase{"ShortDword", CM_DRP_CONFIGFLAGS, {1, 0}, CR_INVALID_DATA},
                             // the bus number is the bus driver's to tell, not a caller's to set
                             WriteCase{"ReadOnlyProperty", CM_DRP_BUSNUMBER, {1, 0, 0, 0}, CR_INVALID_PROPERTY},
                             WriteCase{"UnusedCode", 6, {'A', 0, 0, 0}, CR_INVALID_PROPERTY}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTreeTest, TextWithoutTerminatorIsStoredWithOne) {
  DEVINST port = Locate(kPort0);
  // An array of single characters, unlike a string literal, has no terminator: sizeof gives 6
  // bytes for three letters.
  const char16_t text[] = {u'N', u'I', u'C'};
  ASSERT_EQ(CM_Set_DevNode_Registry_PropertyW(port, CM_DRP_FRIENDLYNAME, text, sizeof(text), 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(StringProperty(port, CM_DRP_FRIENDLYNAME), u"NIC");
  EXPECT_EQ(CM_Set_DevNode_Registry_PropertyW(0, CM_DRP_FRIENDLYNAME, text, sizeof(text), 0),
            static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
  // Null data deletes a property only together with length 0. With a length of 4 it is a bad
  // pointer.
  EXPECT_EQ(CM_Set_DevNode_Registry_PropertyW(port, CM_DRP_FRIENDLYNAME, nullptr, 4, 0),
            static_cast<CONFIGRET>(CR_INVALID_POINTER));
}

}  // namespace
