// Reads a trace log back: its lines (each ending with CR LF) and the fields of
// each line's prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct QelLogLine {
  std::string module;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  std::string time;  // HH:MM:SS.mmm
  uint64_t counter = 0;
  int tier = 0;
  std::string message;  // UTF-8, as the file holds it
};

// The whole file as bytes; empty when it does not exist.
std::string QelReadFile(const std::filesystem::path& path);

// The file's lines without their CR LF. Text after the last CR LF, if any,
// is returned as a last line too, so a test can see a line without its end.
std::vector<std::string> QelReadLogLines(const std::filesystem::path& path);

// The fields of one line, or nothing when the prefix is malformed.
std::optional<QelLogLine> QelParseLogLine(const std::string& line);

// Every line parsed. A line without a prefix continues the message before it
// (a message that holds a line break); at the start of the file it fails the test.
std::vector<QelLogLine> QelReadLog(const std::filesystem::path& path);

// The messages of the log's lines, in order.
std::vector<std::string> QelReadLogMessages(const std::filesystem::path& path);
