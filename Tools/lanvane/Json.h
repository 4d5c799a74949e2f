// A JSON value for the tool's --json output: built in place, printed with
// two-space indentation, object members kept in the order they were set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}                                          // NOLINT(google-explicit-constructor)
  Json(bool value) : m_kind(Kind::Bool), m_bool(value) {}          // NOLINT(google-explicit-constructor)
  Json(int value) : m_kind(Kind::Number), m_number(value) {}       // NOLINT(google-explicit-constructor)
  Json(unsigned value) : m_kind(Kind::Number), m_number(value) {}  // NOLINT(google-explicit-constructor)
  Json(unsigned long value) : m_kind(Kind::Number), m_number(static_cast<int64_t>(value)) {}  // NOLINT
  Json(long long value) : m_kind(Kind::Number), m_number(value) {}           // NOLINT(google-explicit-constructor)
  Json(std::string text) : m_kind(Kind::String), m_text(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Json(const char* text) : m_kind(Kind::String), m_text(text) {}             // NOLINT(google-explicit-constructor)

  static Json Array() { return Json(Kind::Array); }
  static Json Object() { return Json(Kind::Object); }

  Kind GetKind() const { return m_kind; }
  const std::string& StringValue() const { return m_text; }  // of a string; empty otherwise
  // Sets a member of an object (replacing one of the same name); returns it.
  Json& Set(const std::string& name, Json value);
  // Appends to an array; returns the new element.
  Json& Push(Json value);
  bool Empty() const { return m_items.empty(); }
  // The member of an object by name; null when it has none.
  const Json* Find(const std::string& name) const;

  // The text of the value, indented, without a final line break.
  std::string Dump() const;

 private:
  explicit Json(Kind kind) : m_kind(kind) {}
  void DumpTo(std::string& out, int indent) const;

  Kind m_kind = Kind::Null;
  bool m_bool = false;
  int64_t m_number = 0;
  std::string m_text;
  std::vector<std::pair<std::string, Json>> m_items;  // array elements have empty names
};

// The text, or null when there is none.
inline Json JsonOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);
