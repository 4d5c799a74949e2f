/*
 * Reads a trace log in layers: bytes, lines split at CR LF, parsed prefixes, and finally messages
 * alone. The parser consumes string views from the front, one tab-ended field at a time, and
 * rejects the line at the first part that does not fit. QelReadLog relies on that rejection to
 * tell a continuation from a new entry.
 */
#include "QelLogFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Takes the text up to the next tab from rest; false when there is no tab.
bool TakeField(std::string_view& rest, std::string_view& field) {
  const size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) {
    return false;
  }
  field = rest.substr(0, tab);
  rest.remove_prefix(tab + 1);
  return true;
}

// Leaves text untouched when the prefix is absent, so a caller can use it to test for an optional
// sign.
bool StripPrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Takes digits only, with no sign or 0x, and one letter case: "1f" is 1 * 16 + 15 = 31 with
// upperHex false and is refused with it true. Sixteen digits are the most that 64 bits hold in
// hex, so the value cannot overflow.
bool ParseNumber(std::string_view text, int base, bool upperHex, uint64_t& value) {
  if (text.empty() || text.size() > 16) {
    return false;
  }
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && !upperHex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && upperHex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * base + digit;
  }
  return true;
}

bool IsTime(std::string_view text) {
  static const std::string_view pattern = "00:00:00.000";
  if (text.size() != pattern.size()) {
    return false;
  }
  // A 0 in the pattern stands for any digit and other characters for themselves; ranges are not
  // checked, so 99:99:99.999 passes.
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digitWanted = pattern[i] == '0';
    const bool isDigit = text[i] >= '0' && text[i] <= '9';
    if (digitWanted ? !isDigit : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string QelReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<std::string> QelReadLogLines(const std::filesystem::path& path) {
  const std::string text = QelReadFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // A lone CR or LF does not end a line and stays in its text.
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::optional<QelLogLine> QelParseLogLine(const std::string& line) {
  std::string_view rest(line);
  std::string_view module, pid, tid, time, counter, tier, empty;
  // The seventh field must be empty, so two tabs in a row precede the message. Tabs after those
  // belong to the message, since rest is not split further.
  if (!TakeField(rest, module) || !TakeField(rest, pid) || !TakeField(rest, tid) || !TakeField(rest, time) ||
      !TakeField(rest, counter) || !TakeField(rest, tier) || !TakeField(rest, empty) || !empty.empty()) {
    return std::nullopt;
  }
  QelLogLine parsed;
  uint64_t processId = 0, threadId = 0, depth = 0;
  bool negative = false;
  // Process and thread ids are lowercase hex, the counter uppercase hex in parentheses: (1F) is
  // 31. The empty check must come before back(), which needs a character.
  if (!StripPrefix(pid, "PID:") || !ParseNumber(pid, 16, false, processId) || !StripPrefix(tid, "TID:") ||
      !ParseNumber(tid, 16, false, threadId) || !IsTime(time) || !StripPrefix(counter, "(") || counter.empty() ||
      counter.back() != ')' || !ParseNumber(counter.substr(0, counter.size() - 1), 16, true, parsed.counter) ||
      !StripPrefix(tier, "TIER ")) {
    return std::nullopt;
  }
  // The sign is taken off first because ParseNumber refuses it; "-2" is read as 2 and negated
  // below.
  negative = StripPrefix(tier, "-");
  if (!ParseNumber(tier, 10, false, depth)) {
    return std::nullopt;
  }
  parsed.module = std::string(module);
  parsed.processId = static_cast<uint32_t>(processId);
  parsed.threadId = static_cast<uint32_t>(threadId);
  parsed.time = std::string(time);
  parsed.tier = negative ? -static_cast<int>(depth) : static_cast<int>(depth);
  parsed.message = std::string(rest);
  return parsed;
}

std::vector<QelLogLine> QelReadLog(const std::filesystem::path& path) {
  std::vector<QelLogLine> parsed;
  for (const std::string& line : QelReadLogLines(path)) {
    if (auto fields = QelParseLogLine(line)) {
      parsed.push_back(*fields);
    } else if (!parsed.empty()) {
      // The break is rejoined as a bare LF, although the file had CR LF there.
      parsed.back().message += "\n" + line;
    } else {
      ADD_FAILURE() << "log " << path << " starts without a prefix: " << line;
    }
  }
  return parsed;
}

std::vector<std::string> QelReadLogMessages(const std::filesystem::path& path) {
  std::vector<std::string> messages;
  for (const QelLogLine& line : QelReadLog(path)) {
    messages.push_back(line.message);
  }
  return messages;
}
