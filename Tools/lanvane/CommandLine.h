// The command line: a command (one word, or "machine" and a second word),
// its arguments, and options given anywhere ("--" ends them).
#pragma once

#include <string>
#include <vector>

#include "ToolError.h"

// Options, as bits, so that each command can say which it takes.
enum ToolOption : unsigned {
  kOptionAll = 1u << 0,        // list --all
  kOptionDryRun = 1u << 1,     // commands that change the machine
  kOptionForce = 1u << 2,      // machine export: replace the file
  kOptionUtf8 = 1u << 3,       // machine export: UTF-8 instead of UTF-16
  kOptionLevel = 1u << 4,      // log --level
  kOptionOperation = 1u << 5,  // log --operation
};

struct ToolContext;

struct CommandSpec {
  const char* name;       // "list", "machine import", ...
  const char* arguments;  // for the usage line: "ADAPTER NAME"
  unsigned minArguments, maxArguments;
  unsigned options;   // the ToolOption bits it takes
  unsigned helpText;  // resource identifier of its help
  Failure (*run)(ToolContext& context);
};

const std::vector<CommandSpec>& Commands();

struct Invocation {
  const CommandSpec* command = nullptr;  // null: none given
  std::vector<std::string> arguments;
  bool json = false, help = false, version = false;
  bool all = false, dryRun = false, force = false, utf8 = false;
  std::string registry;
  std::string level = "all";
  std::string operation;
};

// Parses the arguments after the program name. A usage error is returned
// with exit code 2; invocation holds what was understood before it.
Failure ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation);

// The help of the tool, or of one command.
std::string HelpText(const CommandSpec* command);
