#include <qel_registry.h>

#include <filesystem>

#include "QelCommonResIds.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

// The version of the --json documents; it changes when a member changes meaning or goes.
const char* const kJsonSchema = "lanvane/1";
const char* const kDefaultSample = "server";

Json Envelope(const Invocation& invocation, const MachineStore& store) {
  Json report = Json::Object();
  report.Set("schema", kJsonSchema);
  report.Set("command", invocation.command ? invocation.command->name : "");
  report.Set("store", store.Path().string());
  return report;
}

// Says what went wrong on standard error and, with --json, adds it to the
// command's document, which then goes out with what the command had found.
void ReportError(const ToolError& error, const Invocation& invocation, Json report) {
  Console::Err("lanvane: " + Console::Paint(error.message, Tint::Red, Console::ColourErr()));
  for (const std::string& line : error.details) Console::Err(line);
  if (!invocation.json) return;
  Json& member = report.Set("error", Json::Object());
  member.Set("code", error.code);
  member.Set("exitCode", error.exitCode);
  member.Set("message", error.message);
  member.Set("data", error.data);
  Console::Out(report.Dump());
}

// A write to standard output that failed (a full disk, a closed pipe) fails the command.
int Finish(int exitCode) {
  const std::string lost = Console::FinishOut();
  if (lost.empty()) return exitCode;
  Console::Err("lanvane: " + Text(IDS_TOOL_OUTPUT_FAILED, {lost}));
  return exitCode == kExitSuccess ? kExitFailed : exitCode;
}

}  // namespace

void ChooseLanguage(const Invocation& invocation, const MachineStore& store) {
  ToolText::SetAsked(invocation.language);
  std::string language = ToolText::KnownLanguage(invocation.language);
  if (language.empty()) language = store.Language();
  if (language.empty()) language = ToolText::Preferred();
  ToolText::UseLanguage(invocation.json ? ToolText::Languages().front() : language);
}

Failure PrepareMachine(ToolContext& context) {
  MachineStore& store = context.store;
  if (store.IsDefault() && (!store.Exists() || store.HoldsNoMachine())) {
    const std::filesystem::path sample =
        std::filesystem::path(ToolPaths::SamplesDirectory()) / (std::string(kDefaultSample) + ".reg");
    QelRegistryDefaultPath();  // makes the per-user folder, private to its user
    const AgentSetup setup = AgentSetup::For(store.Path());
    unsigned keys = 0;
    if (Failure failure = store.ReplaceMachine(sample, setup, keys)) return failure;
    ChooseLanguage(context.invocation, store);
    Console::Err("lanvane: " +
                 Text(IDS_TOOL_DEFAULT_STORE_CREATED, {store.Path().string(), kDefaultSample, sample.string()}));
    Console::Err("lanvane: " +
                 Text(IDS_TOOL_AGENT_INSTALLED, {setup.agentModule, setup.installedDir, setup.resourcePath}));
    Json& created = context.report.Set("storeCreated", Json::Object());
    created.Set("sample", kDefaultSample);
    created.Set("setup", setup.ToJson());
  }
  return store.CheckReadable();
}

int RunLanvane(const std::vector<std::string>& args) {
  // Read twice: the first reading names the store and the language, so that
  // the second one says what is wrong in that language.
  Invocation understood;
  ParseCommandLine(args, understood);
  MachineStore store = MachineStore::Select(understood.registry);
  ChooseLanguage(understood, store);
  Invocation invocation;
  const Failure usage = ParseCommandLine(args, invocation);
  AgentSession::Choose(invocation.agent);
  if (usage) {
    ReportError(*usage, invocation, Envelope(invocation, store));
    return Finish(usage->exitCode);
  }
  if (invocation.version) {
    Console::Out(std::string("lanvane 1.0 (JSON schema ") + kJsonSchema + ")");
    return Finish(kExitSuccess);
  }
  if (invocation.help) {
    if (invocation.json) {
      Json report = Envelope(invocation, store);
      report.Set("help", HelpJson(invocation.command));
      Console::Out(report.Dump());
    } else {
      Console::Out(HelpText(invocation.command));
    }
    return Finish(kExitSuccess);
  }
  Json report = Envelope(invocation, store);
  ToolContext context{invocation, store, report};
  if (Failure failure = invocation.command->run(context)) {
    ReportError(*failure, invocation, std::move(report));
    return Finish(failure->exitCode);
  }
  if (invocation.json) Console::Out(report.Dump());
  return Finish(context.exitCode);
}
