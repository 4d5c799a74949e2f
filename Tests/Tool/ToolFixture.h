// Runs the built lanvane tool as a process against machine stores in a
// temporary directory, and reads back what it wrote and what it changed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "QelMachineBuilder.h"
#include "QelTempDir.h"

struct ToolResult {
  int exitCode = -1;
  std::string out, err;

  std::vector<std::string> ErrLines() const;
  std::vector<std::string> OutLines() const;
  // The --json document on standard output; fails the test when it is not JSON.
  JsonNode Json() const;
};

struct ToolOptions {
  std::map<std::string, std::string> environment;  // added to (or, when empty, removing) the tool's
  bool withoutRoot = false;                        // run as the unprivileged user "nobody"
  bool onTerminal = false;                         // standard output and error on a pseudo-terminal
  std::string input;                               // standard input (on the terminal: typed in)
  std::string stdoutFile;                          // standard output goes to this file (e.g. /dev/full)
  bool stdoutClosed = false;                       // standard output is a pipe whose reader has gone
  size_t addressSpaceLimit = 0;                    // bytes of memory the tool may map (0: no limit)
};

// Runs the tool with args; QEL_REGISTRY and XDG_DATA_HOME are the fixture's unless options set them.
ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});

class ToolTest : public ::testing::Test {
 protected:
  // The store every run of the fixture uses, through QEL_REGISTRY.
  std::filesystem::path Store() const { return m_dir / "machine.db"; }
  std::filesystem::path Directory() const { return m_dir.Path(); }
  // The trace log the agent writes for the fixture's store, in the store's own log folder.
  std::filesystem::path LogFile() const { return Store().string() + ".logs/Lanvane.txt"; }

  // Runs the tool on the fixture's store, with LC_ALL, LC_MESSAGES and LANG unset unless options set them.
  ToolResult Run(const std::vector<std::string>& args, ToolOptions options = {}) const;
  // Runs and expects success; the result.
  ToolResult Ok(const std::vector<std::string>& args, ToolOptions options = {}) const;
  // The store made a copy of a sample machine.
  void UseSample(const std::string& sample) const;
  // The store made a copy of a built machine (imported from a .reg file).
  void UseMachine(const QelMachineBuilder& machine) const;
  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) const;

  // The whole store as .reg text, read in this process: what "nothing changed" compares.
  std::string StoreText() const;
  // A string value of a key under HKEY_LOCAL_MACHINE, read in this process.
  std::optional<std::string> ReadString(const std::string& key, const std::string& value) const;
  void WriteString(const std::string& key, const std::string& value, const std::string& data) const;
  // Marks a device as held open by another program, so that removing or disabling it is vetoed.
  void HoldOpen(const std::string& instanceId) const;
  // Removes the last PCI device of the machine, and leaves a volatile key
  // with a value, in a boot that ends before the next run of the tool.
  void LeaveRunTimeStateOfAnEarlierBoot() const;
  // Adds a value that no command reads to the store, which is then checked
  // and noted whole, and breaks one of its pages in the store file: damage
  // that only a check of the whole file finds.
  void DamageUnreadPart() const;

  // The adapters of "list --json".
  JsonNode Adapters() const;
  // The adapter of "list --json" with this identifier (null when not listed).
  JsonNode Adapter(const std::string& id) const;

  QelTempDir m_dir;
};

// The text of a file (empty when there is none).
std::string ReadWholeFile(const std::filesystem::path& path);
