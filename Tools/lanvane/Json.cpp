/*
 * Builds and prints a tree of JSON values. An object's members and an array's elements share one
 * vector of name and value pairs, filled by appending, so both print in the order they came in.
 * Dump hands one string down a recursive walk, and JsonQuote escapes member names and string
 * values alike.
 */
#include "Json.h"

#include <cstdio>

// The reference returned points into the vector: adding another member can move the elements and
// leave it dangling, so it is for use at once.
Json& Json::Set(const std::string& name, Json value) {
  for (auto& item : m_items) {
    if (item.first == name) return item.second = std::move(value);
  }
  m_items.emplace_back(name, std::move(value));
  return m_items.back().second;
}

Json& Json::Push(Json value) {
  m_items.emplace_back(std::string(), std::move(value));
  return m_items.back().second;
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out, 0);
  return out;
}

// The caller has already written the indentation and name of the opening line; indent serves the
// closing bracket, and the members stand two further in.
void Json::DumpTo(std::string& out, int indent) const {
  switch (m_kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += m_bool ? "true" : "false";
      return;
    case Kind::Number:
      out += std::to_string(m_number);
      return;
    case Kind::String:
      out += JsonQuote(m_text);
      return;
    case Kind::Array:
    case Kind::Object:
      break;
  }
  const bool object = m_kind == Kind::Object;
  if (m_items.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  const std::string inner(indent + 2, ' ');
  for (size_t i = 0; i < m_items.size(); ++i) {
    out += inner;
    if (object) out += JsonQuote(m_items[i].first) + ": ";
    m_items[i].second.DumpTo(out, indent + 2);
    out += i + 1 < m_items.size() ? ",\n" : "\n";
  }
  out += std::string(indent, ' ') + (object ? "}" : "]");
}

namespace {

void AppendEscape(unsigned code, std::string& out) {
  char escape[8];
  std::snprintf(escape, sizeof(escape), "\\u%04x", code);
  out += escape;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, DEL and C1 too, go as escapes: exact, and safe on a terminal.
        if (byte < 0x20 || byte == 0x7F) {
          AppendEscape(byte, out);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          AppendEscape(static_cast<unsigned char>(text[++i]), out);
        } else {
          out += c;  // UTF-8 passes through
        }
    }
  }
  return out + "\"";
}

const Json* Json::Find(const std::string& name) const {
  for (const auto& [member, value] : m_items) {
    if (member == name) return &value;
  }
  return nullptr;
}
