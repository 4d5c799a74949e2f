/*
 * Turns the bytes of a .reg file into key sections, and key sections back into text and bytes.
 * Reading has three stages: DecodeText makes UTF-16 of the bytes, SplitLines cuts that text into
 * views, and Parser walks the views with one line cursor and fills the caller's keys. The views
 * point into the decoded text, so that string has to outlive the parser. The first failure ends
 * the parse and leaves an empty key list with a line number and a reason. Writing takes
 * RegFileHeader, then FormatRegKey for each key, then EncodeRegFile over the whole text.
 */
#include "RegistryFileFormat.h"

#include "qel_regfile.h"

#include <algorithm>
#include <cstdio>

#include "Text/Text.h"

namespace QelRegistry {
namespace {

// The width of the lines that an export writes hexadecimal data in, as regedit does.
constexpr size_t kLineColumns = 80;
constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::u16string_view Trim(std::u16string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The -1 for anything else lets callers use one call both as the test for a digit and as its
// value.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Nothing but blanks, or a comment, may follow the data on its line.
bool OnlyCommentLeft(std::u16string_view rest) {
  rest = TrimLeft(rest);
  return rest.empty() || rest.front() == u';';
}

// How much of a text an error message quotes.
constexpr size_t kQuotedChars = 40;

std::string Quoted(std::u16string_view text) {
  std::string shown = QelText::Utf16ToUtf8(text.substr(0, kQuotedChars));
  if (text.size() > kQuotedChars) shown += "...";
  return "'" + shown + "'";
}

// Decodes the file's bytes: UTF-16LE (by its byte-order mark, or by the NUL
// after the first letter), UTF-8 with or without a mark, and otherwise the
// Windows ANSI code page that REGEDIT4 files were written in.
// Where the first ill-formed sequence of bytes starts (bytes.size() when none does).
size_t FirstInvalidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const QelText::Utf8Step step = QelText::ReadUtf8Sequence(data + i, bytes.size() - i);
    if (!step.m_bValid) return i;
    i += step.m_Length;
  }
  return bytes.size();
}

// A byte-order mark, or a NUL as the second byte, decides before windows1252 is looked at, so the
// flag matters only for files that show neither sign.
bool DecodeText(std::string_view bytes, std::u16string& text, RegFileError& error, bool windows1252) {
  const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  bool utf16 = false;
  if (starts("\xFF\xFE")) {
    bytes.remove_prefix(2);
    utf16 = true;
  } else if (starts("\xFE\xFF")) {
    error = {1, "the file is UTF-16 big-endian; only UTF-16 little-endian and UTF-8 are read"};
    return false;
  } else if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) {
    // Text that starts with an ASCII letter has this shape in UTF-16LE: R is stored as 52 00.
    utf16 = true;
  }
  if (utf16) {
    if (bytes.size() % 2) {
      error = {1, "the UTF-16 file ends in the middle of a character"};
      return false;
    }
    text.resize(bytes.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
      // The unsigned casts keep a low byte from being sign-extended over the high one where char
      // is signed: E9 00 has to give 0x00E9, not 0xFFE9.
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return true;
  }
  if (starts("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    if (!QelText::Utf8ToUtf16Strict(bytes, text)) {
      error = {1, "the file has a UTF-8 byte-order mark but is not valid UTF-8"};
      return false;
    }
    return true;
  }
  if (windows1252) {
    text = QelText::Windows1252ToUtf16(bytes);
    return true;
  }
  if (QelText::Utf8ToUtf16Strict(bytes, text)) return true;
  // One stray byte must not make the whole file read otherwise: it is named.
  const size_t offset = FirstInvalidUtf8(bytes);
  const auto line = static_cast<unsigned>(std::count(bytes.begin(), bytes.begin() + offset, '\n') + 1);
  error = {line, "the file is not valid UTF-8 at byte offset " + std::to_string(offset) +
                     "; give --encoding 1252 to read it as Windows-1252"};
  return false;
}

// CR, LF and CR LF each end one line. Empty lines are kept, so that an index plus one is the line
// number in messages: "a\r\n\r\nb" gives a, an empty line and b. A line end at the very end of the
// text adds no further line.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Reads one file in one Run, as the cursor is not reset. m_nLine is the index of the line being
// read and is shared by the methods: ReadHex moves it over continuation lines, and the loop in Run
// then steps past the last of them. The vector of lines is held by reference and has to outlive
// the parser.
class Parser {
 public:
  explicit Parser(const std::vector<std::u16string_view>& lines) : m_lines(lines) {}

  bool Run(std::vector<RegFileKey>& keys, RegFileError& error) {
    // Set before anything is read, because Fail writes through this pointer and ReadHeader can
    // already fail.
    m_pError = &error;
    if (!ReadHeader()) return false;
    for (; m_nLine < m_lines.size(); ++m_nLine) {
      if (m_lines[m_nLine].size() > kQelRegMaxLineChars) {
        return Fail("the line is longer than " + std::to_string(kQelRegMaxLineChars) + " characters");
      }
      const std::u16string_view line = TrimLeft(m_lines[m_nLine]);
      if (line.empty() || line.front() == u';') continue;
      if (line.front() == u'[') {
        RegFileKey key;
        if (!ReadKeyLine(line, key)) return false;
        keys.push_back(std::move(key));
      } else if (line.front() == u'"' || line.front() == u'@') {
        // Values belong to the last section read, so there has to be one before back() is called
        // on the list.
        if (keys.empty()) return Fail("a value stands before the first [key] line");
        if (keys.back().remove) return Fail("a value stands under a [-key] line, which deletes the key");
        RegFileValue value;
        if (!ReadValueLine(line, value)) return false;
        // Nothing is merged: a value named twice, or a key with two sections, stays as separate
        // entries in file order.
        keys.back().values.push_back(std::move(value));
      } else {
        return Fail("expected a [key] line, a \"name\"= or @= value line, or a ; comment, found " + Quoted(line));
      }
    }
    return true;
  }

 private:
  // Returns false so that a caller can report and leave in one statement. The line is the
  // cursor's, counted from 1; an error in continued hex data therefore names the continuation line
  // and not the one that the value starts on.
  bool Fail(std::string reason) {
    *m_pError = {static_cast<unsigned>(m_nLine + 1), std::move(reason)};
    return false;
  }

  bool ReadHeader() {
    for (; m_nLine < m_lines.size(); ++m_nLine) {
      const std::u16string_view line = Trim(m_lines[m_nLine]);
      if (line.empty()) continue;
      // Only blank lines may come before the header, and the match is exact, case included. A
      // comment above it fails the file.
      if (line == kHeader5 || line == kHeader4) {
        m_bRegedit4 = line == kHeader4;
        // Leaves the cursor below the header, where the loop in Run takes over.
        ++m_nLine;
        return true;
      }
      break;
    }
    return Fail("the file does not begin with \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
  }

  bool ReadKeyLine(std::u16string_view line, RegFileKey& key) {
    // The search runs from the end so that a key name may hold a bracket itself: [HKEY_USERS\a]b]
    // names the key a]b.
    const size_t close = line.rfind(u']');
    if (close == std::u16string_view::npos) return Fail("the [key] line has no closing ']'");
    if (!OnlyCommentLeft(line.substr(close + 1))) return Fail("text follows the ']' of the [key] line");
    // The line starts with '[', so close is at least 1 and close - 1 cannot wrap around.
    std::u16string_view path = line.substr(1, close - 1);
    key.line = static_cast<unsigned>(m_nLine + 1);
    if (!path.empty() && path.front() == u'-') {
      key.remove = true;
      path.remove_prefix(1);
    }
    std::string reason;
    if (!ParseKeyPath(path, key.root, key.path, reason)) return Fail(reason);
    // An empty path means that the line named the root alone.
    if (key.remove && key.path.empty()) return Fail("a predefined key cannot be deleted");
    return true;
  }

  // Consumes line from the left: the name, the equals sign, then the data, whose first characters
  // choose the form. Both @ and "" leave the name empty, which stands for the default value.
  bool ReadValueLine(std::u16string_view line, RegFileValue& value) {
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else if (!ReadString(line, value.name, "the value name")) {
      return false;
    }
    if (value.name.size() > kMaxValueNameLength) return Fail("the value name is longer than 16383 characters");
    line = TrimLeft(line);
    if (line.empty() || line.front() != u'=') return Fail("expected '=' after the value name");
    line = TrimLeft(line.substr(1));
    if (!line.empty() && line.front() == u'-') {
      if (!OnlyCommentLeft(line.substr(1))) return Fail("text follows '=-'");
      value.remove = true;
      return true;
    }
    if (!line.empty() && line.front() == u'"') {
      std::u16string text;
      if (!ReadString(line, text, "the string")) return false;
      if (!OnlyCommentLeft(line)) return Fail("text follows the closing quote of the string");
      value.type = REG_SZ;
      AppendUtf16(text, value.data);
      // The quoted form carries no terminator, so one is added: "a" is stored as 61 00 00 00 and
      // "" as 00 00.
      value.data.append(2, '\0');
      return true;
    }
    if (StartsWithWord(line, u"dword:")) return ReadDword(line.substr(6), value);
    if (StartsWithWord(line, u"hex:")) {
      value.type = REG_BINARY;
      return ReadHex(line.substr(4), value);
    }
    if (StartsWithWord(line, u"hex(")) {
      line.remove_prefix(4);
      uint64_t type = 0;
      size_t digits = 0;
      for (; digits < line.size() && HexDigit(line[digits]) >= 0; ++digits) {
        type = type * 16 + static_cast<uint64_t>(HexDigit(line[digits]));
        // Tested after each digit, so type never grows far enough to overflow its 64 bits, however
        // many digits follow.
        if (type > 0xFFFFFFFFu) return Fail("the type number of hex(...) does not fit in 32 bits");
      }
      // digits is at most the line's length, so substr cannot throw; at the end of the line it
      // gives a shorter text, which does not match.
      if (digits == 0 || line.substr(digits, 2) != u"):") return Fail("expected hex(<type>): with a hex type number");
      value.type = static_cast<DWORD>(type);
      if (!ReadHex(line.substr(digits + 2), value)) return false;
      // REGEDIT4 wrote the strings of these types in the ANSI code page.
      if (m_bRegedit4 && (value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ)) {
        std::u16string text;
        // Strict UTF-8 is tried first, and bytes that are not valid UTF-8 are taken as
        // Windows-1252. Either way an ASCII byte becomes two: 41 turns into 41 00.
        if (!QelText::Utf8ToUtf16Strict(value.data, text)) text = QelText::Windows1252ToUtf16(value.data);
        value.data.clear();
        AppendUtf16(text, value.data);
      }
      return true;
    }
    return Fail("unknown value data " + Quoted(line) + ": expected \"text\", dword:, hex:, hex(<type>): or -");
  }

  // Lowers only the line's ASCII letters, so word has to be given in lower case. DWORD: and Hex(
  // match as well.
  static bool StartsWithWord(std::u16string_view line, std::u16string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char16_t c = line[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != word[i]) return false;
    }
    return true;
  }

  // Writes the low byte of each unit first whatever the machine's own order is: 0x20AC becomes AC
  // 20.
  static void AppendUtf16(std::u16string_view text, std::string& data) {
    const size_t start = data.size();
    data.resize(start + text.size() * 2);
    char* out = data.data() + start;
    for (const char16_t unit : text) {
      *out++ = static_cast<char>(unit & 0xFF);
      *out++ = static_cast<char>(unit >> 8);
    }
  }

  // Reads a quoted string with its \\ and \" escapes; line is left after the closing quote.
  bool ReadString(std::u16string_view& line, std::u16string& text, const char* what) {
    // The caller has already seen the opening quote at index 0, which is why both the scan and the
    // first run start at 1.
    text.clear();
    size_t run = 1;  // where the characters not yet copied start
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == u'"') {
        text.append(line.substr(run, i - run));
        line.remove_prefix(i + 1);
        return true;
      }
      if (line[i] == u'\\') {
        // A backslash that ends the line escapes nothing, so the string is reported as unclosed.
        if (i + 1 == line.size()) break;
        const char16_t next = line[++i];
        if (next != u'\\' && next != u'"') {
          return Fail(std::string(what) + " holds the unknown escape \\" +
                      QelText::Utf16ToUtf8(std::u16string_view(&next, 1)) + " (only \\\\ and \\\" are escapes)");
        }
        // i is now on the escaped character, so the run ends before the backslash at i - 1. In
        // "a\\b" i is 3 and run is 1, which copies the single character a; one backslash is added
        // and the next run starts at 4.
        text.append(line.substr(run, i - 1 - run));
        text += next;
        run = i + 1;
      }
    }
    return Fail(std::string(what) + " has no closing quote on its line");
  }

  bool ReadDword(std::u16string_view line, RegFileValue& value) {
    uint32_t number = 0;
    size_t digits = 0;
    for (; digits < line.size() && HexDigit(line[digits]) >= 0; ++digits) {
      // Eight digits fill the 32 bits exactly; a ninth would push the first one out.
      if (digits == 8) return Fail("dword: takes at most 8 hex digits");
      number = number * 16 + static_cast<uint32_t>(HexDigit(line[digits]));
    }
    if (digits == 0) return Fail("dword: needs 1 to 8 hex digits");
    if (!OnlyCommentLeft(line.substr(digits))) return Fail("text follows the dword: number");
    value.type = REG_DWORD;
    // Stored low byte first: dword:1f4 is 500 and becomes F4 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) value.data += static_cast<char>((number >> shift) & 0xFF);
    return true;
  }

  // Reads comma-separated hex bytes; a backslash at the end of a line
  // continues them on the next one.
  bool ReadHex(std::u16string_view line, RegFileValue& value) {
    for (;;) {
      line = TrimLeft(line);
      // Reached at once by a bare hex:, which gives empty data, and also by a blank or comment
      // line after a continuation, which ends the data there.
      if (line.empty() || line.front() == u';') {
        return true;  // a trailing comma is forgiven
      }
      if (line.front() == u'\\' && Trim(line.substr(1)).empty()) {
        if (m_nLine + 1 >= m_lines.size()) return Fail("the hex data continues past the end of the file");
        // Moves the shared cursor, so that Run does not read this line again as a value or key
        // line.
        line = m_lines[++m_nLine];
        continue;
      }
      int high = HexDigit(line.front());
      if (high < 0) return Fail("expected a hex byte, found " + Quoted(line));
      line.remove_prefix(1);
      // A single digit is a whole byte: 5,a gives 05 0A.
      int byte = high;
      if (!line.empty() && HexDigit(line.front()) >= 0) {
        byte = high * 16 + HexDigit(line.front());
        line.remove_prefix(1);
      }
      value.data += static_cast<char>(byte);
      line = TrimLeft(line);
      // A byte may be followed by a comma, a continuation, a comment or the end of the line. A
      // third digit fails here: 123 is read as 12, and the 3 is not a comma.
      if (!line.empty() && line.front() == u',') {
        line.remove_prefix(1);
      } else if (!line.empty() && line.front() != u'\\' && line.front() != u';') {
        return Fail("expected ',' between hex bytes, found " + Quoted(line));
      }
    }
  }

  const std::vector<std::u16string_view>& m_lines;
  size_t m_nLine = 0;
  bool m_bRegedit4 = false;
  RegFileError* m_pError = nullptr;
};

// The reverse of ReadString, escaping just the two characters that it unescapes. Line breaks pass
// through as they are, so callers rule them out first.
void AppendQuoted(std::u16string_view text, std::u16string& out) {
  out += u'"';
  for (const char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  out += u'"';
}

bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

// The data as a quoted string when it reads back to the same bytes: an
// even size, one terminator at the end and no other NUL, no line break.
bool FitsQuotedString(const std::string& data, bool utf8, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2) return false;
  text.clear();
  // Stops before the last two bytes, which are checked as the terminator below. For 61 00 00 00
  // the loop runs once and text is a; for 00 00 it does not run and text is empty.
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    const char16_t unit =
        static_cast<char16_t>(static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8);
    if (unit == 0) return false;
    text += unit;
  }
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return false;
  // UTF-8 output cannot carry a lone surrogate, so such a string is refused here and goes out as
  // hex instead of failing the key.
  return !HasLineBreak(text) && !(utf8 && QelText::HasLoneSurrogate(text));
}

// column is how much of the line the name and the equals sign already take, so that the first line
// is broken at the same width as the others.
void AppendHex(DWORD type, const std::string& data, size_t column, std::u16string& out) {
  char prefix[32];
  if (type == REG_BINARY) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
  }
  for (const char* c = prefix; *c; ++c) out += static_cast<char16_t>(*c);
  column += std::char_traits<char>::length(prefix);
  // Keeps a long value name from causing a break before the first byte: each line takes at least
  // one byte, even past the limit.
  bool lineHasByte = false;
  for (size_t i = 0; i < data.size(); ++i) {
    const bool last = i + 1 == data.size();
    const size_t width = last ? 2 : 3;
    // Lines stay within kLineColumns, the backslash that continues them included.
    if (lineHasByte && column + width + 1 > kLineColumns) {
      out += u"\\\r\n  ";
      column = 2;
    }
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    out += static_cast<char16_t>(QelText::kLowerHexDigits[byte >> 4]);
    out += static_cast<char16_t>(QelText::kLowerHexDigits[byte & 15]);
    if (!last) out += u',';
    column += width;
    lineHasByte = true;
  }
}

}  // namespace

bool ParseKeyPath(std::u16string_view text, int64_t& root, std::vector<std::u16string>& path, std::string& reason) {
  path.clear();
  // One closing backslash is forgiven; a second one leaves an empty name, which fails below.
  if (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  const size_t slash = text.find(u'\\');
  const std::u16string_view rootName = text.substr(0, slash);
  root = RootByName(rootName);
  // Root ids start at 1, so 0 can mean that no root has this name.
  if (!root) {
    reason = "unknown predefined key " + Quoted(rootName) + " (expected HKEY_LOCAL_MACHINE or another HKEY_ name)";
    return false;
  }
  if (slash == std::u16string_view::npos) return true;
  std::u16string_view rest = text.substr(slash + 1);
  for (;;) {
    const size_t next = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, next);
    if (name.empty()) {
      reason = "the key path holds an empty name (two backslashes in a row)";
      return false;
    }
    if (name.size() > kMaxKeyNameLength) {
      reason = "the key name " + Quoted(name) + " is longer than 255 characters";
      return false;
    }
    // Tested before the name is added, so path never grows beyond the limit. After a failure it
    // may still hold the names read so far.
    if (path.size() == kQelRegMaxKeyDepth) {
      reason = "the key path is deeper than " + std::to_string(kQelRegMaxKeyDepth) + " levels";
      return false;
    }
    path.emplace_back(name);
    if (next == std::u16string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

bool ParseRegFile(std::string_view bytes, std::vector<RegFileKey>& keys, RegFileError& error, bool windows1252) {
  keys.clear();
  std::u16string text;
  if (!DecodeText(bytes, text, error, windows1252)) return false;
  const std::vector<std::u16string_view> lines = SplitLines(text);
  Parser parser(lines);
  if (parser.Run(keys, error)) return true;
  // Drops the sections read before the error, so that a caller cannot apply half a file.
  keys.clear();
  return false;
}

std::u16string RegFileHeader() { return std::u16string(kHeader5) + u"\r\n\r\n"; }

// Builds the section in a string of its own and appends it to out at the end, so a key that fails
// leaves out as it was.
bool FormatRegKey(const RegFileKey& key, std::u16string& out, bool utf8, std::string& reason) {
  std::u16string section = key.remove ? u"[-" : u"[";
  section += RootName(key.root);
  for (const std::u16string& name : key.path) {
    // Key names are written without quotes or escapes, so a line break would split the section
    // line. There is no hex form for a name to fall back on, and the whole key fails.
    if (HasLineBreak(name) || (utf8 && QelText::HasLoneSurrogate(name))) {
      reason = "the key name " + Quoted(name) + " cannot be written in a .reg file";
      return false;
    }
    section += u'\\';
    section += name;
  }
  section += u"]\r\n";
  std::u16string text;
  for (const RegFileValue& value : key.values) {
    const size_t lineStart = section.size();
    if (value.name.empty()) {
      section += u'@';
    } else if (HasLineBreak(value.name) || (utf8 && QelText::HasLoneSurrogate(value.name))) {
      reason = "the value name " + Quoted(value.name) + " cannot be written in a .reg file";
      return false;
    } else {
      AppendQuoted(value.name, section);
    }
    section += u'=';
    if (value.remove) {
      section += u'-';
    } else if (value.type == REG_SZ && FitsQuotedString(value.data, utf8, text)) {
      AppendQuoted(text, section);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
      uint32_t number = 0;
      // Goes from the last byte to the first, undoing the order of ReadDword: F4 01 00 00 gives
      // dword:000001f4.
      for (int i = 3; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(value.data[i]);
      char digits[16];
      std::snprintf(digits, sizeof digits, "dword:%08x", number);
      for (const char* c = digits; *c; ++c) section += static_cast<char16_t>(*c);
    } else {
      // Also takes a REG_SZ that does not fit in quotes, as hex(1):, and a REG_DWORD that is not
      // four bytes long, as hex(4):, so that odd data keeps its type and bytes.
      AppendHex(value.type, value.data, section.size() - lineStart, section);
    }
    section += u"\r\n";
  }
  section += u"\r\n";
  out += section;
  return true;
}

bool EncodeRegFile(const std::u16string& text, bool utf16, std::string& bytes) {
  bytes.clear();
  if (!utf16) {
    // Checked before anything is written, so bytes is empty when this returns false.
    if (QelText::HasLoneSurrogate(text)) return false;
    bytes = QelText::Utf16ToUtf8(text);
    return true;
  }
  bytes.reserve(2 + text.size() * 2);
  bytes += "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return true;
}

}  // namespace QelRegistry
