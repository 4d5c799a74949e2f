// The registry store against raw SQLite doing the same work with the same
// settings (WAL, synchronous=NORMAL, a busy wait): point reads six keys
// deep (as they come; with every key read once before, so that all are hot;
// and with the process's cache turned off, so that each open looks its key
// up in the store), single writes, eight writing
// processes, a machine import, and a process's first read, which opens the
// store and checks it whole unless a note says it was found whole as it is.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qel_regfile.h"
#include "qel_registry.h"

namespace {

// A directory for this run's files, removed at exit.
const std::string& WorkDirectory() {
  static const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-registry-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the real directory name when
    // it is returned.
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(WorkDirectory()); });
    return pattern;
  }();
  return directory;
}

// The chosen store is process-wide and stays in force until the next call, so a benchmark selects
// its own store before its first registry call. The variable is set before the reset, so that
// whatever opens the store afterwards already sees the new path.
void UseStore(const std::string& path) {
  setenv("QEL_REGISTRY", path.c_str(), 1);
  QelRegistryReset();
}

// The path of leaf key i, six keys deep.
std::string LeafPath(int i) {
  // Adding 100000 and dropping the first character pads with zeros: 42 gives "100042", then
  // "00042", and the path B0\C0\D0\E4\F2\K42. The last part carries the whole number, so two
  // leaves never share a path.
  const std::string digits = std::to_string(100000 + i).substr(1);  // five digits
  return std::string("B") + digits[0] + "\\C" + digits[1] + "\\D" + digits[2] + "\\E" + digits[3] + "\\F" + digits[4] +
         "\\K" + std::to_string(i);
}

// Widens char by char without decoding, which is right only for ASCII text such as the paths and
// numbers built here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Opens or creates a raw database with its table ready; the caller closes the handle. It can be
// called again on the same file, because the table is only created if it does not exist.
sqlite3* OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  // WAL mode is stored in the file, but the other three settings belong to the connection and must
  // be made on each open. A negative cache_size counts KiB, so this is 16 MiB of page cache, next
  // to 256 MiB of mapped file.
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384; "
               "PRAGMA mmap_size=268435456;",
               nullptr, nullptr, nullptr);
  // WITHOUT ROWID keeps the row in the primary key's own tree, so a lookup by path takes one
  // search rather than an index search followed by a table search.
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS kv(path TEXT PRIMARY KEY, type INTEGER, data BLOB) WITHOUT ROWID",
               nullptr, nullptr, nullptr);
  return db;
}

// A registry store and a raw database holding the same leaves with one value each.
struct Stores {
  // Both members are file paths, not open handles; each benchmark opens the files itself.
  std::string registry;
  std::string raw;
};

// Builds the pair for a size on the first request and returns the remembered one later. Only the
// first request selects the new registry store, so callers that read the registry must still call
// UseStore. The returned reference stays valid when other sizes are added, because std::map does
// not move its elements.
const Stores& StoresOf(int leaves) {
  static std::map<int, Stores> made;
  auto found = made.find(leaves);
  if (found != made.end()) return found->second;
  Stores stores{WorkDirectory() + "/registry-" + std::to_string(leaves) + ".db",
                WorkDirectory() + "/raw-" + std::to_string(leaves) + ".db"};
  UseStore(stores.registry);
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < leaves; ++i) text += "[HKEY_LOCAL_MACHINE\\" + LeafPath(i) + "]\r\n\"Value\"=dword:00000001\r\n";
  if (!QelRegImportText(text)) std::abort();
  sqlite3* db = OpenRaw(stores.raw);
  // One transaction around all inserts; otherwise each of up to 100,000 rows would be a commit of
  // its own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // Type 4 is REG_DWORD and the blob is the number 1 in little-endian order, matching the
  // dword:00000001 imported into the registry store.
  sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?1, 4, x'01000000')", -1, &insert, nullptr);
  for (int i = 0; i < leaves; ++i) {
    const std::string path = "HKEY_LOCAL_MACHINE\\" + LeafPath(i) + "\\Value";
    sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return made.emplace(leaves, stores).first->second;
}

// The fixed seed gives the same order on each call, so the raw and registry lookups visit the
// leaves alike and their times can be compared.
std::vector<int> ShuffledLeaves(int leaves) {
  std::vector<int> order(static_cast<size_t>(leaves));
  for (int i = 0; i < leaves; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

// Raw lookups of the leaves in one shuffled order, each in its own
// transaction; with hot, after one untimed pass over all of them.
void RawLookups(benchmark::State& state, bool hot) {
  const int leaves = static_cast<int>(state.range(0));
  sqlite3* db = OpenRaw(StoresOf(leaves).raw);
  sqlite3_stmt *begin, *lookup, *commit;
  sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "SELECT type, data FROM kv WHERE path = ?1", -1, &lookup, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  std::vector<std::string> paths;
  for (int i : ShuffledLeaves(leaves)) paths.push_back("HKEY_LOCAL_MACHINE\\" + LeafPath(i) + "\\Value");
  auto lookUp = [&](const std::string& path) {
    // A plain BEGIN takes no lock yet; the read transaction starts with the SELECT. Each statement
    // is reset after its step so that it can run again for the next path.
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_text(lookup, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(lookup) == SQLITE_ROW;
    // The blob is fetched before the reset, which would invalidate the pointer. The reset in turn
    // comes before COMMIT, since a SELECT still in progress would keep the read transaction open.
    benchmark::DoNotOptimize(sqlite3_column_blob(lookup, 1));
    sqlite3_reset(lookup);
    sqlite3_step(commit);
    sqlite3_reset(commit);
    return found;
  };
  if (hot) {
    for (const std::string& path : paths) lookUp(path);
  }
  // The index wraps around, so with 1,000 leaves iteration 1,000 reads paths[0] again. Without the
  // hot pass, only the first round over the leaves can meet a path that this loop has not read
  // yet.
  size_t next = 0;
  for (auto _ : state) {
    if (!lookUp(paths[next++ % paths.size()])) state.SkipWithError("lookup failed");
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(lookup);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

// Opens a leaf, reads its value and closes it, the leaves in the same order
// as RawLookups; with hot, after one untimed pass over all of them.
void RegistryLookups(benchmark::State& state, bool hot) {
  const int leaves = static_cast<int>(state.range(0));
  // StoresOf may return a pair made earlier while another store is selected, so the store is
  // selected again here.
  UseStore(StoresOf(leaves).registry);
  std::vector<std::u16string> paths;
  for (int i : ShuffledLeaves(leaves)) paths.push_back(Wide(LeafPath(i)));
  auto lookUp = [](const std::u16string& path) {
    HKEY key = nullptr;
    // size is both input and output of the query: it gives the room in value and receives the
    // bytes written, so it is set anew for each lookup.
    DWORD value = 0, size = sizeof value;
    const bool found =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS &&
        RegQueryValueExW(key, u"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
    return found;
  };
  if (hot) {
    for (const std::u16string& path : paths) lookUp(path);
  }
  size_t next = 0;
  for (auto _ : state) {
    if (!lookUp(paths[next++ % paths.size()])) state.SkipWithError("registry read failed");
  }
  // Taken after the loop, so it shows the cache as the lookups left it, in units of 1,048,576
  // bytes: 3,145,728 bytes are reported as 3.
  state.counters["cache_MB"] = static_cast<double>(QelRegistryCacheBytesForTesting()) / (1 << 20);
}

void Baseline_OpenQueryClose(benchmark::State& state) { RawLookups(state, false); }
void OpenQueryClose(benchmark::State& state) { RegistryLookups(state, false); }
void Baseline_OpenQueryCloseHot(benchmark::State& state) { RawLookups(state, true); }
void OpenQueryCloseHot(benchmark::State& state) { RegistryLookups(state, true); }

// Caching is a process-wide switch, so it is turned on again afterwards; otherwise the benchmarks
// that run later would also go without the cache.
void OpenQueryCloseUncached(benchmark::State& state) {
  QelRegistrySetCachingForTesting(false);
  OpenQueryClose(state);
  QelRegistrySetCachingForTesting(true);
}

// Opens the raw database and reads one value: a first read without any check.
void Baseline_FirstRead(benchmark::State& state) {
  const std::string& raw = StoresOf(static_cast<int>(state.range(0))).raw;
  const std::string path = "HKEY_LOCAL_MACHINE\\" + LeafPath(0) + "\\Value";
  for (auto _ : state) {
    sqlite3* db = OpenRaw(raw);
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM kv WHERE path = ?1", -1, &lookup, nullptr);
    sqlite3_bind_text(lookup, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(lookup) != SQLITE_ROW) state.SkipWithError("lookup failed");
    sqlite3_finalize(lookup);
    sqlite3_close(db);
  }
}

// The registry's first read in a process: the store opened afresh and one key
// opened. Argument 1 removes the note of the last check first, so that the
// open checks the whole store (SQLite's quick_check); 0 keeps it.
void FirstRead(benchmark::State& state) {
  const std::string& registry = StoresOf(static_cast<int>(state.range(0))).registry;
  const bool checks = state.range(1) != 0;
  UseStore(registry);
  const std::u16string path = Wide(LeafPath(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Without a reset in each iteration, only the first one would measure a fresh open. The reset
    // and the removal of the note are both kept out of the timing.
    QelRegistryReset();
    // A note that does not exist is no error here: remove then just returns false.
    if (checks) std::filesystem::remove(registry + "-checked");
    state.ResumeTiming();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      state.SkipWithError("registry read failed");
    }
    RegCloseKey(key);
  }
}

void Baseline_WriteValue(benchmark::State& state) {
  sqlite3* db = OpenRaw(WorkDirectory() + "/raw-writes.db");
  sqlite3_stmt *begin, *insert, *commit;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES(?1, 4, ?2)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  DWORD counter = 0;
  for (auto _ : state) {
    // The names repeat after 1,000 writes, so the table stops growing and later writes replace
    // rows. The counter is raised after the name is made: iteration 0 stores 1 in Value0 and
    // iteration 1,000 stores 1001 there, so a replacement changes the data.
    const std::string name = "HKEY_LOCAL_MACHINE\\Writes\\Value" + std::to_string(counter % 1000);
    ++counter;
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC makes SQLite read counter itself at the step, which works because counter is
    // not changed between the bind and the step.
    sqlite3_bind_blob(insert, 2, &counter, sizeof counter, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

void WriteValue(benchmark::State& state) {
  UseStore(WorkDirectory() + "/registry-writes.db");
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Writes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  DWORD counter = 0;
  for (auto _ : state) {
    // The same names and numbers as in Baseline_WriteValue. The key stays open across the loop, so
    // an iteration times building the name and setting the value, not opening the key.
    const std::u16string name = u"Value" + Wide(std::to_string(counter % 1000));
    ++counter;
    if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), sizeof counter) !=
        ERROR_SUCCESS) {
      state.SkipWithError("registry write failed");
    }
  }
  RegCloseKey(key);
}

constexpr int kWriters = 8;
constexpr int kWritesPerWriter = 300;

// Runs kWriters processes of writeAll at once; the wall time of the whole run.
template <typename WriteAll>
double RunWriters(WriteAll writeAll, bool& allSucceeded) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    // _exit skips the exit handlers the child inherited, among them the removal of the work
    // directory, which the parent and the other writers still need.
    if (child == 0) _exit(writeAll(writer) ? 0 : 1);
    children.push_back(child);
  }
  allSucceeded = true;
  for (pid_t child : children) {
    int status = 0;
    // The wait comes before the check of allSucceeded, so the remaining children are still reaped
    // after one has failed.
    waitpid(child, &status, 0);
    allSucceeded = allSucceeded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Baseline_EightWriters(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    const std::string path = WorkDirectory() + "/raw-race-" + std::to_string(round++) + ".db";
    // Creates the file, its WAL mode and the table before the race, and closes the connection
    // before the fork, because an SQLite connection must not be carried into a child process. Each
    // writer opens its own.
    sqlite3_close(OpenRaw(path));
    bool ok = false;
    const double seconds = RunWriters(
        [&](int writer) {
          sqlite3* db = OpenRaw(path);
          bool good = true;
          for (int i = 0; i < kWritesPerWriter && good; ++i) {
            // Each insert is a transaction of its own. BEGIN IMMEDIATE asks for the write lock at
            // the start, so a writer waits there under the busy timeout. The writer number in the
            // name keeps the primary keys apart, as in w3_17.
            const std::string sql = "BEGIN IMMEDIATE; INSERT INTO kv VALUES('w" + std::to_string(writer) + "_" +
                                    std::to_string(i) + "', 4, x'01000000'); COMMIT;";
            good = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
          }
          sqlite3_close(db);
          return good;
        },
        ok);
    state.SetIterationTime(seconds);
    if (!ok) state.SkipWithError("a raw writer failed");
    // Each round overwrites the counter, so the last one is reported: 2,400 writes in 2 seconds
    // give 1,200.
    state.counters["writes/s"] = kWriters * kWritesPerWriter / seconds;
  }
}

void EightWriters(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    UseStore(WorkDirectory() + "/registry-race-" + std::to_string(round++) + ".db");
    HKEY key = nullptr;
    // The key is created once in the parent, and the writers use the handle they inherit through
    // fork.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    bool ok = false;
    const double seconds = RunWriters(
        [&](int writer) {
          bool good = true;
          for (int i = 0; i < kWritesPerWriter && good; ++i) {
            const std::u16string name = u"w" + Wide(std::to_string(writer) + "_" + std::to_string(i));
            const DWORD value = 1;
            good = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ==
                   ERROR_SUCCESS;
          }
          return good;
        },
        ok);
    state.SetIterationTime(seconds);
    DWORD values = 0;
    // The parent counts the values after all writers have ended. The names are distinct, so 8
    // writers with 300 writes each must leave exactly 2,400 values; a smaller count means that a
    // write reported as successful is missing.
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (!ok) state.SkipWithError("a registry call failed in a writer");
    if (values != kWriters * kWritesPerWriter) state.SkipWithError("a write was lost");
    state.counters["writes/s"] = kWriters * kWritesPerWriter / seconds;
  }
}

constexpr int kDevices = 10000;

// A machine file of kDevices device keys with the values Windows keeps for each.
const std::string& MachineFile() {
  static const std::string text = [] {
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < kDevices; ++i) {
      const std::string number = std::to_string(i);
      // The device number repeats every 64 entries, so i = 65 gives DEV_3001 like i = 1. The keys
      // still differ, because the last part of the path ends in i itself.
      out += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1E5A&DEV_" +
             std::to_string(3000 + i % 64) + "&SUBSYS_00011E5A&REV_01\\4&2F5D8A1&0&" + number +
             "]\r\n"
             "\"DeviceDesc\"=\"Ethernet Controller " +
             number +
             "\"\r\n"
             "\"HardwareID\"=hex(7):50,00,43,00,49,00,00,00,00,00\r\n"
             "\"Service\"=\"qelgbe\"\r\n"
             "\"ClassGUID\"=\"{4d36e972-e325-11ce-bfc1-08002be10318}\"\r\n"
             "\"Driver\"=\"{4d36e972-e325-11ce-bfc1-08002be10318}\\\\" +
             number +
             "\"\r\n"
             "\"ConfigFlags\"=dword:00000000\r\n\r\n";
    }
    return out;
  }();
  return text;
}

void Baseline_ImportMachine(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round gets a new file, because the plain INSERT would fail on paths that an earlier
    // round had already stored.
    sqlite3* db = OpenRaw(WorkDirectory() + "/raw-import-" + std::to_string(round++) + ".db");
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?1, 1, ?2)", -1, &insert, nullptr);
    // 10,000 devices with six values each make 60,000 rows in one transaction, as many values as
    // MachineFile lists.
    for (int i = 0; i < kDevices; ++i) {
      for (const char* name : {"DeviceDesc", "HardwareID", "Service", "ClassGUID", "Driver", "ConfigFlags"}) {
        const std::string path =
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\" + std::to_string(i) + "\\" + name;
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  // The library multiplies this kind of counter by the iterations and divides by the time: three
  // imports in 1.5 seconds give 30,000 / 1.5 = 20,000 keys per second.
  state.counters["keys/s"] = benchmark::Counter(kDevices, benchmark::Counter::kIsIterationInvariantRate);
}

void ImportMachine(benchmark::State& state) {
  int round = 0;
  // The text is built before the loop, so only its import is timed.
  const std::string& text = MachineFile();
  for (auto _ : state) {
    state.PauseTiming();
    UseStore(WorkDirectory() + "/registry-import-" + std::to_string(round++) + ".db");
    RegFlushKey(HKEY_LOCAL_MACHINE);  // opens the store outside the timing
    state.ResumeTiming();
    if (!QelRegImportText(text)) state.SkipWithError("the import failed");
  }
  state.counters["keys/s"] = benchmark::Counter(kDevices, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(Baseline_OpenQueryClose)->Arg(1000)->Arg(100000);
BENCHMARK(OpenQueryClose)->Arg(1000)->Arg(100000);
BENCHMARK(Baseline_OpenQueryCloseHot)->Arg(1000)->Arg(100000);
BENCHMARK(OpenQueryCloseHot)->Arg(1000)->Arg(100000);
// The hot-free raw lookup is registered a second time under another name, so that the uncached run
// has a baseline with a matching name.
BENCHMARK(Baseline_OpenQueryClose)->Name("Baseline_OpenQueryCloseUncached")->Arg(1000)->Arg(100000);
BENCHMARK(OpenQueryCloseUncached)->Arg(1000)->Arg(100000);
BENCHMARK(Baseline_FirstRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The product gives four runs: both store sizes, each with the note kept (0) and with it removed
// (1).
BENCHMARK(FirstRead)
    ->ArgNames({"keys", "checks"})
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_WriteValue);
BENCHMARK(WriteValue);
// Manual time makes the library use the seconds passed to SetIterationTime, which leave out the
// setup of each round and the count of values after it.
BENCHMARK(Baseline_EightWriters)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EightWriters)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ImportMachine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ImportMachine)->Unit(benchmark::kMillisecond)->Iterations(3);
