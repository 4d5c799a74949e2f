// The .reg text format on its own, without the store: parsing a file into
// key sections, and writing sections back as text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryNames.h"

namespace QelRegistry {

struct RegFileValue {
  std::u16string name;  // empty: the default value
  bool remove = false;  // "name"=-
  DWORD type = REG_NONE;
  std::string data;
};

struct RegFileKey {
  unsigned line = 0;
  int64_t root = 0;
  std::vector<std::u16string> path;  // the names below the root
  bool remove = false;               // [-key]
  std::vector<RegFileValue> values;
};

struct RegFileError {
  unsigned line = 0;
  std::string reason;
};

// Splits a key path ("HKEY_LOCAL_MACHINE\SOFTWARE\X") into its root and names.
bool ParseKeyPath(std::u16string_view text, int64_t& root, std::vector<std::u16string>& path, std::string& reason);

// Parses a whole file. On failure returns false and names the line and the reason.
bool ParseRegFile(std::string_view bytes, std::vector<RegFileKey>& keys, RegFileError& error, bool windows1252 = false);

// Writes the file's header, then one section per key by FormatRegKey.
std::u16string RegFileHeader();
// Appends a key section; false (with reason) when a name cannot be written
// in the line format (a line break in it).
bool FormatRegKey(const RegFileKey& key, std::u16string& out, bool utf8, std::string& reason);
// The text as file bytes: UTF-16LE with byte-order mark, or UTF-8 (false
// when the text holds a lone surrogate, which UTF-8 cannot carry).
bool EncodeRegFile(const std::u16string& text, bool utf16, std::string& bytes);

}  // namespace QelRegistry
