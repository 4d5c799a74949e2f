// Machines compared, merged and kept: machine diff between captures and
// stores in both forms, import --merge, the backups that replacing a
// machine leaves, and files without a device tree refused.
#include <qel_registry.h>
#include <sys/stat.h>
#include <windows.h>

#include "ToolFixture.h"

namespace {

const std::string kPort1 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";
const std::string kPort3 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}";
// A well-formed file with one key and no devices: a merge accepts it, a plain import refuses it.
// It ends inside the Tuning key, so a value line appended to it lands in that key.
const std::string kNoTree =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Tuning]\r\n"
    "\"Level\"=dword:00000003\r\n";

class MachineFilesTest : public ToolTest {
 protected:
  void SetUp() override { UseSample("server"); }

  // Exports the machine as it is at the moment of the call, so a test must capture before it makes
  // its changes.
  std::string Capture(const std::string& name) const {
    const std::string file = (Directory() / name).string();
    Ok({"machine", "export", file, "--force"});
    return file;
  }

  // A folder that does not exist sets the error code and gives an empty list instead of throwing,
  // which lets tests assert that no backup was made. Directory order is unspecified, hence the
  // sort by path.
  std::vector<std::filesystem::path> Backups() const {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Store().string() + ".backups", error)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(MachineFilesTest, DiffOfEqualMachinesExitsWithZero) {
  const std::string before = Capture("before.reg");
  // The capture is compared first with itself and then with the live store, so a file against a
  // file and a file against a store must both come out equal.
  for (const std::string& other : {before, Store().string()}) {
    const ToolResult table = Run({"machine", "diff", before, other});
    EXPECT_EQ(0, table.exitCode) << table.err;
    EXPECT_NE(std::string::npos, table.out.find("are the same")) << table.out;
    const ToolResult json = Run({"--json", "machine", "diff", before, other});
    EXPECT_EQ(0, json.exitCode);
    EXPECT_TRUE(json.Json()["equal"].Bool());
    EXPECT_EQ(0u, json.Json()["adapters"].Size());
    EXPECT_EQ(0u, json.Json()["keys"].Size());
  }
}

TEST_F(MachineFilesTest, DiffNamesTheAdaptersThenTheKeysThatDiffer) {
  // This is side a of every comparison below. The three changes that follow give one adapter each
  // a changed state, a changed name and a removal.
  const std::string before = Capture("before.reg");
  Ok({"disable", kPort1});
  Ok({"rename", kPort3, "Storage"});
  Ok({"uninstall", "0:4:0.1"});
  const std::string after = Capture("after.reg");
  const std::string store = Store().string();
  // Taken after the changes, so that the check at the end sees only what the diffs themselves
  // might write.
  const std::string untouched = StoreText();

  const ToolResult result = Run({"--json", "machine", "diff", before, store});
  EXPECT_EQ(1, result.exitCode) << "different machines exit with 1, as diff does";
  const JsonNode json = result.Json();
  EXPECT_FALSE(json["equal"].Bool());
  const JsonNode adapters = json["adapters"];
  // The checks below go by position: 0 is the disabled port, 1 the renamed one, 2 the uninstalled
  // one. The assertion stops the test before a shorter list is indexed.
  ASSERT_EQ(3u, adapters.Size()) << result.out;
  EXPECT_EQ(kPort1, adapters[0]["adapter"]["id"].String());
  EXPECT_EQ("changed", adapters[0]["change"].String());
  EXPECT_EQ("state", adapters[0]["fields"][0]["field"].String());
  EXPECT_EQ("enabled", adapters[0]["fields"][0]["a"].String());
  EXPECT_EQ("disabled", adapters[0]["fields"][0]["b"].String());
  EXPECT_EQ("name", adapters[1]["fields"][0]["field"].String());
  EXPECT_EQ("Storage", adapters[1]["fields"][0]["b"].String());
  EXPECT_EQ("removed", adapters[2]["change"].String());
  EXPECT_EQ("0:4:0.1", adapters[2]["adapter"]["pci"].String());

  // Disabling, renaming and uninstalling touch several keys, so the whole list is searched instead
  // of relying on a position. Value names keep the quotes they have in a .reg file.
  bool configFlags = false;
  const JsonNode keys = json["keys"];
  for (size_t i = 0; i < keys.Size(); ++i) {
    for (size_t v = 0; v < keys[i]["values"].Size(); ++v) {
      const JsonNode& value = keys[i]["values"][v];
      configFlags = configFlags || (value["name"].String() == "\"ConfigFlags\"" &&
                                    value["a"].String() == "dword:00000000" && value["b"].String() == "dword:00000001");
    }
  }
  EXPECT_TRUE(configFlags) << "the disabled node's ConfigFlags is not among the value differences";

  // The same differences again, now between two files and as text: "-" marks the value of side a
  // and "+" that of side b.
  const ToolResult table = Run({"machine", "diff", before, after});
  EXPECT_EQ(1, table.exitCode);
  EXPECT_NE(std::string::npos, table.out.find("Adapters that differ:")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("  - \"ConfigFlags\"=dword:00000000")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("  + \"ConfigFlags\"=dword:00000001")) << table.out;
  EXPECT_EQ(untouched, StoreText()) << "diff changed a side";

  const ToolResult missing = Run({"--json", "machine", "diff", before, (Directory() / "none.reg").string()});
  EXPECT_EQ(2, missing.exitCode) << "a side that cannot be read is trouble, as for diff";
  EXPECT_EQ("reg-file-unreadable", missing.Json()["error"]["code"].String());
}

TEST_F(MachineFilesTest, MergeAppliesAFilesKeysOverTheMachine) {
  // The new name exists only in the store, so it would be lost if the import replaced the machine
  // instead of merging into it.
  Ok({"rename", kPort1, "Uplink"});
  const std::filesystem::path tuning = WriteFile("tuning.reg", kNoTree);
  const JsonNode merged = Ok({"--json", "machine", "import", "--merge", tuning.string()}).Json();
  EXPECT_TRUE(merged["merge"].Bool());
  EXPECT_EQ("Uplink", Adapter(kPort1)["name"].String()) << "the merge replaced the machine";
  EXPECT_EQ(6u, Adapters().Size());
  const std::string text = StoreText();
  EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Tuning]"))
      << "the file's key is missing";

  const std::string before = StoreText();
  // The appended line adds "More" to the Tuning key, which the store already holds from the first
  // merge. Only that value would change, and the dry run must leave even it out.
  Ok({"machine", "import", "--merge", "--dry-run", WriteFile("more.reg", kNoTree + "\"More\"=dword:1\r\n").string()});
  EXPECT_EQ(before, StoreText()) << "a dry run merged";
}

TEST_F(MachineFilesTest, AMergeIsAllOrNothingAndKeepsThisBuildsAgent) {
  const std::string agentKey = "SOFTWARE\\TAVEK\\Network_Services\\QEL2\\Agents\\Lanvane";
  const std::string before = StoreText();
  // The good Tuning key comes before the bad dword, so a merge that applied keys as it read them
  // would leave Tuning behind.
  const std::string broken = kNoTree + "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Later]\r\n\"Bad\"=dword:xyz\r\n";
  // The dry run must report the same error as the real merge, or it would promise a success that
  // does not come.
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"--json", "machine", "import", "--merge",
                                     WriteFile("broken.reg", broken).string()};
    if (dryRun) args.push_back("--dry-run");
    const ToolResult failed = Run(args);
    EXPECT_EQ(1, failed.exitCode);
    EXPECT_EQ("reg-file-malformed", failed.Json()["error"]["code"].String());
    EXPECT_EQ(before, StoreText()) << "a failed merge left the keys before its fault";
  }
  // The file's values win, and the agent stays the one this build installs.
  const std::string over =
      kNoTree + "\r\n[HKEY_LOCAL_MACHINE\\" + agentKey + "]\r\n\"InstalledDir\"=\"/elsewhere/Lanvane.DLL\"\r\n";
  Ok({"machine", "import", "--merge", WriteFile("over.reg", over).string()});
  // A missing value becomes an empty string and fails the comparison, instead of throwing.
  EXPECT_EQ(LANVANE_AGENT_MODULE, ReadString(agentKey, "InstalledDir").value_or(""));
}

TEST_F(MachineFilesTest, PruningLeavesALinkAmongTheBackupsAlone) {
  // This first replacement creates the backups' folder, which has to exist before the link can be
  // put into it.
  Ok({"machine", "new", "server"});
  const std::filesystem::path target = WriteFile("precious.txt", "mine");
  // The name has the form of a backup's and sorts before any real time stamp, so by name the link
  // looks like the oldest backup and the first to be pruned.
  const std::filesystem::path link = Store().string() + ".backups/00000000T000000Z-00.reg";
  std::filesystem::create_symlink(target, link);
  // With the first replacement this makes seven real backups, more than the five that are kept, so
  // pruning has to run with the link in the folder.
  for (int i = 0; i < 6; ++i) Ok({"machine", "new", "server"});
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "a link in the backups' folder was removed";
  EXPECT_EQ("mine", ReadWholeFile(target));
  EXPECT_EQ(6u, Backups().size()) << "the five newest and the link";
}

TEST_F(MachineFilesTest, AFileWithoutADeviceTreeIsRefused) {
  const std::string before = StoreText();
  const std::filesystem::path file = WriteFile("settings.reg", kNoTree);
  // The file itself is sound, so the refusal rests on its contents alone, and it must be the same
  // with and without --dry-run.
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> args = {"--json", "machine", "import", file.string()};
    if (dryRun) args.push_back("--dry-run");
    const ToolResult result = Run(args);
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("no-device-tree", result.Json()["error"]["code"].String());
    EXPECT_NE(std::string::npos, result.err.find("holds no device tree")) << result.err;
  }
  EXPECT_EQ(before, StoreText());
  EXPECT_TRUE(Backups().empty()) << "a refused import left a backup";
}

TEST_F(MachineFilesTest, ReplacingAMachineKeepsTheLastFewAsBackups) {
  // The name marks this machine, so that it can be recognised when its backup is imported again.
  Ok({"rename", kPort1, "Before the import"});
  const JsonNode json = Ok({"--json", "machine", "new", "workstation"}).Json();
  const std::vector<std::filesystem::path> first = Backups();
  // Exactly one: loading the sample in SetUp left no backup, and the rename is a change to the
  // machine, not a replacement of it.
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(first[0].string(), json["backup"].String());
  const ToolResult said = Ok({"machine", "new", "server"});
  EXPECT_NE(std::string::npos, said.err.find("Kept the machine it replaced in " + Store().string() + ".backups/"))
      << said.err;

  // The backup brings the machine back.
  Ok({"machine", "import", first[0].string()});
  EXPECT_EQ("Before the import", Adapter(kPort1)["name"].String());

  // The two machines made above and these six already give eight backups, so at least three must
  // go, the very first among them.
  for (int i = 0; i < 6; ++i) Ok({"machine", "new", "server"});
  const std::vector<std::filesystem::path> kept = Backups();
  EXPECT_EQ(5u, kept.size()) << "the last five are kept";
  EXPECT_FALSE(std::filesystem::exists(first[0])) << "the oldest backup was kept";
  EXPECT_TRUE(Ok({"--json", "machine", "new", "server", "--dry-run"}).Json()["backup"].IsNull());
  EXPECT_EQ(5u, Backups().size()) << "a dry run made a backup";
  struct stat folder {};
  // lstat looks at the entry itself, so a link in the folder's place would not pass on its
  // target's mode. The mask drops the file type bits and leaves the permissions: 0700 is the owner
  // only.
  ASSERT_EQ(0, lstat((Store().string() + ".backups").c_str(), &folder));
  EXPECT_EQ(0700u, folder.st_mode & 0777) << "others may reach the backups";
}

// A volatile key of an earlier boot goes when a store is opened for writing:
// diff opens its stores for reading only, so the key is still there after it.
TEST_F(MachineFilesTest, DiffChangesNoStoreItReads) {
  const std::string other = (Directory() / "other.db").string();
  Ok({"--registry", other, "machine", "import", Capture("server.reg")});
  // The store's own file: each store's set-up names its own log folder.
  const std::string file = (Directory() / "other.reg").string();
  Ok({"--registry", other, "machine", "export", file});
  const std::u16string runtime = u"SOFTWARE\\Halvex\\Runtime";
  // Runs one registry call of the test process against the other store. The registry is reset
  // after each change of QEL_REGISTRY so that the new setting takes effect, and the key is closed
  // while its store is still the selected one.
  const auto inOtherStore = [&](auto call) {
    setenv("QEL_REGISTRY", other.c_str(), 1);
    QelRegistryReset();
    HKEY key = nullptr;
    const LSTATUS status = call(key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    unsetenv("QEL_REGISTRY");
    QelRegistryReset();
    return status;
  };
  // The made-up boot id stays set until the key has been looked up again. With the real id, the
  // test's own look could drop the key and blame the diff for it.
  QelRegistrySetBootIdForTesting("an earlier boot");
  ASSERT_EQ(ERROR_SUCCESS, inOtherStore([&](HKEY& key) {
              return RegCreateKeyExW(HKEY_LOCAL_MACHINE, runtime.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
            }));
  // The store now holds a key that the file lacks, yet the two must still count as equal.
  EXPECT_EQ(0, Run({"machine", "diff", other, file}).exitCode) << "a volatile key is no part of a machine file";
  EXPECT_EQ(ERROR_SUCCESS, inOtherStore([&](HKEY& key) {
              return RegOpenKeyExW(HKEY_LOCAL_MACHINE, runtime.c_str(), 0, KEY_READ, &key);
            }))
      << "machine diff opened the store for writing";
  QelRegistrySetBootIdForTesting(nullptr);

  // A file that only begins as a store is read, never made one.
  const std::filesystem::path fake = WriteFile("fake.db", std::string("SQLite format 3\0", 16));
  // The file holds just the sixteen bytes that open every SQLite database, the closing NUL
  // included; the explicit length keeps that NUL. It passes for a store by its start but has no
  // content to compare, so the diff ends with 2, not 1.
  const ToolResult refused = Run({"machine", "diff", fake.string(), file});
  EXPECT_EQ(2, refused.exitCode) << refused.err;
  EXPECT_EQ(16u, ReadWholeFile(fake).size()) << "the reading made the file a store";
}

}  // namespace
