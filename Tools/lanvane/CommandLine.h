// The command line: a command (one word, or "machine" and a second word),
// its arguments, and options given anywhere ("--" ends them). CLI11 reads
// it; help and error texts are the tool's own.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "ToolError.h"

struct ToolContext;

// For a command that takes any number of arguments.
inline constexpr unsigned kAnyNumber = std::numeric_limits<unsigned>::max();

struct CommandSpec {
  const char* name;       // "list", "machine import", ...
  const char* arguments;  // for the usage line: "ADAPTER NAME"
  unsigned minArguments, maxArguments;
  std::vector<std::string> options;  // the options it takes besides those of every command
  unsigned helpText;                 // resource identifier of its help
  Failure (*run)(ToolContext& context);

  bool Takes(const std::string& option) const;
};

const std::vector<CommandSpec>& Commands();
// The options a command takes, those of every command first; with no command,
// those of every command.
std::vector<std::string> OptionNames(const CommandSpec* command);
// Whether an option is followed by a value.
bool TakesValue(const std::string& option);

struct Invocation {
  const CommandSpec* command = nullptr;  // null: none given
  std::vector<std::string> arguments;
  bool json = false, help = false, version = false;
  bool all = false, dryRun = false, force = false, utf8 = false;
  bool allAdapters = false, yes = false, merge = false;
  bool quiet = false, numbered = false, unnumbered = false;
  std::string state, pci, name, format, fields;  // list's filters and output
  std::string registry;
  std::string language;  // --language ENU|DEU
  std::string agent;     // --agent: the agent module to load instead of the tool's own
  std::string level = "all";
  std::string operation;
  std::string sysfs, output, pciIds;  // machine capture
  std::string encoding;               // machine import: "1252" reads a file as Windows-1252
};

// Parses the arguments after the program name. A usage error is returned
// with exit code 2; invocation holds what was understood before it.
Failure ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation);

// "lanvane COMMAND ARGUMENTS": a command's usage.
std::string HelpUsage(const CommandSpec* command);
// A command's own help text (for machine new, with the sample names).
std::string CommandHelp(const CommandSpec& command);
// The help of the tool, or of one command.
std::string HelpText(const CommandSpec* command);
// The same for --json: its usage (null for the tool's), text and options,
// and for the tool's help the usage of each command.
Json HelpJson(const CommandSpec* command);
