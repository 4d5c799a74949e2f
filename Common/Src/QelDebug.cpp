// The trace facility. A line is built and written under the object's lock with
// one write and flush, so lines of different threads never mix.
#include "QelDebug.h"

#include <io.h>
#include <share.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <new>

#include "QelRegistryPaths.h"
#include "QelSecure.h"
#include "QelString.h"

namespace {

const WCHAR kSourceName[] = TEXT("..\\..\\Common\\Src\\QelDebug");
const WCHAR kExceptionNotice[] = TEXT("CQelDebug::Error - EXCEPTION DURING DEBUG PRINT.");
constexpr size_t kPathChars = 1024;
constexpr size_t kTempChars = 260;
constexpr size_t kMaxLogFileNameChars = 245;
constexpr size_t kFormattedChars = 1024;  // a prefix or a message holds at most 1023 characters
// A line is built in a fixed buffer, so nothing can fail before it is written:
// prefix and message of up to 1023 characters each, the line end, the terminator.
constexpr size_t kLineChars = 2 * kFormattedChars;
constexpr DWORD kDebuggerLevel = 4;

// Fills a fixed buffer from its start; remembers when something did not fit.
class LineWriter {
 public:
  LineWriter(WCHAR* buffer, size_t capacity) : m_pBuffer(buffer), m_nCapacity(capacity) {}

  void Append(const WCHAR* text, size_t length) {
    WCHAR* out = Reserve(length);
    if (out != nullptr) {
      std::copy_n(text, length, out);
    }
  }
  void AppendString(const WCHAR* text) { Append(text, wcslen(text)); }
  template <size_t N>
  void Append(const WCHAR (&literal)[N]) {
    Append(literal, N - 1);
  }

  enum class Digits { kLowerCase, kUpperCase };

  // As "%x" (or "%X") does.
  void AppendHex(unsigned long long value, Digits digitCase) {
    const WCHAR* digits = digitCase == Digits::kUpperCase ? TEXT("0123456789ABCDEF") : TEXT("0123456789abcdef");
    const size_t count = std::max<size_t>((std::bit_width(value) + 3) / 4, 1);
    WCHAR* out = Reserve(count);
    if (out == nullptr) {
      return;
    }
    for (WCHAR* p = out + count; p != out; value >>= 4) {
      *--p = digits[value & 0xF];
    }
  }

  // As "%0N.Nd" does: at least minDigits digits, a minus sign before them.
  void AppendDecimal(long long value, size_t minDigits) {
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    size_t count = 1;
    for (unsigned long long rest = magnitude / 10; rest != 0; rest /= 10) {
      ++count;
    }
    count = std::max(count, minDigits);
    WCHAR* out = Reserve(count + (value < 0 ? 1 : 0));
    if (out == nullptr) {
      return;
    }
    if (value < 0) {
      *out++ = TEXT('-');
    }
    for (WCHAR* p = out + count; p != out; magnitude /= 10) {
      *--p = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
    }
  }

  size_t Length() const { return m_nLength; }
  bool Overflowed() const { return m_bOverflow; }

 private:
  // The place for the next length characters, or null when they do not fit.
  WCHAR* Reserve(size_t length) {
    if (length > m_nCapacity - m_nLength) {
      m_bOverflow = true;
      return nullptr;
    }
    m_nLength += length;
    return m_pBuffer + m_nLength - length;
  }

  WCHAR* m_pBuffer;
  size_t m_nCapacity;
  size_t m_nLength = 0;
  bool m_bOverflow = false;
};

// Writes the prefix of a line as the format
// "%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t" gives it, without
// the general formatter's cost, from the line head ("%s\tPID:%x") and the time text made
// beforehand. Returns its length, or 0 when it would not fit a formatted string.
size_t BuildLinePrefix(WCHAR* line, const WCHAR* head, size_t headLength, const WCHAR* timeText, LONGLONG counter,
                       int depth) {
  LineWriter prefix(line, kFormattedChars - 1);
  prefix.Append(head, headLength);
  prefix.Append(TEXT("\tTID:"));
  prefix.AppendHex(GetCurrentThreadId(), LineWriter::Digits::kLowerCase);
  prefix.Append(TEXT("\t"));
  prefix.Append(timeText, CQelDebug::kLineTimeChars);
  prefix.Append(TEXT("\t("));
  prefix.AppendHex(static_cast<unsigned long long>(counter), LineWriter::Digits::kUpperCase);
  prefix.Append(TEXT(")\tTIER "));
  prefix.AppendDecimal(depth, 1);
  prefix.Append(TEXT("\t\t"));
  return prefix.Overflowed() ? 0 : prefix.Length();
}

// The start of every line of the module: "%s\tPID:%x". Stores its length in *length.
std::unique_ptr<WCHAR[]> BuildLineHead(const WCHAR* moduleName, size_t* length) {
  const size_t capacity = wcslen(moduleName) + std::size(TEXT("\tPID:")) + 2 * sizeof(DWORD);
  auto head = std::make_unique<WCHAR[]>(capacity);
  LineWriter writer(head.get(), capacity);
  writer.AppendString(moduleName);
  writer.Append(TEXT("\tPID:"));
  writer.AppendHex(GetCurrentProcessId(), LineWriter::Digits::kLowerCase);
  *length = writer.Length();
  return head;
}

// Formats the message as a formatted string holds it: at most 1023 characters,
// empty for an invalid format. Returns its length.
size_t FormatMessageText(WCHAR* message, const WCHAR* format, va_list args) {
  if (format == nullptr) {
    message[0] = 0;
    return 0;
  }
  _vsnwprintf_s(message, kFormattedChars, _TRUNCATE, format, args);
  // Up to the terminator, as FormatString keeps it: a NUL that the format
  // produced ends the message, and the line break follows it.
  return wcslen(message);
}

// As FormatMessageText, with the format's arguments given here.
size_t FormatText(WCHAR* text, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t length = FormatMessageText(text, format, args);
  va_end(args);
  return length;
}

// A look at an atomic that orders nothing else: the checks made before the
// lock only skip a line early (a line that races a Configure is written or
// dropped), and under the lock the lock orders the rest.
template <class T>
T Peek(const std::atomic<T>& value) {
  return value.load(std::memory_order_relaxed);
}

class QEL_SCOPED_CAPABILITY CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CQelCriticalSection& section) QEL_ACQUIRE(section) : m_section(section) {
    m_section.Enter();
  }
  ~CriticalSectionLock() QEL_RELEASE() { m_section.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CQelCriticalSection& m_section;
};

// The suite's root key, opened for reading and closed when it leaves scope.
class SuiteKey {
 public:
  SuiteKey() {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQelSuiteKey, 0, KEY_READ, &m_hKey) != ERROR_SUCCESS) {
      m_hKey = nullptr;
    }
  }
  ~SuiteKey() {
    if (m_hKey != nullptr) {
      RegCloseKey(m_hKey);
    }
  }
  SuiteKey(const SuiteKey&) = delete;
  SuiteKey& operator=(const SuiteKey&) = delete;

  bool IsOpen() const { return m_hKey != nullptr; }

  // On success stores the REG_DWORD value in *value and returns true; else leaves it.
  bool ReadDword(const WCHAR* name, DWORD* value) const {
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    if (RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(data)) {
      return false;
    }
    *value = data;
    return true;
  }

  // Fills buffer with the string value, or leaves it empty when the value is
  // missing, not a string, or does not fit with its terminator.
  void ReadString(const WCHAR* name, WCHAR* buffer, size_t chars) const {
    std::fill_n(buffer, chars, 0);
    DWORD type = REG_NONE;
    DWORD bytes = static_cast<DWORD>(chars * sizeof(WCHAR));
    if (RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || buffer[chars - 1] != 0) {
      buffer[0] = 0;
    }
  }

 private:
  HKEY m_hKey = nullptr;
};

// The "Temp" directory into a buffer of at least 260 characters; empty when
// the variable is unset or does not fit.
void ReadTempDirectory(WCHAR* buffer) {
  const DWORD length = GetEnvironmentVariableW(TEXT("Temp"), buffer, kTempChars);
  if (length == 0 || length >= kTempChars) {
    buffer[0] = 0;
  }
}

// Returns false when the suite key does not open; a missing value gives an empty directory.
bool ReadInstalledDirectory(WCHAR (&directory)[kPathChars]) {
  const SuiteKey suiteKey;
  if (!suiteKey.IsOpen()) {
    return false;
  }
  suiteKey.ReadString(TEXT("InstalledDir"), directory, kPathChars);
  return true;
}

// Stops at the first piece that does not fit, which leaves the path empty.
bool BuildLogPath(const WCHAR* moduleName, const WCHAR* logFileName, WCHAR (&path)[kPathChars]) {
  if (_wcsicmp(moduleName, TEXT("KopSetup")) == 0) {
    return QelSafeCopy(kSourceName, __LINE__, path, kPathChars, logFileName) == 0;
  }
  WCHAR directory[kPathChars] = {};
  if (_wcsicmp(moduleName, TEXT("Qel2Setp")) == 0 || !ReadInstalledDirectory(directory)) {
    ReadTempDirectory(directory);
  }
  return QelSafeCopy(kSourceName, __LINE__, path, kPathChars, directory) == 0 &&
         QelSafeCat(kSourceName, __LINE__, path, kPathChars, TEXT("\\")) == 0 &&
         QelSafeCat(kSourceName, __LINE__, path, kPathChars, logFileName) == 0;
}

FILE* OpenLogFile(const WCHAR* path, int append) {
  return _wfsopen(path, append != 0 ? TEXT("a+") : TEXT("w"), _SH_DENYWR);
}

// The log in "Temp", under the tail ("\" and the file name) of the first path.
FILE* OpenLogFileInTemp(const WCHAR* tail, int append) {
  WCHAR path[kTempChars];
  ReadTempDirectory(path);
  if (QelSafeCat(kSourceName, __LINE__, path, kTempChars, tail) != 0) {
    return nullptr;
  }
  return OpenLogFile(path, append);
}

inline void PutLine(FILE* file, const WCHAR* line, bool toDebugger) {
  fputws(line, file);
  fflush(file);
  if (toDebugger) {
    OutputDebugStringW(line);
  }
}

// Writes a built line and flushes it. Should that throw, the notice takes the
// message's place, once; a second failure drops the line. Inline, so that the
// write runs with as few calls on the stack as can be.
inline void WriteBuiltLine(FILE* file, WCHAR* line, size_t prefixLength, bool toDebugger) {
  try {
    PutLine(file, line, toDebugger);
  } catch (...) {
    WCHAR* const message = line + prefixLength;
    const size_t noticeLength = std::size(kExceptionNotice) - 1;
    std::copy_n(kExceptionNotice, noticeLength, message);
    message[noticeLength] = TEXT('\n');
    message[noticeLength + 1] = 0;
    try {
      PutLine(file, line, toDebugger);
    } catch (...) {
    }
  }
}

}  // namespace

CQelDebug::CQelDebug() = default;

CQelDebug::~CQelDebug() {
  CriticalSectionLock lock(m_lock);
  ReplaceLogFile(nullptr);
}

int CQelDebug::Configure(const WCHAR* moduleName, const WCHAR* logFileName, DWORD level, int append, DWORD maxFileSize,
                         const WCHAR* settingsKeyPath) {
  if (level == 0) {
    m_dwLevel = 0;
    return -1;
  }
  if (level == 1 || level == 2) {
    // The suite's "TRACE" switch overrides the caller's default level.
    const SuiteKey suiteKey;
    if (!suiteKey.IsOpen()) {
      return -1;
    }
    suiteKey.ReadDword(TEXT("TRACE"), &level);
    if (level == 0) {
      m_dwLevel = 0;
      return -1;
    }
  }
  if (logFileName == nullptr) {
    return -1;
  }
  const size_t fileNameLength = wcsnlen(logFileName, kMaxLogFileNameChars + 1);
  if (fileNameLength == 0 || fileNameLength > kMaxLogFileNameChars) {
    return -1;
  }
  if (moduleName == nullptr) {
    return -1;
  }

  size_t lineHeadLength = 0;
  auto lineHead = BuildLineHead(moduleName, &lineHeadLength);
  {
    CriticalSectionLock lock(m_lock);
    m_pszLineHead = std::move(lineHead);
    m_nLineHeadLength = lineHeadLength;
    m_dwMaxFileSize = maxFileSize;
    // Closed before the new open: the share mode would refuse a second writer of the same file.
    ReplaceLogFile(nullptr);
  }

  WCHAR path[kPathChars] = {};
  const bool pathBuilt = BuildLogPath(moduleName, logFileName, path);
  FILE* file = pathBuilt ? OpenLogFile(path, append) : nullptr;
  if (file == nullptr) {
    const WCHAR* lastSeparator = pathBuilt ? wcsrchr(path, TEXT('\\')) : nullptr;
    if (pathBuilt && lastSeparator == nullptr) {
      // A bare file name has no other place to go: configured, writing nothing.
      m_bConfigured = true;
      m_dwLevel = level;
      return 0;
    }
    const CQelString tail = pathBuilt ? CQelString(lastSeparator) : CQelString(TEXT("\\")) + CQelString(logFileName);
    file = OpenLogFileInTemp(tail, append);
    if (file == nullptr) {
      return -1;
    }
  }
  {
    CriticalSectionLock lock(m_lock);
    m_pLogFile.store(file, std::memory_order_relaxed);
  }
  m_bConfigured = true;
  m_dwLevel = level;
  return 0;
}

// The line is built by a call that has returned before it is written: each call
// still on the stack during the write costs a mispredicted return after the system call.
void CQelDebug::Print(const WCHAR* format, ...) {
  if (!WritesPrintLines() || !Peek(m_bConfigured) || Peek(m_pLogFile) == nullptr) {
    return;
  }
  // The message is formatted before the lock, in this call's own buffer;
  // under the lock only the prefix (whose counter orders the lines) and the write.
  WCHAR message[kFormattedChars];
  va_list args;
  va_start(args, format);
  const size_t messageLength = FormatMessageText(message, format, args);
  va_end(args);
  CriticalSectionLock lock(m_lock);
  WCHAR line[kLineChars];
  const size_t prefixLength = BuildLine(line, message, messageLength);
  if (prefixLength != 0) {
    WriteBuiltLine(Peek(m_pLogFile), line, prefixLength, SendsToDebugger());
  }
}

// The level is not lowered for the error line: that would let other threads'
// progress lines through at level 2 while it is written.
void CQelDebug::Error(const WCHAR* file, int line, const WCHAR* format, ...) {
  if (Peek(m_dwLevel) == 0 || !Peek(m_bConfigured) || Peek(m_pLogFile) == nullptr) {
    return;
  }
  WCHAR message[kFormattedChars];
  va_list args;
  va_start(args, format);
  _vsnwprintf_s(message, kFormattedChars, kFormattedChars - 1, format, args);  // always terminated
  va_end(args);
  WCHAR located[kFormattedChars];
  const size_t locatedLength = FormatText(located, TEXT("%s (%d): %s"), file, line, message);
  CriticalSectionLock lock(m_lock);
  WCHAR text[kLineChars];
  const size_t prefixLength = BuildLine(text, located, locatedLength);
  if (prefixLength != 0) {
    WriteBuiltLine(Peek(m_pLogFile), text, prefixLength, SendsToDebugger());
  }
}

DWORD CQelDebug::GetCurrentLogLevel() const { return m_dwLevel.load(); }

bool CQelDebug::IsConfigured() const { return m_bConfigured.load(); }

bool CQelDebug::WritesPrintLines() const {
  const DWORD level = Peek(m_dwLevel);
  return level != 0 && level != 2;
}

bool CQelDebug::SendsToDebugger() const { return Peek(m_dwLevel) == kDebuggerLevel; }

size_t CQelDebug::BuildLine(WCHAR* line, const WCHAR* message, size_t messageLength) {
  if (Peek(m_pLogFile) == nullptr || LogIsFull()) {
    return 0;
  }
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const size_t prefixLength = BuildLinePrefix(line, m_pszLineHead.get(), m_nLineHeadLength,
                                              LineTimeText(counter.QuadPart), counter.QuadPart, m_nDepth.load());
  if (prefixLength == 0) {
    return 0;
  }
  std::copy_n(message, messageLength, line + prefixLength);
  size_t length = prefixLength + messageLength;
  line[length++] = TEXT('\n');
  line[length] = 0;
  return prefixLength;
}

// Lines come faster than the clock's milliseconds change, so the local time is
// taken afresh, and its text made, only when a millisecond has passed since it was last taken.
const WCHAR* CQelDebug::LineTimeText(LONGLONG counter) {
  static const LONGLONG ticksPerMillisecond = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return std::max<LONGLONG>(frequency.QuadPart / 1000, 1);
  }();
  if (!m_bLineTimeTaken || counter < m_llLineTimeCounter || counter - m_llLineTimeCounter >= ticksPerMillisecond) {
    SYSTEMTIME time;
    GetLocalTime(&time);
    LineWriter text(m_szLineTimeText, kLineTimeChars);
    text.AppendDecimal(time.wHour, 2);
    text.Append(TEXT(":"));
    text.AppendDecimal(time.wMinute, 2);
    text.Append(TEXT(":"));
    text.AppendDecimal(time.wSecond, 2);
    text.Append(TEXT("."));
    text.AppendDecimal(time.wMilliseconds, 3);
    m_llLineTimeCounter = counter;
    m_bLineTimeTaken = true;
  }
  return m_szLineTimeText;
}

bool CQelDebug::LogIsFull() const {
  if (m_dwMaxFileSize == 0) {
    return false;
  }
  const long length = _filelength(_fileno(Peek(m_pLogFile)));
  return length >= 0 && static_cast<unsigned long>(length) >= m_dwMaxFileSize;
}

void CQelDebug::ReplaceLogFile(FILE* file) {
  if (FILE* const open = Peek(m_pLogFile); open != nullptr) {
    fclose(open);
  }
  m_pLogFile.store(file, std::memory_order_relaxed);
}

CQelTraceScope::CQelTraceScope(const WCHAR* name) { Enter(name); }

CQelTraceScope::CQelTraceScope(const WCHAR* name, bool* result)
    : m_nKind(result != nullptr ? kBool : kNone), m_pbResult(result) {
  Enter(name);
}

CQelTraceScope::CQelTraceScope(const WCHAR* name, int* result)
    : m_nKind(result != nullptr ? kInt : kNone), m_pnResult(result) {
  Enter(name);
}

CQelTraceScope::CQelTraceScope(const WCHAR* name, QelResult* result)
    : m_nKind(result != nullptr ? kErrorCode : kNone), m_pulErrCode(result != nullptr ? &result->ulErrCode : nullptr) {
  Enter(name);
}

CQelTraceScope::CQelTraceScope(const WCHAR* name, HRESULT* result, HResultTag)
    : m_nKind(result != nullptr ? kHResult : kNone), m_phrResult(result) {
  Enter(name);
}

// Without a name copy the tracer neither counts nor writes, so the depth stays balanced.
void CQelTraceScope::Enter(const WCHAR* name) {
  if (name == nullptr) {
    return;
  }
  const size_t chars = wcslen(name) + 1;
  m_pszName.reset(new (std::nothrow) WCHAR[chars]);
  if (m_pszName == nullptr) {
    return;
  }
  ++g_QelDebug.m_nDepth;
  QelSafeCopy(kSourceName, __LINE__, m_pszName.get(), chars, name);
  g_QelDebug.Print(TEXT("ENTRY:  %s"), m_pszName.get());
}

CQelTraceScope::~CQelTraceScope() {
  if (m_pszName == nullptr) {
    return;
  }
  const WCHAR* name = m_pszName.get();
  switch (m_nKind) {
    case kBool:
      g_QelDebug.Print(TEXT("EXIT:  %s, bReturn=%s"), name, *m_pbResult ? TEXT("true") : TEXT("false"));
      break;
    case kInt:
      g_QelDebug.Print(TEXT("EXIT:  %s, nReturn=%d"), name, *m_pnResult);
      break;
    case kErrorCode:
      g_QelDebug.Print(TEXT("EXIT:  %s, res.ulErrCode=%d"), name, *m_pulErrCode);
      break;
    case kHResult:
      g_QelDebug.Print(TEXT("EXIT:  %s, HRESULT=0X%x"), name, *m_phrResult);
      break;
    default:
      g_QelDebug.Print(TEXT("EXIT:  %s"), name);
      break;
  }
  --g_QelDebug.m_nDepth;
}
