// The trace facility: CQelDebug writes the module's log, one prefixed line per
// event; CQelTraceScope logs the entry and exit of an operation.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>

class QEL_EXPORT CQelDebug {
 public:
  CQelDebug();
  virtual ~CQelDebug();
  CQelDebug(const CQelDebug&) = delete;
  CQelDebug& operator=(const CQelDebug&) = delete;

  // Returns 0 on success, -1 on failure (see the trace-level rules).
  int Configure(const WCHAR* moduleName, const WCHAR* logFileName, DWORD level, int append, DWORD maxFileSize,
                const WCHAR* settingsKeyPath);
  void Print(const WCHAR* format, ...);
  void Error(const WCHAR* file, int line, const WCHAR* format, ...);
  DWORD GetCurrentLogLevel() const;
  bool IsConfigured() const;

  // The "TIER" of every line: one process-wide count of live scope tracers.
  std::atomic<int> m_nDepth{0};

 private:
  void PrintV(const WCHAR* format, va_list args);

  WCHAR* m_pszModuleName = nullptr;
  FILE* m_pLogFile = nullptr;
  CRITICAL_SECTION m_lock;
  bool m_bConfigured = false;
  DWORD m_dwLevel = 0;
  DWORD m_dwMaxFileSize = 0;
};

// Every module defines its own trace object.
extern CQelDebug g_QelDebug;

// A result record whose error code a tracer can watch.
struct QelResult {
  DWORD ulErrCode;
};

class QEL_EXPORT CQelTraceScope {
 public:
  enum ResultKind { kNone = 0, kBool = 1, kInt = 2, kErrorCode = 3, kHResult = 4 };

  explicit CQelTraceScope(const WCHAR* name);
  CQelTraceScope(const WCHAR* name, bool* result);
  CQelTraceScope(const WCHAR* name, int* result);
  CQelTraceScope(const WCHAR* name, QelResult* result);
  // HRESULT is a plain 32-bit int on some builds, so its form carries a tag.
  struct HResultTag {};
  CQelTraceScope(const WCHAR* name, HRESULT* result, HResultTag);
  ~CQelTraceScope();
  CQelTraceScope(const CQelTraceScope&) = delete;
  CQelTraceScope& operator=(const CQelTraceScope&) = delete;

 private:
  WCHAR* m_pszName = nullptr;
  int m_nKind = kNone;
  bool* m_pbResult = nullptr;
  int* m_pnResult = nullptr;
  DWORD* m_pulErrCode = nullptr;
  HRESULT* m_phrResult = nullptr;
};
