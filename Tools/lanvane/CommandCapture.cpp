// machine capture: the machine of the Linux host the tool runs on, read from
// its sysfs (or from a tree given with --sysfs) into the store or a file.
#include <qel_regfile.h>

#include "QelCommonResIds.h"
#include "SysfsCapture.h"
#include "Commands.h"
#include "Console.h"
#include "ToolText.h"

namespace {

const char* const kHostSysfs = "/sys";

void ReportProblems(const MachineCapture& capture, Json& report) {
  Json& list = report.Set("problems", Json::Array());
  for (const SysfsProblem& problem : capture.problems) {
    Json& item = list.Push(Json::Object());
    item.Set("path", problem.path);
    item.Set("reason", problem.reason);
    Console::Err("lanvane: " + Text(IDS_TOOL_CAPTURE_PROBLEM, {problem.Text()}));
  }
  report.Set("problemCount", static_cast<unsigned long>(capture.problemCount));
  if (capture.problemCount > capture.problems.size()) {
    Console::Err("lanvane: " + Text(IDS_TOOL_CAPTURE_MORE_PROBLEMS,
                                    {std::to_string(capture.problemCount - capture.problems.size())}));
  }
}

// The figures that the messages give after the source and the target.
std::vector<std::string> Figures(const std::string& root, const std::string& target, const MachineCapture& capture,
                                 unsigned keys) {
  return {root, target, std::to_string(capture.pciFunctions), std::to_string(capture.interfaces), std::to_string(keys)};
}

// Into the store: the replace that machine import makes, or with --dry-run
// into a scratch store only.
Failure CaptureIntoStore(ToolContext& context, const std::string& root, const MachineCapture& capture) {
  TemporaryMachineFile file;
  if (Failure failure = file.Write(capture.RegText())) return failure;
  MachineStore& store = context.store;
  const bool dryRun = context.invocation.dryRun;
  unsigned keys = 0;
  if (Failure failure = ReplaceStoreMachine(context, file.Path(), root, keys)) return failure;
  if (context.invocation.json) return std::nullopt;
  const std::vector<std::string> figures = Figures(root, store.Path().string(), capture, keys);
  if (dryRun) {
    Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
    Console::Out(Text(IDS_TOOL_CAPTURE_WOULD, figures));
  } else {
    Console::Out(Text(IDS_TOOL_CAPTURED, figures));
  }
  return std::nullopt;
}

// Into a file, written as machine export writes one, from a scratch store
// that the capture is imported into first; the store is left alone.
Failure CaptureIntoFile(ToolContext& context, const std::string& root, const MachineCapture& capture) {
  const std::filesystem::path file = std::filesystem::absolute(context.invocation.output);
  if (Failure failure = CheckMachineFileFree(context, file)) return failure;
  ScratchStore scratch;
  if (Failure failure = scratch.Open()) return failure;
  const QelRegFileResult imported = QelRegImportText(capture.RegText());
  if (!imported) return StoreFailure(scratch.Path(), imported.status, imported.message);
  unsigned keys = 0;
  if (context.invocation.dryRun) {
    std::string bytes;  // what the file would hold, for its count of keys
    const QelRegFileResult exported = QelRegExportText(bytes, "", QelRegEncoding::Utf8);
    if (!exported) return StoreFailure(scratch.Path(), exported.status, exported.message);
    keys = exported.keys;
  } else if (Failure failure = WriteMachineFile(context, file, keys)) {
    return failure;
  }
  context.report.Set("file", file.string());
  context.report.Set("keys", keys);
  if (context.invocation.json) return std::nullopt;
  const std::vector<std::string> figures = Figures(root, file.string(), capture, keys);
  if (context.invocation.dryRun) {
    Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
    Console::Out(Text(IDS_TOOL_CAPTURE_FILE_WOULD, figures));
  } else {
    Console::Out(Text(IDS_TOOL_CAPTURED_FILE, figures));
  }
  return std::nullopt;
}

}  // namespace

Failure RunMachineCapture(ToolContext& context) {
  const Invocation& invocation = context.invocation;
  const std::string root = invocation.sysfs.empty() ? kHostSysfs : invocation.sysfs;
  Json& report = context.report;
  report.Set("sysfs", root);
  report.Set("dryRun", invocation.dryRun);

  PciIds names;
  const std::string namesPath = PciIds::Locate(invocation.pciIds);
  std::string reason;
  if (!namesPath.empty() && !names.Load(namesPath, reason) && !invocation.pciIds.empty()) {
    return Fail(kExitFailed, "pci-ids-unreadable", Text(IDS_TOOL_PCI_IDS_UNREADABLE, {namesPath, reason}));
  }
  report.Set("pciIds", namesPath.empty() || !reason.empty() ? Json() : Json(namesPath));

  const MachineCapture capture = CaptureMachine(root, names);
  if (!capture.captured) {
    const std::string why = capture.problems.empty() ? root : capture.problems.front().Text();
    ToolError error = Fail(kExitFailed, "sysfs-unreadable", Text(IDS_TOOL_SYSFS_UNREADABLE, {root, why}));
    error.data.Set("sysfs", root);
    return error;
  }
  ReportProblems(capture, report);
  report.Set("pciFunctions", capture.pciFunctions);
  report.Set("usbDevices", capture.usbDevices);
  report.Set("interfaces", capture.interfaces);
  if (!invocation.output.empty()) return CaptureIntoFile(context, root, capture);
  return CaptureIntoStore(context, root, capture);
}
