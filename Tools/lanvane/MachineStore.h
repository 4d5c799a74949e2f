// The machine store the tool works on: which file it is, whether it can be
// read and written, and the set-up that installs the agent on a machine.
#pragma once

#include <qel_regfile.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ToolError.h"

// The suite's values that installing the agent writes into a machine.
struct AgentSetup {
  std::string agentModule;   // the agent key's "InstalledDir": the built Lanvane.DLL
  std::string installedDir;  // the suite's "InstalledDir": the store's own folder for its trace log
  std::string resourcePath;  // the suite's "ResourcePath": the built resource modules

  // The set-up for a store: its log in "<store>.logs" beside the store file.
  static AgentSetup For(const std::filesystem::path& storePath);
  // Makes the log folder (0700) unless it is there; fails when a link or a
  // file stands in its place.
  Failure MakeLogFolder() const;
  // The values as .reg text, ready to import.
  std::string RegText() const;
  Json ToJson() const;
};

class MachineStore {
 public:
  // The store named by --registry, else QEL_REGISTRY, else the per-user
  // default; every registry call of the process goes to it from now on.
  static MachineStore Select(const std::string& registryOption);

  const std::filesystem::path& Path() const { return m_path; }
  bool IsDefault() const { return m_bDefault; }
  // A command line for people to run on this store: "lanvane COMMAND", with
  // "--registry PATH" when --registry named the store.
  std::string Hint(const std::string& command) const;
  bool Exists() const;
  // True when the store holds no machine (an empty or freshly made file).
  bool HoldsNoMachine() const;

  // Fails unless the store can be opened and holds a machine.
  Failure CheckReadable() const;
  // Fails unless a write would go through now (not read-only, not locked).
  Failure CheckWritable() const;

  // Replaces the machine by the file's and installs the agent, in one
  // transaction; keysImported counts the file's sections and the set-up's.
  Failure ReplaceMachine(const std::filesystem::path& regFile, const AgentSetup& setup, unsigned& keysImported,
                         QelRegReading reading = QelRegReading::Utf8) const;
  // Applies the file's keys over the machine (keeping the keys the file does
  // not name) and installs the agent; keysImported as for ReplaceMachine.
  Failure MergeMachine(const std::filesystem::path& regFile, const AgentSetup& setup, unsigned& keysImported,
                       QelRegReading reading = QelRegReading::Utf8) const;
  // Exports the machine the store holds to "<store>.backups/<UTC time>-NN.reg"
  // and removes all but the newest kBackupsKept there; backup is the file,
  // empty when the store holds no machine to keep.
  Failure BackUpMachine(std::filesystem::path& backup) const;
  static constexpr size_t kBackupsKept = 5;
  // Installs the agent on the machine already in the store.
  Failure InstallAgent(const AgentSetup& setup) const;
  // The machine's language ("LocalLanguage") when the tool has texts in it; else empty.
  std::string Language() const;
  // The trace log the agent writes on this machine.
  std::filesystem::path LogPath() const;

 private:
  std::filesystem::path m_path;
  bool m_bDefault = false;
  bool m_bNamedByOption = false;  // --registry
};

// The whole of another store as UTF-8 .reg text; the registry calls of the
// process go back to their store afterwards.
Failure ReadStoreText(const std::filesystem::path& store, std::string& regText);

// A registry error as one sentence about the store.
ToolError StoreFailure(const std::filesystem::path& store, LSTATUS status, const std::string& detail);

// Holds every registry change of the process in one transaction of the
// store while it lives: Commit makes them last, else they are undone.
class StoreBatch {
 public:
  StoreBatch() = default;
  ~StoreBatch();
  StoreBatch(const StoreBatch&) = delete;
  StoreBatch& operator=(const StoreBatch&) = delete;

  Failure Begin(const MachineStore& store);
  Failure Commit(const MachineStore& store);

 private:
  bool m_bOpen = false;
};

// A copy of the store's machine in a temporary store, which every registry
// call uses while the object lives: what --dry-run runs the agent on.
class ScratchStore {
 public:
  ScratchStore() = default;
  ~ScratchStore();
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  // An empty temporary store.
  Failure Open();
  // A temporary store holding the store's machine, the agent installed on it.
  Failure CopyFrom(const MachineStore& store);
  // Imports .reg text into the open temporary store (nothing on failure).
  Failure Import(std::string_view regText);
  // Installs the agent on the temporary store's machine, its log beside it.
  Failure InstallAgent();
  std::filesystem::path Path() const { return m_directory / "registry.db"; }

 private:
  std::filesystem::path m_directory;
  std::string m_strPreviousRegistry;
};

// .reg text in a file of its own, in a fresh private temporary directory
// that goes with the object: for the importer, which reads files (a capture,
// standard input).
class TemporaryMachineFile {
 public:
  TemporaryMachineFile() = default;
  ~TemporaryMachineFile();
  TemporaryMachineFile(const TemporaryMachineFile&) = delete;
  TemporaryMachineFile& operator=(const TemporaryMachineFile&) = delete;

  Failure Write(const std::string& text);
  std::filesystem::path Path() const { return m_directory / "machine.reg"; }

 private:
  std::filesystem::path m_directory;
};
