// qelrc: the platform layer's stand-in for the resource compiler. It reads the
// STRINGTABLE blocks of a Windows .rc file (UTF-8) and writes a C++ source that
// defines the module's exported string table (qel_resources.h).
//
//   qelrc INPUT.rc OUTPUT.cpp
//
// Understood: "//" comments, #define NAME NUMBER (also from #include "file.h"
// beside the .rc), other preprocessor lines and LANGUAGE statements (ignored),
// STRINGTABLE [options] BEGIN|{ ... END|}, and entries ID[,] "text" or L"text"
// with the escapes "" \" \\ \n \r \t \xHHHH. Errors name the file and line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct StringEntry {
  unsigned m_nId;
  std::u16string m_text;
};

class CompileError {
 public:
  std::string m_message;
};

std::u16string DecodeUtf8(const std::string& text, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= text.size())) throw CompileError{where + ": invalid UTF-8"};
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw CompileError{where + ": invalid UTF-8"};
      c = (c << 6) | (next & 0x3F);
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string StripComment(const std::string& line) {
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inString = !inString;  // "" inside a string toggles twice
    if (!inString && line.compare(i, 2, "//") == 0) return line.substr(0, i);
  }
  return line;
}

std::string UpperWord(const std::string& line) {
  std::string word = line.substr(0, line.find_first_of(" \t,"));
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
  return word;
}

std::optional<unsigned long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  try {
    unsigned long value = std::stoul(text, &used, 0);
    if (used == text.size()) return value;
  } catch (...) {
  }
  return std::nullopt;
}

class RcReader {
 public:
  std::vector<StringEntry> Read(const std::string& path) {
    ReadFile(path, true);
    std::sort(m_entries.begin(), m_entries.end(), [](auto& a, auto& b) { return a.m_nId < b.m_nId; });
    return m_entries;
  }

 private:
  void ReadFile(const std::string& path, bool isRc) {
    std::ifstream file(path);
    if (!file) throw CompileError{path + ": cannot be read"};
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
      ++number;
      std::string where = path + ":" + std::to_string(number);
      line = Trim(StripComment(line));
      if (line.empty()) continue;
      if (line[0] == '#') {
        Preprocess(line, path, where);
      } else if (isRc) {
        Statement(line, where);
      }
    }
    if (isRc && m_state != State::Outside) throw CompileError{path + ": STRINGTABLE not closed"};
  }

  void Preprocess(const std::string& line, const std::string& path, const std::string& where) {
    std::istringstream words(line.substr(1));
    std::string directive, name, value;
    words >> directive;
    if (directive == "define") {
      words >> name >> value;
      if (auto number = ParseNumber(value)) m_defines[name] = *number;
    } else if (directive == "include") {
      std::string rest = Trim(line.substr(line.find("include") + 7));
      if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return;  // <system> headers: ignored
      std::string directory = path.substr(0, path.find_last_of('/') + 1);
      ReadFile(directory + rest.substr(1, rest.size() - 2), false);
      (void)where;
    }
  }

  void Statement(const std::string& line, const std::string& where) {
    std::string word = UpperWord(line);
    switch (m_state) {
      case State::Outside:
        if (word == "STRINGTABLE") {
          m_state = State::Header;
          if (line.find('{') != std::string::npos || line.find(" BEGIN") != std::string::npos) m_state = State::Inside;
        }
        return;  // LANGUAGE and other statements: not ours
      case State::Header:
        if (word == "BEGIN" || word == "{") m_state = State::Inside;
        return;  // option lines
      case State::Inside:
        if (word == "END" || word == "}") {
          m_state = State::Outside;
          return;
        }
        Entry(line, where);
    }
  }

  void Entry(const std::string& line, const std::string& where) {
    size_t quote = line.find('"');
    if (quote == std::string::npos) throw CompileError{where + ": expected ID, \"text\""};
    std::string idText = Trim(line.substr(0, quote));
    if (!idText.empty() && (idText.back() == 'L' || idText.back() == 'l')) idText.pop_back();
    idText = Trim(idText);
    if (!idText.empty() && idText.back() == ',') idText.pop_back();
    idText = Trim(idText);
    std::optional<unsigned long> id = ParseNumber(idText);
    if (!id && m_defines.count(idText)) id = m_defines[idText];
    if (!id) throw CompileError{where + ": unknown string id '" + idText + "'"};
    if (*id > 0xFFFF) throw CompileError{where + ": string id " + idText + " is above 65535"};
    std::u16string text = Literal(line.substr(quote), where);
    if (text.empty()) throw CompileError{where + ": empty string for id " + idText};
    for (const auto& entry : m_entries)
      if (entry.m_nId == *id) throw CompileError{where + ": string id " + idText + " defined twice"};
    m_entries.push_back({static_cast<unsigned>(*id), text});
  }

  // The text of a literal that starts at `literal`'s opening quote and ends the line.
  static std::u16string Literal(const std::string& literal, const std::string& where) {
    std::string bytes;
    size_t i = 1;
    for (;; ++i) {
      if (i >= literal.size()) throw CompileError{where + ": string not closed"};
      char c = literal[i];
      if (c == '"') {
        if (i + 1 < literal.size() && literal[i + 1] == '"') {
          bytes += '"';
          ++i;
          continue;
        }
        break;
      }
      if (c != '\\') {
        bytes += c;
        continue;
      }
      if (++i >= literal.size()) throw CompileError{where + ": string not closed"};
      switch (literal[i]) {
        case '\\':
          bytes += '\\';
          break;
        case '"':
          bytes += '"';
          break;
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'x': {
          size_t digits = 0;
          while (digits < 4 && i + 1 + digits < literal.size() &&
                 std::isxdigit(static_cast<unsigned char>(literal[i + 1 + digits])))
            ++digits;
          if (digits == 0) throw CompileError{where + ": \\x without hex digits"};
          unsigned long unit = std::stoul(literal.substr(i + 1, digits), nullptr, 16);
          i += digits;
          bytes += EncodeUnit(static_cast<char32_t>(unit));
          break;
        }
        default:
          throw CompileError{where + ": unknown escape \\" + std::string(1, literal[i])};
      }
    }
    if (!Trim(literal.substr(i + 1)).empty()) throw CompileError{where + ": text after the string"};
    return DecodeUtf8(bytes, where);
  }

  static std::string EncodeUnit(char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  }

  enum class State { Outside, Header, Inside };
  State m_state = State::Outside;
  std::map<std::string, unsigned long> m_defines;
  std::vector<StringEntry> m_entries;
};

std::string GenerateSource(const std::vector<StringEntry>& entries, const std::string& input) {
  std::ostringstream out;
  out << "// Generated by qelrc from " << input << "; do not edit.\n"
      << "#include <qel_resources.h>\n\nnamespace {\n\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << "const WCHAR kText" << i << "[] = {";
    for (size_t k = 0; k < entries[i].m_text.size(); ++k)
      out << (k % 16 == 0 ? "\n  " : " ") << unsigned(entries[i].m_text[k]) << ",";
    out << "\n  0};\n";
  }
  out << "\nconst QelStringEntry kEntries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    out << "  {" << entries[i].m_nId << ", 0, " << entries[i].m_text.size() << ", kText" << i << "},\n";
  if (entries.empty()) out << "  {0, 0, 0, nullptr},\n";
  out << "};\n\n}  // namespace\n\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const QelStringTableHeader QelStringTable = {\n"
      << "    QEL_STRING_TABLE_MAGIC, QEL_STRING_TABLE_VERSION, " << entries.size() << ", kEntries};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qelrc INPUT.rc OUTPUT.cpp\n");
    return 2;
  }
  try {
    std::string source = GenerateSource(RcReader().Read(argv[1]), argv[1]);
    std::string temporary = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << source;
      if (!out.flush()) throw CompileError{std::string(argv[2]) + ": cannot be written"};
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) throw CompileError{std::string(argv[2]) + ": cannot be written"};
  } catch (const CompileError& error) {
    std::fprintf(stderr, "qelrc: %s\n", error.m_message.c_str());
    return 1;
  }
  return 0;
}
