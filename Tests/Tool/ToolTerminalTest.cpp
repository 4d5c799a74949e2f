// Texts that come from a store or a log reach a terminal with their control
// characters shown escaped, never raw; --json carries them exactly.
#include <fstream>

#include "ToolFixture.h"

namespace {

// A description that would retitle the terminal, clear it and hide a line.
const std::string kHostile =
    "Evil\x1b]0;owned\x07 NIC\x1b[2J\b\x7f\xc2\x9b"
    "31m";

// The first raw control character in the text (C0 but line ends, DEL, C1), or nothing.
std::optional<size_t> RawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A tab and a carriage return count as raw here too; the line feed alone is let through, since
    // the tool's own output is made of lines.
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    // U+0080 to U+009F take two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F. The second byte
    // decides: C2 9B is a control character, while C2 A0, a no-break space, passes. The bound on i
    // keeps a text that ends in 0xC2 from being read past its end.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return i;
    }
  }
  return std::nullopt;
}

void ExpectNoRawControl(const ToolResult& result, const std::string& what) {
  for (const std::string* stream : {&result.out, &result.err}) {
    const std::optional<size_t> at = RawControl(*stream);
    EXPECT_FALSE(at.has_value()) << what << ": a raw control character at " << at.value_or(0) << " of\n" << *stream;
  }
}

TEST_F(ToolTest, ControlCharactersFromTheStoreAreShownEscaped) {
  QelMachineBuilder machine;
  QelAdapterTemplate adapter;
  adapter.netCfgInstanceId = u"{11111111-2222-4333-8444-555555555555}";
  adapter.description = QelU16(kHostile);
  adapter.provider = QelU16("Prov\x1b[8mider");
  adapter.driverVersion = QelU16("1.0\x1b[1A");
  machine.Adapter(u"PCI\\VEN_1E5A&DEV_0D30&SUBSYS_00011E5A&REV_03\\4&9&0&0010", u"", adapter);
  UseMachine(machine);

  const ToolResult listed = Ok({"list"});
  ExpectNoRawControl(listed, "list");
  EXPECT_NE(std::string::npos, listed.out.find("Evil\\x1b]0;owned\\x07 NIC\\x1b[2J\\x08\\x7f\\u009b31m")) << listed.out;
  ExpectNoRawControl(Ok({"show", "{11111111"}), "show");
  ExpectNoRawControl(Ok({"list", "--all"}), "list --all");
  ExpectNoRawControl(Run({"show", "nosuch"}), "the candidates of an unknown name");

  const JsonNode json = Ok({"--json", "list"}).Json();
  ASSERT_EQ(1u, json["adapters"].Size());
  EXPECT_EQ(kHostile, json["adapters"][0]["description"].String()) << "JSON carries the text exactly";
  EXPECT_FALSE(RawControl(Ok({"--json", "list"}).out).has_value()) << "JSON escapes them too";
}

TEST_F(ToolTest, ControlCharactersAndDeepTiersInTheLogAreShownSafely) {
  UseSample("server");
  Ok({"list"});
  const std::filesystem::path log = LogFile();
  std::string text = ReadWholeFile(log);
  // The carriage return inside "li\rne" belongs to the message; the \r\n at the end closes the
  // entry. The first must therefore come back as \x0d in the text and as \r in the JSON, and the
  // second in neither.
  text += "ADAPTERAGENT\tPID:1\tTID:1\t10:00:00.000\t(1)\tTIER 1\t\tplanted \x1b]0;owned\x07 li\rne\x1b[2J\r\n";
  // This tier and the next are the largest and the smallest 32-bit integers. Indenting by such a
  // number would give an endless line or a negative width, which the limit of 400 bytes a line
  // below would catch.
  text += "ADAPTERAGENT\tPID:1\tTID:1\t10:00:00.001\t(2)\tTIER 2147483647\t\tvery deep\r\n";
  text += "ADAPTERAGENT\tPID:1\tTID:1\t10:00:00.002\t(3)\tTIER -2147483648\t\tvery shallow\r\n";
  // The unnamed stream is closed at the end of this statement, so the whole text is in the file
  // before the next command reads it.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << text;

  const ToolResult shown = Ok({"log"});
  ExpectNoRawControl(shown, "log");
  EXPECT_NE(std::string::npos, shown.out.find("planted \\x1b]0;owned\\x07 li\\x0dne\\x1b[2J")) << shown.out;
  for (const std::string& line : shown.OutLines()) {
    EXPECT_LT(line.size(), 400u) << "a line drawn " << line.size() << " characters wide";
  }
  EXPECT_NE(std::string::npos, shown.out.find("very deep")) << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("2147483647")) << "a deep tier is shown as its number";

  const JsonNode json = Ok({"--json", "log"}).Json();
  const JsonNode& entries = json["entries"];
  // The planted entries are addressed from the end, because the number of entries before them is
  // not fixed. With fewer than three entries the unsigned subtractions below would wrap around, so
  // the test stops here.
  ASSERT_GE(entries.Size(), 3u);
  EXPECT_EQ("planted \x1b]0;owned\x07 li\rne\x1b[2J", entries[entries.Size() - 3]["message"].String());
  EXPECT_EQ(2147483647, entries[entries.Size() - 2]["tier"].Number());
}

}  // namespace
