// The tool's texts: UTF-8 at the console, UTF-16 (CQelString) at the agent.
// Every text comes from the suite's common resource module of one language
// (QelCommonRes<language>.DLL beside the tool), a text missing there from
// the English one.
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
  // The languages the resource modules are built in; the first is the default.
  static const std::vector<std::string>& Languages();
  // The language code as the modules name it ("DEU" for "deu"), or empty when
  // no module is built in it.
  static std::string KnownLanguage(const std::string& code);
  // The language people asked for: --language, else the first of LC_ALL,
  // LC_MESSAGES and LANG that is set ("de_DE.UTF-8" is DEU), else English.
  static std::string Preferred();
  static void SetAsked(const std::string& language);  // --language
  // Until this is called, texts come from the English module.
  static void UseLanguage(const std::string& language);

  // The text of a resource identifier, "%s" placeholders left as they are.
  static std::string Get(unsigned id);
  // The text with its "%s" placeholders filled in order; extra arguments
  // follow on lines of their own.
  static std::string Format(unsigned id, const std::vector<std::string>& args);
};

// Short forms for the commands.
inline std::string Text(unsigned id) { return ToolText::Get(id); }
inline std::string Text(unsigned id, const std::vector<std::string>& args) { return ToolText::Format(id, args); }
