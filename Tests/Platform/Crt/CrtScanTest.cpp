// swscanf: the agent's hardware-ID pattern, each conversion, widths,
// suppression, literal and white-space matching, and the EOF rule.
#include <cstring>

#include "CrtTestSupport.h"

namespace {

// Starting value of every output in the hardware-ID test. No row expects it as a converted number,
// so finding it afterwards means that the field was not stored.
constexpr unsigned kUnset = 0xdeadbeef;

// `count` is the return value of swscanf, with -1 for EOF. Fields behind the point where scanning
// stops are listed as kUnset.
struct HardwareIdCase {
  const char* edge;
  const WCHAR* text;
  int count;
  unsigned vendor, device, subsystem, revision;
};

// The result separates input that ends from input that differs. "PCI" runs out before any
// conversion and gives -1, while "USB..." has a wrong character and gives 0. Once a field is
// stored, either kind of stop returns the number of fields so far. An overlong number does not
// saturate here: 1E5A56789 keeps its low 32 bits, E5A56789.
const HardwareIdCase kHardwareIds[] = {
    {"full PCI id", u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01", 4, 0x1e5a, 0x0d10, 0x00011e5a, 0x01},
    {"lower-case hex digits", u"PCI\\VEN_face&DEV_ef01&SUBSYS_a1b2c3d4&REV_0f", 4, 0xface, 0xef01, 0xa1b2c3d4, 0x0f},
    {"upper-case hex digits", u"PCI\\VEN_FACE&DEV_EF01&SUBSYS_A1B2C3D4&REV_FF", 4, 0xface, 0xef01, 0xa1b2c3d4, 0xff},
    {"text after the last field is ignored", u"PCI\\VEN_1C5E&DEV_0E81&SUBSYS_00011C5E&REV_06\\3&1", 4, 0x1c5e, 0x0e81,
     0x00011c5e, 0x06},
    {"without SUBSYS: the literal fails after two", u"PCI\\VEN_1E5A&DEV_0D10&REV_01", 2, 0x1e5a, 0x0d10, kUnset,
     kUnset},
    {"input ends after the vendor", u"PCI\\VEN_1E5A", 1, 0x1e5a, kUnset, kUnset, kUnset},
    {"input ends inside a literal after one field", u"PCI\\VEN_1E5A&DE", 1, 0x1e5a, kUnset, kUnset, kUnset},
    {"input ends before the first conversion", u"PCI\\VEN_", -1, kUnset, kUnset, kUnset, kUnset},
    {"short input inside the first literal", u"PCI", -1, kUnset, kUnset, kUnset, kUnset},
    {"empty input", u"", -1, kUnset, kUnset, kUnset, kUnset},
    {"another bus", u"USB\\VID_2E1A&PID_0C01", 0, kUnset, kUnset, kUnset, kUnset},
    {"literals match case exactly", u"pci\\VEN_1E5A&DEV_0D10", 0, kUnset, kUnset, kUnset, kUnset},
    {"one backslash only", u"PCI\\\\VEN_1E5A", 0, kUnset, kUnset, kUnset, kUnset},
    {"no hex digit where a number belongs", u"PCI\\VEN_&DEV_0D10", 0, kUnset, kUnset, kUnset, kUnset},
    {"hex prefix and leading space are taken", u"PCI\\VEN_0x1e5a&DEV_ 0D10&SUBSYS_0&REV_1", 4, 0x1e5a, 0x0d10, 0, 1},
    {"a number stops at the first non-hex digit", u"PCI\\VEN_1E5AG&DEV_1", 1, 0x1e5a, kUnset, kUnset, kUnset},
    {"more than eight digits keep the low 32 bits", u"PCI\\VEN_1E5A56789&DEV_1", 2, 0xE5A56789, 1, kUnset, kUnset},
};

TEST(WideScan, HardwareIdPattern) {
  for (const HardwareIdCase& c : kHardwareIds) {
    // Set again for each row, otherwise values stored for the previous row could hide a field that
    // was not written.
    unsigned vendor = kUnset, device = kUnset, subsystem = kUnset, revision = kUnset;
    int count = swscanf(c.text, u"PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x", &vendor, &device, &subsystem, &revision);
    EXPECT_EQ(count, c.count) << c.edge;
    EXPECT_EQ(vendor, c.vendor) << c.edge;
    EXPECT_EQ(device, c.device) << c.edge;
    EXPECT_EQ(subsystem, c.subsystem) << c.edge;
    EXPECT_EQ(revision, c.revision) << c.edge;
  }
}

// A width ends a number even when more digits follow, so %2d%3d%d splits 123456 into 12, 345 and
// 6. A suppressed conversion reads its field but takes no argument: of "7 8 9" only the 8 reaches
// `a`, and the count is 1.
TEST(WideScan, IntegerConversions) {
  int a = 0, b = 0, c = 0;
  unsigned u = 0;
  EXPECT_EQ(swscanf(u"-12 +34 0x1f", u"%d %d %i", &a, &b, &c), 3);
  EXPECT_EQ(a, -12);
  EXPECT_EQ(b, 34);
  EXPECT_EQ(c, 31) << "%i takes the base from the prefix";
  EXPECT_EQ(swscanf(u"017 10", u"%i %o", &a, &b), 2);
  EXPECT_EQ(a, 15);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(swscanf(u"4294967295", u"%u", &u), 1);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(swscanf(u"-1", u"%X", &u), 1);
  EXPECT_EQ(u, 0xFFFFFFFFu) << "a sign is allowed on hex";
  EXPECT_EQ(swscanf(u"123456", u"%2d%3d%d", &a, &b, &c), 3) << "widths split one run of digits";
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 345);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(swscanf(u"7 8 9", u"%*d %d %*d", &a), 1) << "suppressed fields are not counted";
  EXPECT_EQ(a, 8);
  EXPECT_EQ(swscanf(u"abc", u"%d", &a), 0) << "a mismatch is no input failure";
}

// Each value sits directly before a guard of the same type, with no padding between them, so a
// store wider than the prefix allows would change the guard. Too large a number keeps its low
// bits: 0x12345 becomes 0x2345 with h, and 257 becomes 1 with hh.
TEST(WideScan, SizePrefixesStoreOnlyTheirWidth) {
  struct {
    uint16_t value;
    uint16_t guard;
  } shortField{0, 0xBDBD};
  EXPECT_EQ(swscanf(u"0x12345", u"%hx", &shortField.value), 1);
  EXPECT_EQ(shortField.value, 0x2345);
  EXPECT_EQ(shortField.guard, 0xBDBD);
  struct {
    uint8_t value;
    uint8_t guard;
  } charField{0, 0xBD};
  EXPECT_EQ(swscanf(u"257", u"%hhu", &charField.value), 1);
  EXPECT_EQ(charField.value, 1);
  EXPECT_EQ(charField.guard, 0xBD);
  struct {
    uint32_t value;
    uint32_t guard;
  } longField{0, 0xBDBDBDBD};
  EXPECT_EQ(swscanf(u"123456789abc", u"%lx", &longField.value), 1) << "l is 32 bits";
  EXPECT_EQ(longField.value, 0x56789abcu);
  EXPECT_EQ(longField.guard, 0xBDBDBDBDu);
  long long wide = 0;
  EXPECT_EQ(swscanf(u"-9000000000", u"%lld", &wide), 1);
  EXPECT_EQ(wide, -9000000000LL);
  unsigned long long big = 0;
  EXPECT_EQ(swscanf(u"FFFFFFFFFF", u"%I64x", &big), 1);
  EXPECT_EQ(big, 0xFFFFFFFFFFULL);
}

TEST(WideScan, TextConversions) {
  WCHAR word[16];
  // Filled with x so that the unit behind a three-character %3c shows whether a terminator was
  // written.
  WCHAR letters[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(swscanf(u"  hello world", u"%s", word), 1);
  EXPECT_EQ(Utf8(word), "hello");
  EXPECT_EQ(swscanf(u"abcdef", u"%3s", word), 1);
  EXPECT_EQ(Utf8(word), "abc");
  EXPECT_EQ(swscanf(u" ab", u"%c", letters), 1);
  EXPECT_EQ(letters[0], u' ') << "%c skips no white space";
  EXPECT_EQ(swscanf(u"abc", u"%3c", letters), 1);
  EXPECT_EQ(Utf8(std::u16string(letters, 4)), "abcx") << "%c writes no terminator";
  EXPECT_EQ(swscanf(u"ab", u"%3c", letters), -1) << "too few characters for the width";
  // Has to be sized in bytes and not in characters, since one UTF-16 unit can turn into several
  // bytes of UTF-8.
  char narrow[16];
  EXPECT_EQ(swscanf(u"gr\u00fc\u00df x", u"%S", narrow), 1);
  EXPECT_STREQ(narrow, "gr\xc3\xbc\xc3\x9f") << "narrow text is stored as UTF-8";
  EXPECT_EQ(swscanf(u"\u00e9", u"%hc", narrow), 1);
  // Only the two bytes of the letter are compared, because a character conversion adds no
  // terminator and the rest of the buffer still holds the previous text.
  EXPECT_EQ(std::memcmp(narrow, "\xc3\xa9", 2), 0);
}

// White space in the format matches any amount in the input, including none, while other
// characters must match exactly. The EOF rule asks whether a conversion was completed, not whether
// one was counted, so "5" against "%*d,%d" returns 0 and not -1.
TEST(WideScan, LiteralsAndWhiteSpace) {
  int a = 0, b = 0, consumed = 0;
  EXPECT_EQ(swscanf(u"5\t\n ,  6", u"%d , %d", &a, &b), 2) << "white space matches any run";
  EXPECT_EQ(b, 6);
  EXPECT_EQ(swscanf(u"5,6", u"%d , %d", &a, &b), 2) << "white space matches none";
  EXPECT_EQ(swscanf(u"5;6", u"%d,%d", &a, &b), 1) << "literal mismatch stops";
  EXPECT_EQ(swscanf(u"50%", u"%d%%", &a), 1);
  EXPECT_EQ(swscanf(u"12 34", u"%d %n", &a, &consumed), 1) << "%n is not counted";
  // Two digits plus the blank that the space in the format has matched.
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(swscanf(u"   ", u"%d", &a), -1) << "only white space is an input failure";
  EXPECT_EQ(swscanf(u"5", u"%d,%d", &a, &b), 1) << "input ends after a conversion";
  EXPECT_EQ(swscanf(u"5", u"%*d,%d", &b), 0) << "a suppressed conversion completed, so no EOF";
}

// Needs the handler count of the base class, since -1 alone could also mean that the input ended.
class WideScanInvalid : public InvalidParameterTest {};

// Bad specifications and null pointers must each be reported once, five in all, and `a` must keep
// its 0 although its address is passed along.
TEST_F(WideScanInvalid, BadFormatsAndArguments) {
  int a = 0;
  EXPECT_EQ(swscanf(u"1", u"%y", &a), -1);
  EXPECT_EQ(swscanf(u"1", u"%", &a), -1);
  EXPECT_EQ(swscanf(u"1", u"%Ld", &a), -1);
  EXPECT_EQ(swscanf(nullptr, u"%d", &a), -1);
  EXPECT_EQ(swscanf(u"1", nullptr), -1);
  EXPECT_EQ(Calls(), 5);
  EXPECT_EQ(a, 0);
}

}  // namespace
