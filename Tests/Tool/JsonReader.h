// A small JSON reader for checking the tool's --json documents. Strict: a
// document that is not valid JSON fails to parse.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class JsonNode {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  static std::optional<JsonNode> Parse(const std::string& text);

  Kind GetKind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  bool Bool() const { return m_bool; }
  double Number() const { return m_number; }
  const std::string& String() const { return m_text; }
  size_t Size() const { return m_items.size(); }
  bool Has(const std::string& name) const;
  // A missing member or element is a null node.
  const JsonNode& operator[](const std::string& name) const;
  const JsonNode& operator[](size_t index) const;
  const std::vector<std::pair<std::string, JsonNode>>& Items() const { return m_items; }

 private:
  friend class JsonParser;
  Kind m_kind = Kind::Null;
  bool m_bool = false;
  double m_number = 0;
  std::string m_text;
  std::vector<std::pair<std::string, JsonNode>> m_items;
};
