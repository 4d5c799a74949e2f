// How a command fails: the exit code, a stable code for scripts, the message
// for people, and what else helps (the candidates of a name, the log).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Json.h"

enum ExitCode {
  kExitSuccess = 0,
  kExitFailed = 1,
  kExitDifferent = 1,  // machine diff: the machines differ, as diff says
  kExitUsage = 2,
  kExitPartial = 3,  // some adapters of a batch came out well, others did not
  kExitInUse = 4,    // another holder of the device refused: try again later
};

struct ToolError {
  int exitCode = kExitFailed;
  std::string code;                  // e.g. "adapter-not-found"; the same in every language
  std::string message;               // one line, in the machine's language
  std::vector<std::string> details;  // further lines for people (candidates...)
  Json data = Json::Object();        // the same facts for --json
};

// Empty on success.
using Failure = std::optional<ToolError>;

inline ToolError Fail(int exitCode, std::string code, std::string message) {
  ToolError error;
  error.exitCode = exitCode;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}
