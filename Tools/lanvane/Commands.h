// The commands and what they share: the invocation, the machine store, and
// the JSON report that --json prints when the command is done.
#pragma once

#include "CommandLine.h"
#include "Json.h"
#include "MachineStore.h"

struct ToolContext {
  const Invocation& invocation;
  MachineStore& store;
  Json& report;                 // the command's members of the --json document
  int exitCode = kExitSuccess;  // the exit code of a command that succeeds (machine diff: 1 when different)
};

// Makes sure the store holds a machine: the per-user default store is made
// from the bundled sample machine on first use (said on standard error).
Failure PrepareMachine(ToolContext& context);
// Chooses the language of the texts: English for --json; else the one
// --language names, else the machine's, else the locale's.
void ChooseLanguage(const Invocation& invocation, const MachineStore& store);

Failure RunList(ToolContext& context);
Failure RunShow(ToolContext& context);
Failure RunTree(ToolContext& context);
Failure RunExplain(ToolContext& context);
Failure RunEnable(ToolContext& context);
Failure RunDisable(ToolContext& context);
Failure RunRestart(ToolContext& context);
Failure RunUninstall(ToolContext& context);
Failure RunRename(ToolContext& context);
Failure RunNumberPorts(ToolContext& context);
Failure RunMachineImport(ToolContext& context);
Failure RunMachineExport(ToolContext& context);
Failure RunMachineNew(ToolContext& context);
Failure RunMachineSetup(ToolContext& context);
Failure RunMachineCapture(ToolContext& context);
Failure RunMachineDiff(ToolContext& context);
Failure RunLog(ToolContext& context);
Failure RunCompletion(ToolContext& context);
Failure RunManPage(ToolContext& context);

// Fails when the file exists and --force was not given.
Failure CheckMachineFileFree(const ToolContext& context, const std::filesystem::path& file);
// Writes the store's machine to the file (machine export, machine capture
// --output): aside and renamed, UTF-16 or with --utf8 UTF-8; keys written.
Failure WriteMachineFile(ToolContext& context, const std::filesystem::path& file, unsigned& keys);

// Replaces the store's machine by the file's (machine import, new, capture),
// or with --merge applies the file's keys over it: first on a scratch store,
// which must take the whole file and end with a device tree; then, unless
// --dry-run, in the store, the machine it replaces kept as a backup beside
// it. shownName names the file in messages; keys counts the sections imported.
Failure ReplaceStoreMachine(ToolContext& context, const std::filesystem::path& file, const std::string& shownName,
                            unsigned& keys);

// Runs the tool on the arguments after the program name; the exit code.
int RunLanvane(const std::vector<std::string>& args);
