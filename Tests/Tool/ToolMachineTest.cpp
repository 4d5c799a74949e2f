// Machines captured, shared and replayed: import, export, new and setup, the
// per-user store made on first use, and .reg files that cannot be imported.
#include <sys/stat.h>
#include <unistd.h>

#include "ToolFixture.h"

namespace {

// Drives the machine commands against a store in the test's own directory and checks both what the
// tool says and what the registry values then hold. Most tests put a sample or a built machine in
// place, run a command, and read back with Adapters, ReadString or StoreText. The refused imports
// compare the whole store text before and after, with and without --dry-run, to show that a
// failure leaves nothing behind. The later tests follow the values that name the agent module: who
// writes them, what a foreign one causes, and how setup restores them.
const char* const kAgentKey = "SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\Lanvane";
const char* const kSuiteKey = "SOFTWARE\\TAVEK\\Network_Services\\QEL2";

// Gives the smallest machine the tests need, one adapter with the given identifier. UseMachine
// takes it as a store, while RegText turns it into a .reg file for an import. Its single adapter
// tells it apart from the server sample with six.
QelMachineBuilder OneAdapterMachine(const std::string& id) {
  QelMachineBuilder machine;
  QelAdapterTemplate adapter;
  adapter.netCfgInstanceId = QelU16(id);
  machine.Adapter(u"PCI\\VEN_1E5A&DEV_0D30&SUBSYS_00011E5A&REV_03\\4&9&0&0010", u"", adapter);
  return machine;
}

TEST_F(ToolTest, NewInstallsTheAgentOnTheMachineAndSaysSo) {
  const ToolResult result = Ok({"machine", "new", "server"});
  EXPECT_NE(std::string::npos, result.out.find("server.reg into " + Store().string()));
  EXPECT_NE(std::string::npos, result.err.find("Installed the agent")) << result.err;
  // A missing value reads as "" through value_or and then fails the comparison, so no separate
  // check for its presence is needed.
  EXPECT_EQ(LANVANE_AGENT_MODULE, ReadString(kAgentKey, "InstalledDir").value_or(""));
  EXPECT_EQ(LogFile().parent_path().string(), ReadString(kSuiteKey, "InstalledDir").value_or(""))
      << "the log goes into the store's own folder beside it";
  EXPECT_TRUE(ReadString(kSuiteKey, "ResourcePath").has_value());
}

TEST_F(ToolTest, ImportReplacesTheMachineAndExportReplaysIt) {
  UseSample("server");
  Ok({"disable", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}"});
  // The second round exports the machine that the first round imported, so the UTF-8 pass also
  // shows that the UTF-16 file lost neither an adapter nor the disabled state.
  for (const bool utf8 : {false, true}) {
    const std::filesystem::path file = Directory() / (utf8 ? "captured8.reg" : "captured16.reg");
    std::vector<std::string> args = {"--json", "machine", "export", file.string()};
    if (utf8) args.push_back("--utf8");
    const JsonNode exported = Ok(args).Json();
    EXPECT_GT(exported["keys"].Number(), 20);
    const std::string bytes = ReadWholeFile(file);
    // The default export is UTF-16, known by its byte order mark FF FE; with --utf8 the file
    // starts directly with the header text, whose first three words are 23 bytes long.
    EXPECT_EQ(utf8 ? std::string("Windows Registry Editor") : std::string("\xFF\xFE"), bytes.substr(0, utf8 ? 23 : 2));

    // A machine with one adapter stands in between, so the six adapters counted after the import
    // must come from the file and not from what was there before.
    UseMachine(OneAdapterMachine("{11111111-2222-4333-8444-555555555555}"));
    ASSERT_EQ(1u, Adapters().Size()) << "the import did not replace the machine";
    Ok({"machine", "import", file.string()});
    const JsonNode adapters = Adapters();
    ASSERT_EQ(6u, adapters.Size()) << "the captured machine did not come back";
    EXPECT_EQ("disabled", adapters[0]["state"].String()) << "the disabled adapter was replayed enabled";
  }
}

TEST_F(ToolTest, ExportKeepsAnExistingFileUnlessForced) {
  UseSample("workstation");
  const std::filesystem::path file = WriteFile("taken.reg", "keep me");
  // Refusing an existing file is a failure at run time, exit code 1, not a usage error, which is
  // 2. The message has to name the option that lifts the refusal.
  const ToolResult refused = Run({"machine", "export", file.string()});
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.err.find("--force")) << refused.err;
  EXPECT_EQ("keep me", ReadWholeFile(file));
  Ok({"machine", "export", file.string(), "--force"});
  EXPECT_NE("keep me", ReadWholeFile(file));
}

// One row of BadFileTest. The name is both the file's name and, up to the dot, the name of the
// test. Besides the two markers noted at bytes, "(fifo)" makes a named pipe; other contents are
// written to the file as they stand.
struct BadFileCase {
  std::string name;
  std::string bytes;    // written to the file; "(none)" writes no file, "(dir)" makes a directory
  std::string message;  // in the one line of standard error
};

// GoogleTest finds this function through the argument's type and prints the row by its name;
// otherwise it would dump the bytes of the object.
void PrintTo(const BadFileCase& row, std::ostream* out) { *out << row.name; }

// A key nested `levels` deep below HKEY_LOCAL_MACHINE\SOFTWARE.
std::string DeepKeyFile(int levels) {
  std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE";
  for (int i = 0; i < levels; ++i) path += "\\k";
  return "Windows Registry Editor Version 5.00\r\n\r\n[" + path + "]\r\n";
}

TEST_F(ToolTest, ALatinFileImportsWhenTheUserAsksForTheWindows1252Reading) {
  // The byte E9 is é in Windows-1252 but not valid UTF-8 in this place, so the file depends on the
  // encoding option. substr(38) cuts the header off the built machine, 36 characters and a line
  // break of two, because the text before it already has one.
  const std::filesystem::path file =
      WriteFile("latin.reg",
                "Windows Registry Editor Version "
                "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Latin]\r\n\"Cafe\"=\"\xE9t\xE9\"\r\n" +
                    OneAdapterMachine("{11111111-2222-4333-8444-555555555555}").RegText().substr(38));
  Ok({"machine", "import", "--encoding", "1252", file.string()});
  // The store gives the text back as UTF-8, where é is the two bytes C3 A9.
  EXPECT_EQ("\xC3\xA9t\xC3\xA9", ReadString("SOFTWARE\\Latin", "Cafe").value_or(""));
  EXPECT_EQ(2, Run({"machine", "import", "--encoding", "ebcdic", file.string()}).exitCode);
}

// ToolTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class BadFileTest : public ToolTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, AFileThatCannotBeImportedChangesNothing) {
  UseSample("workstation");
  const std::string before = StoreText();
  const std::filesystem::path file = Directory() / GetParam().name;
  if (GetParam().bytes == "(dir)") {
    std::filesystem::create_directory(file);
  } else if (GetParam().bytes == "(fifo)") {
    ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
  } else if (GetParam().bytes != "(none)") {
    WriteFile(GetParam().name, GetParam().bytes);
  }
  // The dry run must fail just as the real import does, with the same exit code and a single line
  // of error; otherwise it would promise an import that then fails.
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"machine", "import", file.string()};
    if (dryRun) args.push_back("--dry-run");
    const ToolResult result = Run(args);
    EXPECT_EQ(1, result.exitCode);
    ASSERT_EQ(1u, result.ErrLines().size()) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(GetParam().message)) << result.err;
    EXPECT_EQ(before, StoreText()) << "a failed import changed the store";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, BadFileTest,
    ::testing::Values(BadFileCase{"missing.reg", "(none)", "cannot be read"},                          // no such file
                      BadFileCase{"folder.reg", "(dir)", "cannot be read"},                            // a directory
                      BadFileCase{"noheader.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n", "line 1"},  // no header line
                      BadFileCase{"badvalue.reg",
                                  "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
                                  "\"A\"=dword:1\r\n\"B\"=dword:zz\r\n",
                                  "line 5"},  // a bad value after a good one: nothing of the file is kept
                      BadFileCase{"badroot.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_NOWHERE\\X]\r\n",
                                  "line 3"},
                      BadFileCase{"pipe.reg", "(fifo)", "is not a regular file"},  // read it would wait forever
                      BadFileCase{"deep.reg", DeepKeyFile(10000), "line 3: the key path is deeper than 512 levels"},
                      BadFileCase{"latin.reg",
                                  "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
                                  "\"Caf\xE9\"=\"1\"\r\n",
                                  "line 4: the file is not valid UTF-8 at byte offset 77"}),  // one stray byte
    [](const ::testing::TestParamInfo<BadFileCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter's name, so the name
      // is cut at the dot: missing.reg becomes missing. The names must stay distinct up to the
      // dot.
      return info.param.name.substr(0, info.param.name.find('.'));
    });

// A file over the 1 GiB cap is refused by its size, before it is read: with
// less memory than the file holds, reading it first would end in running out.
TEST_F(ToolTest, AFileOverTheSizeCapIsRefusedBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  UseSample("workstation");
  const std::string before = StoreText();
  const std::filesystem::path file = WriteFile("huge.reg", DeepKeyFile(1));
  // The size is 1,073,741,825 bytes, one more than the cap, so the test sits right at the limit.
  // The file still begins with a proper header and key, so an early complaint about its contents
  // cannot pass for the refusal.
  ASSERT_EQ(0, truncate(file.c_str(), (off_t{1} << 30) + 1)) << "a sparse file costs no disk";
  ToolOptions options;
  // 512 MiB, half of what the file claims to hold.
  options.addressSpaceLimit = 512u << 20;
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"machine", "import", file.string()};
    if (dryRun) args.push_back("--dry-run");
    const ToolResult result = Run(args, options);
    EXPECT_EQ(1, result.exitCode);
    ASSERT_EQ(1u, result.ErrLines().size()) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(file.string() + " is larger than 1024 MiB")) << result.err;
    EXPECT_EQ(before, StoreText()) << "a refused import changed the store";
  }
}

TEST_F(ToolTest, ImportDryRunChecksTheFileAndChangesNothing) {
  UseSample("server");
  const std::string before = StoreText();
  const std::filesystem::path file = WriteFile("other.reg", OneAdapterMachine("{1-2}").RegText());
  const ToolResult result = Ok({"machine", "import", file.string(), "--dry-run"});
  // The dry run words its report as a condition and names the store it would replace, while the
  // comparison below shows that the store was left alone.
  EXPECT_NE(std::string::npos, result.out.find("would replace the machine in " + Store().string())) << result.out;
  EXPECT_EQ(before, StoreText());
}

TEST_F(ToolTest, TheDefaultStoreIsMadeFromTheServerSampleOnFirstUse) {
  const std::filesystem::path home = Directory() / "home";
  ToolOptions options;
  // XDG_DATA_HOME moves the per-user data folder into the test's directory, so the user's real
  // store is not touched.
  options.environment = {{"QEL_REGISTRY", ""}, {"XDG_DATA_HOME", home.string()}};
  const ToolResult first = RunTool({"list"}, options);
  EXPECT_EQ(0, first.exitCode) << first.err;
  EXPECT_NE(std::string::npos, first.err.find("Created the machine store " + (home / "lanvane/registry.db").string()))
      << first.err;
  EXPECT_NE(std::string::npos, first.err.find("Installed the agent"));
  EXPECT_EQ(7u, first.OutLines().size()) << first.out;

  const ToolResult second = RunTool({"list"}, options);
  EXPECT_EQ(0, second.exitCode);
  // Silence on standard error shows that the second run found the store. The notes of the first
  // run went there too, which is why the two standard outputs can be compared directly.
  EXPECT_TRUE(second.err.empty()) << "the store was made again: " << second.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(std::filesystem::exists(home / "lanvane/registry.db.logs/Lanvane.txt"))
      << "the log goes beside the default store";
}

// The tool runs the agent and the texts of its own installation: a store
// that names another module (planted, or from another build) is not obeyed,
// only noted, and --agent chooses a module by hand.
TEST_F(ToolTest, TheToolLoadsItsOwnAgentAndResourcesNotTheStores) {
  UseSample("workstation");
  WriteString(kAgentKey, "InstalledDir", (Directory() / "planted.DLL").string());
  WriteString(kSuiteKey, "ResourcePath", (Directory() / "planted").string());
  // Selects German, so that the words looked for below show which resources were loaded: the
  // store's ResourcePath names a folder that this test does not create, yet the German texts must
  // appear.
  WriteString("SOFTWARE\\TAVEK\\Network_Services\\KOPA", "LocalLanguage", "DEU");
  const ToolResult listed = Ok({"list"});
  // The listing succeeds with a single note, which names both the module in the store and the one
  // that was used.
  ASSERT_EQ(1u, listed.ErrLines().size()) << listed.err;
  EXPECT_NE(std::string::npos, listed.err.find((Directory() / "planted.DLL").string())) << listed.err;
  EXPECT_NE(std::string::npos, listed.err.find(LANVANE_AGENT_MODULE)) << listed.err;
  EXPECT_NE(std::string::npos, listed.out.find("Beschreibung")) << "the texts come from the tool's own resources";

  const ToolResult chosen = Run({"--agent", (Directory() / "nowhere.DLL").string(), "list"});
  EXPECT_EQ(1, chosen.exitCode);
  EXPECT_NE(std::string::npos, chosen.err.find((Directory() / "nowhere.DLL").string() + " konnte nicht")) << chosen.err;
  // Setup writes the tool's own module back into the store, so the next listing has nothing left
  // to note.
  Ok({"machine", "setup"});
  EXPECT_TRUE(Ok({"--agent", LANVANE_AGENT_MODULE, "list"}).err.empty()) << "the store names this module again";
}

TEST_F(ToolTest, SetupPointsTheMachineAtThisBuildAgain) {
  UseSample("workstation");
  WriteString(kAgentKey, "InstalledDir", "/nowhere/Lanvane.DLL");

  // The dry run reports the module it would write, while the value read next is still the old one.
  // Only the second setup changes it.
  const JsonNode dryRun = Ok({"--json", "machine", "setup", "--dry-run"}).Json();
  EXPECT_EQ(LANVANE_AGENT_MODULE, dryRun["setup"]["agentModule"].String());
  EXPECT_EQ("/nowhere/Lanvane.DLL", ReadString(kAgentKey, "InstalledDir").value_or(""));
  Ok({"machine", "setup"});
  EXPECT_EQ(LANVANE_AGENT_MODULE, ReadString(kAgentKey, "InstalledDir").value_or(""));
  Ok({"list"});
}

}  // namespace
