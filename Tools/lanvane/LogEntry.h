// The agent's trace log read back: one entry a line, with the prefix's
// fields, the kind of line, and the operation of scope lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Json.h"

struct LogEntry {
  enum class Kind { Entry, Exit, Error, Trace };
  std::string module;
  unsigned long processId = 0, threadId = 0;
  std::string time;  // HH:MM:SS.mmm
  int tier = 0;
  Kind kind = Kind::Trace;
  std::string operation;  // of ENTRY and EXIT lines
  std::string message;

  const char* KindName() const;
};

enum class LogLevel { All, Trace, Error };  // all lines; no scope lines; error lines only

// The log's lines; false when the file cannot be read.
bool ReadLog(const std::filesystem::path& path, std::vector<LogEntry>& entries);

// The entries of the level, and with an operation only those inside its
// scopes (its own ENTRY and EXIT lines and every line between).
std::vector<LogEntry> FilterLog(const std::vector<LogEntry>& entries, LogLevel level, const std::string& operation);

std::optional<LogLevel> ParseLogLevel(const std::string& text);

// The Configuration Manager result that an error line reports with its number
// ("Error 0x17 ...", "Error:  0x17", "return = 0x17"), if it reports one.
std::optional<unsigned long> ConfigRetOf(const LogEntry& entry);
// The result's name ("CR_REMOVE_VETOED"); empty for a number without one.
std::string ConfigRetName(unsigned long status);
// The entry's message with the name of the result it reports after its
// number: "Error 0x17 (CR_REMOVE_VETOED) ...".
std::string NamedMessage(const LogEntry& entry);
// The result an entry reports as JSON: { "value", "name" }, or null.
Json ConfigRetJson(const LogEntry& entry);
