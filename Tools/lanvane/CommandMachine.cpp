// machine import, export, new and setup: machines captured, shared and
// replayed as .reg files, and the agent installed on them.
#include <qel_regfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QelCommonResIds.h"
#include "Commands.h"
#include "Console.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

// Written to standard error, which leaves standard output to the command's own result line or
// JSON.
void SaySetup(const AgentSetup& setup) {
  Console::Err("lanvane: " +
               Text(IDS_TOOL_AGENT_INSTALLED, {setup.agentModule, setup.installedDir, setup.resourcePath}));
}

// How a file without a byte-order mark is read: --encoding 1252 asks for Windows-1252.
QelRegReading Reading(const Invocation& invocation) {
  // Every value but "1252" falls to UTF-8, the empty default included. RunMachineImport refuses
  // unknown encodings before this is reached.
  return invocation.encoding == "1252" ? QelRegReading::Windows1252 : QelRegReading::Utf8;
}

// Checks on a scratch store that the file imports whole and leaves a machine
// with a device tree: the store's copy with the file merged over it, or the
// file's machine alone.
Failure TryOnScratch(const ToolContext& context, const std::filesystem::path& file, const std::string& shownName,
                     unsigned& keys) {
  const MachineStore& store = context.store;
  // Must stay alive until HoldsNoMachine below has answered, because the import and that question
  // are both meant for the scratch store.
  ScratchStore scratch;
  if (context.invocation.merge) {
    if (Failure failure = store.CheckReadable()) return failure;
    if (Failure failure = scratch.CopyFrom(store)) return failure;
    // The setup is made for the scratch path, not the real store's, so the trial installs the
    // agent against the scratch store.
    if (Failure failure = store.MergeMachine(file, AgentSetup::For(scratch.Path()), keys, Reading(context.invocation)))
      return failure;
  } else {
    // Without --merge nothing of the present machine is needed, so the scratch store starts
    // without a copy and the real store isn't checked for being readable.
    if (Failure failure = scratch.Open()) return failure;
    if (Failure failure =
            store.ReplaceMachine(file, AgentSetup::For(scratch.Path()), keys, Reading(context.invocation)))
      return failure;
  }
  // The store's calls go to the scratch store here: what list would find after the import.
  if (store.HoldsNoMachine()) return Fail(kExitFailed, "no-device-tree", Text(IDS_TOOL_NO_DEVICE_TREE, {shownName}));
  return std::nullopt;
}

// "-" for a machine file: standard input or output.
const char* const kStandardStream = "-";

// Replaces the store's machine by the file's, or with --dry-run checks that it
// would; a file read from standard input is named so.
Failure ImportMachine(ToolContext& context, const std::filesystem::path& file, bool standardInput = false) {
  // Two names are in use: messages get the translated text for standard input, while the report's
  // "file" gets "-". The path of the temporary file appears in neither.
  const std::string shownName = standardInput ? Text(IDS_TOOL_STANDARD_INPUT) : file.string();
  const MachineStore& store = context.store;
  const bool dryRun = context.invocation.dryRun;
  context.report.Set("file", standardInput ? std::string(kStandardStream) : file.string());
  context.report.Set("dryRun", dryRun);
  context.report.Set("merge", context.invocation.merge);
  unsigned keys = 0;
  // Handles the dry run too: it then stops after the trial on the scratch store, and keys holds
  // the count from that trial, which the "would" message below prints.
  if (Failure failure = ReplaceStoreMachine(context, file, shownName, keys)) return failure;
  if (context.invocation.json) return std::nullopt;
  const unsigned done = context.invocation.merge ? IDS_TOOL_MERGED : IDS_TOOL_IMPORTED;
  const unsigned would = context.invocation.merge ? IDS_TOOL_MERGE_WOULD : IDS_TOOL_IMPORT_WOULD;
  if (dryRun) Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
  Console::Out(Text(dryRun ? would : done, {shownName, store.Path().string(), std::to_string(keys)}));
  return std::nullopt;
}

// Standard input, read whole up to the bound of a machine file, for machine import -.
Failure ReadStandardInput(std::string& bytes) {
  char buffer[65536];
  // fread returns 0 both at the end of input and on an error, so the loop ends the same way for
  // both and ferror tells them apart afterwards.
  for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0;) {
    bytes.append(buffer, count);
    // Tested after each block, so memory use passes the bound by no more than one buffer. Input of
    // exactly the bound is accepted.
    if (bytes.size() > kQelRegMaxFileBytes) {
      return Fail(kExitFailed, "input-too-large",
                  Text(IDS_TOOL_INPUT_TOO_LARGE, {std::to_string(kQelRegMaxFileBytes)}));
    }
  }
  if (std::ferror(stdin)) {
    return Fail(kExitFailed, "input-unreadable", Text(IDS_TOOL_INPUT_UNREADABLE, {std::strerror(errno)}));
  }
  return std::nullopt;
}

// Compares against ASCII ranges, so the locale has no say. Dots and slashes are refused, which
// keeps a name that passes a single path component.
bool IsPlainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ToolError NotRegularFile(const std::filesystem::path& file) {
  return Fail(kExitFailed, "file-not-regular", Text(IDS_TOOL_FILE_NOT_REGULAR, {file.string()}));
}

}  // namespace

// Shared path of machine import and machine new. The order matters: the trial on a scratch store
// comes first, then the writability check, the backup, and only then the change to the real store.
// A failure in an earlier step returns before the machine has been replaced or merged. On return
// keys holds the count of the last import made, the trial's for a dry run.
Failure ReplaceStoreMachine(ToolContext& context, const std::filesystem::path& file, const std::string& shownName,
                            unsigned& keys) {
  MachineStore& store = context.store;
  const AgentSetup setup = AgentSetup::For(store.Path());
  if (Failure failure = TryOnScratch(context, file, shownName, keys)) return failure;
  context.report.Set("keys", keys);
  context.report.Set("setup", setup.ToJson());
  if (context.invocation.dryRun) {
    // The member is set to null rather than left out, so the report has the same members with and
    // without --dry-run.
    context.report.Set("backup", Json());
    return std::nullopt;
  }
  // A store that does not exist yet is no failure here: the check is skipped and the import goes
  // ahead.
  if (store.Exists()) {
    if (Failure failure = store.CheckWritable()) return failure;
  }
  std::filesystem::path backup;
  if (Failure failure = store.BackUpMachine(backup)) return failure;
  // An empty path means that no backup was kept; it becomes null here and suppresses the console
  // note further down.
  context.report.Set("backup", backup.empty() ? Json() : Json(backup.string()));
  if (Failure failure = context.invocation.merge
                            ? store.MergeMachine(file, setup, keys, Reading(context.invocation))
                            : store.ReplaceMachine(file, setup, keys, Reading(context.invocation))) {
    return failure;
  }
  // Overwrites the trial's count with the one from the real import.
  context.report.Set("keys", keys);
  // Comes after the import because it is handed the store, which holds the new machine only from
  // here on. A dry run has returned before this.
  ChooseLanguage(context.invocation, context.store);
  if (context.invocation.json) return std::nullopt;
  if (!backup.empty()) Console::Err("lanvane: " + Text(IDS_TOOL_BACKUP_KEPT, {backup.string()}));
  SaySetup(setup);
  return std::nullopt;
}

Failure RunMachineImport(ToolContext& context) {
  const std::string& encoding = context.invocation.encoding;
  // "utf-8" is accepted as the spelled-out default and reads the same as giving no --encoding. The
  // check comes before any input is read.
  if (!encoding.empty() && encoding != "1252" && encoding != "utf-8") {
    ToolError error = Fail(kExitUsage, "usage", Text(IDS_TOOL_UNKNOWN_ENCODING, {encoding}));
    error.details.push_back(Text(IDS_TOOL_TRY_HELP, {"lanvane machine import --help"}));
    return error;
  }
  const std::string& file = context.invocation.arguments[0];
  // The comparison uses the argument as typed; once made absolute, "-" would be a file of that
  // name in the current folder. Indexing argument 0 relies on the command table's minimum of one
  // argument, which CheckArguments enforces.
  if (file != kStandardStream) return ImportMachine(context, std::filesystem::absolute(file));
  std::string bytes;
  if (Failure failure = ReadStandardInput(bytes)) return failure;
  // The import takes a path and reads it more than once, for the trial and for the real store,
  // which a stream could not offer. The object has to outlive the ImportMachine call below.
  TemporaryMachineFile input;
  if (Failure failure = input.Write(bytes)) return failure;
  return ImportMachine(context, input.Path(), true);
}

Failure RunMachineNew(ToolContext& context) {
  std::string name = context.invocation.arguments[0];
  // "NAME.reg" is taken as "NAME". A bare ".reg" has only four characters, so it is left whole,
  // and IsPlainName then refuses it for its dot.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) name.resize(name.size() - 4);
  const std::vector<std::string> samples = ToolPaths::SampleNames();
  // The name must be plain and also listed, so the path built below can only lead to a known
  // sample. The error gives the known names twice: joined in its text and as a list in its data.
  if (!IsPlainName(name) || std::find(samples.begin(), samples.end(), name) == samples.end()) {
    std::string known;
    for (const std::string& sample : samples) known += (known.empty() ? "" : ", ") + sample;
    ToolError error = Fail(kExitUsage, "unknown-sample", Text(IDS_TOOL_UNKNOWN_SAMPLE, {name, known}));
    Json& list = error.data.Set("samples", Json::Array());
    for (const std::string& sample : samples) list.Push(sample);
    return error;
  }
  context.report.Set("sample", name);
  // From here a sample is an ordinary import, with the same trial, backup and --dry-run handling.
  return ImportMachine(context, std::filesystem::path(ToolPaths::SamplesDirectory()) / (name + ".reg"));
}

// Succeeds when nothing stands at the path, or when a regular file does and --force is given.
Failure CheckMachineFileFree(const ToolContext& context, const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a regular file does not count as
  // regular. With the error_code overload a missing file raises no exception; its status counts as
  // neither existing nor regular, and the path is free.
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
  // Not even --force replaces a link, a folder, a device or a pipe.
  const bool regular = std::filesystem::is_regular_file(status);
  if (std::filesystem::exists(status) && !regular) return NotRegularFile(file);
  if (regular && !context.invocation.force) {
    return Fail(kExitFailed, "file-exists", Text(IDS_TOOL_FILE_EXISTS, {file.string()}));
  }
  return std::nullopt;
}

// Sets keys and the report only on success, so a failed export leaves both as they were.
Failure WriteMachineFile(ToolContext& context, const std::filesystem::path& file, unsigned& keys) {
  if (Failure failure = CheckMachineFileFree(context, file)) return failure;
  const QelRegFileResult result =
      QelRegExportFile(file.string(), "", context.invocation.utf8 ? QelRegEncoding::Utf8 : QelRegEncoding::Utf16);
  if (!result) {
    // The export can itself report a target of the wrong type; that gets the same error as the
    // check above. ERROR_CANTWRITE also concerns the file, and any other status is reported as a
    // failure of the store.
    if (result.status == ERROR_BAD_FILE_TYPE) return NotRegularFile(file);
    if (result.status == ERROR_CANTWRITE) {
      return Fail(kExitFailed, "file-unwritable", Text(IDS_TOOL_FILE_UNWRITABLE, {file.string()}));
    }
    return StoreFailure(context.store.Path(), result.status, result.message);
  }
  keys = result.keys;
  context.report.Set("file", file.string());
  context.report.Set("keys", result.keys);
  context.report.Set("encoding", context.invocation.utf8 ? "utf-8" : "utf-16le");
  return std::nullopt;
}

// The machine as .reg text on standard output; what was done goes to standard error.
Failure ExportToStandardOutput(ToolContext& context) {
  // Both the JSON document and the .reg text would claim standard output, so the pair is refused
  // before anything is exported.
  if (context.invocation.json) {
    return Fail(kExitUsage, "usage", Text(IDS_TOOL_OPTIONS_CONFLICT, {"--json", "machine export -"}));
  }
  std::string bytes;
  const QelRegFileResult result =
      QelRegExportText(bytes, "", context.invocation.utf8 ? QelRegEncoding::Utf8 : QelRegEncoding::Utf16);
  if (!result) return StoreFailure(context.store.Path(), result.status, result.message);
  Console::OutBytes(bytes);
  Console::Err("lanvane: " + Text(IDS_TOOL_EXPORTED, {context.store.Path().string(), Text(IDS_TOOL_STANDARD_OUTPUT),
                                                      std::to_string(result.keys)}));
  return std::nullopt;
}

// The machine is prepared before the target is looked at, so its failure is reported ahead of an
// existing file.
Failure RunMachineExport(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  if (context.invocation.arguments[0] == kStandardStream) return ExportToStandardOutput(context);
  // Made absolute so that the report and the message name the full path.
  const std::filesystem::path file = std::filesystem::absolute(context.invocation.arguments[0]);
  unsigned keys = 0;
  if (Failure failure = WriteMachineFile(context, file, keys)) return failure;
  if (!context.invocation.json) {
    Console::Out(Text(IDS_TOOL_EXPORTED, {context.store.Path().string(), file.string(), std::to_string(keys)}));
  }
  return std::nullopt;
}

// Installs the agent on the machine already in the store, without importing anything. A dry run
// still prepares the machine and reports the same setup, but skips the writability check and the
// installation.
Failure RunMachineSetup(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  const AgentSetup setup = AgentSetup::For(context.store.Path());
  context.report.Set("dryRun", context.invocation.dryRun);
  context.report.Set("setup", setup.ToJson());
  if (!context.invocation.dryRun) {
    if (Failure failure = context.store.CheckWritable()) return failure;
    if (Failure failure = context.store.InstallAgent(setup)) return failure;
  }
  if (context.invocation.json) return std::nullopt;
  if (context.invocation.dryRun) {
    Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
    Console::Out(Text(IDS_TOOL_SETUP_WOULD, {setup.agentModule, setup.installedDir, setup.resourcePath}));
  } else {
    // The same text as SaySetup, but on standard output: here the installation is the command's
    // result, not a side note to an import.
    Console::Out(Text(IDS_TOOL_AGENT_INSTALLED, {setup.agentModule, setup.installedDir, setup.resourcePath}));
  }
  return std::nullopt;
}
