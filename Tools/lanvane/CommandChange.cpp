// The commands that change adapters: each runs its agent operation, on the
// machine or (--dry-run) on a copy of it, and reports what changed.
#include <functional>
#include <map>

#include "QelCommonResIds.h"
#include "AdapterFacts.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "ToolText.h"

namespace {

// Which adapters a command changes when it names none.
enum class TargetScope { kOneAdapter, kOneOrEvery };  // kOneOrEvery: every adapter when none is named
// Whether a command warns about ports left unnumbered after it.
enum class UnnumberedPorts { kNotReported, kReported };

struct Change {
  const AdapterFacts* adapter;  // as it was before
  std::string field;            // "present", "name", "state", "port", "adapterBusNumber"
  Json before, after;
};

using Targets = std::vector<const AdapterFacts*>;

struct ChangeSpec {
  explicit ChangeSpec(unsigned done, unsigned warning = 0, unsigned doneAll = 0,
                      UnnumberedPorts unnumbered = UnnumberedPorts::kNotReported)
      : doneText(done),
        warningText(warning),
        doneAllText(doneAll),
        reportsUnnumbered(unnumbered == UnnumberedPorts::kReported) {}

  unsigned doneText;  // "Disabled %s.", the adapter and then doneArguments
  std::vector<std::string> doneArguments;
  unsigned warningText;  // said with a dry run; 0 for none
  unsigned doneAllText;  // for every adapter at once: "... all %s adapters."
  bool reportsUnnumbered;
  // Runs the operation on the targets; those on which the agent failed.
  std::function<Targets(CQelAdapterAgentIntf&, const Targets&)> perform;
};

std::string Key(const AdapterFacts& adapter) {
  return adapter.id.empty() ? "pci " + (adapter.pci ? adapter.pci->Text() : std::string()) : FoldAscii(adapter.id);
}

std::vector<Change> Diff(const std::vector<AdapterFacts>& before, const std::vector<AdapterFacts>& after) {
  std::map<std::string, const AdapterFacts*> now;
  for (const AdapterFacts& adapter : after) now[Key(adapter)] = &adapter;
  std::vector<Change> changes;
  for (const AdapterFacts& old : before) {
    auto found = now.find(Key(old));
    if (found == now.end()) {
      changes.push_back({&old, "present", true, false});
      continue;
    }
    const AdapterFacts& current = *found->second;
    auto compare = [&](const char* field, Json was, Json is) {
      if (was.Dump() != is.Dump()) changes.push_back({&old, field, std::move(was), std::move(is)});
    };
    compare("name", JsonOrNull(old.name), JsonOrNull(current.name));
    compare("state", StateJson(old), StateJson(current));
    compare("port", old.port ? Json(*old.port) : Json(), current.port ? Json(*current.port) : Json());
    compare("adapterBusNumber", JsonOrNull(old.adapterBusNumber), JsonOrNull(current.adapterBusNumber));
  }
  return changes;
}

std::string ValueText(const std::string& field, const Json& value) {
  if (value.GetKind() == Json::Kind::Null) return "-";
  if (field == "present") return Text(value.Dump() == "true" ? IDS_TOOL_YES : IDS_TOOL_NO);
  if (field == "state")
    return Text(value.StringValue() == "disabled" ? IDS_TOOL_STATE_DISABLED : IDS_TOOL_STATE_ENABLED);
  if (field == "port" && value.Dump() == std::to_string(kUnnumberedPort)) return Text(IDS_TOOL_PORT_UNNUMBERED);
  return value.GetKind() == Json::Kind::String ? value.StringValue() : value.Dump();
}

std::string FieldText(const std::string& field) {
  if (field == "present") return Text(IDS_TOOL_LABEL_PRESENT);
  if (field == "name") return Text(IDS_TOOL_COLUMN_NAME);
  if (field == "state") return Text(IDS_TOOL_COLUMN_STATE);
  return field == "port" ? "Port" : "AdapterBusNumber";
}

Json ChangesJson(const std::vector<Change>& changes) {
  Json list = Json::Array();
  for (const Change& change : changes) {
    Json& item = list.Push(Json::Object());
    item.Set("adapter", AdapterReference(*change.adapter));
    item.Set("field", change.field);
    item.Set("before", change.before);
    item.Set("after", change.after);
  }
  return list;
}

void PrintChanges(const std::vector<Change>& changes) {
  if (changes.empty()) {
    Console::Out(Text(IDS_TOOL_NO_CHANGE));
    return;
  }
  Table table({Text(IDS_TOOL_COLUMN_ADAPTER), Text(IDS_TOOL_COLUMN_CHANGE), Text(IDS_TOOL_COLUMN_BEFORE),
               Text(IDS_TOOL_COLUMN_AFTER)});
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    // Each adapter is named once, above the changes of its values.
    const bool sameAdapter = i > 0 && changes[i - 1].adapter == change.adapter;
    table.Add({sameAdapter ? std::string() : change.adapter->Label(), FieldText(change.field),
               ValueText(change.field, change.before), Cell(ValueText(change.field, change.after), Tint::Bold)});
  }
  table.Print();
}

// The adapters whose ports are left unnumbered after port numbering.
std::vector<std::string> UnnumberedWarnings(const Targets& targets, const std::vector<AdapterFacts>& after,
                                            Json& warnings) {
  std::vector<std::string> lines;
  for (const AdapterFacts* target : targets) {
    for (const AdapterFacts& adapter : after) {
      if (Key(adapter) != Key(*target) || !adapter.port || *adapter.port != kUnnumberedPort) continue;
      lines.push_back(Text(IDS_WARN_PORTS_NOT_NUMBERED, {adapter.Label()}));
      Json& warning = warnings.Push(Json::Object());
      warning.Set("code", "ports-not-numbered");
      warning.Set("adapter", AdapterReference(adapter));
    }
  }
  return lines;
}

std::vector<std::string> DoneArguments(const std::string& label, const ChangeSpec& spec) {
  std::vector<std::string> args{label};
  args.insert(args.end(), spec.doneArguments.begin(), spec.doneArguments.end());
  return args;
}

using TargetCheck = std::function<Failure(const std::vector<AdapterFacts>&, const AdapterFacts&)>;

// The adapter the command names, or every adapter when it may name none.
Failure ChooseTargets(const Invocation& invocation, bool everyAdapter, const std::vector<AdapterFacts>& adapters,
                      const TargetCheck& check, Targets& targets) {
  if (everyAdapter) {
    for (const AdapterFacts& adapter : adapters) targets.push_back(&adapter);
    return std::nullopt;
  }
  size_t index = 0;
  if (Failure failure = ResolveAdapter(adapters, invocation.arguments[0], index)) return failure;
  targets.push_back(&adapters[index]);
  return check ? check(adapters, adapters[index]) : std::nullopt;
}

ToolError OperationFailure(const Invocation& invocation, const Targets& failed, const std::filesystem::path& log,
                           const std::vector<Change>& changes) {
  const std::string operation = invocation.command->name;
  ToolError error =
      Fail(kExitFailed, "operation-failed", Text(IDS_WARN_OPERATION_FAILED, {operation, failed[0]->Label()}));
  if (!invocation.dryRun) error.message += " " + Text(IDS_TOOL_SEE_LOG, {log.string()});
  for (size_t i = 1; i < failed.size(); ++i) {
    error.details.push_back(Text(IDS_WARN_OPERATION_FAILED, {operation, failed[i]->Label()}));
  }
  error.data.Set("operation", operation);
  Json& failedJson = error.data.Set("failed", Json::Array());
  for (const AdapterFacts* adapter : failed) failedJson.Push(AdapterReference(*adapter));
  error.data.Set("log", invocation.dryRun ? Json() : Json(log.string()));
  error.data.Set("changes", ChangesJson(changes));
  return error;
}

Failure RunChange(ToolContext& context, const ChangeSpec& spec, TargetScope scope, const TargetCheck& check = {}) {
  const Invocation& invocation = context.invocation;
  if (Failure failure = PrepareMachine(context)) return failure;
  const std::filesystem::path log = context.store.LogPath();
  ScratchStore scratch;  // outlives the session, whose module logs into it
  if (invocation.dryRun) {
    if (Failure failure = scratch.CopyFrom(context.store)) return failure;
  } else if (Failure failure = context.store.CheckWritable()) {
    return failure;
  }
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  const std::vector<AdapterFacts> before = ReadAdapters(session.Agent());
  const bool everyAdapter = scope == TargetScope::kOneOrEvery && invocation.arguments.empty();
  Targets targets;
  if (Failure failure = ChooseTargets(invocation, everyAdapter, before, check, targets)) return failure;

  const Targets failed = spec.perform(session.Agent(), targets);
  const std::vector<AdapterFacts> after = ReadAdapters(session.Agent());
  const std::vector<Change> changes = Diff(before, after);

  Json& report = context.report;
  report.Set("dryRun", invocation.dryRun);
  Json& list = report.Set("adapters", Json::Array());
  for (const AdapterFacts* target : targets) list.Push(AdapterReference(*target));
  report.Set("changes", ChangesJson(changes));
  Json& warnings = report.Set("warnings", Json::Array());
  const std::vector<std::string> unnumbered =
      spec.reportsUnnumbered ? UnnumberedWarnings(targets, after, warnings) : std::vector<std::string>();
  if (!failed.empty()) return OperationFailure(invocation, failed, log, changes);
  if (invocation.json) return std::nullopt;

  const std::string label = targets.size() == 1 ? targets[0]->Label() : std::string();
  if (invocation.dryRun) {
    Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
  } else {
    Console::Out(everyAdapter && spec.doneAllText ? Text(spec.doneAllText, {std::to_string(targets.size())})
                                                  : Text(spec.doneText, DoneArguments(label, spec)));
  }
  PrintChanges(changes);
  for (const std::string& line : unnumbered) Console::Out(line);
  if (invocation.dryRun && spec.warningText) Console::Out(Text(spec.warningText, {label}));
  return std::nullopt;
}

// An operation on one adapter, as the agent's slot for it.
ChangeSpec OnOne(unsigned doneText, unsigned warningText, bool (CQelAdapterAgentIntf::*operation)(CQelString)) {
  ChangeSpec spec(doneText, warningText);
  spec.perform = [operation](CQelAdapterAgentIntf& agent, const Targets& targets) {
    return (agent.*operation)(Wide(targets[0]->id)) ? Targets() : targets;
  };
  return spec;
}

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

Failure RunEnable(ToolContext& context) {
  return RunChange(context, OnOne(IDS_TOOL_DONE_ENABLE, 0, &CQelAdapterAgentIntf::EnableDevice),
                   TargetScope::kOneAdapter);
}

Failure RunDisable(ToolContext& context) {
  return RunChange(context,
                   OnOne(IDS_TOOL_DONE_DISABLE, IDS_WARN_DISABLE_ADAPTER, &CQelAdapterAgentIntf::DisableDevice),
                   TargetScope::kOneAdapter);
}

Failure RunRestart(ToolContext& context) {
  return RunChange(context,
                   OnOne(IDS_TOOL_DONE_RESTART, IDS_WARN_RESTART_ADAPTER, &CQelAdapterAgentIntf::RestartDevice),
                   TargetScope::kOneAdapter);
}

Failure RunUninstall(ToolContext& context) {
  return RunChange(context,
                   OnOne(IDS_TOOL_DONE_UNINSTALL, IDS_WARN_UNINSTALL_ADAPTER, &CQelAdapterAgentIntf::UnInstallAdapter),
                   TargetScope::kOneAdapter);
}

Failure RunRename(ToolContext& context) {
  const std::string name = context.invocation.arguments[1];
  if (HasControlCharacter(name)) {
    return Fail(kExitUsage, "name-invalid", Text(IDS_TOOL_NAME_INVALID));
  }
  if (Wide(name).size() > kQelMaxDisplayNameChars) {
    return Fail(kExitUsage, "name-too-long", Text(IDS_TOOL_NAME_TOO_LONG, {std::to_string(kQelMaxDisplayNameChars)}));
  }
  // Display names name adapters on the command line, so two may not share one.
  auto unique = [&name](const std::vector<AdapterFacts>& adapters, const AdapterFacts& target) -> Failure {
    for (const AdapterFacts& other : adapters) {
      if (&other != &target && other.name && FoldAscii(*other.name) == FoldAscii(name)) {
        ToolError error = Fail(kExitFailed, "name-taken", Text(IDS_TOOL_NAME_TAKEN, {name, other.id}));
        error.data.Set("adapter", AdapterReference(other));
        return error;
      }
    }
    return std::nullopt;
  };
  ChangeSpec spec(IDS_TOOL_DONE_RENAME);
  spec.doneArguments = {name};
  spec.perform = [&name](CQelAdapterAgentIntf& agent, const Targets& targets) {
    return agent.SetDisplayName(Wide(targets[0]->id), Wide(name)) ? Targets() : targets;
  };
  return RunChange(context, spec, TargetScope::kOneAdapter, unique);
}

Failure RunNumberPorts(ToolContext& context) {
  ChangeSpec spec(IDS_TOOL_DONE_NUMBER_PORTS, 0, IDS_TOOL_DONE_NUMBER_PORTS_ALL, UnnumberedPorts::kReported);
  spec.perform = [](CQelAdapterAgentIntf& agent, const Targets& targets) {
    Progress progress(Text(IDS_TOOL_PROGRESS_NUMBERING), targets.size());
    Targets failed;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!agent.NicCoSetPCIInfo(Wide(targets[i]->id))) failed.push_back(targets[i]);
      progress.Step(i + 1);
    }
    return failed;
  };
  return RunChange(context, spec, TargetScope::kOneOrEvery);
}
