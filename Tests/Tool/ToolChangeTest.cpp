// The commands that change adapters: their effect seen by a second run, the
// dry run that changes nothing, failures of the agent, and the log they leave.
#include "ToolFixture.h"

namespace {

const std::string kPort1 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";
const std::string kPort2 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C02}";

// Each test starts from a newly made server sample. Its six adapters are what the counts below are
// taken from, such as 5 after one uninstall, so a sample of another size would break them.
class ChangeTest : public ToolTest {
 protected:
  void SetUp() override { UseSample("server"); }
};

TEST_F(ChangeTest, DisableAndEnableAreSeenByTheNextRun) {
  const ToolResult disabled = Ok({"disable", kPort1});
  EXPECT_NE(std::string::npos, disabled.out.find("Disabled " + kPort1));
  EXPECT_EQ("disabled", Adapter(kPort1)["state"].String());
  EXPECT_EQ("enabled", Adapter(kPort2)["state"].String()) << "only the named adapter changes";

  // The second disable runs on the state the first one stored, which is why its list of changes is
  // empty.
  const JsonNode again = Ok({"--json", "disable", kPort1}).Json();
  EXPECT_EQ(0u, again["changes"].Size()) << "disabling a disabled adapter changes nothing";

  const JsonNode enabled = Ok({"--json", "enable", kPort1}).Json();
  ASSERT_EQ(1u, enabled["changes"].Size());
  EXPECT_EQ("state", enabled["changes"][0]["field"].String());
  EXPECT_EQ("disabled", enabled["changes"][0]["before"].String());
  EXPECT_EQ("enabled", enabled["changes"][0]["after"].String());
  EXPECT_EQ("enabled", Adapter(kPort1)["state"].String());
}

TEST_F(ChangeTest, RenameGivesADisplayNameThatNamesTheAdapterFromThenOn) {
  Ok({"rename", kPort1, "Uplink 1"});
  EXPECT_EQ("Uplink 1", Adapter(kPort1)["name"].String());
  // The lookup uses other capitals than the rename did, so a display name has to be found whatever
  // its case.
  EXPECT_EQ(kPort1, Ok({"--json", "show", "UPLINK 1"}).Json()["adapter"]["id"].String());

  const std::string before = StoreText();
  // The same name in lower case still counts as taken. This refusal exits with 1, because it
  // depends on what the store holds; the names refused below for their own text exit with 2.
  const ToolResult taken = Run({"rename", kPort2, "uplink 1"});
  EXPECT_EQ(1, taken.exitCode);
  EXPECT_NE(std::string::npos, taken.err.find("is already the name of the adapter " + kPort1)) << taken.err;
  EXPECT_EQ(before, StoreText()) << "a refused rename changed the store";

  const ToolResult tooLong = Run({"rename", kPort2, std::string(2048, 'n')});
  EXPECT_EQ(2, tooLong.exitCode);
  EXPECT_EQ(2, Run({"rename", kPort2, "tab\tin it"}).exitCode);
  // The text compared with was read before all three refused renames, so this one check covers the
  // overlong name and the one with a tab.
  EXPECT_EQ(before, StoreText());
}

// A display name that reads as another adapter's identifier, a prefix of it
// or its PCI location would make that reference name two adapters.
TEST_F(ChangeTest, RenameRefusesANameThatReadsAsAnotherAdaptersReference) {
  const std::string before = StoreText();
  // Every name here can be read as port 2: its full identifier, beginnings of it with and without
  // the brace and in either case, and its location in several spellings. In 0000:82:00.1 the bus
  // is hexadecimal, 0x82 = 8 * 16 + 2 = 130, the same bus as in 0:130:0.1.
  for (const std::string& name :
       {kPort2, std::string("8f2a6c31-5d4e"), std::string("{8F2A6C31"), std::string("0:130:0.1"),
        std::string("130:0.1"), std::string("0000:82:00.1"), std::string("PCI bus 130, device 0, function 1")}) {
    const ToolResult refused = Run({"--json", "rename", kPort1, name});
    EXPECT_EQ(2, refused.exitCode) << name;
    EXPECT_EQ("name-reads-as-adapter", refused.Json()["error"]["code"].String()) << name;
  }
  EXPECT_EQ(before, StoreText()) << "a refused rename changed the store";
  Ok({"rename", kPort1, "0:130:0.0"});  // its own location names no other adapter
}

// A store may still hold such a name (written by another tool): a reference
// that names one adapter by identifier and another by name is ambiguous.
TEST_F(ChangeTest, AReferenceThatNamesOneAdapterByIdAndAnotherByNameIsAmbiguous) {
  // The instance id is the path of the adapter's key below Enum, where the next line writes its
  // display name.
  const std::string instance = Ok({"--json", "show", kPort2}).Json()["adapter"]["instanceId"].String();
  // Writing the value straight into the store goes round the rename command, which would refuse
  // port 1's identifier as a name for port 2.
  WriteString("SYSTEM\\CurrentControlSet\\Enum\\" + instance, "FriendlyName", kPort1);
  const ToolResult result = Run({"--json", "show", kPort1});
  EXPECT_EQ(2, result.exitCode) << result.err;
  const JsonNode error = result.Json()["error"];
  EXPECT_EQ("adapter-ambiguous", error["code"].String());
  // Port 1 matches by its identifier and port 2 by its FriendlyName. The error must offer both, in
  // this order.
  ASSERT_EQ(2u, error["data"]["candidates"].Size());
  EXPECT_EQ(kPort1, error["data"]["candidates"][0]["id"].String());
  EXPECT_EQ(kPort2, error["data"]["candidates"][1]["id"].String());
}

TEST_F(ChangeTest, RestartKeepsTheAdapterAndUninstallRemovesIt) {
  const ToolResult restarted = Ok({"restart", kPort1});
  EXPECT_NE(std::string::npos, restarted.out.find("Restarted " + kPort1));
  EXPECT_EQ("enabled", Adapter(kPort1)["state"].String());

  const JsonNode uninstalled = Ok({"--json", "uninstall", kPort2}).Json();
  ASSERT_EQ(1u, uninstalled["changes"].Size());
  EXPECT_EQ("present", uninstalled["changes"][0]["field"].String());
  // Adapter gives a null node for an identifier that is not in the list, so IsNull stands for
  // "gone".
  EXPECT_TRUE(Adapter(kPort2).IsNull()) << "the uninstalled adapter is still listed";
  EXPECT_EQ(5u, Adapters().Size());
  EXPECT_EQ(2, Run({"show", kPort2}).exitCode) << "an uninstalled adapter can no longer be named";
}

// One command and the single change expected of it. The values are kept as text whatever their
// JSON type: a boolean is written as true or false, and a missing earlier value as null.
struct DryRunCase {
  std::vector<std::string> args;
  std::string field, before, after;  // the change the dry run announces
};

// GoogleTest finds this function by the type of its argument and uses it to show the parameter in
// its messages, in place of the raw bytes of the struct. It reads args[0], so a row needs at least
// the command.
void PrintTo(const DryRunCase& row, std::ostream* out) { *out << row.args[0] << " --dry-run"; }

// ChangeTest brings the server sample and the tool's helpers, WithParamInterface brings GetParam;
// TEST_P needs both in one class.
class DryRunTest : public ChangeTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(DryRunTest, ADryRunSaysWhatWouldChangeAndChangesNothing) {
  const std::string before = StoreText();
  // The log is read before the dry run as well as the store, since an ordinary run replaces the
  // log of the run before it.
  const std::string logBefore = ReadWholeFile(LogFile());
  std::vector<std::string> args = GetParam().args;
  // Both options go in front of the command, with --json first so that it can be taken off again
  // for the second run.
  args.insert(args.begin(), {"--json", "--dry-run"});
  const JsonNode json = Ok(args).Json();
  EXPECT_TRUE(json["dryRun"].Bool());
  const JsonNode& changes = json["changes"];
  ASSERT_EQ(1u, changes.Size());
  EXPECT_EQ(GetParam().field, changes[0]["field"].String());
  // The JSON value is turned into the text form of DryRunCase: uninstall gives a boolean, rename
  // gives null for a port without a display name, and disable gives a string.
  EXPECT_EQ(GetParam().before, changes[0]["before"].GetKind() == JsonNode::Kind::Bool
                                   ? std::string(changes[0]["before"].Bool() ? "true" : "false")
                               : changes[0]["before"].IsNull() ? "null"
                                                               : changes[0]["before"].String());
  // No row expects null after the change, so this side tells only booleans from strings.
  EXPECT_EQ(GetParam().after, changes[0]["after"].GetKind() == JsonNode::Kind::Bool
                                  ? std::string(changes[0]["after"].Bool() ? "true" : "false")
                                  : changes[0]["after"].String());
  EXPECT_EQ(before, StoreText()) << "the dry run changed the store";
  EXPECT_EQ(logBefore, ReadWholeFile(LogFile())) << "the dry run replaced the last run's log";

  // Without --json at the front the same dry run prints its text for people, whose opening words
  // are checked next.
  args.erase(args.begin());
  const ToolResult table = Ok(args);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the output begins with this sentence.
  EXPECT_EQ(0u, table.out.rfind("Dry run: the machine was not changed.", 0)) << table.out;
}

INSTANTIATE_TEST_SUITE_P(Tool, DryRunTest,
                         ::testing::Values(DryRunCase{{"disable", kPort1}, "state", "enabled", "disabled"},
                                           DryRunCase{{"uninstall", kPort1}, "present", "true", "false"},
                                           DryRunCase{{"rename", kPort1, "Uplink"}, "name", "null", "Uplink"}));

TEST_F(ChangeTest, AFailingOperationExitsWithOneAndNamesTheLog) {
  const std::string before = StoreText();
  ToolOptions faults;
  // The variable makes the named call return the given code. It is set in the options of this one
  // run, so the log command further down runs without the fault.
  faults.environment["QEL_CM_FAULTS"] = "CM_Disable_DevNode=0x13";  // CR_FAILURE
  const ToolResult result = Run({"disable", kPort1}, faults);
  EXPECT_EQ(1, result.exitCode);
  ASSERT_EQ(1u, result.ErrLines().size()) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("The operation disable failed on the adapter " + kPort1)) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(LogFile().string())) << result.err;
  EXPECT_EQ(before, StoreText());

  // The log of that run tells why.
  const JsonNode errors = Ok({"--json", "log", "--level", "error"}).Json()["entries"];
  // Each entry must be of the error kind, as the filter promises, but only one of them has to
  // carry the disable failure.
  bool reported = false;
  for (size_t i = 0; i < errors.Size(); ++i) {
    EXPECT_EQ("error", errors[i]["kind"].String());
    reported = reported || errors[i]["message"].String().find("Failed to disable device") != std::string::npos;
  }
  EXPECT_TRUE(reported) << "the log holds no disable failure";
}

TEST_F(ChangeTest, AnAdapterInUseHasAnExitCodeOfItsOwn) {
  // Port 1 stays held for the rest of the test, so the three commands and the batch after them all
  // meet an adapter in use.
  HoldOpen(Ok({"--json", "show", kPort1}).Json()["adapter"]["instanceId"].String());
  for (const char* command : {"disable", "restart", "uninstall"}) {
    const ToolResult result = Run({"--json", command, kPort1});
    EXPECT_EQ(4, result.exitCode) << command;
    EXPECT_EQ("in-use", result.Json()["error"]["code"].String()) << command;
    EXPECT_NE(std::string::npos, result.err.find("is in use")) << result.err;
  }
  // A batch goes on past it; each adapter's outcome is reported.
  const ToolResult batch = Run({"--json", "disable", kPort1, kPort2});
  // Port 2 was disabled, yet the exit code is still the one for an adapter in use. As the run did
  // not succeed, its results are found under the error's data.
  EXPECT_EQ(4, batch.exitCode);
  const JsonNode results = batch.Json()["error"]["data"]["results"];
  ASSERT_EQ(2u, results.Size());
  EXPECT_EQ("in-use", results[0]["outcome"].String());
  EXPECT_EQ("done", results[1]["outcome"].String());
  EXPECT_EQ("disabled", Adapter(kPort2)["state"].String());

  ToolOptions failing;
  failing.environment["QEL_CM_FAULTS"] = "CM_Enable_DevNode=0x13:1";  // the first enable fails
  // Port 1 and 0:130:0.2 are still enabled and need no call. Port 2, disabled by the batch above,
  // is the one that reaches CM_Enable_DevNode and so meets the fault.
  const ToolResult partial = Run({"--json", "enable", kPort1, kPort2, "0:130:0.2"}, failing);
  EXPECT_EQ(3, partial.exitCode) << "one of three came out well: a partial result";
  const JsonNode outcomes = partial.Json()["error"]["data"]["results"];
  EXPECT_EQ("already", outcomes[0]["outcome"].String()) << "port 1 was never disabled";
  EXPECT_EQ("failed", outcomes[1]["outcome"].String());
  EXPECT_EQ("already", outcomes[2]["outcome"].String());
}

TEST_F(ChangeTest, ACommandThatChangesNothingSaysSo) {
  const ToolResult result = Ok({"enable", kPort1});
  EXPECT_EQ(0u, result.out.rfind(kPort1 + " is already enabled.", 0)) << result.out;
  EXPECT_NE(std::string::npos, result.out.find("Nothing changed."));
  // A successful run has its results at the top level of the JSON, not under error.
  EXPECT_EQ("already", Ok({"--json", "enable", kPort1}).Json()["results"][0]["outcome"].String());
  Ok({"rename", kPort1, "Uplink"});
  // The blanks around the name are dropped before it is compared, so " Uplink " equals the name
  // already stored.
  EXPECT_NE(std::string::npos, Ok({"rename", kPort1, " Uplink "}).out.find("Uplink already has this name."));
}

TEST_F(ChangeTest, UninstallingSeveralAdaptersAsksFirstOnATerminal) {
  ToolOptions terminal;
  terminal.onTerminal = true;
  terminal.input = "n\n";
  const ToolResult refused = Run({"uninstall", kPort1, kPort2}, terminal);
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_NE(std::string::npos, refused.out.find("Uninstall 2 adapters (" + kPort1 + ", " + kPort2 + ")? [y/N]"))
      << refused.out;
  EXPECT_EQ(6u, Adapters().Size()) << "an answer other than yes uninstalled something";

  terminal.input = "yes\n";
  EXPECT_EQ(0, Run({"uninstall", kPort1, kPort2}, terminal).exitCode);
  EXPECT_EQ(4u, Adapters().Size());
  // With no input left, a question would find no answer; --yes has to keep the tool from asking at
  // all.
  terminal.input.clear();
  // Ports 1 and 2 are gone by now, so two other adapters are named by location, which brings the
  // count from 4 to 2.
  const ToolResult unasked = Run({"uninstall", "--yes", "0:130:0.2", "0:130:0.3"}, terminal);
  EXPECT_EQ(0, unasked.exitCode) << unasked.out;
  EXPECT_EQ(std::string::npos, unasked.out.find("[y/N]"));
  EXPECT_EQ(2u, Adapters().Size());
}

TEST_F(ChangeTest, UninstallingSeveralAdaptersWithoutATerminalNeedsYes) {
  const ToolResult refused = Run({"--json", "uninstall", kPort1, kPort2});
  EXPECT_EQ(2, refused.exitCode);
  EXPECT_EQ("confirmation-needed", refused.Json()["error"]["code"].String());
  EXPECT_NE(std::string::npos, refused.err.find("needs --yes")) << refused.err;
  EXPECT_EQ(6u, Adapters().Size()) << "an unconfirmed batch uninstalled something";
  // The dry runs come before the real ones, while both ports are still there to be named.
  EXPECT_EQ(0, Run({"uninstall", kPort1, "--dry-run"}).exitCode) << "a dry run asks nothing";
  EXPECT_EQ(0, Run({"uninstall", kPort1, kPort2, "--dry-run"}).exitCode) << "a dry run asks nothing";
  EXPECT_EQ(0, Run({"uninstall", kPort1}).exitCode) << "one adapter is uninstalled as before";
  EXPECT_EQ(0, Run({"uninstall", "--yes", kPort2, "0:130:0.2"}).exitCode);
  // Of the six adapters one went alone and two in the confirmed batch: 6 - 1 - 2 = 3.
  EXPECT_EQ(3u, Adapters().Size());
}

TEST_F(ChangeTest, LogShowsOneOperationsLinesOrTheErrorsAlone) {
  Ok({"disable", kPort1});
  // The operation is given without its class and in lower case, and must still find
  // CQelAdapterAgent::DisableDevice. Further down the full name is used.
  const JsonNode scope = Ok({"--json", "log", "--operation", "disabledevice"}).Json()["entries"];
  ASSERT_GE(scope.Size(), 2u);
  EXPECT_EQ("entry", scope[0]["kind"].String());
  EXPECT_EQ("CQelAdapterAgent::DisableDevice", scope[0]["operation"].String());
  EXPECT_EQ("exit", scope[scope.Size() - 1]["kind"].String());
  // Everything between the entry and the exit lies at the entry's tier or deeper; a lower tier
  // would mean a line from outside the operation.
  for (size_t i = 0; i < scope.Size(); ++i) EXPECT_GE(scope[i]["tier"].Number(), scope[0]["tier"].Number());

  const ToolResult table = Ok({"log", "--operation", "CQelAdapterAgent::DisableDevice"});
  EXPECT_NE(std::string::npos, table.out.find("ENTRY:  CQelAdapterAgent::DisableDevice"));
  EXPECT_EQ(std::string::npos, table.out.find("EnumeratePhysicalAdapters")) << "a line outside the operation";

  const JsonNode all = Ok({"--json", "log"}).Json()["entries"];
  const JsonNode trace = Ok({"--json", "log", "--level", "trace"}).Json()["entries"];
  // The whole log also holds the entry lines that the trace level leaves out, so it must be the
  // longer one.
  EXPECT_GT(all.Size(), trace.Size());
  for (size_t i = 0; i < trace.Size(); ++i) EXPECT_NE("entry", trace[i]["kind"].String());
}

TEST_F(ToolTest, EachStoreInAFolderHasItsOwnLog) {
  const std::string first = (Directory() / "first.db").string();
  const std::string second = (Directory() / "second.db").string();
  Ok({"--registry", first, "machine", "new", "server"});
  Ok({"--registry", second, "machine", "new", "server"});
  Ok({"--registry", first, "disable", kPort1});
  // This run comes after the disable on purpose: if the two stores shared a log, it would upset
  // what the first store's log is expected to show.
  Ok({"--registry", second, "list"});

  const ToolResult firstLog = Ok({"--registry", first, "log"});
  const ToolResult secondLog = Ok({"--registry", second, "log"});
  EXPECT_NE(std::string::npos, firstLog.out.find("CQelAdapterAgent::DisableDevice")) << firstLog.out;
  EXPECT_EQ(std::string::npos, secondLog.out.find("CQelAdapterAgent::DisableDevice"))
      << "the second store's log shows the first store's run";
  // The second log does hold its own run, so the missing disable above is not merely due to an
  // empty log.
  EXPECT_NE(std::string::npos, secondLog.out.find("EnumeratePhysicalAdapters")) << secondLog.out;
}

TEST_F(ToolTest, LogWithoutALogSaysSo) {
  UseSample("server");
  // Removing a file that does not exist is no error for std::filesystem::remove, so this works
  // whether or not making the sample left a log.
  std::filesystem::remove(LogFile());
  const ToolResult result = Run({"log"});
  EXPECT_EQ(1, result.exitCode);
  EXPECT_NE(std::string::npos, result.err.find("There is no trace log at")) << result.err;
}

}  // namespace
