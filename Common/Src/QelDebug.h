// The trace facility: CQelDebug writes the module's log, one prefixed line per
// event; CQelTraceScope logs the entry and exit of an operation.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "QelThreadAnnotations.h"

// A Windows critical section (re-entrant) as a lock that the thread-safety
// analysis knows. It is held for about one write to a file, so a contending
// thread tries it a while before it sleeps.
class QEL_CAPABILITY("critical section") CQelCriticalSection {
 public:
  CQelCriticalSection() { InitializeCriticalSectionAndSpinCount(&m_section, kSpinCount); }
  ~CQelCriticalSection() { DeleteCriticalSection(&m_section); }
  CQelCriticalSection(const CQelCriticalSection&) = delete;
  CQelCriticalSection& operator=(const CQelCriticalSection&) = delete;

  void Enter() QEL_ACQUIRE() { EnterCriticalSection(&m_section); }
  void Leave() QEL_RELEASE() { LeaveCriticalSection(&m_section); }

 private:
  static constexpr DWORD kSpinCount = 4000;

  CRITICAL_SECTION m_section;
};

// Lines are written under the object's lock. The level, the
// configured flag and the log file are atomic as well, because Print and
// Error look at them before they take the lock, to drop a line cheaply.
class QEL_EXPORT CQelDebug {
 public:
  CQelDebug();
  virtual ~CQelDebug();
  CQelDebug(const CQelDebug&) = delete;
  CQelDebug& operator=(const CQelDebug&) = delete;

  // Opens the log and sets the level. Returns 0 on success, -1 on failure (level 0,
  // tracing switched off in the suite key, a bad name, or no file could be opened).
  // A second call closes the earlier log and replaces the module name.
  int Configure(const WCHAR* moduleName, const WCHAR* logFileName, DWORD level, int append, DWORD maxFileSize,
                const WCHAR* settingsKeyPath);
  // Writes one progress line at levels 1, 3 and above. Never throws.
  void Print(const WCHAR* format, ...);
  // Writes one error line "file (line): message" at every level but 0. Never throws.
  void Error(const WCHAR* file, int line, const WCHAR* format, ...);
  DWORD GetCurrentLogLevel() const;
  bool IsConfigured() const;

  // The "TIER" of every line: one process-wide count of live scope tracers.
  std::atomic<int> m_nDepth{0};

  // The local time of a line, "hh:mm:ss.mmm", has this many characters.
  static constexpr size_t kLineTimeChars = 12;

 private:
  bool WritesPrintLines() const;
  bool SendsToDebugger() const;
  // Writes one line of the message formatted before: in narrow ASCII characters
  // when narrowMessage is given, else wideMessage.
  void WriteLine(const char* narrowMessage, const WCHAR* wideMessage, size_t messageLength) QEL_EXCLUDES(m_lock);
  // Under the lock: builds one line wide and writes it in the log's bytes.
  void WriteWideLine(const WCHAR* message, size_t messageLength) QEL_REQUIRES(m_lock);
  // Under the lock: builds one prefixed line of the message, wide or in narrow ASCII
  // with the head of the same kind, into a buffer of 2 x 1024 characters. Returns the
  // prefix's length, or 0 when no line is to be written.
  template <class Char>
  size_t BuildLine(Char* line, const Char* head, const Char* message, size_t messageLength) QEL_REQUIRES(m_lock);
  const WCHAR* LineTimeText(LONGLONG counter) QEL_REQUIRES(m_lock);
  bool LogIsFull() const QEL_REQUIRES(m_lock);
  // Closes the open log, if any, and keeps file in its place.
  void ReplaceLogFile(FILE* file) QEL_REQUIRES(m_lock);

  // "module\tPID:pid", the start of every line; made when configured.
  std::unique_ptr<WCHAR[]> m_pszLineHead QEL_GUARDED_BY(m_lock);
  size_t m_nLineHeadLength QEL_GUARDED_BY(m_lock) = 0;
  // The line head in narrow characters, or null when it is not ASCII.
  std::unique_ptr<char[]> m_pszNarrowLineHead QEL_GUARDED_BY(m_lock);
  // Changed only under the lock; read without it only to skip a line.
  std::atomic<FILE*> m_pLogFile{nullptr};
  // The log file's descriptor, or -1.
  int m_nLogDescriptor QEL_GUARDED_BY(m_lock) = -1;
  CQelCriticalSection m_lock;
  std::atomic<bool> m_bConfigured{false};
  std::atomic<DWORD> m_dwLevel{0};
  DWORD m_dwMaxFileSize QEL_GUARDED_BY(m_lock) = 0;
  // The local time of the last line, as its text, and the counter when it was taken.
  WCHAR m_szLineTimeText[kLineTimeChars] QEL_GUARDED_BY(m_lock) = {};
  LONGLONG m_llLineTimeCounter QEL_GUARDED_BY(m_lock) = 0;
  bool m_bLineTimeTaken QEL_GUARDED_BY(m_lock) = false;
};

// Every module defines its own trace object.
extern CQelDebug g_QelDebug;

// A result record whose error code a tracer can watch.
struct QelResult {
  DWORD ulErrCode;
};

// Logs "ENTRY:  name" when made and an exit line with the watched result when
// its scope ends; counts the live tracers in g_QelDebug's depth.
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
  void Enter(const WCHAR* name);

  // The tracer's copy of its name: in m_szName when it fits, as every name of
  // the suite does, so that a tracer costs no heap call; else on the heap.
  static constexpr size_t kNameChars = 96;
  WCHAR m_szName[kNameChars];
  std::unique_ptr<WCHAR[]> m_pszLongName;
  const WCHAR* m_pszName = nullptr;  // the copy in use; null: the tracer neither counts nor writes
  int m_nKind = kNone;
  bool* m_pbResult = nullptr;
  int* m_pnResult = nullptr;
  DWORD* m_pulErrCode = nullptr;
  HRESULT* m_phrResult = nullptr;
};
