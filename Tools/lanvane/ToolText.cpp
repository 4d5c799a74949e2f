/*
 * Looks up the tool's texts in per-language resource modules and converts, checks and escapes
 * strings on the way. SetAsked and UseLanguage set two process-wide strings: Preferred consults
 * the first, and each lookup the second. Get and Format both go through LoadResource, which falls
 * back to English, and if that fails too they return the text's number in brackets. Format escapes
 * its arguments before they enter a text.
 */
#include "ToolText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ToolPaths.h"

namespace {

std::string g_language;  // empty: English
std::string g_asked;     // --language

// Each language's module stays loaded for the life of the process.
HMODULE LanguageModule(const std::string& language) {
  static std::map<std::string, HMODULE> modules;
  const auto found = modules.find(language);
  if (found != modules.end()) return found->second;
  const std::string path = ToolPaths::ResourceDirectory() + "/QelCommonRes" + language + ".DLL";
  // A failed load is remembered as a null module, so it is not tried again.
  return modules[language] = LoadLibraryW(Wide(path).c_str());
}

// Loads into text from the chosen language's module, else the English one;
// false when neither has it.
bool LoadResource(unsigned id, const std::vector<CQelString>* args, CQelString& text) {
  const std::string english = ToolText::Languages().front();
  for (const std::string& language : {g_language.empty() ? english : g_language, english}) {
    HMODULE module = LanguageModule(language);
    // A length of 0 counts as missing, so an empty text in the chosen language also leads to the
    // English one.
    if (module && text.LoadStringW(module, id) > 0) {
      if (args) text.FormatWarningMessage(*args);
      return true;
    }
  }
  return false;
}

// "de_DE.UTF-8", "de", "German" and the like are DEU; every other setting English.
std::string FromLocale(const std::string& locale) {
  const std::string folded = FoldAscii(locale);
  // The character after "de" must not be a letter: "de_DE" is German, "dev" is not. The cast
  // matters because isalpha is undefined for negative values.
  if (folded.rfind("de", 0) == 0 && (folded.size() == 2 || !std::isalpha(static_cast<unsigned char>(folded[2])))) {
    return "DEU";
  }
  return folded.rfind("german", 0) == 0 ? "DEU" : "ENU";
}

}  // namespace

std::string Utf8(const WCHAR* text) {
  // The length leaves out the terminator, so none ends up in the result. Zero is handled apart
  // because the conversion call rejects it.
  const int length = static_cast<int>(wcslen(text));
  if (length == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Utf8(const CQelString& text) { return Utf8(text.c_str()); }

CQelString Wide(const std::string& utf8) {
  if (utf8.empty()) return CQelString();
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (units <= 0) return CQelString();
  std::basic_string<WCHAR> out(static_cast<size_t>(units), 0);
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), units);
  CQelString text;
  text = out;
  return text;
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences come through whole.
std::string FoldAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsUtf8(const std::string& bytes) {
  // Empty text is tested first because the call returns 0 both for it and for malformed input.
  return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The length check comes before the loop that reads the following bytes, so a sequence cut off
    // at the end is not read past. C0 and C1 could only begin overlong forms, and leads above F4
    // lie beyond U+10FFFF.
    bool valid = length != 0 && i + length <= bytes.size() && !(lead == 0xC0 || lead == 0xC1) && lead <= 0xF4;
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so reading resumes at the next possible lead. E2 82 41 becomes
      // two U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

std::string Printable(const std::string& text) {
  // Repairing first turns a stray 9B byte into U+FFFD, so the loop below meets C1 controls only as
  // a pair beginning with C2.
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  char escape[8];
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(valid[i]);
    const unsigned char next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      out += escape;
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

const std::vector<std::string>& ToolText::Languages() {
  static const std::vector<std::string> languages = {"ENU", "DEU"};
  return languages;
}

// Returns the spelling from the list, which LanguageModule puts into the file name.
std::string ToolText::KnownLanguage(const std::string& code) {
  for (const std::string& language : Languages()) {
    if (FoldAscii(language) == FoldAscii(code)) return language;
  }
  return std::string();
}

std::string ToolText::Preferred() {
  if (!g_asked.empty()) return g_asked;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable that is set and not empty decides, even for English: LC_ALL=C wins over
    // LANG=de_DE.
    if (value && *value) return FromLocale(value);
  }
  return Languages().front();
}

void ToolText::SetAsked(const std::string& language) { g_asked = KnownLanguage(language); }

void ToolText::UseLanguage(const std::string& language) { g_language = KnownLanguage(language); }

std::string ToolText::Get(unsigned id) {
  // Column headers and states repeat on every row: load each once.
  static std::map<std::pair<std::string, unsigned>, std::string> cache;
  // The language is part of the key because UseLanguage may be called again after texts were
  // loaded.
  const auto key = std::make_pair(g_language, id);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  CQelString text;
  const std::string result = LoadResource(id, nullptr, text) ? Utf8(text) : "[text " + std::to_string(id) + "]";
  return cache[key] = result;
}

std::string ToolText::Format(unsigned id, const std::vector<std::string>& args) {
  std::vector<CQelString> wideArgs;
  // Control characters in an argument are escaped here; those in the resource text itself, such as
  // line breaks, are kept.
  for (const std::string& arg : args) wideArgs.push_back(Wide(Printable(arg)));
  CQelString text;
  if (LoadResource(id, &wideArgs, text)) return Utf8(text);
  std::string fallback = "[text " + std::to_string(id) + "]";
  for (const std::string& arg : args) fallback += " " + Printable(arg);
  return fallback;
}
