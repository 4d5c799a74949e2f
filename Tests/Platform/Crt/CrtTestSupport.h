// Helpers of the C runtime tests: readable text and a recording invalid-parameter handler.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

// UTF-8 form of wide text, so that failures print readably.
inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Installs a handler that counts its calls, for the life of a test.
class InvalidParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_nCalls = 0;
    m_pPrevious = _set_invalid_parameter_handler(&Record);
  }
  void TearDown() override { _set_invalid_parameter_handler(m_pPrevious); }

  static int Calls() { return s_nCalls; }

 private:
  static void Record(const WCHAR*, const WCHAR*, const WCHAR*, unsigned int, uintptr_t) { ++s_nCalls; }

  static inline int s_nCalls = 0;
  _invalid_parameter_handler m_pPrevious = nullptr;
};
