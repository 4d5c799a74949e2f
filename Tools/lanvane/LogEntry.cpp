/*
 * Turns the text of a trace log into entries, picks some of them out, and finds the result number
 * that a message reports. ReadLog splits each line at its tabs, fills in the fields and then gives
 * the entry a kind by the form of its message; FilterLog relies on the kind and the tier to follow
 * one operation's scope. The ConfigRet lookups and NamedMessage share one search for the digits,
 * so the value and the place where its name goes agree.
 */
#include "LogEntry.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <cctype>
#include <cstdlib>

#include <cstdlib>
#include <fstream>

#include "ToolText.h"

namespace {

// Keeps empty fields, which ParseLine counts on: text without a tab gives one field, and a tab at
// the end gives an empty last one.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

bool TakeHex(const std::string& field, const char* label, unsigned long& value) {
  const std::string prefix = label;
  if (field.rfind(prefix, 0) != 0) return false;
  char* end = nullptr;
  value = std::strtoul(field.c_str() + prefix.size(), &end, 16);
  // The whole rest of the field must be hexadecimal and not empty: "PID:1A4" gives 420, while
  // "PID:" and "PID:1G" are refused. value may have been changed even then.
  return end && *end == '\0' && field.size() > prefix.size();
}

// "MODULE\tPID:x\tTID:x\tHH:MM:SS.mmm\t(COUNTER)\tTIER n\t\tmessage"
std::optional<LogEntry> ParseLine(const std::string& line) {
  const std::vector<std::string> fields = SplitTabs(line);
  if (fields.size() < 8 || !fields[6].empty()) return std::nullopt;
  LogEntry entry;
  entry.module = fields[0];
  if (!TakeHex(fields[1], "PID:", entry.processId) || !TakeHex(fields[2], "TID:", entry.threadId)) return std::nullopt;
  entry.time = fields[3];
  if (fields[5].rfind("TIER ", 0) != 0) return std::nullopt;
  entry.tier = std::atoi(fields[5].c_str() + 5);
  // The message may hold tabs itself, which the split took apart; the fields from 7 on are joined
  // again with them.
  for (size_t i = 7; i < fields.size(); ++i) entry.message += (i > 7 ? "\t" : "") + fields[i];
  return entry;
}

// An error line reads "source (line): message", the source a path with backslashes.
bool IsErrorLine(const std::string& message) {
  const size_t open = message.find(" (");
  // Without a backslash find returns npos, which is greater than open, so this one comparison also
  // asks for a backslash ahead of the bracket.
  if (open == std::string::npos || message.find('\\') > open) return false;
  const size_t close = message.find("): ", open);
  if (close == std::string::npos || close == open + 2) return false;
  for (size_t i = open + 2; i < close; ++i) {
    if (message[i] < '0' || message[i] > '9') return false;
  }
  return true;
}

void Classify(LogEntry& entry) {
  static const std::string kEntry = "ENTRY:  ", kExit = "EXIT:  ";
  if (entry.message.rfind(kEntry, 0) == 0) {
    entry.kind = LogEntry::Kind::Entry;
    entry.operation = entry.message.substr(kEntry.size());
  } else if (entry.message.rfind(kExit, 0) == 0) {
    entry.kind = LogEntry::Kind::Exit;
    entry.operation = entry.message.substr(kExit.size());
    // What follows the first ", " is not part of the name; without one, find gives npos and substr
    // keeps it all.
    entry.operation = entry.operation.substr(0, entry.operation.find(", "));
  } else if (IsErrorLine(entry.message)) {
    entry.kind = LogEntry::Kind::Error;
  }
}

// "EnableDevice" names "CQelAdapterAgent::EnableDevice"; a qualified name names itself.
bool NamesOperation(const std::string& wanted, const std::string& operation) {
  // wanted must be folded already, as FilterLog does. The "::" in the suffix keeps "Device" from
  // matching "CQelAdapterAgent::EnableDevice".
  const std::string folded = FoldAscii(operation);
  if (folded == wanted) return true;
  const std::string suffix = "::" + wanted;
  return folded.size() > suffix.size() && folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool HasLevel(const LogEntry& entry, LogLevel level) {
  switch (level) {
    case LogLevel::All:
      return true;
    case LogLevel::Trace:
      return entry.kind == LogEntry::Kind::Trace || entry.kind == LogEntry::Kind::Error;
    case LogLevel::Error:
      return entry.kind == LogEntry::Kind::Error;
  }
  return true;
}

}  // namespace

const char* LogEntry::KindName() const {
  switch (kind) {
    case Kind::Entry:
      return "entry";
    case Kind::Exit:
      return "exit";
    case Kind::Error:
      return "error";
    case Kind::Trace:
      break;
  }
  return "trace";
}

bool ReadLog(const std::filesystem::path& path, std::vector<LogEntry>& entries) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  entries.clear();
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = ValidUtf8(line);
    // Classify runs before continuation lines are added, so the kind rests on the entry's first
    // line alone. Lines that do not parse ahead of the first entry are dropped, as are empty ones
    // anywhere.
    if (std::optional<LogEntry> entry = ParseLine(line)) {
      Classify(*entry);
      entries.push_back(std::move(*entry));
    } else if (!line.empty() && !entries.empty()) {
      entries.back().message += "\n" + line;  // a message that holds a line break
    }
  }
  return true;
}

std::vector<LogEntry> FilterLog(const std::vector<LogEntry>& entries, LogLevel level, const std::string& operation) {
  const std::string wanted = FoldAscii(operation);
  std::vector<LogEntry> kept;
  int scopeTier = -1;  // the tier of the operation's open scope, -1 outside it
  for (const LogEntry& entry : entries) {
    // inside is settled before the scope closes, so the EXIT line still counts as inside. A call
    // of the same operation within the scope, say ENTRY at tier 2 inside one at tier 1, opens no
    // new scope, and its EXIT at tier 2 does not close the outer one.
    bool inside = wanted.empty() || scopeTier >= 0;
    if (!wanted.empty() && scopeTier < 0 && entry.kind == LogEntry::Kind::Entry &&
        NamesOperation(wanted, entry.operation)) {
      scopeTier = entry.tier;
      inside = true;
    } else if (scopeTier >= 0 && entry.kind == LogEntry::Kind::Exit && entry.tier == scopeTier &&
               NamesOperation(wanted, entry.operation)) {
      scopeTier = -1;
    }
    if (inside && HasLevel(entry, level)) kept.push_back(entry);
  }
  return kept;
}

std::optional<LogLevel> ParseLogLevel(const std::string& text) {
  if (text == "all") return LogLevel::All;
  if (text == "trace") return LogLevel::Trace;
  if (text == "error") return LogLevel::Error;
  return std::nullopt;
}

namespace {

// Where an error line gives the result's number, the text just before "0x".
const char* const kResultLeads[] = {"Error 0x", "Error:  0x", "Error  0x", "return = 0x"};

// The number's place in the message: the position of its first digit and its length.
std::optional<std::pair<size_t, size_t>> ConfigRetDigits(const LogEntry& entry) {
  // ENTRY and EXIT lines give no result, even if their text holds one of the leads.
  if (entry.kind != LogEntry::Kind::Error && entry.kind != LogEntry::Kind::Trace) return std::nullopt;
  for (const char* lead : kResultLeads) {
    const size_t at = entry.message.find(lead);
    if (at == std::string::npos) continue;
    const size_t start = at + std::string(lead).size();
    size_t end = start;
    while (end < entry.message.size() && std::isxdigit(static_cast<unsigned char>(entry.message[end]))) ++end;
    // Eight digits are the most a 32-bit result needs; a longer run is not taken for one, and the
    // next lead is tried. In "Error 0x17" the lead is 8 characters long, which gives position 8
    // and length 2.
    if (end > start && end - start <= 8) return std::make_pair(start, end - start);
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned long> ConfigRetOf(const LogEntry& entry) {
  const auto digits = ConfigRetDigits(entry);
  if (!digits) return std::nullopt;
  return std::strtoul(entry.message.substr(digits->first, digits->second).c_str(), nullptr, 16);
}

std::string ConfigRetName(unsigned long status) {
#define QEL_RESULT_NAME(name) \
  { name, #name }
  static const std::pair<unsigned long, const char*> kNames[] = {
      QEL_RESULT_NAME(CR_SUCCESS),          QEL_RESULT_NAME(CR_DEFAULT),
      QEL_RESULT_NAME(CR_OUT_OF_MEMORY),    QEL_RESULT_NAME(CR_INVALID_POINTER),
      QEL_RESULT_NAME(CR_INVALID_FLAG),     QEL_RESULT_NAME(CR_INVALID_DEVNODE),
      QEL_RESULT_NAME(CR_NO_SUCH_DEVNODE),  QEL_RESULT_NAME(CR_ALREADY_SUCH_DEVNODE),
      QEL_RESULT_NAME(CR_FAILURE),          QEL_RESULT_NAME(CR_REMOVE_VETOED),
      QEL_RESULT_NAME(CR_BUFFER_SMALL),     QEL_RESULT_NAME(CR_NO_REGISTRY_HANDLE),
      QEL_RESULT_NAME(CR_REGISTRY_ERROR),   QEL_RESULT_NAME(CR_INVALID_DEVICE_ID),
      QEL_RESULT_NAME(CR_INVALID_DATA),     QEL_RESULT_NAME(CR_NEED_RESTART),
      QEL_RESULT_NAME(CR_DEVICE_NOT_THERE), QEL_RESULT_NAME(CR_NO_SUCH_VALUE),
      QEL_RESULT_NAME(CR_WRONG_TYPE),       QEL_RESULT_NAME(CR_NOT_DISABLEABLE),
      QEL_RESULT_NAME(CR_QUERY_VETOED),     QEL_RESULT_NAME(CR_NO_SUCH_REGISTRY_KEY),
      QEL_RESULT_NAME(CR_ACCESS_DENIED),    QEL_RESULT_NAME(CR_CALL_NOT_IMPLEMENTED),
      QEL_RESULT_NAME(CR_INVALID_PROPERTY), QEL_RESULT_NAME(CR_INVALID_INDEX),
  };
#undef QEL_RESULT_NAME
  // The macro makes each pair from one identifier, so the number and its spelling cannot drift
  // apart.
  for (const auto& [value, name] : kNames) {
    if (value == status) return name;
  }
  return std::string();
}

std::string NamedMessage(const LogEntry& entry) {
  const auto digits = ConfigRetDigits(entry);
  if (!digits) return entry.message;
  // The result of ConfigRetOf needs no test, since it repeats the search that has just found
  // digits. The name goes in after the last digit, in "Error 0x17" at 8 + 2 = 10.
  const std::string name = ConfigRetName(*ConfigRetOf(entry));
  if (name.empty()) return entry.message;
  std::string named = entry.message;
  return named.insert(digits->first + digits->second, " (" + name + ")");
}

Json ConfigRetJson(const LogEntry& entry) {
  const std::optional<unsigned long> status = ConfigRetOf(entry);
  if (!status) return Json();
  Json json = Json::Object();
  json.Set("value", *status);
  // A number without a name still gives an object, with a null name; plain null means that no
  // result was reported.
  const std::string name = ConfigRetName(*status);
  json.Set("name", name.empty() ? Json() : Json(name));
  return json;
}
