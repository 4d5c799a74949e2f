/*
 * Chooses the registry store the tool works on, and fills, backs up, copies and reads such stores.
 * The store in use is state of the whole process: SetRegistryEnvironment names it in QEL_REGISTRY,
 * and the registry calls that follow act on it, so Select has to come before the work on a
 * MachineStore. ScratchStore and ReadStoreText switch to another store for a while and put the
 * earlier one back. Failures travel as ToolError values, with nothing returned on success.
 */
#include "MachineStore.h"

#include <fcntl.h>
#include <qel_paths.h>
#include <qel_regfile.h>
#include <qel_registry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "Helper.h"
#include "QelAdapterAgentIntf.h"
#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

// In .reg text a backslash escapes the next character, so backslashes and quotation marks each get
// one in front: C:\a is written as "C:\\a".
std::string RegQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// How long the call that found the store busy really waited.
std::string BusyWaitText() { return std::to_string(QelRegistryLastBusyWait()) + " ms"; }

// An empty path removes the variable, which is how Select asks for the default store and how a
// variable that was unset before is restored.
void SetRegistryEnvironment(const std::string& path) {
  if (path.empty()) {
    unsetenv("QEL_REGISTRY");
  } else {
    setenv("QEL_REGISTRY", path.c_str(), 1);
  }
  QelRegistryReset();
}

LSTATUS OpenEnumKey(CQelRegKey& key) {
  key.Open(HKEY_LOCAL_MACHINE, kQelDeviceEnumKey, kQelRegReadOnly);
  return key.LastResult();
}

Failure FromImport(const std::filesystem::path& store, const QelRegFileResult& result) {
  if (result) return std::nullopt;
  // A file refused as a whole and one with a bad line share a text but differ in code, and only
  // the latter puts a line number in its data. Any other status is reported as a failure of the
  // store.
  if (result.status == ERROR_BAD_FILE_TYPE || result.status == ERROR_FILE_TOO_LARGE) {
    return Fail(kExitFailed, "reg-file-refused", Text(IDS_TOOL_REG_FILE_MALFORMED, {result.message}));
  }
  if (result.status == ERROR_BAD_FORMAT) {
    ToolError error = Fail(kExitFailed, "reg-file-malformed", Text(IDS_TOOL_REG_FILE_MALFORMED, {result.message}));
    error.data.Set("line", result.line);
    return error;
  }
  return StoreFailure(store, result.status, result.message);
}

// The suite's texts need a language; a machine without one gets the one its
// user asked for (--language, or the locale).
void GiveLanguage() {
  CQelRegKey kopa;
  CQelString language;
  // A language that can be read is left alone, so this must follow the import that may bring one.
  // A failure here is not reported, and the import before it stands.
  if (kopa.Create(HKEY_LOCAL_MACHINE, kQelKopaKey, kQelRegWritable, kQelRegNonVolatile) &&
      !kopa.GetValue(TEXT("LocalLanguage"), language)) {
    CQelString preferred = Wide(ToolText::Preferred());
    kopa.SetValue(TEXT("LocalLanguage"), preferred, kQelRegSz);
  }
}

// What the tool writes beside a store goes into a folder of its own making
// (0700), never through a link: true when the folder is there or was made.
bool MakeOwnFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a folder is no directory here and is
  // refused, and a dangling one is not mistaken for a free name. mkdir makes only the last part of
  // the path.
  const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
  if (std::filesystem::exists(status)) return std::filesystem::is_directory(status);
  return mkdir(folder.c_str(), 0700) == 0;
}

// A short name of a path that stays the same from build to build (FNV-1a).
std::string PathDigest(const std::filesystem::path& path) {
  // Unsigned arithmetic wraps at 64 bits, as FNV-1a needs. The result is 16 digits with leading
  // zeros, and digits has room for them and the final null.
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : path.string()) hash = (hash ^ c) * 1099511628211ull;
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// Each store has its own trace log, in "<store>.logs" beside it; a store in a
// folder where anyone may plant a file keeps it in the per-user folder, under
// a name that tells stores of the same name in different folders apart.
std::filesystem::path LogFolder(const std::filesystem::path& store) {
  // store must be absolute, as For makes it, for its parent to be found. In a world-writable /tmp,
  // /tmp/a gets "a-", 16 digits and ".logs" in the per-user folder; when stat fails, the folder
  // goes beside the store.
  struct stat info {};
  if (stat(store.parent_path().c_str(), &info) == 0 && (info.st_mode & S_IWOTH)) {
    return std::filesystem::path(QelRegistryDefaultPath()).parent_path() /
           (store.filename().string() + "-" + PathDigest(store) + ".logs");
  }
  return store.string() + ".logs";
}

}  // namespace

AgentSetup AgentSetup::For(const std::filesystem::path& storePath) {
  AgentSetup setup;
  setup.agentModule = ToolPaths::AgentModule();
  setup.installedDir = LogFolder(std::filesystem::absolute(storePath).lexically_normal()).string();
  setup.resourcePath = ToolPaths::ResourceDirectory();
  return setup;
}

Failure AgentSetup::MakeLogFolder() const {
  if (MakeOwnFolder(installedDir)) return std::nullopt;
  return Fail(kExitFailed, "log-folder-refused", Text(IDS_TOOL_LOG_FOLDER_REFUSED, {installedDir}));
}

// InstalledDir stands for two things: under the suite's key it is the log folder, which LogPath
// reads back, and under the agent's key it is the path of the module.
std::string AgentSetup::RegText() const {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\" +
         Utf8(kQelSuiteKey) +
         "]\r\n"
         "\"InstalledDir\"=" +
         RegQuoted(installedDir) +
         "\r\n"
         "\"ResourcePath\"=" +
         RegQuoted(resourcePath) +
         "\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\" +
         Utf8(kQelAgentsKey) + Utf8(kQelAgentModuleName) +
         "]\r\n"
         "\"InstalledDir\"=" +
         RegQuoted(agentModule) + "\r\n";
}

Json AgentSetup::ToJson() const {
  Json json = Json::Object();
  json.Set("agentModule", agentModule);
  json.Set("installedDir", installedDir);
  json.Set("resourcePath", resourcePath);
  return json;
}

MachineStore MachineStore::Select(const std::string& registryOption) {
  MachineStore store;
  const char* named = std::getenv("QEL_REGISTRY");
  if (!registryOption.empty()) {
    store.m_path = registryOption;
    store.m_bNamedByOption = true;
  } else if (named && *named) {
    store.m_path = named;
  } else {
    SetRegistryEnvironment("");
    store.m_path = QelRegistryPath();
    store.m_bDefault = true;
  }
  // Made absolute and put into the variable in all three cases, so that a later change of the
  // working directory cannot lead to another store.
  store.m_path = std::filesystem::absolute(store.m_path).lexically_normal();
  SetRegistryEnvironment(store.m_path.string());
  return store;
}

std::string MachineStore::Hint(const std::string& command) const {
  // A store found through the variable or by default is found again without the option, so only
  // one named by the option is spelled out.
  if (!m_bNamedByOption) return "lanvane " + command;
  std::string path = m_path.string();
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:=@") !=
      std::string::npos) {
    std::string quoted = "'";  // for a shell: as it is, between single quotes
    // Nothing is special between single quotes but the quote itself, which closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    path = quoted + "'";
  }
  return "lanvane --registry " + path + " " + command;
}

bool MachineStore::Exists() const {
  std::error_code error;
  return std::filesystem::exists(m_path, error);
}

bool MachineStore::HoldsNoMachine() const {
  CQelRegKey key;
  // Only a missing key counts as no machine. Any other failure to open it gives false, so
  // BackUpMachine goes on to the export instead of passing over a store it could not read.
  return OpenEnumKey(key) == ERROR_FILE_NOT_FOUND;
}

Failure MachineStore::CheckReadable() const {
  if (!Exists())
    return Fail(kExitFailed, "store-missing",
                Text(IDS_TOOL_STORE_MISSING, {m_path.string(), Hint("machine new server")}));
  CQelRegKey key;
  const LSTATUS status = OpenEnumKey(key);
  if (status == ERROR_SUCCESS) return std::nullopt;
  if (status == ERROR_FILE_NOT_FOUND) {
    return Fail(kExitFailed, "store-empty", Text(IDS_TOOL_STORE_EMPTY, {m_path.string(), Hint("machine new server")}));
  }
  return StoreFailure(m_path, status, QelRegistryLastError());
}

Failure MachineStore::CheckWritable() const {
  // Takes the write lock and gives it back: a command that fails later leaves nothing behind in the store.
  const LSTATUS status = QelRegistryCheckWritable();
  if (status != ERROR_SUCCESS) return StoreFailure(m_path, status, QelRegistryLastError());
  return std::nullopt;
}

Failure MachineStore::ReplaceMachine(const std::filesystem::path& regFile, const AgentSetup& setup,
                                     unsigned& keysImported, QelRegReading reading) const {
  // Only looked at, not opened: opening a pipe would wait for its writer.
  std::error_code error;
  // A pipe passes this test, unlike the one in MergeMachine, which wants a regular file.
  if (!std::filesystem::exists(regFile, error) || std::filesystem::is_directory(regFile, error)) {
    return Fail(kExitFailed, "reg-file-unreadable", Text(IDS_TOOL_REG_FILE_UNREADABLE, {regFile.string()}));
  }
  if (Failure failure = setup.MakeLogFolder()) return failure;
  const QelRegFileResult result = QelRegReplaceFromFile(regFile.string(), setup.RegText(), reading);
  keysImported = result.keys;
  if (Failure failure = FromImport(m_path, result)) return failure;
  GiveLanguage();
  return std::nullopt;
}

Failure MachineStore::MergeMachine(const std::filesystem::path& regFile, const AgentSetup& setup,
                                   unsigned& keysImported, QelRegReading reading) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(regFile, error)) {
    return Fail(kExitFailed, "reg-file-unreadable", Text(IDS_TOOL_REG_FILE_UNREADABLE, {regFile.string()}));
  }
  if (Failure failure = setup.MakeLogFolder()) return failure;
  // The file and the set-up in one transaction, so that a failure leaves the machine as it was.
  const QelRegFileResult merged = QelRegMergeFromFile(regFile.string(), setup.RegText(), reading);
  if (Failure failure = FromImport(m_path, merged)) return failure;
  keysImported = merged.keys;
  GiveLanguage();
  return std::nullopt;
}

Failure MachineStore::BackUpMachine(std::filesystem::path& backup) const {
  backup.clear();
  // Nothing to back up is a success with an empty path, which is how the caller tells it from a
  // backup that was made.
  if (!Exists() || HoldsNoMachine()) return std::nullopt;
  const std::filesystem::path directory = m_path.string() + ".backups";
  auto failed = [&](const std::filesystem::path& file) -> Failure {
    return Fail(kExitFailed, "backup-failed", Text(IDS_TOOL_BACKUP_FAILED, {m_path.string(), file.string()}));
  };
  if (!MakeOwnFolder(directory)) return failed(directory);
  std::error_code error;

  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
  constexpr int kMostPerSecond = 100;  // two digits keep the names in the order they were made
  // The first free name is taken: the stamp with -00, then -01 for another backup in the same
  // second, up to -99. symlink_status makes a dangling link count as taken.
  for (int sequence = 0; sequence < kMostPerSecond && backup.empty(); ++sequence) {
    char name[48];
    std::snprintf(name, sizeof(name), "%s-%02d.reg", stamp, sequence);
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory / name, error))) backup = directory / name;
  }
  if (backup.empty()) return failed(directory);
  if (!QelRegExportFile(backup.string(), "", QelRegEncoding::Utf16)) return failed(backup);

  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file(error) && !entry.is_symlink(error) && entry.path().extension() == ".reg") {
      kept.push_back(entry.path());
    }
  }
  // The tool's names begin with a UTC stamp, so sorting puts the oldest of them first. The loop
  // adds to i because subtracting from the size would wrap when there are few files: with a limit
  // of 10, 12 files lose indexes 0 and 1, and 3 files lose none. A failed removal is ignored, as
  // the new backup is already written.
  std::sort(kept.begin(), kept.end());
  for (size_t i = 0; i + kBackupsKept < kept.size(); ++i) std::filesystem::remove(kept[i], error);
  return std::nullopt;
}

Failure MachineStore::InstallAgent(const AgentSetup& setup) const {
  if (Failure failure = setup.MakeLogFolder()) return failure;
  if (Failure failure = FromImport(m_path, QelRegImportText(setup.RegText()))) return failure;
  GiveLanguage();
  return std::nullopt;
}

std::string MachineStore::Language() const {
  if (!Exists()) return std::string();
  CQelString code;
  if (CHelper::GetLocalLanguage(code) != 0) return std::string();
  return ToolText::KnownLanguage(Utf8(code));
}

std::filesystem::path MachineStore::LogPath() const {
  CQelRegKey suite;
  CQelString directory;
  if (!suite.Open(HKEY_LOCAL_MACHINE, kQelSuiteKey, kQelRegReadOnly) ||
      !suite.GetValue(TEXT("InstalledDir"), directory)) {
    return std::filesystem::path();
  }
  // The log's name is joined on with a backslash, and only the whole is mapped to a native path.
  // An empty result means that no folder is recorded or that it cannot be mapped.
  const CQelString windowsPath = directory + CQelString(TEXT("\\")) + CQelString(kQelAgentLogFileName);
  std::string native;
  if (!QelMapWindowsPath(windowsPath.c_str(), native)) return std::filesystem::path();
  return std::filesystem::path(native).lexically_normal();
}

ToolError StoreFailure(const std::filesystem::path& store, LSTATUS status, const std::string& detail) {
  ToolError error;
  switch (status) {
    case ERROR_BUSY: {
      const std::string waited = BusyWaitText();
      error = Fail(kExitFailed, "store-busy", Text(IDS_TOOL_STORE_BUSY, {store.string(), waited}));
      break;
    }
    case ERROR_ACCESS_DENIED:
      error = Fail(kExitFailed, "store-read-only", Text(IDS_TOOL_STORE_READ_ONLY, {store.string()}));
      break;
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_NOT_REGISTRY_FILE:
      error = Fail(kExitFailed, "store-damaged", Text(IDS_TOOL_STORE_DAMAGED, {store.string()}));
      break;
    default:
      error = Fail(kExitFailed, "store-error",
                   Text(IDS_TOOL_STORE_ERROR, {store.string(), detail.empty() ? std::to_string(status) : detail}));
  }
  // Added after the switch because each case assigns a whole new error, which would drop data set
  // earlier.
  error.data.Set("status", static_cast<unsigned>(status));
  if (!detail.empty()) error.data.Set("detail", detail);
  return error;
}

StoreBatch::~StoreBatch() {
  // A batch begun and not committed is ended with false, so an early return in the caller does not
  // commit it.
  if (m_bOpen) QelRegistryEndBatch(false);
}

Failure StoreBatch::Begin(const MachineStore& store) {
  const LSTATUS status = QelRegistryBeginBatch();
  if (status != ERROR_SUCCESS) return StoreFailure(store.Path(), status, QelRegistryLastError());
  m_bOpen = true;
  return std::nullopt;
}

Failure StoreBatch::Commit(const MachineStore& store) {
  // Cleared first, so that the destructor does not end the batch again when the commit fails.
  m_bOpen = false;
  const LSTATUS status = QelRegistryEndBatch(true);
  if (status != ERROR_SUCCESS) return StoreFailure(store.Path(), status, std::string());
  return std::nullopt;
}

ScratchStore::~ScratchStore() {
  if (m_directory.empty()) return;
  // The registry is pointed back before the folder goes. An empty m_directory means that Open
  // never switched it.
  SetRegistryEnvironment(m_strPreviousRegistry);
  std::error_code error;
  std::filesystem::remove_all(m_directory, error);
}

Failure ScratchStore::Open() {
  // mkdtemp writes the chosen name into pattern; m_directory is set only once the folder exists,
  // so the destructor has nothing to undo after a failure here.
  std::string pattern = (std::filesystem::temp_directory_path() / "lanvane-dry-run-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    return Fail(kExitFailed, "dry-run-failed", Text(IDS_TOOL_DRY_RUN_NO_COPY, {pattern}));
  }
  m_directory = pattern;
  const char* previous = std::getenv("QEL_REGISTRY");
  m_strPreviousRegistry = previous ? previous : "";
  SetRegistryEnvironment(Path().string());
  return std::nullopt;
}

Failure ScratchStore::CopyFrom(const MachineStore& store) {
  std::string bytes;
  // The export must come before Open, which switches the registry to the scratch store. It reads
  // the store selected at that moment; the store argument only names it in an error.
  const QelRegFileResult exported = QelRegExportText(bytes, "", QelRegEncoding::Utf16);
  if (!exported) return StoreFailure(store.Path(), exported.status, exported.message);
  if (Failure failure = Open()) return failure;
  const QelRegFileResult imported = QelRegImportText(bytes);
  if (!imported) return Fail(kExitFailed, "dry-run-failed", Text(IDS_TOOL_DRY_RUN_NO_COPY, {imported.message}));
  // Comes after the copy, to replace the paths that the copy brought along with those of the
  // scratch store; otherwise the log folder recorded there would still be the real store's.
  return InstallAgent();
}

Failure ScratchStore::Import(std::string_view regText) { return FromImport(Path(), QelRegImportText(regText)); }

Failure ScratchStore::InstallAgent() {
  const AgentSetup setup = AgentSetup::For(Path());
  if (Failure failure = setup.MakeLogFolder()) return failure;
  const QelRegFileResult installed = QelRegImportText(setup.RegText());
  if (!installed) return Fail(kExitFailed, "dry-run-failed", Text(IDS_TOOL_DRY_RUN_NO_COPY, {installed.message}));
  return std::nullopt;
}

Failure ReadStoreText(const std::filesystem::path& store, std::string& regText) {
  const char* previous = std::getenv("QEL_REGISTRY");
  const std::string previousStore = previous ? previous : "";
  // Read only: nothing in it is created, upgraded or cleaned up (volatile keys of an earlier boot stay).
  QelRegistrySetReadOnly(true);
  SetRegistryEnvironment(store.string());
  // Nothing returns between the switch and its undoing, so a failed export is reported only once
  // the earlier store is selected again and read-only mode is off.
  const QelRegFileResult exported = QelRegExportText(regText, "", QelRegEncoding::Utf8);
  QelRegistrySetReadOnly(false);
  SetRegistryEnvironment(previousStore);
  if (!exported) return StoreFailure(store, exported.status, exported.message);
  return std::nullopt;
}

TemporaryMachineFile::~TemporaryMachineFile() {
  std::error_code ignored;
  if (!m_directory.empty()) std::filesystem::remove_all(m_directory, ignored);
}

Failure TemporaryMachineFile::Write(const std::string& text) {
  auto unwritable = [](const std::string& path) {
    return Fail(kExitFailed, "file-unwritable", Text(IDS_TOOL_FILE_UNWRITABLE, {path}));
  };
  std::string pattern = (std::filesystem::temp_directory_path() / "lanvane-machine-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return unwritable(pattern);
  m_directory = pattern;
  // O_EXCL and O_NOFOLLOW make sure that the file is new and not reached through a link; 0600
  // gives access to its owner alone.
  const int fd = open(Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unwritable(Path().string());
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  // close can report a write error that came late, so its result counts as much as the number of
  // bytes written.
  const bool closed = close(fd) == 0;
  if (written != text.size() || !closed) return unwritable(Path().string());
  return std::nullopt;
}
