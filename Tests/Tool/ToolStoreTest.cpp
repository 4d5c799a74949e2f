// Stores the tool cannot use as asked: missing, empty, damaged, locked by
// another writer, read-only. Each gives one clear line, a non-zero exit, and
// leaves the store as it was.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>

#include "QelStoreFiles.h"
#include "ToolFixture.h"

namespace {

const std::string kPort1 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}";

void ExpectOneLine(const ToolResult& result, int exitCode, const std::string& text) {
  EXPECT_EQ(exitCode, result.exitCode) << result.err;
  ASSERT_EQ(1u, result.ErrLines().size()) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(text)) << result.err;
}

TEST_F(ToolTest, AMissingStoreIsNotMadeByCommandsThatNeedAMachine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"show", "x"}, {"disable", "x"}, {"number-ports"}, {"log"}, {"machine", "export", "x.reg"}}) {
    ExpectOneLine(Run(args), 1, "The machine store " + Store().string() + " does not exist");
    EXPECT_FALSE(std::filesystem::exists(Store())) << args[0] << " made the store";
  }
  const std::filesystem::path nowhere = Directory() / "no" / "such" / "dir" / "m.db";
  ExpectOneLine(Run({"--registry", nowhere.string(), "list"}), 1, "does not exist");
}

TEST_F(ToolTest, AStoreWithoutAMachineSaysHowToMakeOne) {
  WriteString("SOFTWARE\\Other", "V", "x");  // a store, but no machine in it
  ExpectOneLine(Run({"list"}), 1, "holds no machine. Make one with: lanvane machine new server");
}

TEST_F(ToolTest, ADamagedStoreIsReportedAndLeftAsItWas) {
  const std::string garbage(8192, '\x5A');
  WriteFile("machine.db", garbage);
  ExpectOneLine(Run({"list"}), 1, "is damaged or is not a machine store");
  ExpectOneLine(Run({"machine", "new", "server"}), 1, "is damaged or is not a machine store");
  EXPECT_EQ(garbage, ReadWholeFile(Store()));
}

// Damage in a part of the store that no command reads: every command
// answers "store-damaged" before it answers anything, though the store was
// checked and noted whole before the damage, and the store is left as it is.
TEST_F(ToolTest, DamageNoCommandReadsIsFoundBeforeTheStoreAnswers) {
  UseSample("server");
  DamageUnreadPart();
  const std::string damaged = ReadWholeFile(Store());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"show", kPort1}, {"disable", kPort1}, {"number-ports"}, {"machine", "export", "out.reg"}}) {
    ExpectOneLine(Run(args), 1, "The machine store " + Store().string() + " is damaged");
  }
  const ToolResult listed = Run({"--json", "list"});
  EXPECT_EQ("store-damaged", listed.Json()["error"]["code"].String()) << listed.out;
  const std::string detail = listed.Json()["error"]["data"]["detail"].String();
  EXPECT_NE(std::string::npos, detail.find("is damaged: ")) << detail;
  EXPECT_EQ(std::string::npos, detail.find('\n')) << detail;
  EXPECT_EQ(damaged, ReadWholeFile(Store()));
}

// Reading an empty file writes nothing into it: it gets no tables, no log.
TEST_F(ToolTest, AnEmptyFileStaysEmptyWhenRead) {
  WriteFile("machine.db", "");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"list"}, {"show", kPort1}, {"list", "--all"}, {"number-ports"}}) {
    ExpectOneLine(Run(args), 1, "holds no machine");
    EXPECT_EQ(0u, std::filesystem::file_size(Store())) << args[0];
    EXPECT_FALSE(std::filesystem::exists(Store().string() + "-wal")) << args[0];
  }
  Ok({"machine", "new", "server"});
  EXPECT_EQ(6u, Adapters().Size()) << "the first change makes the store";
}

// Each read command, run first after an import and first after a new boot
// that left run-time state and volatile keys behind, writes nothing into the
// store, and answers as a later run does and as the fresh import answers.
TEST_F(ToolTest, ReadCommandsLeaveTheStoresFilesAsTheyWere) {
  const std::vector<std::vector<std::string>> reads = {
      {"list"}, {"show", kPort1},          {"list", "--all"}, {"tree"}, {"explain", kPort1},
      {"log"},  {"machine", "export", "-"}};
  std::map<std::string, std::string> answers;  // of the fresh import, by command
  for (const bool newBoot : {false, true}) {
    for (const std::vector<std::string>& args : reads) {
      const std::string command = args[0] + (args.size() > 1 ? " " + args[1] : "");
      SCOPED_TRACE(command + (newBoot ? " after a new boot" : " after the import"));
      UseSample("server");
      if (newBoot) LeaveRunTimeStateOfAnEarlierBoot();
      const std::string before = QelStoreFiles(Store());
      const ToolResult first = Ok(args);
      EXPECT_EQ(before, QelStoreFiles(Store())) << "the command wrote into the store";
      if (args[0] == "log") continue;  // the log of the run before, which differs each time
      EXPECT_EQ(first.out, Ok(args).out) << "a later run answers otherwise";
      if (newBoot) {
        EXPECT_EQ(answers[command], first.out) << "the earlier boot's state was seen";
      } else {
        answers[command] = first.out;
      }
    }
  }
}

// A command that fails writes nothing, so the store's write-ahead log, kept
// by a connection that has the store open meanwhile, does not grow.
TEST_F(ToolTest, AFailedCommandLeavesTheLogAsItWas) {
  UseSample("server");
  Ok({"list"});
  sqlite3* reader = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(Store().c_str(), &reader));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr));
  const std::filesystem::path log = Store().string() + "-wal";
  const uintmax_t before = std::filesystem::file_size(log);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"disable", "no-such-adapter"}, {"rename", "no-such-adapter", "X"}, {"number-ports", "no-such-adapter"}}) {
    EXPECT_NE(0, Run(args).exitCode) << args[0];
    EXPECT_EQ(before, std::filesystem::file_size(log)) << args[0];
  }
  sqlite3_close(reader);
}

TEST_F(ToolTest, AStoreLockedByAnotherWriterFailsAfterTheBusyTimeout) {
  UseSample("server");
  const std::string before = StoreText();
  sqlite3* writer = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(Store().c_str(), &writer));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

  ToolOptions shortWait;
  shortWait.environment["QEL_REGISTRY_BUSY_TIMEOUT"] = "200";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"disable", kPort1}, {"rename", kPort1, "X"}, {"machine", "new", "workstation"}, {"machine", "setup"}}) {
    ExpectOneLine(Run(args, shortWait), 1, "is locked by another writer; gave up after waiting 2");
  }
  EXPECT_EQ(0, Run({"list"}, shortWait).exitCode) << "readers are not held up by a writer";

  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(before, StoreText());
  EXPECT_EQ("enabled", Adapter(kPort1)["state"].String());
}

// The busy timeout bounds the whole wait of a command, also for a holder in
// exclusive locking mode that keeps even readers out, and the message says
// how long the command really waited.
TEST_F(ToolTest, TheBusyTimeoutBoundsTheWholeWait) {
  UseSample("server");
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(Store().c_str(), &holder));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder,
                                    "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                    "INSERT INTO meta(name, value) VALUES('held', 'yes')",
                                    nullptr, nullptr, nullptr));
  ToolOptions shortWait;
  shortWait.environment["QEL_REGISTRY_BUSY_TIMEOUT"] = "300";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"list"}, {"disable", kPort1}}) {
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = Run(args, shortWait);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(1, result.exitCode) << result.err;
    EXPECT_LT(elapsed, 1000) << args[0] << " waited for each statement anew";
    std::smatch waited;
    ASSERT_TRUE(std::regex_search(result.err, waited, std::regex("gave up after waiting (\\d+) ms"))) << result.err;
    EXPECT_GE(std::stol(waited[1]), 300);
    EXPECT_LE(std::stol(waited[1]), elapsed);
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ("enabled", Adapter(kPort1)["state"].String());
}

TEST_F(ToolTest, AReadOnlyStoreIsReadButNeverWritten) {
  UseSample("server");
  Ok({"list"});  // leaves the log, so the unprivileged run need not make one
  const std::string before = StoreText();
  ASSERT_EQ(0, chmod(Directory().c_str(), 0755));
  ASSERT_EQ(0, chmod(Store().c_str(), 0444));
  for (const char* side : {"-wal", "-shm"}) {
    const std::filesystem::path file = Store().string() + side;
    if (std::filesystem::exists(file)) chmod(file.c_str(), 0444);
  }
  chmod(LogFile().c_str(), 0666);
  ToolOptions unprivileged;
  unprivileged.withoutRoot = true;
  const ToolResult listed = Run({"--json", "list"}, unprivileged);
  EXPECT_EQ(0, listed.exitCode) << listed.err;
  EXPECT_EQ(6u, listed.Json()["adapters"].Size());
  ExpectOneLine(Run({"disable", kPort1}, unprivileged), 1, "is read-only");
  ExpectOneLine(Run({"machine", "new", "workstation"}, unprivileged), 1, "is read-only");
  chmod(Store().c_str(), 0644);
  EXPECT_EQ(before, StoreText());
}

// Finding a device writes nothing, so a read-only store that no command has
// read before lists its adapters (it once listed none: each first lookup failed to write).
TEST_F(ToolTest, AReadOnlyStoreListsItsAdaptersWhenFirstRead) {
  UseSample("server");
  ASSERT_EQ(0, chmod(Directory().c_str(), 0755));
  for (const char* side : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = Store().string() + side;
    if (std::filesystem::exists(file)) {
      ASSERT_EQ(0, chmod(file.c_str(), 0444)) << file;
    }
  }
  ToolOptions unprivileged;
  unprivileged.withoutRoot = true;
  const ToolResult listed = Run({"--json", "list"}, unprivileged);
  EXPECT_EQ(0, listed.exitCode) << listed.err;
  EXPECT_EQ(6u, listed.Json()["adapters"].Size()) << listed.out;
  EXPECT_EQ(0, Run({"show", kPort1}, unprivileged).exitCode);
  chmod(Store().c_str(), 0644);
}

}  // namespace
