/*
 * Parses JSON text by recursive descent into a tree of JsonNode values. JsonNode::Parse runs a
 * JsonParser whose methods share one position in the text, and Value calls itself for nested
 * items. A method that returns false ends the whole parse, so position and half-filled nodes need
 * no rollback. Objects and arrays share one item list, in which array elements have empty names.
 */
#include "JsonReader.h"

#include <cstdlib>

#include "QelTempDir.h"

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : m_text(text) {}

  // Requires the end of the text after the value, so "1 2" fails although "1" alone parses.
  bool Document(JsonNode& node) {
    if (!Value(node)) return false;
    Blank();
    return m_at == m_text.size();
  }

 private:
  void Blank() {
    while (m_at < m_text.size() &&
           (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t')) {
      ++m_at;
    }
  }

  // Leaves the position alone on a mismatch, so Value can try one word after another.
  bool Literal(const char* word) {
    const std::string text = word;
    if (m_text.compare(m_at, text.size(), text) != 0) return false;
    m_at += text.size();
    return true;
  }

  bool Hex4(unsigned& code) {
    if (m_at + 4 > m_text.size()) return false;
    char* end = nullptr;
    // The copy stops strtoul after four characters; in "00e9" followed by "1" the last digit stays
    // in the text.
    const std::string digits = m_text.substr(m_at, 4);
    code = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
    m_at += 4;
    return end == digits.c_str() + 4;
  }

  bool String(std::string& out) {
    if (m_at >= m_text.size() || m_text[m_at] != '"') return false;
    ++m_at;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at++];
      if (c == '"') return true;
      // Raw control characters are refused inside a string; a newline has to be written as an
      // escape.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_text.size()) return false;
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          out += QelNarrow(std::basic_string<WCHAR>(1, static_cast<WCHAR>(code)));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Number(JsonNode& node) {
    const char* start = m_text.c_str() + m_at;
    char* end = nullptr;
    node.m_number = std::strtod(start, &end);
    // The last resort of Value: text that starts no number, such as a stray bracket, fails here.
    if (end == start) return false;
    m_at += static_cast<size_t>(end - start);
    node.m_kind = JsonNode::Kind::Number;
    return true;
  }

  bool Value(JsonNode& node) {
    Blank();
    if (m_at >= m_text.size()) return false;
    const char c = m_text[m_at];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      node.m_kind = object ? JsonNode::Kind::Object : JsonNode::Kind::Array;
      ++m_at;
      Blank();
      // An empty container is settled here because the loop below demands an item first. That also
      // makes "[1,]" fail, as a comma must be followed by a value.
      if (m_at < m_text.size() && m_text[m_at] == (object ? '}' : ']')) {
        ++m_at;
        return true;
      }
      for (;;) {
        std::string name;
        Blank();
        if (object) {
          if (!String(name)) return false;
          Blank();
          if (m_at >= m_text.size() || m_text[m_at++] != ':') return false;
        }
        JsonNode item;
        if (!Value(item)) return false;
        node.m_items.emplace_back(std::move(name), std::move(item));
        Blank();
        if (m_at >= m_text.size()) return false;
        const char next = m_text[m_at++];
        if (next == ',') continue;
        return next == (object ? '}' : ']');
      }
    }
    if (c == '"') {
      node.m_kind = JsonNode::Kind::String;
      return String(node.m_text);
    }
    if (Literal("true") || Literal("false")) {
      node.m_kind = JsonNode::Kind::Bool;
      // The position is past the word: four back is 't' after "true" but 'a' after "false".
      node.m_bool = m_text[m_at - 4] == 't';
      return true;
    }
    // A new node is of kind Null already.
    if (Literal("null")) return true;
    return Number(node);
  }

  const std::string& m_text;
  size_t m_at = 0;
};

std::optional<JsonNode> JsonNode::Parse(const std::string& text) {
  JsonNode node;
  JsonParser parser(text);
  if (!parser.Document(node)) return std::nullopt;
  return node;
}

bool JsonNode::Has(const std::string& name) const {
  for (const auto& item : m_items) {
    if (item.first == name) return true;
  }
  return false;
}

// The first of several equal names wins. The shared null node lets a chain such as json["a"]["b"]
// run through missing members without a check at each step.
const JsonNode& JsonNode::operator[](const std::string& name) const {
  static const JsonNode null;
  for (const auto& item : m_items) {
    if (item.first == name) return item.second;
  }
  return null;
}

const JsonNode& JsonNode::operator[](size_t index) const {
  static const JsonNode null;
  return index < m_items.size() ? m_items[index].second : null;
}
