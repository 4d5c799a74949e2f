#include "ToolText.h"

#include <cstdio>
#include <map>

#include "ToolPaths.h"

namespace {

bool g_bMachineLanguage = false;

// The English module stays loaded for the life of the process.
HMODULE EnglishModule() {
  static HMODULE module = [] {
    const std::string path = ToolPaths::ResourceDirectory() + "/QelCommonResENU.DLL";
    return LoadLibraryW(Wide(path).c_str());
  }();
  return module;
}

// Loads into text from the machine's module or the English one; false when neither has it.
bool LoadResource(unsigned id, const std::vector<CQelString>* args, CQelString& text) {
  if (g_bMachineLanguage) {
    CQelString loaded;
    const int count = args ? loaded.LoadWarningMessage(id, *args) : loaded.LoadOstrelString(id);
    if (count > 0) {
      text = loaded;
      return true;
    }
  }
  HMODULE module = EnglishModule();
  if (!module || text.LoadStringW(module, id) <= 0) return false;
  if (args) text.FormatWarningMessage(*args);
  return true;
}

}  // namespace

std::string Utf8(const WCHAR* text) {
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

std::string FoldAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsUtf8(const std::string& bytes) {
  return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                              static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= bytes.size() && !(lead == 0xC0 || lead == 0xC1) && lead <= 0xF4;
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string Printable(const std::string& text) {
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

void ToolText::UseMachineLanguage(bool machineLanguage) { g_bMachineLanguage = machineLanguage; }

std::string ToolText::Get(unsigned id) {
  // Column headers and states repeat on every row: load each once.
  static std::map<std::pair<bool, unsigned>, std::string> cache;
  const auto key = std::make_pair(g_bMachineLanguage, id);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  CQelString text;
  const std::string result = LoadResource(id, nullptr, text) ? Utf8(text) : "[text " + std::to_string(id) + "]";
  return cache[key] = result;
}

std::string ToolText::Format(unsigned id, const std::vector<std::string>& args) {
  std::vector<CQelString> wideArgs;
  for (const std::string& arg : args) wideArgs.push_back(Wide(Printable(arg)));
  CQelString text;
  if (LoadResource(id, &wideArgs, text)) return Utf8(text);
  std::string fallback = "[text " + std::to_string(id) + "]";
  for (const std::string& arg : args) fallback += " " + Printable(arg);
  return fallback;
}
