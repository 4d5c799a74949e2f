// .reg files ("Windows Registry Editor Version 5.00" or "REGEDIT4") read into
// and written from the registry store. Linux only: for the tool and tests.
#pragma once

#include <string>
#include <string_view>

#include "windef.h"

struct QelRegFileResult {
  LSTATUS status = 0;   // 0 on success; ERROR_BAD_FORMAT for a syntax error, else the store's code
  unsigned line = 0;    // the line at fault, 1 for the first; 0 when no line is to blame
  std::string message;  // a sentence for the user, naming the line and the reason
  unsigned keys = 0;    // key sections imported or written
  explicit operator bool() const { return status == 0; }
};

enum class QelRegEncoding { Utf16, Utf8 };
// How a file that is neither UTF-16 nor UTF-8 by its byte-order mark is read:
// as UTF-8 (a byte that is not is an error naming its line and offset), or,
// when the user asks for it, as Windows-1252 throughout.
enum class QelRegReading { Utf8, Windows1252 };
// Files larger than this, lines longer than this and key paths deeper than
// the registry allows are refused.
inline constexpr size_t kQelRegMaxFileBytes = size_t{1} << 30;
inline constexpr size_t kQelRegMaxLineChars = size_t{1} << 20;
inline constexpr size_t kQelRegMaxKeyDepth = 512;

// Imports a whole file in one transaction: on any error nothing changes.
// The file may be UTF-16LE with a byte-order mark, or UTF-8 with or without
// one; only a regular file is read.
QEL_PLATFORM_API QelRegFileResult QelRegImportFile(const std::string& path,
                                                   QelRegReading reading = QelRegReading::Utf8);
QEL_PLATFORM_API QelRegFileResult QelRegImportText(std::string_view bytes, QelRegReading reading = QelRegReading::Utf8);

// Replaces the whole store (volatile keys too) by the file's keys and then
// moreBytes (.reg text, may be empty), in one transaction: on any error
// nothing changes. Errors in the file name its line.
QEL_PLATFORM_API QelRegFileResult QelRegReplaceFromFile(const std::string& path, std::string_view moreBytes,
                                                        QelRegReading reading = QelRegReading::Utf8);
// Imports the file's keys and then moreBytes over the store's keys, in one
// transaction: on any error nothing changes.
QEL_PLATFORM_API QelRegFileResult QelRegMergeFromFile(const std::string& path, std::string_view moreBytes,
                                                      QelRegReading reading = QelRegReading::Utf8);

// Exports a key and its subtree (keyPath such as "HKEY_LOCAL_MACHINE\SYSTEM",
// UTF-8), or the whole store when keyPath is empty, in the 5.00 format.
// Volatile keys are left out. UTF-16 output starts with a byte-order mark.
QEL_PLATFORM_API QelRegFileResult QelRegExportFile(const std::string& path, const std::string& keyPath,
                                                   QelRegEncoding encoding = QelRegEncoding::Utf16);
QEL_PLATFORM_API QelRegFileResult QelRegExportText(std::string& bytes, const std::string& keyPath,
                                                   QelRegEncoding encoding = QelRegEncoding::Utf16);

// Test call: progress is called with the count of key sections applied so
// far, inside the import's transaction (nullptr: no calls).
QEL_PLATFORM_API void QelRegSetImportProgressForTesting(void (*progress)(unsigned keysApplied));
