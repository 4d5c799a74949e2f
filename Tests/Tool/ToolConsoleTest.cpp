// What the tool writes for people: the machine's language, colour only on a
// terminal and never with NO_COLOR, and --json the same in every language.
#include "ToolFixture.h"

namespace {

// The language test writes LocalLanguage under this key, and that value alone turns the same list
// command from English to German.
const char* const kKopaKey = "SOFTWARE\\TAVEK\\Network_Services\\KOPA";

// The English JSON is kept before the language changes, so the later comparison covers the whole
// text byte for byte and not just a few fields.
TEST_F(ToolTest, TablesSpeakTheMachinesLanguageAndJsonDoesNot) {
  UseSample("server");
  const std::string englishJson = Ok({"--json", "list"}).out;
  EXPECT_NE(std::string::npos, Ok({"list"}).out.find("Description"));

  WriteString(kKopaKey, "LocalLanguage", "DEU");
  const ToolResult german = Ok({"list"});
  EXPECT_NE(std::string::npos, german.out.find("Beschreibung")) << german.out;
  EXPECT_NE(std::string::npos, german.out.find("aktiviert")) << german.out;
  EXPECT_EQ(englishJson, Ok({"--json", "list"}).out) << "--json changed with the language";
  // Error messages inside the JSON stay English too, although the machine is still set to DEU
  // here.
  const ToolResult error = Run({"--json", "show", "nosuch"});
  EXPECT_EQ("The adapter nosuch was not found on this computer.", error.Json()["error"]["message"].String());
}

TEST_F(ToolTest, EveryCommandWritesAJsonDocumentOfTheSchema) {
  UseSample("server");
  const std::string port = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";
  // The order of the commands matters. The export writes the file that the import after it reads,
  // and uninstall comes last because every earlier row naming the port needs it present; machine
  // new loads the server sample again just before.
  const std::string file = (Directory() / "out.reg").string();
  const std::vector<std::vector<std::string>> commands = {{"list"},
                                                          {"show", port},
                                                          {"disable", port},
                                                          {"enable", port},
                                                          {"restart", port},
                                                          {"rename", port, "A"},
                                                          {"number-ports", port},
                                                          {"log"},
                                                          {"machine", "export", file},
                                                          {"machine", "import", file},
                                                          {"machine", "setup"},
                                                          {"machine", "new", "server"},
                                                          {"uninstall", port}};
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = command;
    args.insert(args.begin(), "--json");
    const JsonNode json = Ok(args).Json();
    std::string name;
    for (const std::string& word : command) {
      // The name ends at the first argument, so {"machine", "export", file} gives "machine export"
      // and {"rename", port, "A"} gives "rename". A new row with another kind of argument must be
      // added to this condition.
      if (word == port || word == file || word == "A" || word == "server") break;
      name += (name.empty() ? "" : " ") + word;
    }
    EXPECT_EQ("lanvane/1", json["schema"].String()) << name;
    EXPECT_EQ(name, json["command"].String());
    EXPECT_FALSE(json.Has("error")) << name;
  }
}

TEST_F(ToolTest, ColourOnlyOnATerminalWithoutNoColor) {
  UseSample("server");
  ToolOptions terminal;
  terminal.onTerminal = true;
  // An empty NO_COLOR counts as not set, so this run must still be coloured; the second run
  // differs only in giving it the value 1.
  terminal.environment = {{"NO_COLOR", ""}, {"TERM", "xterm"}};
  const ToolResult coloured = Run({"list"}, terminal);
  EXPECT_EQ(0, coloured.exitCode);
  EXPECT_NE(std::string::npos, coloured.out.find("\x1b[32menabled")) << coloured.out;

  terminal.environment["NO_COLOR"] = "1";
  const ToolResult plain = Run({"list"}, terminal);
  EXPECT_EQ(std::string::npos, plain.out.find('\x1b')) << plain.out;
  EXPECT_NE(std::string::npos, plain.out.find("enabled"));
}

TEST_F(ToolTest, AWriteErrorOnStandardOutputFailsTheCommand) {
  UseSample("server");
  ToolOptions full;
  // Linux opens /dev/full normally but fails every write to it with "no space left", so the error
  // shows up only once output is written or flushed.
  full.stdoutFile = "/dev/full";
  ToolOptions closed;
  closed.stdoutClosed = true;
  for (const ToolOptions& options : {full, closed}) {
    // One command writes a table and the other a JSON document, so both kinds of output meet both
    // kinds of failure.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"--json", "show", "0:4:0.0"}}) {
      const ToolResult result = Run(args, options);
      EXPECT_EQ(1, result.exitCode) << args[0] << (options.stdoutClosed ? " to a closed pipe" : " to a full disk");
      EXPECT_NE(std::string::npos, result.err.find("Standard output could not be written")) << result.err;
    }
  }
}

}  // namespace
