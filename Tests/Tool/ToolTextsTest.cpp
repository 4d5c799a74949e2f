// The tool's texts: their language (--language, else the machine's
// "LocalLanguage", else the locale: LC_ALL, then LC_MESSAGES, then LANG;
// usage errors too; --json always in English), columns aligned by the width
// texts show in, hints that name the store as it was named, help as JSON,
// and the Configuration Manager's results named in the agent's error lines.
#include "ToolFixture.h"

namespace {

const char* const kKopaKey = "SOFTWARE\\TAVEK\\Network_Services\\KOPA";

// Packs the variables as the environment of one run. A later run without these options does not
// get them, which the tests use to tell what the store has kept from what the environment said.
ToolOptions Locale(std::map<std::string, std::string> variables) {
  ToolOptions options;
  options.environment = std::move(variables);
  return options;
}

// Each language is known by one word of the listing. The tests of the locale order check both
// words, so that a listing with mixed or missing headings fails as well.
bool German(const std::string& out) { return out.find("Beschreibung") != std::string::npos; }
bool English(const std::string& out) { return out.find("Description") != std::string::npos; }

TEST_F(ToolTest, AMachineWithoutALanguageTakesTheLocalesInTheUsualOrder) {
  UseSample("server");
  WriteString(kKopaKey, "LocalLanguage", "");  // a language the tool has no texts in counts as none
  struct Case {
    std::map<std::string, std::string> locale;
    bool german;
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, true},
      {{{"LC_MESSAGES", "de_AT"}, {"LANG", "en_US.UTF-8"}}, true},  // LC_MESSAGES before LANG
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "de_DE"}}, false},         // LC_ALL before both
      {{{"LANG", "deu"}}, false},                                   // not a German locale name
      {{}, false},
  };
  // In the third case LC_ALL=C settles the matter, so the German LC_MESSAGES is not consulted and
  // the listing is English.
  for (const Case& c : cases) {
    const std::string out = Ok({"list"}, Locale(c.locale)).out;
    EXPECT_EQ(c.german, German(out)) << out;
    EXPECT_EQ(!c.german, English(out)) << out;
  }
}

TEST_F(ToolTest, TheOptionBeatsTheMachineAndTheMachineBeatsTheLocale) {
  UseSample("server");
  WriteString(kKopaKey, "LocalLanguage", "DEU");
  EXPECT_TRUE(German(Ok({"list"}, Locale({{"LANG", "en_US.UTF-8"}})).out));
  EXPECT_TRUE(English(Ok({"--language", "ENU", "list"}).out));
  EXPECT_TRUE(English(Ok({"list", "--language=enu"}).out)) << "the code in any letter case";
  WriteString(kKopaKey, "LocalLanguage", "ENU");
  EXPECT_TRUE(German(Ok({"--language", "DEU", "list"}).out));
  // The machine is set to ENU by now, so the two runs compared differ in language, DEU by the
  // option and ENU by the machine, and must still print the same bytes.
  const std::string json = Ok({"--json", "--language", "DEU", "list"}).out;
  EXPECT_EQ(Ok({"--json", "list"}).out, json) << "--json changed with the language";
}

TEST_F(ToolTest, UsageErrorsAndHelpSpeakTheChosenLanguage) {
  UseSample("server");
  // The language has to be settled before the command is looked up, or this error would come out
  // in English. Usage errors exit with 2, unlike the 1 of a command that fails in its work.
  const ToolResult unknown = Run({"--language", "DEU", "frobnicate"});
  EXPECT_EQ(2, unknown.exitCode);
  EXPECT_NE(std::string::npos, unknown.err.find("Siehe: lanvane --help")) << unknown.err;
  // Here the option stands after the command and after --help, and must still choose the language
  // of the help.
  EXPECT_NE(std::string::npos, Ok({"explain", "--help", "--language", "DEU"}).out.find("Erklärt, warum"));
  const ToolResult bad = Run({"--language", "FRA", "list"});
  EXPECT_EQ(2, bad.exitCode);
  EXPECT_NE(std::string::npos, bad.err.find("no texts in the language FRA; give one of: ENU, DEU")) << bad.err;
}

TEST_F(ToolTest, AMachineMadeUnderALocaleTakesItsLanguage) {
  Ok({"machine", "new", "server"}, Locale({{"LANG", "de_DE.UTF-8"}}));
  EXPECT_EQ("DEU", ReadString(kKopaKey, "LocalLanguage").value_or(""));
  // This run is given no locale and no option, so German can come only from the value the machine
  // was made with.
  EXPECT_TRUE(German(Ok({"list"}).out)) << "the machine keeps the language it was made in";
  // Making a machine again over the existing one replaces its language too.
  Ok({"--language", "ENU", "machine", "new", "server"});
  EXPECT_EQ("ENU", ReadString(kKopaKey, "LocalLanguage").value_or(""));
}

// Every text of the explanation exists in both languages.
TEST_F(ToolTest, TheExplanationIsWhollyInEitherLanguage) {
  UseSample("server");
  // The exit code is left unchecked, as the test is about the texts that follow and not about this
  // command's result.
  Run({"number-ports"});
  for (const char* language : {"ENU", "DEU"}) {
    for (const char* adapter : {"0:130:0.2", "0:4:0.1"}) {
      const std::string out = Ok({"--language", language, "explain", adapter}).out;
      // The test takes "[text " in the output as the sign of a text that has no wording in the
      // chosen language.
      EXPECT_EQ(std::string::npos, out.find("[text ")) << language << "\n" << out;
    }
    const std::string tree = Ok({"--language", language, "tree"}).out;
    EXPECT_EQ(std::string::npos, tree.find("[text ")) << language << "\n" << tree;
  }
}

// The columns the test's names take: CJK ideographs two, combining diacritics none.
size_t Columns(const std::string& utf8) {
  size_t columns = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The length of a character is read from its lead byte, so the text must be valid UTF-8 and i
    // must stand at the start of a character. A character cut off at the end only carries i past
    // the end, which ends the loop.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const bool combining = lead == 0xCC || lead == 0xCD;  // U+0300 to U+037F
    // Lead bytes E4 to E9 cover U+4000 to U+9FFF, which holds the ideographs used here. "Cafe"
    // with U+0301 is 6 bytes: four letters count 1 each and the mark CC 81 counts 0, which gives 4
    // columns.
    columns += combining ? 0 : (length == 3 && lead >= 0xE4 && lead <= 0xE9) ? 2 : 1;
    i += length;
  }
  return columns;
}

TEST_F(ToolTest, ColumnsLineUpByTheWidthTheTextsShowIn) {
  UseSample("server");
  // The three names differ in bytes and in columns: 13 bytes in 11 columns, 6 in 4, and 10 in 7.
  // Padding by bytes or by code points would shift the column that follows.
  Ok({"rename", "0:130:0.0", "\u6771\u4eac uplink"});  // two wide ideographs
  Ok({"rename", "0:130:0.1", "Cafe\u0301"});           // a combining mark
  Ok({"rename", "0:130:0.2", "Ca\u0308se \u5927"});    // both
  size_t column = 0;
  for (const std::string& line : Ok({"list"}).OutLines()) {
    // This text stands to the right of the names, so its start shows whether they were padded
    // correctly. Lines without it are passed over, and the first line that has it sets the column
    // the others must match.
    const size_t at = line.find("Qel Networks");
    if (at == std::string::npos) continue;
    const size_t shown = Columns(line.substr(0, at));
    if (column == 0) column = shown;
    EXPECT_EQ(column, shown) << line;
  }
  // Stays 0 if no line held the text, in which case the loop has compared nothing.
  EXPECT_GT(column, 0u);
}

TEST_F(ToolTest, HintsNameTheStoreAsTheCommandLineNamedIt) {
  // The space in the name is there on purpose: the hint must quote the path, so that it can be
  // pasted into a shell as it is.
  const std::string missing = (Directory() / "no such.db").string();
  const ToolResult named = Run({"--registry", missing, "list"});
  EXPECT_NE(std::string::npos, named.err.find("Make one with: lanvane --registry '" + missing + "' machine new server"))
      << named.err;
  // A store named by the environment is still named by it when the user runs the hinted command,
  // so the hint leaves out --registry.
  const ToolResult byEnvironment = Run({"list"}, Locale({{"QEL_REGISTRY", missing}}));
  EXPECT_NE(std::string::npos, byEnvironment.err.find("Make one with: lanvane machine new server"))
      << byEnvironment.err;

  UseSample("server");
  const std::string store = Store().string();
  const std::string explained = Ok({"--registry", store, "explain", "0:130:0.1"}).out;
  EXPECT_NE(std::string::npos, explained.find("lanvane --registry " + store + " number-ports writes it")) << explained;
}

TEST_F(ToolTest, AFailedConfigurationManagerCallIsNamedByItsCode) {
  UseSample("server");
  ToolOptions faults;
  // Makes the named call return 0xd, which is 13 or CR_NO_SUCH_DEVNODE, in the runs that are given
  // these options. The log commands below run without them.
  faults.environment["QEL_CM_FAULTS"] = "CM_Disable_DevNode=0xd";
  const ToolResult failed = Run({"disable", "0:130:0.0"}, faults);
  EXPECT_EQ(1, failed.exitCode);
  EXPECT_NE(std::string::npos, failed.err.find("Error 0x0000000d (CR_NO_SUCH_DEVNODE)")) << failed.err;
  const JsonNode json = Run({"--json", "disable", "0:130:0.0"}, faults).Json();
  const JsonNode& said = json["error"]["data"]["results"][0]["logError"];
  EXPECT_EQ("CR_NO_SUCH_DEVNODE", said["configRet"]["name"].String());
  EXPECT_EQ(13, said["configRet"]["value"].Number());

  EXPECT_NE(std::string::npos, Ok({"log", "--level", "error"}).out.find("Error 0x0000000d (CR_NO_SUCH_DEVNODE)"));
  // Held by value, because the parsed document is a temporary that is gone after this statement.
  const JsonNode entries = Ok({"--json", "log", "--level", "error"}).Json()["entries"];
  size_t named = 0;
  for (size_t i = 0; i < entries.Size(); ++i) named += entries[i]["configRet"]["name"].String() == "CR_NO_SUCH_DEVNODE";
  // Two disable runs have failed by now, one with --json and one without, yet one entry is
  // expected: the listing must not add the two up.
  EXPECT_EQ(1u, named);
}

TEST_F(ToolTest, HelpWithJsonIsAJsonDocument) {
  const JsonNode tool = Ok({"--json", "--help"}).Json();
  // The help of the whole tool has no single usage line, so the field is null; the help of one
  // command, below, has it as a string.
  EXPECT_TRUE(tool["help"]["usage"].IsNull());
  EXPECT_NE(std::string::npos, tool["help"]["text"].String().find("explain ADAPTER"));
  bool listsTree = false;
  for (size_t i = 0; i < tool["help"]["commands"].Size(); ++i) {
    listsTree = listsTree || tool["help"]["commands"][i].String() == "lanvane tree [ADAPTER...]";
  }
  EXPECT_TRUE(listsTree);
  const JsonNode command = Ok({"machine", "new", "--help", "--json"}).Json();
  EXPECT_EQ("machine new", command["command"].String());
  EXPECT_EQ("lanvane machine new SAMPLE", command["help"]["usage"].String());
  EXPECT_NE(std::string::npos, command["help"]["text"].String().find("switch-quad")) << "the samples are named";
  bool dryRun = false;
  // Options are objects with a name, unlike the commands above, which are plain strings. Both
  // lists are searched, so the test does not depend on their order.
  for (size_t i = 0; i < command["help"]["options"].Size(); ++i) {
    dryRun = dryRun || command["help"]["options"][i]["name"].String() == "--dry-run";
  }
  EXPECT_TRUE(dryRun);
}

}  // namespace
