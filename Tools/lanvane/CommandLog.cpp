// log: the agent's trace log of the last run that loaded it.
#include <algorithm>

#include "QelCommonResIds.h"
#include "Commands.h"
#include "Console.h"
#include "LogEntry.h"
#include "ToolText.h"

namespace {

// Scopes deeper than this are drawn at this depth, their tier shown as a number.
constexpr long long kDeepestDrawnTier = 32;

// Draws one entry as time, indentation, an optional tier tag and the message. Every text from the
// log goes through Printable before it reaches the console; only the message is painted.
void PrintEntry(const LogEntry& entry, bool colour) {
  const bool scope = entry.kind == LogEntry::Kind::Entry || entry.kind == LogEntry::Kind::Exit;
  // The line that opens or closes a scope stands one step left of the lines inside it: at tier 1 a
  // scope line gets depth 0, any other line depth 1 and so two spaces. A scope at tier 0 gives -1,
  // which the clamp below raises to 0 before the cast to size_t.
  const long long depth = scope ? entry.tier - 1LL : entry.tier;
  const std::string indent(static_cast<size_t>(std::clamp(depth, 0LL, kDeepestDrawnTier)) * 2, ' ');
  const std::string deep = depth > kDeepestDrawnTier ? "[TIER " + std::to_string(entry.tier) + "] " : "";
  const Tint tint = entry.kind == LogEntry::Kind::Error ? Tint::Red : scope ? Tint::Dim : Tint::None;
  const std::string time = Printable(entry.time);
  // Continuation lines of a message keep its indentation.
  std::string message;
  size_t start = 0;
  const std::string named = NamedMessage(entry);
  for (size_t end = named.find('\n');; end = named.find('\n', start)) {
    // The 2 stands for the two spaces printed after the time, so later lines start under the
    // indentation of the first.
    if (start > 0) message += "\n" + std::string(time.size() + 2, ' ') + indent;
    // The message is split before Printable sees it, so its line breaks survive as layout. On the
    // last piece end is npos, and substr then stops at the end of the text.
    message += Printable(named.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Console::Out(time + "  " + indent + deep + Console::Paint(message, tint, colour));
}

}  // namespace

Failure RunLog(ToolContext& context) {
  const Invocation& invocation = context.invocation;
  const std::optional<LogLevel> level = ParseLogLevel(invocation.level);
  if (!level) {
    ToolError error = Fail(kExitUsage, "usage", Text(IDS_TOOL_BAD_LOG_LEVEL, {invocation.level}));
    error.details.push_back(Text(IDS_TOOL_TRY_HELP, {"lanvane log --help"}));
    return error;
  }
  if (Failure failure = context.store.CheckReadable()) return failure;
  const std::filesystem::path path = context.store.LogPath();
  std::vector<LogEntry> entries;
  // ReadLog is tried only on a non-empty path; with an empty one the error shows "-" in its place.
  if (path.empty() || !ReadLog(path, entries)) {
    return Fail(kExitFailed, "no-log", Text(IDS_TOOL_NO_LOG, {path.empty() ? std::string("-") : path.string()}));
  }
  const std::vector<LogEntry> kept = FilterLog(entries, *level, invocation.operation);
  context.report.Set("file", path.string());
  context.report.Set("level", invocation.level);
  context.report.Set("operation", invocation.operation.empty() ? Json() : Json(invocation.operation));
  Json& list = context.report.Set("entries", Json::Array());
  for (const LogEntry& entry : kept) {
    Json& item = list.Push(Json::Object());
    item.Set("time", entry.time);
    item.Set("module", entry.module);
    item.Set("processId", entry.processId);
    item.Set("threadId", entry.threadId);
    item.Set("tier", entry.tier);
    item.Set("kind", entry.KindName());
    item.Set("operation", entry.operation.empty() ? Json() : Json(entry.operation));
    // The report keeps the message as logged, whereas PrintEntry shows NamedMessage made
    // printable.
    item.Set("message", entry.message);
    item.Set("configRet", ConfigRetJson(entry));
  }
  if (invocation.json) return std::nullopt;
  // A filter that matches nothing is a success: JSON has an empty list by now, and the console
  // gets a note.
  if (kept.empty()) {
    Console::Out(Text(IDS_TOOL_LOG_EMPTY, {path.string()}));
    return std::nullopt;
  }
  const bool colour = Console::ColourOut();
  for (const LogEntry& entry : kept) PrintEntry(entry, colour);
  return std::nullopt;
}
