#include "CommandLine.h"

#include "QelCommonResIds.h"
#include "Commands.h"
#include "ToolText.h"

namespace {

enum class OptionValue { kNone, kRequired };

struct OptionSpec {
  const char* name;
  unsigned bit;  // 0: taken by every command
  OptionValue value;
};

const OptionSpec kOptions[] = {
    {"--json", 0, OptionValue::kNone},
    {"--registry", 0, OptionValue::kRequired},
    {"--help", 0, OptionValue::kNone},
    {"--version", 0, OptionValue::kNone},
    {"--all", kOptionAll, OptionValue::kNone},
    {"--dry-run", kOptionDryRun, OptionValue::kNone},
    {"--force", kOptionForce, OptionValue::kNone},
    {"--utf8", kOptionUtf8, OptionValue::kNone},
    {"--level", kOptionLevel, OptionValue::kRequired},
    {"--operation", kOptionOperation, OptionValue::kRequired},
};

ToolError UsageError(unsigned id, const std::vector<std::string>& args, const CommandSpec* command) {
  ToolError error = Fail(kExitUsage, "usage", Text(id, args));
  error.details.push_back(Text(IDS_TOOL_TRY_HELP, {command ? std::string("lanvane ") + command->name + " --help"
                                                           : std::string("lanvane --help")}));
  return error;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& command : Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void SetOption(Invocation& invocation, const std::string& name, const std::string& value) {
  if (name == "--json") invocation.json = true;
  if (name == "--registry") invocation.registry = value;
  if (name == "--help") invocation.help = true;
  if (name == "--version") invocation.version = true;
  if (name == "--all") invocation.all = true;
  if (name == "--dry-run") invocation.dryRun = true;
  if (name == "--force") invocation.force = true;
  if (name == "--utf8") invocation.utf8 = true;
  if (name == "--level") invocation.level = value;
  if (name == "--operation") invocation.operation = value;
}

}  // namespace

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"list", "", 0, 0, kOptionAll, IDS_TOOL_HELP_LIST, RunList},
      {"show", "ADAPTER", 1, 1, 0, IDS_TOOL_HELP_SHOW, RunShow},
      {"enable", "ADAPTER", 1, 1, kOptionDryRun, IDS_TOOL_HELP_ENABLE, RunEnable},
      {"disable", "ADAPTER", 1, 1, kOptionDryRun, IDS_TOOL_HELP_DISABLE, RunDisable},
      {"restart", "ADAPTER", 1, 1, kOptionDryRun, IDS_TOOL_HELP_RESTART, RunRestart},
      {"uninstall", "ADAPTER", 1, 1, kOptionDryRun, IDS_TOOL_HELP_UNINSTALL, RunUninstall},
      {"rename", "ADAPTER NAME", 2, 2, kOptionDryRun, IDS_TOOL_HELP_RENAME, RunRename},
      {"number-ports", "[ADAPTER]", 0, 1, kOptionDryRun, IDS_TOOL_HELP_NUMBER_PORTS, RunNumberPorts},
      {"machine import", "FILE.reg", 1, 1, kOptionDryRun, IDS_TOOL_HELP_MACHINE_IMPORT, RunMachineImport},
      {"machine export", "FILE.reg", 1, 1, kOptionForce | kOptionUtf8, IDS_TOOL_HELP_MACHINE_EXPORT, RunMachineExport},
      {"machine new", "SAMPLE", 1, 1, kOptionDryRun, IDS_TOOL_HELP_MACHINE_NEW, RunMachineNew},
      {"machine setup", "", 0, 0, kOptionDryRun, IDS_TOOL_HELP_MACHINE_SETUP, RunMachineSetup},
      {"log", "", 0, 0, kOptionLevel | kOptionOperation, IDS_TOOL_HELP_LOG, RunLog},
  };
  return commands;
}

Failure ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation) {
  std::vector<std::string> words;
  std::vector<std::string> options;  // as given, to check against the command later
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg == "-h" ? "--help" : arg;
    std::string value;
    bool valueInline = false;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      valueInline = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& option : kOptions) {
      if (name == option.name) spec = &option;
    }
    if (!spec) return UsageError(IDS_TOOL_UNKNOWN_OPTION, {arg}, nullptr);
    if (spec->value == OptionValue::kRequired && !valueInline) {
      if (i + 1 >= args.size()) return UsageError(IDS_TOOL_OPTION_NEEDS_VALUE, {name}, nullptr);
      value = args[++i];
    } else if (spec->value == OptionValue::kNone && valueInline) {
      return UsageError(IDS_TOOL_OPTION_TAKES_NO_VALUE, {name}, nullptr);
    }
    if (spec->value == OptionValue::kRequired && value.empty()) {
      return UsageError(IDS_TOOL_OPTION_NEEDS_VALUE, {name}, nullptr);
    }
    SetOption(invocation, name, value);
    options.push_back(name);
  }

  size_t used = 0;
  if (!words.empty()) {
    std::string name = words[0];
    used = 1;
    if (name == "help") {  // "lanvane help [COMMAND...]" is "lanvane [COMMAND...] --help"
      invocation.help = true;
      words.erase(words.begin());
      if (words.empty()) return std::nullopt;
      name = words[0];
    }
    if (name == "machine") {
      if (words.size() < 2 && invocation.help) return std::nullopt;
      if (words.size() < 2) return UsageError(IDS_TOOL_MACHINE_NEEDS_SUBCOMMAND, {}, nullptr);
      name += " " + words[1];
      used = 2;
    }
    invocation.command = FindCommand(name);
    if (!invocation.command) return UsageError(IDS_TOOL_UNKNOWN_COMMAND, {name}, nullptr);
  }
  invocation.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
  if (invocation.help || invocation.version) return std::nullopt;
  const CommandSpec* command = invocation.command;
  if (!command) return UsageError(IDS_TOOL_NO_COMMAND, {}, nullptr);

  for (const std::string& name : options) {
    for (const OptionSpec& option : kOptions) {
      if (name == option.name && option.bit && !(command->options & option.bit)) {
        return UsageError(IDS_TOOL_OPTION_NOT_FOR_COMMAND, {name, command->name}, command);
      }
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

std::string HelpText(const CommandSpec* command) {
  if (!command) return Text(IDS_TOOL_HELP);
  std::string usage = std::string("lanvane ") + command->name;
  if (*command->arguments) usage += std::string(" ") + command->arguments;
  return Text(IDS_TOOL_USAGE_COMMAND, {usage}) + "\n\n" + Text(command->helpText);
}
