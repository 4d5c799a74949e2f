#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <variant>

#include "QelCommonResIds.h"
#include "Commands.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

// Every option once: the names CLI11 knows it by and the member it fills.
struct OptionSpec {
  const char* names;  // "-h,--help": a short name first, if any, then the long one
  bool everyCommand;  // taken by every command; else by those that list it
  std::variant<bool Invocation::*, std::string Invocation::*> member;

  bool IsFlag() const { return std::holds_alternative<bool Invocation::*>(member); }
  // "--help": as messages and the command table name it.
  std::string Name() const {
    const std::string all = names;
    return all.substr(all.rfind(',') + 1);
  }
};

const OptionSpec kOptions[] = {
    {"--json", true, &Invocation::json},                  // a JSON document instead of tables
    {"--registry", true, &Invocation::registry},          // the machine store
    {"--agent", true, &Invocation::agent},                // the agent module, instead of the tool's own
    {"-h,--help", true, &Invocation::help},               // the tool's or the command's help
    {"--version", true, &Invocation::version},            // the tool's version
    {"--language", true, &Invocation::language},          // the language of the texts
    {"--all", false, &Invocation::all},                   // list: the other network devices too
    {"--state", false, &Invocation::state},               // list: enabled or disabled adapters only
    {"--pci", false, &Invocation::pci},                   // list: adapters at locations of a glob
    {"--name", false, &Invocation::name},                 // list: adapters whose name or description fits a glob
    {"--numbered", false, &Invocation::numbered},         // list: adapters with port numbers only
    {"--unnumbered", false, &Invocation::unnumbered},     // list: adapters without
    {"--format", false, &Invocation::format},             // list: table, json, csv or tsv
    {"--fields", false, &Invocation::fields},             // list: the columns, by JSON member
    {"-q,--quiet", false, &Invocation::quiet},            // list: identifiers alone, one a line
    {"--dry-run", false, &Invocation::dryRun},            // run on a copy of the machine
    {"--force", false, &Invocation::force},               // machine export: replace the file
    {"--utf8", false, &Invocation::utf8},                 // machine export: UTF-8, not UTF-16
    {"--all-adapters", false, &Invocation::allAdapters},  // act on every adapter
    {"-y,--yes", false, &Invocation::yes},                // uninstall: ask no question
    {"--merge", false, &Invocation::merge},               // machine import: over the machine, not instead
    {"--encoding", false, &Invocation::encoding},         // machine import: 1252 for a Windows-1252 file
    {"--level", false, &Invocation::level},               // log: which lines
    {"--operation", false, &Invocation::operation},       // log: one operation's lines
    {"--sysfs", false, &Invocation::sysfs},               // machine capture: the sysfs tree to read
    {"--output", false, &Invocation::output},             // machine capture: a file instead of the store
    {"--pci-ids", false, &Invocation::pciIds},            // machine capture: the PCI names list
};

const char* const kDryRun = "--dry-run";
const char* const kAllAdapters = "--all-adapters";

ToolError UsageError(unsigned id, const std::vector<std::string>& args, const CommandSpec* command) {
  ToolError error = Fail(kExitUsage, "usage", Text(id, args));
  error.details.push_back(Text(IDS_TOOL_TRY_HELP, {command ? std::string("lanvane ") + command->name + " --help"
                                                           : std::string("lanvane --help")}));
  return error;
}

const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.Name()) return &option;
  }
  return nullptr;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// "--name=value" forms that CLI11 would take otherwise: a flag given a value,
// and an empty value (CLI11 would take the next argument as the value).
Failure CheckInlineValues(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) continue;
    const std::string name = arg.substr(0, equals);
    const OptionSpec* option = FindOption(name);
    if (!option) continue;  // CLI11 reports it as unknown
    if (option->IsFlag()) return UsageError(IDS_TOOL_OPTION_TAKES_NO_VALUE, {name}, nullptr);
    if (equals + 1 == arg.size()) return UsageError(IDS_TOOL_OPTION_NEEDS_VALUE, {name}, nullptr);
  }
  return std::nullopt;
}

// CLI11's own failures in the tool's words. The option at fault leads CLI11's message.
ToolError FromParseError(const CLI::ParseError& error) {
  const std::string what = error.what();
  for (const OptionSpec& option : kOptions) {
    const std::string name = option.Name();
    if (what.rfind(name, 0) == 0 &&
        (what.size() == name.size() || what[name.size()] == ':' || what[name.size()] == ' ')) {
      return UsageError(option.IsFlag() ? IDS_TOOL_OPTION_TAKES_NO_VALUE : IDS_TOOL_OPTION_NEEDS_VALUE, {name},
                        nullptr);
    }
  }
  return UsageError(IDS_TOOL_UNKNOWN_OPTION, {what}, nullptr);
}

bool Given(const CLI::App& app, const OptionSpec& option) { return app.get_option(option.Name())->count() > 0; }

// A value given as a separate empty argument ("--level ''").
Failure CheckEmptyValues(const CLI::App& app, const Invocation& invocation) {
  for (const OptionSpec& option : kOptions) {
    if (option.IsFlag() || !Given(app, option)) continue;
    if ((invocation.*std::get<std::string Invocation::*>(option.member)).empty()) {
      return UsageError(IDS_TOOL_OPTION_NEEDS_VALUE, {option.Name()}, nullptr);
    }
  }
  return std::nullopt;
}

void Declare(CLI::App& app, const OptionSpec& spec, Invocation& invocation) {
  if (spec.IsFlag()) {
    app.add_flag(spec.names, invocation.*std::get<bool Invocation::*>(spec.member));
  } else {
    app.add_option(spec.names, invocation.*std::get<std::string Invocation::*>(spec.member))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // the last one given counts
  }
}

// A command word: its arguments are words, and options after it are the tool's.
CLI::App* AddWord(CLI::App& parent, const std::string& word, std::vector<std::string>* words) {
  const std::vector<CLI::App*> known =
      parent.get_subcommands([&word](const CLI::App* command) { return command->get_name() == word; });
  CLI::App* command = known.empty() ? nullptr : known[0];
  if (!command) {
    command = parent.add_subcommand(word);
    command->fallthrough();
    command->require_subcommand(0, 1);  // a command word after the command is an argument
  }
  if (words) command->add_option("arguments", *words);
  return command;
}

// The command words CLI11 recognised: "machine", "import".
std::vector<std::string> CommandWords(const CLI::App& app) {
  std::vector<std::string> words;
  for (const CLI::App* current = &app; !current->get_subcommands().empty();) {
    current = current->get_subcommands()[0];
    words.push_back(current->get_name());
  }
  return words;
}

// The command that words name: "machine" and a second word, or one word.
Failure NameCommand(const std::vector<std::string>& words, bool help, Invocation& invocation) {
  if (words.empty()) return std::nullopt;
  std::string name = words[0];
  if (name == "machine") {
    if (words.size() < 2 && help) return std::nullopt;
    if (words.size() < 2) return UsageError(IDS_TOOL_MACHINE_NEEDS_SUBCOMMAND, {}, nullptr);
    name += " " + words[1];
  }
  invocation.command = FindCommand(name);
  if (!invocation.command) return UsageError(IDS_TOOL_UNKNOWN_COMMAND, {name}, nullptr);
  return std::nullopt;
}

Failure CheckArguments(const Invocation& invocation, const CLI::App& app) {
  const CommandSpec* command = invocation.command;
  for (const OptionSpec& option : kOptions) {
    if (Given(app, option) && !option.everyCommand && !command->Takes(option.Name())) {
      return UsageError(IDS_TOOL_OPTION_NOT_FOR_COMMAND, {option.Name(), command->name}, command);
    }
  }
  const size_t count = invocation.arguments.size();
  if (count < command->minArguments) {
    return UsageError(IDS_TOOL_MISSING_ARGUMENT, {command->name, command->arguments}, command);
  }
  if (count > command->maxArguments) {
    return UsageError(IDS_TOOL_TOO_MANY_ARGUMENTS, {command->name, invocation.arguments[command->maxArguments]},
                      command);
  }
  for (const std::string& argument : invocation.arguments) {
    if (argument.empty()) return UsageError(IDS_TOOL_EMPTY_ARGUMENT, {command->name}, command);
  }
  return std::nullopt;
}

}  // namespace

bool CommandSpec::Takes(const std::string& option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

std::vector<std::string> OptionNames(const CommandSpec* command) {
  std::vector<std::string> names;
  for (const OptionSpec& option : kOptions) {
    if (option.everyCommand || (command && command->Takes(option.Name()))) names.push_back(option.Name());
  }
  return names;
}

bool TakesValue(const std::string& option) {
  const OptionSpec* spec = FindOption(option);
  return spec && !spec->IsFlag();
}

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"list",
       "",
       0,
       0,
       {"--all", "--state", "--pci", "--name", "--numbered", "--unnumbered", "--format", "--fields", "--quiet"},
       IDS_TOOL_HELP_LIST,
       RunList},
      {"show", "ADAPTER...", 1, kAnyNumber, {}, IDS_TOOL_HELP_SHOW, RunShow},
      {"tree", "[ADAPTER...]", 0, kAnyNumber, {}, IDS_TOOL_HELP_TREE, RunTree},
      {"explain", "ADAPTER", 1, 1, {}, IDS_TOOL_HELP_EXPLAIN, RunExplain},
      {"enable", "ADAPTER...", 0, kAnyNumber, {kDryRun, kAllAdapters}, IDS_TOOL_HELP_ENABLE, RunEnable},
      {"disable", "ADAPTER...", 0, kAnyNumber, {kDryRun, kAllAdapters}, IDS_TOOL_HELP_DISABLE, RunDisable},
      {"restart", "ADAPTER...", 0, kAnyNumber, {kDryRun, kAllAdapters}, IDS_TOOL_HELP_RESTART, RunRestart},
      {"uninstall", "ADAPTER...", 1, kAnyNumber, {kDryRun, "--yes"}, IDS_TOOL_HELP_UNINSTALL, RunUninstall},
      {"rename", "ADAPTER NAME", 2, 2, {kDryRun}, IDS_TOOL_HELP_RENAME, RunRename},
      {"number-ports",
       "[ADAPTER...]",
       0,
       kAnyNumber,
       {kDryRun, kAllAdapters},
       IDS_TOOL_HELP_NUMBER_PORTS,
       RunNumberPorts},
      {"machine import",
       "FILE.reg",
       1,
       1,
       {kDryRun, "--merge", "--encoding"},
       IDS_TOOL_HELP_MACHINE_IMPORT,
       RunMachineImport},
      {"machine export", "FILE.reg", 1, 1, {"--force", "--utf8"}, IDS_TOOL_HELP_MACHINE_EXPORT, RunMachineExport},
      {"machine new", "SAMPLE", 1, 1, {kDryRun}, IDS_TOOL_HELP_MACHINE_NEW, RunMachineNew},
      {"machine setup", "", 0, 0, {kDryRun}, IDS_TOOL_HELP_MACHINE_SETUP, RunMachineSetup},
      {"machine diff", "A B", 2, 2, {}, IDS_TOOL_HELP_MACHINE_DIFF, RunMachineDiff},
      {"machine capture",
       "[--sysfs ROOT] [--output FILE.reg]",
       0,
       0,
       {kDryRun, "--sysfs", "--output", "--pci-ids", "--force", "--utf8"},
       IDS_TOOL_HELP_MACHINE_CAPTURE,
       RunMachineCapture},
      {"log", "", 0, 0, {"--level", "--operation"}, IDS_TOOL_HELP_LOG, RunLog},
      {"completion", "bash|zsh", 1, 1, {"--output"}, IDS_TOOL_HELP_COMPLETION, RunCompletion},
      {"man-page", "", 0, 0, {"--output"}, IDS_TOOL_HELP_MAN_PAGE, RunManPage},
  };
  return commands;
}

Failure ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation) {
  // Arguments name adapters and become names in the store: they must read the same everywhere.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsUtf8(args[i])) return UsageError(IDS_TOOL_ARGUMENT_NOT_UTF8, {std::to_string(i + 1), args[i]}, nullptr);
  }
  // "--" ends the options: CLI11 reads what comes before it; what follows are arguments.
  const auto end = std::find(args.begin(), args.end(), std::string("--"));
  std::vector<std::string> options(args.begin(), end);
  invocation.json = std::find(options.begin(), options.end(), std::string("--json")) != options.end();
  if (Failure failure = CheckInlineValues(options)) return failure;

  CLI::App app;
  app.set_help_flag();  // the tool's help is its own text
  app.allow_extras();   // unknown options and words come back to be named in the tool's words
  app.require_subcommand(0, 1);
  for (const OptionSpec& option : kOptions) Declare(app, option, invocation);
  std::vector<std::string> helpWords;  // "lanvane help [COMMAND...]" is "lanvane [COMMAND...] --help"
  AddWord(app, "help", &helpWords);
  for (const CommandSpec& command : Commands()) {
    const std::string name = command.name;
    const size_t space = name.find(' ');
    CLI::App& parent = space == std::string::npos ? app : *AddWord(app, name.substr(0, space), nullptr);
    AddWord(parent, name.substr(space == std::string::npos ? 0 : space + 1), &invocation.arguments);
  }
  std::reverse(options.begin(), options.end());  // CLI11 takes a vector last argument first
  try {
    app.parse(options);
  } catch (const CLI::ParseError& error) {
    return FromParseError(error);
  }
  if (Failure failure = CheckEmptyValues(app, invocation)) return failure;
  if (!invocation.language.empty() && ToolText::KnownLanguage(invocation.language).empty()) {
    std::string known;
    for (const std::string& language : ToolText::Languages()) known += (known.empty() ? "" : ", ") + language;
    return UsageError(IDS_TOOL_UNKNOWN_LANGUAGE, {invocation.language, known}, nullptr);
  }

  const std::vector<std::string> afterOptions(end == args.end() ? end : std::next(end), args.end());
  const std::vector<std::string> extras = app.remaining();
  for (const std::string& extra : extras) {
    if (extra.size() > 1 && extra[0] == '-') return UsageError(IDS_TOOL_UNKNOWN_OPTION, {extra}, nullptr);
  }
  std::vector<std::string> words = CommandWords(app);
  if (!words.empty() && words[0] == "help") {
    invocation.help = true;
    words = helpWords;
    words.insert(words.end(), afterOptions.begin(), afterOptions.end());
  } else {
    invocation.arguments.insert(invocation.arguments.end(), afterOptions.begin(), afterOptions.end());
    // A word that CLI11 took for no command and no argument stood where a command belongs.
    if (!extras.empty())
      words = words == std::vector<std::string>{"machine"} ? std::vector{words[0], extras[0]} : std::vector{extras[0]};
  }
  if (invocation.format == "json") invocation.json = true;  // --format json is --json
  if (Failure failure = NameCommand(words, invocation.help, invocation)) return failure;
  if (invocation.help || invocation.version) return std::nullopt;
  if (!invocation.command) return UsageError(IDS_TOOL_NO_COMMAND, {}, nullptr);
  return CheckArguments(invocation, app);
}

std::string HelpUsage(const CommandSpec* command) {
  std::string usage = std::string("lanvane ") + command->name;
  if (*command->arguments) usage += std::string(" ") + command->arguments;
  return usage;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string help = Text(command.helpText);
  if (std::string(command.name) == "machine new") {
    std::string samples;
    for (const std::string& name : ToolPaths::SampleNames()) samples += (samples.empty() ? "" : ", ") + name;
    help += "\n\n" + Text(IDS_TOOL_HELP_SAMPLES, {samples});
  }
  return help;
}

std::string HelpText(const CommandSpec* command) {
  if (!command) return Text(IDS_TOOL_HELP);
  return Text(IDS_TOOL_USAGE_COMMAND, {HelpUsage(command)}) + "\n\n" + CommandHelp(*command) + "\n\n" +
         Text(IDS_TOOL_HELP_EVERY_COMMAND);
}

Json HelpJson(const CommandSpec* command) {
  Json help = Json::Object();
  help.Set("usage", command ? Json(HelpUsage(command)) : Json());
  help.Set("text", HelpText(command));
  Json& options = help.Set("options", Json::Array());
  for (const std::string& option : OptionNames(command)) {
    Json& item = options.Push(Json::Object());
    item.Set("name", option);
    item.Set("takesValue", TakesValue(option));
  }
  if (!command) {
    Json& commands = help.Set("commands", Json::Array());
    for (const CommandSpec& spec : Commands()) commands.Push(HelpUsage(&spec));
  }
  return help;
}
