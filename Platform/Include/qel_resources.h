// The string table of a resource module on Linux, the counterpart of a Windows
// module's RT_STRING resources. A resource module exports one table under the C
// name QelStringTable; LoadStringW reads it. Modules are built from .rc files by
// the resource compiler of the platform layer (Platform/Tools), never written by hand.
#pragma once

#include "windef.h"

#define QEL_STRING_TABLE_SYMBOL "QelStringTable"
#define QEL_STRING_TABLE_MAGIC 0x51535452u  // "QSTR"
#define QEL_STRING_TABLE_VERSION 1u

struct QelStringEntry {
  WORD wId;  // the string's identifier (string ids are 16-bit, as on Windows)
  WORD wReserved;
  DWORD dwLength;        // characters, terminator excluded; never 0
  const WCHAR* pszText;  // terminated
};

struct QelStringTableHeader {
  DWORD dwMagic;    // QEL_STRING_TABLE_MAGIC
  DWORD dwVersion;  // QEL_STRING_TABLE_VERSION
  DWORD dwCount;
  const QelStringEntry* pEntries;  // sorted by wId, no id twice
};
