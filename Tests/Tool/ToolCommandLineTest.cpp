// The command line: every usage error exits with 2 and a one-line reason,
// touches no store, and --help answers for every command.
#include "ToolFixture.h"

namespace {

struct UsageCase {
  std::vector<std::string> args;
  std::string reason;  // in the first line of standard error
};

void PrintTo(const UsageCase& row, std::ostream* out) {
  *out << "lanvane";
  for (const std::string& arg : row.args) *out << " '" << arg << "'";
}

class CommandLineTest : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLineTest, AUsageErrorExitsWithTwoAndTouchesNoStore) {
  const ToolResult result = Run(GetParam().args);
  EXPECT_EQ(2, result.exitCode);
  ASSERT_FALSE(result.ErrLines().empty());
  EXPECT_NE(std::string::npos, result.ErrLines()[0].find(GetParam().reason)) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_FALSE(std::filesystem::exists(Store())) << "a usage error made the store";
}

INSTANTIATE_TEST_SUITE_P(
    Tool, CommandLineTest,
    ::testing::Values(
        UsageCase{{}, "No command given"},                                          // nothing at all
        UsageCase{{"bogus"}, "Unknown command: bogus"},                             // a word that is no command
        UsageCase{{"list", "--bogus"}, "Unknown option: --bogus"},                  // an option that does not exist
        UsageCase{{"-x", "list"}, "Unknown option: -x"},                            // nor a short one
        UsageCase{{"list", "--force"}, "--force does not apply to list"},           // an option of another command
        UsageCase{{"show", "x", "--dry-run"}, "--dry-run does not apply to show"},  // a reading command cannot dry-run
        UsageCase{{"show"}, "show needs ADAPTER"},                                  // a missing argument
        UsageCase{{"rename", "x"}, "rename needs ADAPTER NAME"},                    // one of two
        UsageCase{{"rename", "a", "b", "c"}, "takes no further argument: c"},       // one argument too many
        UsageCase{{"list", "--registry"}, "--registry needs a value"},              // an option's value missing
        UsageCase{{"--registry=", "list"}, "--registry needs a value"},             // an empty value
        UsageCase{{"--json=yes", "list"}, "--json takes no value"},                 // a value for a flag
        UsageCase{{"machine"}, "machine needs one of"},                             // no subcommand
        UsageCase{{"machine", "bogus"}, "Unknown command: machine bogus"},          // an unknown subcommand
        UsageCase{{"rename", "x", ""}, "An argument of rename is empty"},           // an empty name
        UsageCase{{"log", "--level", "loud"}, "Unknown log level loud"},            // a level that does not exist
        UsageCase{{"bogus", "list"}, "Unknown command: bogus"},                     // a stray word before the command
        UsageCase{{"--level", "trace", "list"}, "--level does not apply to list"},  // another's option, before
        UsageCase{{"list", "--", "--all"}, "list takes no further argument: --all"},       // "--" ends the options
        UsageCase{{"machine", "new", "nosuch"}, "There is no sample machine nosuch"},      // an unknown sample
        UsageCase{{"machine", "new", "../Samples/server"}, "There is no sample machine"},  // no paths as samples
        UsageCase{{"rename", "x", "Up\xfflink"}, "argument 3 is not valid UTF-8: Up\xef\xbf\xbdlink"},  // a stray byte
        UsageCase{{"show", "\xc3("}, "argument 2 is not valid UTF-8"},                               // a cut sequence
        UsageCase{{"--registry", "/tmp/\xed\xa0\x80.db", "list"}, "argument 2 is not valid UTF-8"})  // a surrogate
);

TEST_F(ToolTest, UsageErrorsWithJsonGiveADocumentWithTheCode) {
  const ToolResult result = Run({"--json", "frobnicate"});
  EXPECT_EQ(2, result.exitCode);
  const JsonNode json = result.Json();
  EXPECT_EQ("lanvane/1", json["schema"].String());
  EXPECT_EQ("usage", json["error"]["code"].String());
  EXPECT_EQ(2, json["error"]["exitCode"].Number());
}

TEST_F(ToolTest, EveryCommandAnswersHelpWithItsUsageLine) {
  const std::vector<std::vector<std::string>> commands = {{"list"},
                                                          {"show"},
                                                          {"enable"},
                                                          {"disable"},
                                                          {"restart"},
                                                          {"uninstall"},
                                                          {"rename"},
                                                          {"number-ports"},
                                                          {"machine", "import"},
                                                          {"machine", "export"},
                                                          {"machine", "new"},
                                                          {"machine", "setup"},
                                                          {"log"}};
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const ToolResult result = Run(args);
    std::string name;
    for (const std::string& word : command) name += (name.empty() ? "" : " ") + word;
    EXPECT_EQ(0, result.exitCode) << name;
    EXPECT_EQ(0u, result.out.rfind("Usage: lanvane " + name, 0)) << result.out;
  }
  const ToolResult general = Run({"--help"});
  EXPECT_EQ(0, general.exitCode);
  EXPECT_NE(std::string::npos, general.out.find("number-ports [ADAPTER...]"));
  EXPECT_EQ(Run({"help", "show"}).out, Run({"show", "--help"}).out) << "help COMMAND is COMMAND --help";
  EXPECT_FALSE(std::filesystem::exists(Store())) << "help made the store";
}

TEST_F(ToolTest, OptionsGoAnywhereAndDoubleDashEndsThem) {
  UseSample("server");
  const std::string port = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";
  Ok({"rename", port, "--", "--all"});
  EXPECT_EQ("--all", Adapter(port)["name"].String()) << "the name after -- was taken as an option";
  EXPECT_EQ(port, Ok({"show", "--json", "--", "--ALL"}).Json()["adapter"]["id"].String());
  // Options before the command, between its arguments and after them.
  EXPECT_TRUE(Ok({"--dry-run", "rename", port, "--json", "Uplink"}).Json()["dryRun"].Bool());
  EXPECT_EQ(6u, Ok({"list", "--registry", Store().string(), "--json"}).Json()["adapters"].Size());
  // A command word after the command is one of its arguments.
  const ToolResult named = Run({"show", "list"});
  EXPECT_EQ(2, named.exitCode);
  EXPECT_NE(std::string::npos, named.err.find("The adapter list was not found")) << named.err;
}

}  // namespace
