// The commands that change adapters: each runs its agent operation on every
// adapter it names, on the machine or (--dry-run) on a copy of it, and
// reports each adapter's outcome and what changed.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "QelCommonResIds.h"
#include "AdapterFacts.h"
#include "AdapterSelection.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "LogEntry.h"
#include "NameMatching.h"
#include "ToolText.h"

namespace {

// What a command did to one adapter.
enum class Outcome {
  // Perform starts an adapter from this value and keeps it when the agent reports success. For
  // port numbering it is provisional: MarkUnnumbered may still turn it into kUnnumbered once the
  // adapters have been read again.
  kDone,
  kAlready,     // it was already as the command would leave it: nothing was done
  kUnnumbered,  // port numbering ran, but its ports could not be numbered
  kFailed,
  kInUse,  // another holder of the device vetoed it
};

// These words go into the JSON results as "outcome" and, unlike the texts from Text(), do not come
// from the message resources. The return after the switch covers a value outside the enumerators.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "done";
    case Outcome::kAlready:
      return "already";
    case Outcome::kUnnumbered:
      return "unnumbered";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kInUse:
      return "in-use";
  }
  return "";
}

// The Configuration Manager's answers when another holder keeps the device.
constexpr unsigned long kRemoveVetoed = 0x17, kQueryVetoed = 0x2A;

// One value that differs between the two readings of the adapters. The pointer leads into the
// vector of the first reading, so that vector must outlive the change and must not be resized
// meanwhile.
struct Change {
  const AdapterFacts* adapter;  // as it was before
  std::string field;            // "present", "name", "state", "port", "adapterBusNumber"
  Json before, after;
};

// Perform makes one for each target, in the order of the targets. Like Change, it points into the
// first reading and owns no adapter.
struct Result {
  const AdapterFacts* adapter;
  Outcome outcome;
  std::optional<LogEntry> error;  // the log's last error line after a failure
};

using Targets = std::vector<const AdapterFacts*>;

// Describes one command to RunChange: its message ids, its way of choosing adapters and its
// callbacks. Perform calls the perform callback without testing it, so a spec must set it; an
// empty std::function would throw.
struct ChangeSpec {
  unsigned doneText = 0;  // "Disabled %s.", the adapter and then doneArguments
  std::vector<std::string> doneArguments;
  unsigned alreadyText = 0;  // "%s is already disabled."
  unsigned warningText = 0;  // said with a dry run; 0 for none
  unsigned progressText = IDS_TOOL_PROGRESS_CHANGING;
  // Set, this makes RunChange wrap the run in a StoreBatch and look for invalid ports afterwards,
  // and it lets a command line without adapters stand for all of them.
  bool numbersPorts = false;
  bool oneAdapter = false;  // the command's first argument names one adapter; the rest are not adapters
  // Whether the adapter is already as the operation would leave it (null: never).
  std::function<bool(const AdapterFacts&)> already;
  // Runs the operation on one adapter; false when the agent failed.
  std::function<bool(CQelAdapterAgentIntf&, const AdapterFacts&)> perform;
};

// Matches an adapter across two separate readings, where addresses of the facts are of no use. The
// id is folded so that letter case does not split one adapter into two; an adapter without an id
// goes by its PCI address, and the "pci " prefix marks that form.
std::string Key(const AdapterFacts& adapter) {
  return adapter.id.empty() ? "pci " + (adapter.pci ? adapter.pci->Text() : std::string()) : FoldAscii(adapter.id);
}

// Indexes the later reading by Key and walks the earlier one, so the changes follow the earlier
// order and those of one adapter stay next to each other, which PrintChanges relies on. An adapter
// found only in the later reading gives no change.
std::vector<Change> Diff(const std::vector<AdapterFacts>& before, const std::vector<AdapterFacts>& after) {
  std::map<std::string, const AdapterFacts*> now;
  for (const AdapterFacts& adapter : after) now[Key(adapter)] = &adapter;
  std::vector<Change> changes;
  for (const AdapterFacts& old : before) {
    auto found = now.find(Key(old));
    if (found == now.end()) {
      // An adapter that is gone, as after an uninstall, gives this single change; there are no
      // current values to compare, so the field checks are skipped.
      changes.push_back({&old, "present", true, false});
      continue;
    }
    const AdapterFacts& current = *found->second;
    // Values are compared by their JSON text, so one test serves strings, numbers and null alike:
    // a port that goes from unset to 1 compares "null" with "1" and is recorded.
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
  // Null must be dealt with first: the state branch below reads a string value, and anything but
  // "disabled" would be shown as enabled, even a state that is not known.
  if (value.GetKind() == Json::Kind::Null) return "-";
  if (field == "present") return Text(value.Dump() == "true" ? IDS_TOOL_YES : IDS_TOOL_NO);
  if (field == "state")
    return Text(value.StringValue() == "disabled" ? IDS_TOOL_STATE_DISABLED : IDS_TOOL_STATE_ENABLED);
  // The invalid port is an ordinary number in the JSON, so it is recognised by its decimal text
  // and shown in words; other ports fall through to the last line.
  if (field == "port" && value.Dump() == std::to_string(kUnnumberedPort)) return Text(IDS_TOOL_PORT_UNNUMBERED);
  return value.GetKind() == Json::Kind::String ? value.StringValue() : value.Dump();
}

// The last line takes any field it does not know for the bus number, so a field newly compared in
// Diff needs its own case here.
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

Json ResultsJson(const std::vector<Result>& results) {
  Json list = Json::Array();
  for (const Result& result : results) {
    Json& item = list.Push(Json::Object());
    item.Set("adapter", AdapterReference(*result.adapter));
    item.Set("outcome", OutcomeName(result.outcome));
    // A result without a log line gets no "logError" member at all, rather than a null one. That
    // is so for successes, and for failures where the log gave no error line.
    if (result.error) {
      Json& error = item.Set("logError", Json::Object());
      error.Set("message", result.error->message);
      error.Set("configRet", ConfigRetJson(*result.error));
    }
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
    // An adapter whose name and state both changed takes two rows, the second with an empty first
    // cell. Comparing the pointers is enough, since both changes point to the same element of the
    // first reading.
    table.Add({sameAdapter ? std::string() : change.adapter->Label(), FieldText(change.field),
               ValueText(change.field, change.before), Cell(ValueText(change.field, change.after), Tint::Bold)});
  }
  table.Print();
}

std::string Labels(const Targets& targets) {
  std::string labels;
  // The separator goes in front of every label but the first, so two targets read "A, B" and no
  // targets give an empty string.
  for (const AdapterFacts* target : targets) labels += (labels.empty() ? "" : ", ") + target->Label();
  return labels;
}

// A log message as one line: without its line breaks and the blanks around it.
std::string TrimmedLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // For "Failed\r\n" the loop above leaves two blanks at the end; the first character kept is at
  // 0, the last at 5, so the length is 5 - 0 + 1 = 6 and "Failed" remains.
  const size_t first = text.find_first_not_of(' ');
  // A text of blanks alone has no first character to keep; passing npos on to substr would throw.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The last error line of the run's log: after a failure, what the agent said of it.
std::optional<LogEntry> LastErrorLine(const std::filesystem::path& log) {
  std::vector<LogEntry> entries;
  // No log path or a log that cannot be read is not an error of its own: the failure is then
  // reported without the agent's words, and it cannot be told apart as a veto.
  if (log.empty() || !ReadLog(log, entries)) return std::nullopt;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->kind == LogEntry::Kind::Error) return *entry;
  }
  return std::nullopt;
}

// Whether the operation that failed was vetoed by another holder of the
// device: its error line carries the Configuration Manager's answer.
bool WasVetoed(const std::optional<LogEntry>& error) {
  // Without an error line, or with one that carries no status, the answer is false and the adapter
  // counts as plainly failed.
  const std::optional<unsigned long> status = error ? ConfigRetOf(*error) : std::nullopt;
  return status && (*status == kRemoveVetoed || *status == kQueryVetoed);
}

// Works through the targets one after the other and goes on after a failure, so a single bad
// adapter does not keep the others from being changed. Nothing is returned early; Verdict weighs
// the outcomes later.
std::vector<Result> Perform(CQelAdapterAgentIntf& agent, const ChangeSpec& spec, const Targets& targets,
                            const std::filesystem::path& log) {
  Progress progress(Text(spec.progressText), targets.size());
  std::vector<Result> results;
  for (size_t i = 0; i < targets.size(); ++i) {
    const AdapterFacts& target = *targets[i];
    Outcome outcome = Outcome::kDone;
    std::optional<LogEntry> error;
    // The test uses the facts read before the run, and when it holds the agent is not called for
    // this adapter.
    if (spec.already && spec.already(target)) {
      outcome = Outcome::kAlready;
    } else if (!spec.perform(agent, target)) {
      // The log has to be read here, before the next adapter is worked on: later operations may
      // add error lines of their own, and the last one would then belong to another adapter.
      error = LastErrorLine(log);
      outcome = WasVetoed(error) ? Outcome::kInUse : Outcome::kFailed;
    }
    results.push_back({&target, outcome, std::move(error)});
    progress.Step(i + 1);
  }
  return results;
}

// Port numbering that ran but left the adapter with the invalid port.
void MarkUnnumbered(std::vector<Result>& results, const std::vector<AdapterFacts>& after) {
  std::set<std::string> unnumbered;  // by key: one look-up per result, not a walk of every adapter
  for (const AdapterFacts& adapter : after) {
    if (adapter.port && *adapter.port == kUnnumberedPort) unnumbered.insert(Key(adapter));
  }
  for (Result& result : results) {
    // Just kDone is changed, so an adapter whose numbering failed outright keeps that outcome and
    // its log line, even though its port may be invalid too.
    if (result.outcome == Outcome::kDone && unnumbered.count(Key(*result.adapter)) != 0) {
      result.outcome = Outcome::kUnnumbered;
    }
  }
}

size_t Count(const std::vector<Result>& results, Outcome outcome) {
  return static_cast<size_t>(std::count_if(results.begin(), results.end(),
                                           [outcome](const Result& result) { return result.outcome == outcome; }));
}

// The exit of a run whose adapters did not all come out well: in use when
// only holders stood in the way, partial when some adapters came out well.
Failure Verdict(const Invocation& invocation, const std::vector<Result>& results, const std::filesystem::path& log,
                const std::vector<Change>& changes, const MachineStore& store) {
  const size_t failed = Count(results, Outcome::kFailed), inUse = Count(results, Outcome::kInUse);
  const size_t unnumbered = Count(results, Outcome::kUnnumbered);
  // What remains is the adapters done and those already as wanted. With 5 results, 1 failed and 1
  // in use, good is 3 and the run ends as partial.
  const size_t good = results.size() - failed - inUse - unnumbered;
  if (failed + inUse + unnumbered == 0) return std::nullopt;
  const std::string operation = invocation.command->name;
  ToolError error;
  std::vector<std::string> lines;
  for (const Result& result : results) {
    if (result.outcome == Outcome::kFailed) {
      lines.push_back(Text(IDS_WARN_OPERATION_FAILED, {operation, result.adapter->Label()}));
    } else if (result.outcome == Outcome::kInUse) {
      lines.push_back(Text(IDS_TOOL_ADAPTER_IN_USE, {result.adapter->Label(), operation}));
    } else {
      continue;
    }
    // The agent's own words join the line of their adapter, so that message and cause stay
    // together when the line moves into the details. Unnumbered adapters get no line here;
    // RunChange prints a warning for them.
    if (result.error) lines.back() += " " + Text(IDS_TOOL_AGENT_SAID, {TrimmedLine(NamedMessage(*result.error))});
  }
  // The order of these cases decides the exit code. Unnumbered ports alone give partial, even if
  // no adapter came out well. From the next case on, at least one adapter failed or was vetoed, so
  // lines[0] exists.
  if (failed + inUse == 0) {
    error = Fail(kExitPartial, "partial",
                 Text(IDS_TOOL_PORTS_PARTLY_NUMBERED, {std::to_string(good), std::to_string(unnumbered)}));
  } else if (failed == 0) {
    error = Fail(kExitInUse, "in-use", lines[0]);
  } else {
    // Unnumbered adapters count towards partial, since the operation did run on them. With 2
    // failed and 1 unnumbered the sum is 0 + 1, so the exit is partial; with 2 failed and nothing
    // else it is failed.
    error = Fail(good + unnumbered > 0 ? kExitPartial : kExitFailed,
                 good + unnumbered > 0 ? "partial" : "operation-failed", lines[0]);
  }
  if (!lines.empty() && !invocation.dryRun)
    error.message += " " + Text(IDS_TOOL_SEE_LOG, {log.string(), store.Hint("log")});
  // The first line already serves as the message, so the details start at the second: three failed
  // adapters give a message and two details. With no lines the offset must stay 0, as stepping
  // past the end of an empty vector is undefined.
  error.details.assign(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  error.data.Set("operation", operation);
  Json& failedJson = error.data.Set("failed", Json::Array());
  for (const Result& result : results) {
    if (result.outcome == Outcome::kFailed || result.outcome == Outcome::kInUse) {
      failedJson.Push(AdapterReference(*result.adapter));
    }
  }
  // The log of a dry run belongs to the scratch copy, so null is given in place of its path, just
  // as the message above leaves out the hint to the log.
  error.data.Set("log", invocation.dryRun ? Json() : Json(log.string()));
  error.data.Set("changes", ChangesJson(changes));
  error.data.Set("results", ResultsJson(results));
  return error;
}

// The adapters a command names, or every adapter for --all-adapters (or, for
// port numbering, when it names none).
Failure ChooseTargets(const Invocation& invocation, const ChangeSpec& spec, const std::vector<AdapterFacts>& adapters,
                      Targets& targets) {
  const bool every = invocation.allAdapters || (spec.numbersPorts && invocation.arguments.empty());
  if (invocation.allAdapters && !invocation.arguments.empty()) {
    return Fail(kExitUsage, "usage", Text(IDS_TOOL_OPTION_WITH_ADAPTERS, {"--all-adapters"}));
  }
  if (!every && invocation.arguments.empty()) {
    return Fail(kExitUsage, "usage",
                Text(IDS_TOOL_MISSING_ARGUMENT, {invocation.command->name, invocation.command->arguments}));
  }
  // The targets are pointers into the caller's vector, not copies. A machine without adapters
  // gives an empty list and no failure, and the run then ends well with nothing done.
  if (every) {
    for (const AdapterFacts& adapter : adapters) targets.push_back(&adapter);
    return std::nullopt;
  }
  // Resolving stops at the first argument; for a rename the second one is the new name and must
  // not be looked up as an adapter.
  if (spec.oneAdapter) {
    size_t index = 0;
    if (Failure failure = ResolveAdapter(adapters, invocation.arguments[0], index)) return failure;
    targets.push_back(&adapters[index]);
    return std::nullopt;
  }
  std::vector<size_t> indices;
  if (Failure failure = ResolveAdapters(adapters, invocation.arguments, indices)) return failure;
  for (const size_t index : indices) targets.push_back(&adapters[index]);
  return std::nullopt;
}

// Uninstalling several adapters at once is confirmed on a terminal; without
// one, only --yes confirms it, since nobody is there to ask.
Failure Confirm(const Invocation& invocation, const Targets& targets) {
  // A single adapter, --yes or a dry run needs no question. RunChange calls this before the first
  // operation, so a refusal leaves the adapters as they were.
  if (targets.size() < 2 || invocation.yes || invocation.dryRun) return std::nullopt;
  if (isatty(STDIN_FILENO) != 1) {
    return Fail(kExitUsage, "confirmation-needed",
                Text(IDS_TOOL_CONFIRM_NEEDS_YES, {std::to_string(targets.size()), Labels(targets)}));
  }
  // The question goes to stderr, which keeps stdout for the report; flushing stdout first makes
  // earlier output appear ahead of the question.
  std::fflush(stdout);
  std::fprintf(stderr, "%s ",
               Text(IDS_TOOL_CONFIRM_UNINSTALL, {std::to_string(targets.size()), Labels(targets)}).c_str());
  std::fflush(stderr);
  std::string answer;
  // At the end of input the answer stays empty, which counts as a no. Blanks and letter case do
  // not matter, so " Yes " is accepted.
  std::getline(std::cin, answer);
  answer = FoldAscii(TrimBlanks(answer));
  if (answer == "y" || answer == "yes") return std::nullopt;
  return Fail(kExitFailed, "cancelled", Text(IDS_TOOL_CANCELLED));
}

void PrintOutcomes(const Invocation& invocation, const ChangeSpec& spec, const std::vector<Result>& results,
                   bool everyAdapter) {
  // When every adapter is numbered, one line with the count replaces a line per adapter; after a
  // failure or an unnumbered port it is left out, and the warnings and the verdict speak instead.
  if (spec.numbersPorts && everyAdapter) {
    if (Count(results, Outcome::kUnnumbered) == 0 && Count(results, Outcome::kFailed) == 0) {
      Console::Out(Text(IDS_TOOL_DONE_NUMBER_PORTS_ALL, {std::to_string(results.size())}));
    }
    return;
  }
  for (const Result& result : results) {
    const std::string label = result.adapter->Label();
    if (result.outcome == Outcome::kAlready) {
      // Said in a dry run too, because it is true of the real machine. The done line below is held
      // back there, and the table of changes shows what would happen.
      Console::Out(Text(spec.alreadyText, {label}));
    } else if (result.outcome == Outcome::kDone && !invocation.dryRun) {
      // The label comes first and the command's own arguments after it, as the message expects:
      // for a rename that is the adapter and then its new name.
      std::vector<std::string> args{label};
      args.insert(args.end(), spec.doneArguments.begin(), spec.doneArguments.end());
      Console::Out(Text(spec.doneText, args));
    }
  }
}

using TargetCheck = std::function<Failure(const std::vector<AdapterFacts>&, const Targets&)>;

// The common course of the commands: prepare the store, load the agent, read the adapters, choose
// and check the targets, perform, read again and compare. A failure up to the check returns before
// any operation has run; later, failed adapters are gathered into the verdict, which is returned
// after the report has been filled.
Failure RunChange(ToolContext& context, const ChangeSpec& spec, const TargetCheck& check = {}) {
  const Invocation& invocation = context.invocation;
  if (Failure failure = PrepareMachine(context)) return failure;
  ScratchStore scratch;  // outlives the session, whose module logs into it
  if (invocation.dryRun) {
    // A dry run works on this copy, and so does not ask whether the real store can be written. The
    // copy must be in place before the session loads and the log path is taken.
    if (Failure failure = scratch.CopyFrom(context.store)) return failure;
  } else if (Failure failure = context.store.CheckWritable()) {
    return failure;
  }
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  const std::filesystem::path log = context.store.LogPath();  // the copy's with a dry run
  // Targets, results and changes all point into this vector, so it has to stay unchanged until the
  // function returns.
  const std::vector<AdapterFacts> before = ReadAdapters(session.Agent());
  Targets targets;
  if (Failure failure = ChooseTargets(invocation, spec, before, targets)) return failure;
  // The check sees the adapters and the chosen targets, and stops the run while nothing has been
  // changed yet.
  if (check) {
    if (Failure failure = check(before, targets)) return failure;
  }

  // The ports of a machine are numbered all at once or not at all: a killed
  // run leaves no adapter with a bus number and no port.
  StoreBatch batch;
  if (spec.numbersPorts) {
    if (Failure failure = batch.Begin(context.store)) return failure;
  }
  std::vector<Result> results = Perform(session.Agent(), spec, targets, log);
  if (spec.numbersPorts) {
    // The batch is committed even if some adapters failed; their outcomes are already in the
    // results. If the commit itself fails, the run ends here without changes or results in the
    // report.
    if (Failure failure = batch.Commit(context.store)) return failure;
  }
  const std::vector<AdapterFacts> after = ReadAdapters(session.Agent());
  // This has to come before the report, the counts and the verdict, which would otherwise take
  // adapters without a valid port for done.
  if (spec.numbersPorts) MarkUnnumbered(results, after);
  const std::vector<Change> changes = Diff(before, after);

  Json& report = context.report;
  report.Set("dryRun", invocation.dryRun);
  Json& list = report.Set("adapters", Json::Array());
  for (const AdapterFacts* target : targets) list.Push(AdapterReference(*target));
  report.Set("changes", ChangesJson(changes));
  report.Set("results", ResultsJson(results));
  Json& warnings = report.Set("warnings", Json::Array());
  for (const Result& result : results) {
    if (result.outcome != Outcome::kUnnumbered) continue;
    Json& warning = warnings.Push(Json::Object());
    warning.Set("code", "ports-not-numbered");
    warning.Set("adapter", AdapterReference(*result.adapter));
  }
  if (spec.numbersPorts) {
    report.Set("numbered", Count(results, Outcome::kDone));
    report.Set("unnumbered", Count(results, Outcome::kUnnumbered));
  }
  // Built before any text is printed but returned last, so a run that partly failed still shows
  // its outcomes and its table. With --json the filled report takes the place of that text.
  Failure verdict = Verdict(invocation, results, log, changes, context.store);
  if (invocation.json) return verdict;

  if (invocation.dryRun) Console::Out(Text(IDS_TOOL_DRY_RUN_NOTE));
  // ChooseTargets has refused an empty argument list for commands that need adapters, so at this
  // point no arguments means every adapter.
  PrintOutcomes(invocation, spec, results, invocation.allAdapters || invocation.arguments.empty());
  PrintChanges(changes);
  for (const Result& result : results) {
    if (result.outcome == Outcome::kUnnumbered) {
      Console::Out(Text(IDS_WARN_PORTS_NOT_NUMBERED, {result.adapter->Label()}));
    }
  }
  if (invocation.dryRun && spec.warningText && !targets.empty())
    Console::Out(Text(spec.warningText, {Labels(targets)}));
  return verdict;
}

// An operation on each adapter, as the agent's slot for it.
ChangeSpec OnEach(unsigned doneText, unsigned warningText, bool (CQelAdapterAgentIntf::*operation)(CQelString)) {
  ChangeSpec spec;
  spec.doneText = doneText;
  spec.warningText = warningText;
  // The member pointer is captured by value, because the callback outlives this call inside the
  // returned spec.
  spec.perform = [operation](CQelAdapterAgentIntf& agent, const AdapterFacts& target) {
    return (agent.*operation)(Wide(target.id));
  };
  return spec;
}

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter, such as 0xC3 0xA9, would
    // be negative there and count as below 0x20. A tab, 0x09, is refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

Failure RunEnable(ToolContext& context) {
  ChangeSpec spec = OnEach(IDS_TOOL_DONE_ENABLE, 0, &CQelAdapterAgentIntf::EnableDevice);
  spec.alreadyText = IDS_TOOL_ALREADY_ENABLED;
  spec.already = [](const AdapterFacts& adapter) { return adapter.disabled == false; };
  return RunChange(context, spec);
}

Failure RunDisable(ToolContext& context) {
  ChangeSpec spec = OnEach(IDS_TOOL_DONE_DISABLE, IDS_WARN_DISABLE_ADAPTER, &CQelAdapterAgentIntf::DisableDevice);
  spec.alreadyText = IDS_TOOL_ALREADY_DISABLED;
  spec.already = [](const AdapterFacts& adapter) { return adapter.disabled == true; };
  return RunChange(context, spec);
}

// No already test is set, so the agent is called for each target whatever its state.
Failure RunRestart(ToolContext& context) {
  return RunChange(context,
                   OnEach(IDS_TOOL_DONE_RESTART, IDS_WARN_RESTART_ADAPTER, &CQelAdapterAgentIntf::RestartDevice));
}

Failure RunUninstall(ToolContext& context) {
  return RunChange(context,
                   OnEach(IDS_TOOL_DONE_UNINSTALL, IDS_WARN_UNINSTALL_ADAPTER, &CQelAdapterAgentIntf::UnInstallAdapter),
                   [&context](const std::vector<AdapterFacts>&, const Targets& targets) {
                     // Asking from the check, rather than before RunChange, lets the question name
                     // the adapters that the arguments resolved to.
                     return Confirm(context.invocation, targets);
                   });
}

Failure RunRename(ToolContext& context) {
  // Expects two arguments, the adapter and the new name. The name is trimmed and tested before the
  // store is touched.
  const std::string name = TrimBlanks(context.invocation.arguments[1]);
  if (name.empty() || HasControlCharacter(name)) {
    return Fail(kExitUsage, "name-invalid", Text(IDS_TOOL_NAME_INVALID));
  }
  // The limit is held against the wide form that the agent receives, not against the bytes of the
  // UTF-8 text, in which a letter such as é takes two.
  if (Wide(name).size() > kQelMaxDisplayNameChars) {
    return Fail(kExitUsage, "name-too-long", Text(IDS_TOOL_NAME_TOO_LONG, {std::to_string(kQelMaxDisplayNameChars)}));
  }
  ChangeSpec spec;
  spec.doneText = IDS_TOOL_DONE_RENAME;
  spec.doneArguments = {name};
  spec.alreadyText = IDS_TOOL_ALREADY_NAMED;
  spec.oneAdapter = true;
  // An exact comparison: a name that differs just in letter case is still sent to the agent.
  // Capturing name by reference works because RunChange finishes before this function returns.
  spec.already = [&name](const AdapterFacts& adapter) { return adapter.name == name; };
  spec.perform = [&name](CQelAdapterAgentIntf& agent, const AdapterFacts& target) {
    return agent.SetDisplayName(Wide(target.id), Wide(name));
  };
  // Display names name adapters on the command line, so two may not share one in any letter case.
  auto unique = [&name](const std::vector<AdapterFacts>& adapters, const Targets& targets) -> Failure {
    for (const size_t other : AdaptersNamedByIdentity(adapters, name)) {
      // The adapter being renamed may take a name that reads as its own identity. Comparing
      // addresses is valid since the targets point into this same vector.
      if (&adapters[other] == targets[0]) continue;
      ToolError error =
          Fail(kExitUsage, "name-reads-as-adapter", Text(IDS_TOOL_NAME_READS_AS_ADAPTER, {name, adapters[other].id}));
      error.data.Set("adapter", AdapterReference(adapters[other]));
      return error;
    }
    const std::string folded = FoldName(name);
    for (const AdapterFacts& other : adapters) {
      // The target itself is passed over, so changing the letter case of its own name is not taken
      // for a clash; adapters without a name cannot clash.
      if (&other != targets[0] && other.name && FoldName(*other.name) == folded) {
        ToolError error = Fail(kExitFailed, "name-taken", Text(IDS_TOOL_NAME_TAKEN, {name, other.id}));
        error.data.Set("adapter", AdapterReference(other));
        return error;
      }
    }
    return std::nullopt;
  };
  return RunChange(context, spec, unique);
}

Failure RunNumberPorts(ToolContext& context) {
  ChangeSpec spec;
  spec.doneText = IDS_TOOL_DONE_NUMBER_PORTS;
  spec.progressText = IDS_TOOL_PROGRESS_NUMBERING;
  spec.numbersPorts = true;
  spec.perform = [](CQelAdapterAgentIntf& agent, const AdapterFacts& target) {
    // True here means that the numbering ran, not that a port was assigned; MarkUnnumbered settles
    // that from the second reading.
    return agent.NicCoSetPCIInfo(Wide(target.id));
  };
  return RunChange(context, spec);
}
