// .reg import and export: every line form, the encodings, errors that name
// their line and change nothing, and export-import-export giving the same bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_regfile.h"

using namespace std::string_literals;

namespace {

// Each input character becomes one UTF-16LE unit by adding a zero byte, so "V" gives 56 00 after
// the FF FE mark. This holds for ASCII only: a two-byte UTF-8 letter would come out as two
// separate units.
std::string Utf16File(const std::string& utf8Ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : utf8Ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// An empty key path asks for the whole store, so two results can be compared to show whether
// anything changed. The check is EXPECT and not ASSERT because gtest allows ASSERT only in
// functions that return void.
std::string ExportAll(QelRegEncoding encoding = QelRegEncoding::Utf8) {
  std::string bytes;
  const QelRegFileResult result = QelRegExportText(bytes, "", encoding);
  EXPECT_TRUE(result) << result.message;
  return bytes;
}

// Data of any size but four gives 0, so a failed or short read shows up as a mismatch with the 42
// or 7 a test expects, and nothing is read past the end of the vector.
DWORD Dword(const ReadValue& value) {
  DWORD number = 0;
  if (value.data.size() == 4) std::memcpy(&number, value.data.data(), 4);
  return number;
}

// gtest builds a new fixture object for each test and each parameter row, so no test sees keys
// that another one left. The tests that compare a whole export with a fixed text depend on the
// store starting empty.
class RegistryFileTest : public ::testing::Test {
 protected:
  QelTempRegistry m_registry;
};

// The order of lines matters here. "Gone" is set before it is deleted, and Doomed\Child is created
// before its parent is removed, so both deletions have something to act on. The hex data of
// "Expand" is UTF-16LE: 25 00, 41 00, 25 00, 00 00 reads as %A% with its terminator.
const char kEveryForm[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment line\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forms]\r\n"
    "@=\"the default\"\r\n"
    "\"Text\"=\"say \\\"hi\\\" to C:\\\\dir\"\r\n"
    "\"Number\"=dword:0000002a\r\n"
    "\"Short\"=dword:7\r\n"
    "\"Bytes\"=hex:00,01,fe,\\\r\n"
    "  ff\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Quad\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "\"None\"=hex(0):\r\n"
    "\"Gone\"=\"soon\"\r\n"
    "\"Gone\"=-\r\n"
    "  \"Spaced\" = \"around the equals sign\"   ; and a comment after\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Forms\\Doomed\\Child]\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Forms\\Doomed]\r\n"
    "[HKLM\\SOFTWARE\\Forms\\Short Root Name\\]\r\n";

TEST_F(RegistryFileTest, ImportsEveryLineForm) {
  const QelRegFileResult result = QelRegImportText(kEveryForm);
  ASSERT_TRUE(result) << result.message;
  // The text has four bracketed lines, counting the [-...] one that deletes.
  EXPECT_EQ(4u, result.keys);
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Forms", key));
  EXPECT_EQ(Bytes(u"the default"), QueryValue(key, nullptr).data);
  EXPECT_EQ(Bytes(u"say \"hi\" to C:\\dir"), QueryValue(key, u"Text").data);
  EXPECT_EQ(42u, Dword(QueryValue(key, u"Number")));
  EXPECT_EQ(7u, Dword(QueryValue(key, u"Short")));
  // The backslash at the end of the "Bytes" line joins it to the next one, whose leading spaces
  // are skipped, so ff becomes the fourth byte.
  EXPECT_EQ((std::vector<BYTE>{0, 1, 0xfe, 0xff}), QueryValue(key, u"Bytes").data);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), QueryValue(key, u"Bytes").type);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), QueryValue(key, u"Expand").type);
  EXPECT_EQ(Bytes(u"%A%"), QueryValue(key, u"Expand").data);
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), QueryValue(key, u"Multi").type);
  // The file gives five units, a 0 b 0 0, while this literal holds four, so Bytes supplies the
  // last zero. Without the s suffix the literal would stop at its first zero.
  EXPECT_EQ(Bytes(u"a\0b\0"s), QueryValue(key, u"Multi").data);
  EXPECT_EQ(static_cast<DWORD>(REG_QWORD), QueryValue(key, u"Quad").type);
  EXPECT_EQ(static_cast<DWORD>(REG_NONE), QueryValue(key, u"None").type);
  EXPECT_TRUE(QueryValue(key, u"None").data.empty());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryValue(key, u"Gone").status);
  EXPECT_EQ(Bytes(u"around the equals sign"), QueryValue(key, u"Spaced").data);
  // One name in the list proves two things: Doomed went together with its child, and the last key
  // line was accepted with the short root HKLM and a trailing backslash.
  EXPECT_EQ(std::vector<std::u16string>{u"Short Root Name"}, SubKeyNames(key));
}

// The edge text describes the row in failure output, while the test name is built from the row
// index, because gtest test names cannot hold spaces or punctuation.
struct EncodingCase {
  const char* edge;
  std::string bytes;
  QelRegReading reading = QelRegReading::Utf8;  // a file of neither mark read as UTF-8, or as asked
  // gtest finds this by argument-dependent lookup. Without it a failing row would be printed as
  // raw bytes of the struct.
  friend void PrintTo(const EncodingCase& row, std::ostream* out) { *out << row.edge; }
};

class RegistryFileEncodingTest : public RegistryFileTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(RegistryFileEncodingTest, EachEncodingImportsTheSameKeys) {
  const QelRegFileResult result = QelRegImportText(GetParam().bytes, GetParam().reading);
  ASSERT_TRUE(result) << result.message;
  // The import is judged by exporting the store again as UTF-8, so every row must end in the same
  // stored UTF-16 whatever bytes it came from. The letter e with an acute accent is C3 A9 in the
  // names and text, and e9,00 inside the hex(2) data.
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Enc]\r\n"
      "\"Caf\xC3\xA9\"=\"\xC3\xA9t\xC3\xA9\"\r\n"
      "\"Path\"=hex(2):25,00,e9,00,00,00\r\n\r\n",
      ExportAll());
}

// The body has no header line, so the rows can put their own header, mark and line ending in front
// of it.
const std::string kEncodedBody =
    "[HKEY_CURRENT_USER\\Enc]\r\n\"Caf\xC3\xA9\"=\"\xC3\xA9t\xC3\xA9\"\r\n\"Path\"=hex(2):25,00,e9,00,00,00\r\n";

// The UTF-16 row spells a zero byte as \000 wherever a digit follows, since an octal escape takes
// up to three digits: \0005 is a zero byte and then the character 5. It also ends without a line
// break, so the last value must be accepted at the end of the data. In the REGEDIT4 row the hex(2)
// bytes are one per character, so 25,e9,00 must be widened to 25,00,e9,00,00,00 to match the other
// rows.
INSTANTIATE_TEST_SUITE_P(
    Encodings, RegistryFileEncodingTest,
    ::testing::Values(
        EncodingCase{"UTF-8 without a byte-order mark", "Windows Registry Editor Version 5.00\r\n" + kEncodedBody},
        EncodingCase{"UTF-8 with a byte-order mark",
                     "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n" + kEncodedBody},
        EncodingCase{"UTF-16LE with a byte-order mark",
                     "\xFF\xFE"
                     "W\0i\0n\0d\0o\0w\0s\0 \0R\0e\0g\0i\0s\0t\0r\0y\0 \0E\0d\0i\0t\0o\0r\0 \0V\0e\0r\0s\0i\0o\0n\0"
                     " \0005\0.\0000\0000\0\r\0\n\0"
                     "[\0H\0K\0E\0Y\0_\0C\0U\0R\0R\0E\0N\0T\0_\0U\0S\0E\0R\0\\\0E\0n\0c\0]\0\r\0\n\0"
                     "\"\0C\0a\0f\0\xE9\0\"\0=\0\"\0\xE9\0t\0\xE9\0\"\0\n\0"
                     "\"\0P\0a\0t\0h\0\"\0=\0h\0e\0x\0(\0002\0)\0:\0002\0005\0,\0000\0000\0,\0e\0009\0,\0000\0000\0,\0"
                     "0\0000\0,\0000\0000\0"s},
        EncodingCase{
            "REGEDIT4 in the ANSI code page, its hex(2) in ANSI bytes",
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Enc]\r\n\"Caf\xE9\"=\"\xE9t\xE9\"\r\n\"Path\"=hex(2):25,e9,00\r\n",
            QelRegReading::Windows1252}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return "Row" + std::to_string(info.index); });

struct BadFileCase {
  const char* edge;
  std::string text;
  unsigned line;
  const char* reason;
  friend void PrintTo(const BadFileCase& row, std::ostream* out) { *out << row.edge; }
};

class RegistryBadFileTest : public RegistryFileTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(RegistryBadFileTest, NamesTheLineAndTheReasonAndChangesNothing) {
  // This gives the store some content, so that the comparison at the end would also notice a loss
  // and not only an addition.
  ASSERT_TRUE(QelRegImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Before]\n\"V\"=dword:1\n"));
  const std::string before = ExportAll();
  // The good lines before the bad one create a key and a value. An importer that applied lines as
  // it read them would leave Before\New behind, and the second export would differ. Rows that
  // start with a value line fall under this key.
  const QelRegFileResult result = QelRegImportText(
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Before\\New]\n\"Added\"=\"x\"\n" + GetParam().text);
  EXPECT_FALSE(result);
  EXPECT_EQ(ERROR_BAD_FORMAT, result.status);
  EXPECT_EQ(GetParam().line, result.line) << result.message;
  EXPECT_NE(std::string::npos, result.message.find(GetParam().reason)) << result.message;
  EXPECT_EQ(0u, result.message.find("line " + std::to_string(GetParam().line) + ": ")) << result.message;
  EXPECT_EQ(before, ExportAll());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RegistryBadFileTest,
    ::testing::Values(
        BadFileCase{"an unknown root", "[HKEY_NOWHERE\\X]\n", 4, "unknown predefined key"},
        BadFileCase{"an unclosed key line", "[HKEY_LOCAL_MACHINE\\X\n", 4, "no closing ']'"},
        BadFileCase{"text after the key line", "[HKEY_LOCAL_MACHINE\\X] junk\n", 4, "text follows"},
        BadFileCase{"an empty name in a key path", "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 4, "empty name"},
        BadFileCase{"a key name over 255 characters", "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", 4,
                    "longer than 255"},
        BadFileCase{"deleting a root", "[-HKEY_LOCAL_MACHINE]\n", 4, "cannot be deleted"},
        BadFileCase{"an unclosed string", "\"Name\"=\"open\n", 4, "no closing quote"},
        BadFileCase{"an unknown escape", "\"Name\"=\"a\\tb\"\n", 4, "unknown escape"},
        BadFileCase{"a missing equals sign", "\"Name\" \"x\"\n", 4, "expected '='"},
        BadFileCase{"a dword of nine digits", "\"N\"=dword:123456789\n", 4, "at most 8"},
        BadFileCase{"a dword without digits", "\"N\"=dword:\n", 4, "1 to 8"},
        BadFileCase{"a bad hex byte", "\"B\"=hex:01,zz\n", 4, "expected a hex byte"},
        BadFileCase{"a bad byte on a continued line", "\"B\"=hex:01,\\\n  02,\\\n  0g\n", 6, "expected ','"},
        BadFileCase{"hex data running past the end", "\"B\"=hex:01,\\\n", 4, "past the end"},
        BadFileCase{"an unknown type word", "\"Q\"=qword:1\n", 4, "unknown value data"},
        BadFileCase{"a bad hex type", "\"T\"=hex(xyz):00\n", 4, "hex(<type>)"},
        BadFileCase{"a stray line", "garbage here\n", 4, "expected a [key] line"},
        BadFileCase{"a value under a deletion", "[-HKEY_LOCAL_MACHINE\\X]\n\"V\"=dword:1\n", 5, "[-key]"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return "Row" + std::to_string(info.index); });

std::string Repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

// These rows carry their whole file, header included, because several of them test the header
// itself or what may come right after it.
TEST_F(RegistryFileTest, HeaderAndValuePlacementErrors) {
  const struct {
    std::string text;
    unsigned line;
    const char* reason;
  } rows[] = {
      {"[HKEY_LOCAL_MACHINE\\X]\n", 1, "does not begin with"},                   // no header at all
      {"\n\nWindows Registry Editor Version 4.00\n", 3, "does not begin with"},  // a wrong version
      {"REGEDIT4\n\"V\"=dword:1\n", 2, "before the first [key]"},                // no key yet
      {"\xFE\xFF\0R"s, 1, "big-endian"},                                         // an unread encoding
      {"\xFF\xFER\0E\0G"s, 1, "middle of a character"},                          // an odd UTF-16 length
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"\xE9\"=\"1\"\n", 3, "not valid UTF-8 at byte offset 33"},  // a stray byte
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X" + Repeated("\\k", 513) + "]\n", 2, "deeper than 512 levels"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"V\"=\"" + std::string(1 << 20, 'v') + "\"\n", 3, "longer than"},
  };
  // All rows use the same store, and the checks are EXPECT, so one failing row does not hide the
  // ones after it.
  for (const auto& row : rows) {
    const QelRegFileResult result = QelRegImportText(row.text);
    EXPECT_EQ(ERROR_BAD_FORMAT, result.status) << row.text;
    EXPECT_EQ(row.line, result.line) << result.message;
    EXPECT_NE(std::string::npos, result.message.find(row.reason)) << result.message;
  }
}

// Unlike the bad-file rows, this text is well formed, so the error can come only from applying it
// to the store, after earlier lines have already taken effect.
TEST_F(RegistryFileTest, AStoreErrorUndoesTheWholeImport) {
  ScopedKey key;
  // The parent has to be volatile: the import creates ordinary keys, and the store refuses an
  // ordinary child under a volatile one.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Fleeting", key, REG_OPTION_VOLATILE));
  const std::string before = ExportAll();
  const QelRegFileResult result = QelRegImportText(
      "Windows Registry Editor Version 5.00\n"
      "[HKEY_LOCAL_MACHINE\\Lasting]\n\"V\"=dword:1\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
      "[HKEY_LOCAL_MACHINE\\Fleeting\\Child]\n");
  EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, result.status);
  EXPECT_EQ(5u, result.line);
  EXPECT_NE(std::string::npos, result.message.find("[HKEY_LOCAL_MACHINE\\Fleeting\\Child]")) << result.message;
  EXPECT_EQ(before, ExportAll());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenKey(HKEY_LOCAL_MACHINE, u"Lasting", key));
}

// A store holding the data that is hardest to carry through a .reg file.
void FillTrickyStore() {
  // ASSERT works here because the function returns void. A failed one ends this function only, and
  // the calling test goes on.
  ScopedKey key, child, fleeting;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tricky \"Quoted\" [x]", key));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, nullptr, u"default"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"back\\slash \"quote\" %s", u"C:\\ \"q\" %n ; not a comment"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Lone surrogate", u"\xd800x"));  // hex(1) in UTF-8, text in UTF-16
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Line break", u"one\r\ntwo"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Unicode \u00e9\u4e2d\U0001F600", u"\u00e9\u4e2d\U0001F600"));
  // Quoted text is imported with a terminator, so it cannot express a string of two bytes without
  // one, an empty one of zero bytes, or the three bytes of "Odd size", which are one unit and a
  // half.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"No terminator", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 2));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Empty string", 0, REG_SZ, nullptr, 0));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Odd size", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3));
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, u"Expand", u"%PATH%", REG_EXPAND_SZ));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key, u"Dword", 0xdeadbeef));
  // A dword: line stands for four bytes, so a REG_DWORD of one byte needs a hex form to keep its
  // size.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Short dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1"), 1));
  std::vector<BYTE> blob(300);
  // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. As 7 is odd, the first 256
  // entries run through all byte values.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7);
  // The quoted name and =hex: already take 60 characters, which leaves room for only a few bytes
  // before the 80-character limit that the UTF-8 test checks.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"A rather long value name so that wrapping starts late", 0, REG_BINARY,
                                          blob.data(), static_cast<DWORD>(blob.size())));
  // The type is none of the named ones and has its top bit set, so the whole 32-bit number must
  // pass through the hex(<type>) form.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Custom type", 0, 0xabcdef12, blob.data(), 5));
  // A key without values must still get a line of its own, or the import would not create it
  // again.
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(key, u"Empty child", child));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(key, u"Fleeting", fleeting, REG_OPTION_VOLATILE));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(fleeting, u"Not exported", 1));
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_CURRENT_USER, u"Other root", child));
  // This value sits on a predefined key itself, so the export needs a key line that holds just the
  // root name.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(HKEY_USERS, u"On a root", 3));
}

TEST_F(RegistryFileTest, ExportImportExportGivesTheSameBytes) {
  FillTrickyStore();
  std::string first;
  ASSERT_TRUE(QelRegExportText(first, "", QelRegEncoding::Utf16));
  // The needle is spelled in UTF-16LE like the file it searches. A plain "Fleeting" would never be
  // found there, and the check would pass whatever was exported.
  EXPECT_EQ(std::string::npos, first.find("F\0l\0e\0e\0t\0i\0n\0g\0"s)) << "a volatile key was exported";

  // The second store is made only after the first export, so the import fills an empty one.
  // Importing back over the old data would hide lost keys and values.
  QelTempRegistry fresh;
  const QelRegFileResult imported = QelRegImportText(first);
  ASSERT_TRUE(imported) << imported.message;
  std::string second;
  ASSERT_TRUE(QelRegExportText(second, "", QelRegEncoding::Utf16));
  EXPECT_EQ(first, second);
}

TEST_F(RegistryFileTest, Utf8ExportRoundTripsToo) {
  FillTrickyStore();
  const std::string first = ExportAll(QelRegEncoding::Utf8);
  // The bytes spell "one", CR, LF and "t". A quoted value has to end on its own line, so text with
  // a line break is written as hex(1).
  EXPECT_NE(std::string::npos, first.find("\"Line break\"=hex(1):6f,00,6e,00,65,00,0d,00,0a,00,74,00")) << first;
  EXPECT_NE(std::string::npos, first.find("\"Dword\"=dword:deadbeef\r\n"));
  EXPECT_NE(std::string::npos, first.find("[HKEY_USERS]\r\n\"On a root\"=dword:00000003\r\n"));
  // Each step cuts out one line and moves past its two-byte CR LF. Only hex lines and their
  // continuations, known by two leading spaces, have to keep to 80 characters, since quoted text
  // and key lines are not wrapped.
  for (size_t start = 0, end; (end = first.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = first.substr(start, end - start);
    if (line.find("=hex") != std::string::npos || line.rfind("  ", 0) == 0) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  QelTempRegistry fresh;
  ASSERT_TRUE(QelRegImportText(first));
  EXPECT_EQ(first, ExportAll(QelRegEncoding::Utf8));
}

TEST_F(RegistryFileTest, ExportRefusesNamesALineCannotHold) {
  const struct {
    std::u16string name;
    QelRegEncoding encoding;
    bool written;
  } rows[] = {
      {u"two\nlines", QelRegEncoding::Utf16, false},  // a line break ends the value line
      {u"two\rlines", QelRegEncoding::Utf8, false},
      {u"lone \xdc00", QelRegEncoding::Utf8, false},  // UTF-8 has no form for a lone surrogate
      {u"lone \xdc00", QelRegEncoding::Utf16, true},  // UTF-16 carries it as it is
  };
  for (const auto& row : rows) {
    // A store for each row keeps the name of one row out of the export of the next.
    QelTempRegistry registry;
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"Names", key));
    // The store itself takes these names. It is the export that must refuse them, because it has
    // to fit the name on one line in the chosen encoding.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, row.name.c_str(), 1));
    std::string bytes;
    const QelRegFileResult result = QelRegExportText(bytes, "HKEY_LOCAL_MACHINE\\Names", row.encoding);
    EXPECT_EQ(row.written, static_cast<bool>(result)) << ToUtf8(row.name);
    if (!row.written) {
      EXPECT_EQ(ERROR_INVALID_DATA, result.status);
      EXPECT_NE(std::string::npos, result.message.find("cannot be written")) << result.message;
      // A refused export hands back no partial text that a caller could take for a whole file.
      EXPECT_TRUE(bytes.empty());
    }
  }
}

TEST_F(RegistryFileTest, ExportsASubtreeWithItsStoredNames) {
  ASSERT_TRUE(QelRegImportText(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Cased\\Inner]\n\"V\"=\"1\"\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Other]\n"));
  std::string bytes;
  // The path is asked for with the short root and in another case, while the output must show the
  // full root name and the spelling the keys were created with. SYSTEM\Other, a sibling, must stay
  // out, which leaves two keys.
  const QelRegFileResult result = QelRegExportText(bytes, "hklm\\system\\CASED", QelRegEncoding::Utf8);
  ASSERT_TRUE(result) << result.message;
  EXPECT_EQ(2u, result.keys);
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Cased]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Cased\\Inner]\r\n\"V\"=\"1\"\r\n\r\n",
      bytes);
  // A valid root with a missing key and an unknown root give different errors, so a caller can
  // tell an absent key from a mistyped path.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, QelRegExportText(bytes, "HKEY_LOCAL_MACHINE\\Missing").status);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, QelRegExportText(bytes, "HKEY_NOWHERE\\X").status);
}

TEST_F(RegistryFileTest, ImportsAndExportsFiles) {
  const std::string path = m_registry.Directory() + "/machine.reg";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the import opens it. Binary mode keeps the bytes as written.
  std::ofstream(path, std::ios::binary) << Utf16File(
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\F]\r\n\"V\"=dword:00000001\r\n\r\n");
  const QelRegFileResult imported = QelRegImportFile(path);
  ASSERT_TRUE(imported) << imported.message;
  const std::string copy = m_registry.Directory() + "/copy.reg";
  ASSERT_TRUE(QelRegExportFile(copy, "HKEY_LOCAL_MACHINE\\F"));
  std::ifstream file(copy, std::ios::binary);
  // The file export is called without an encoding, so this also fixes its default: UTF-16LE with a
  // byte-order mark.
  EXPECT_EQ(
      Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\F]\r\n\"V\"=dword:00000001\r\n\r\n"),
      std::string(std::istreambuf_iterator<char>(file), {}));
  const QelRegFileResult missing = QelRegImportFile(m_registry.Directory() + "/none.reg");
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.status);
  EXPECT_NE(std::string::npos, missing.message.find("none.reg"));
}

// The export writes only where a regular file is or none: never through a
// link, never over a link, a directory or a FIFO.
TEST_F(RegistryFileTest, ExportWritesNoWhereElse) {
  ASSERT_TRUE(QelRegImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\F]\n"));
  const std::string dir = m_registry.Directory();
  std::ofstream(dir + "/other.txt") << "kept";
  const std::string linked = dir + "/linked.reg", planted = dir + "/planted.reg", fifo = dir + "/fifo.reg";
  ASSERT_EQ(0, symlink("other.txt", linked.c_str()));
  // The export runs in this same process, so getpid gives the number it would put into a temporary
  // name of this form.
  ASSERT_EQ(0, symlink("other.txt", (planted + "." + std::to_string(getpid()) + ".partial").c_str()));
  // Opening a FIFO for writing can block until a reader appears, so the export has to look at the
  // file type before it opens the path.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  for (const std::string& path : {linked, fifo, dir}) {
    SCOPED_TRACE(path);
    const QelRegFileResult result = QelRegExportFile(path, "HKEY_LOCAL_MACHINE\\F");
    EXPECT_EQ(static_cast<LSTATUS>(ERROR_BAD_FILE_TYPE), result.status);
    EXPECT_NE(std::string::npos, result.message.find(path + " is not a regular file"));
  }
  // A link planted where a temporary file might go is never written through.
  EXPECT_TRUE(QelRegExportFile(planted, "HKEY_LOCAL_MACHINE\\F"));
  // Both links point at other.txt, so its unchanged text shows that neither was written through.
  std::ifstream other(dir + "/other.txt");
  EXPECT_EQ("kept", std::string(std::istreambuf_iterator<char>(other), {}));
  struct stat status {};
  // lstat looks at the link itself. stat would follow it and report the regular file behind it.
  EXPECT_EQ(0, lstat(linked.c_str(), &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  // A regular file is replaced as before.
  std::ofstream(dir + "/plain.reg") << "old";
  EXPECT_TRUE(QelRegExportFile(dir + "/plain.reg", "HKEY_LOCAL_MACHINE\\F"));
}

}  // namespace
