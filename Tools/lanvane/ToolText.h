// The tool's texts: UTF-8 at the console, UTF-16 (CQelString) at the agent.
// Human texts come from the suite's common resource module in the machine's
// language; where the output must not change with the language (--json), or
// before a machine is at hand, from the tool's own English module.
#pragma once

#include <string>
#include <vector>

#include "QelString.h"

std::string Utf8(const CQelString& text);
std::string Utf8(const WCHAR* text);
CQelString Wide(const std::string& utf8);
// The text with ASCII letters in lower case, as Windows compares names.
std::string FoldAscii(std::string text);
// Whether the bytes are well-formed UTF-8 (no stray byte, overlong form or surrogate).
bool IsUtf8(const std::string& bytes);
// Bytes that are not UTF-8 become U+FFFD, so the text can go into JSON.
std::string ValidUtf8(const std::string& bytes);
// The text as it may reach a terminal: valid UTF-8 with every control
// character (C0, DEL, C1) shown as an escape (\x1b, \u009b), so that a
// store, a .reg file or a log cannot move the cursor, retitle or clear it.
std::string Printable(const std::string& text);

class ToolText {
 public:
  // Until this is called, texts come from the English module.
  static void UseMachineLanguage(bool machineLanguage);

  // The text of a resource identifier, "%s" placeholders left as they are.
  static std::string Get(unsigned id);
  // The text with its "%s" placeholders filled in order; extra arguments
  // follow on lines of their own.
  static std::string Format(unsigned id, const std::vector<std::string>& args);
};

// Short forms for the commands.
inline std::string Text(unsigned id) { return ToolText::Get(id); }
inline std::string Text(unsigned id, const std::vector<std::string>& args) { return ToolText::Format(id, args); }
