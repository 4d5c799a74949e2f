// The trace facility. A line is written under the object's lock with one write
// past the stream's buffer, so lines of different threads never mix.
#include "QelDebug.h"

#include <io.h>
#include <locale.h>
#include <share.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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
// A line in the log's bytes: at most three a unit (UTF-8), a pair's four for two.
constexpr size_t kLineBytes = 3 * kLineChars;
constexpr DWORD kDebuggerLevel = 4;

// Copies text that is ASCII throughout into narrow characters, four at a time
// where it can; false (and narrow left unfinished) for any other text.
bool NarrowAscii(const WCHAR* text, size_t length, char* narrow) {
  static_assert(sizeof(WCHAR) == 2 && std::endian::native == std::endian::little);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint64_t units;
    std::memcpy(&units, text + i, sizeof(units));
    if ((units & 0xFF80FF80FF80FF80ull) != 0) {
      return false;
    }
    // Each unit's low byte, side by side: units 0 and 1 in the low half of
    // the merged word, 2 and 3 in its upper half.
    const uint64_t merged = units | units >> 8;
    const auto bytes = static_cast<uint32_t>((merged & 0xFFFF) | (merged >> 16 & 0xFFFF0000));
    std::memcpy(narrow + i, &bytes, sizeof(bytes));
  }
  for (; i < length; ++i) {
    if (text[i] >= 0x80) {
      return false;
    }
    narrow[i] = static_cast<char>(text[i]);
  }
  return true;
}

enum class Digits { kLowerCase, kUpperCase };

// Fills a fixed buffer of wide or narrow characters from its start; remembers
// when something did not fit. Narrow output is given ASCII text only.
template <class Char>
class LineWriter {
 public:
  LineWriter(Char* buffer, size_t capacity) : m_pBuffer(buffer), m_nCapacity(capacity) {}

  template <class Source>
  void Append(const Source* text, size_t length) {
    Char* out = Reserve(length);
    if (out != nullptr) {
      std::transform(text, text + length, out, [](Source c) { return static_cast<Char>(c); });
    }
  }
  void AppendString(const WCHAR* text) { Append(text, wcslen(text)); }
  // Narrow output of wide text: false, and nothing appended, when the text is not ASCII.
  bool AppendAscii(const WCHAR* text, size_t length) {
    if (length > m_nCapacity - m_nLength) {
      m_bOverflow = true;
      return true;
    }
    if (!NarrowAscii(text, length, m_pBuffer + m_nLength)) {
      return false;
    }
    m_nLength += length;
    return true;
  }
  template <size_t N>
  void Append(const WCHAR (&literal)[N]) {
    Append(literal, N - 1);
  }

  // As "%x" (or "%X") does.
  void AppendHex(unsigned long long value, Digits digitCase) {
    const char* digits = digitCase == Digits::kUpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const size_t count = std::max<size_t>((std::bit_width(value) + 3) / 4, 1);
    Char* out = Reserve(count);
    if (out == nullptr) {
      return;
    }
    for (Char* p = out + count; p != out; value >>= 4) {
      *--p = static_cast<Char>(digits[value & 0xF]);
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
    Char* out = Reserve(count + (value < 0 ? 1 : 0));
    if (out == nullptr) {
      return;
    }
    if (value < 0) {
      *out++ = '-';
    }
    for (Char* p = out + count; p != out; magnitude /= 10) {
      *--p = static_cast<Char>('0' + magnitude % 10);
    }
  }

  size_t Length() const { return m_nLength; }
  bool Overflowed() const { return m_bOverflow; }

 private:
  // The place for the next length characters, or null when they do not fit.
  Char* Reserve(size_t length) {
    if (length > m_nCapacity - m_nLength) {
      m_bOverflow = true;
      return nullptr;
    }
    m_nLength += length;
    return m_pBuffer + m_nLength - length;
  }

  Char* m_pBuffer;
  size_t m_nCapacity;
  size_t m_nLength = 0;
  bool m_bOverflow = false;
};

// Writes the prefix of a line as the format
// "%s\tPID:%x\tTID:%x\t%02.2d:%02.2d:%02.2d.%03.3d\t(%I64X)\tTIER %d\t\t" gives it, without
// the general formatter's cost, from the line head ("%s\tPID:%x") and the time text made
// beforehand. Returns its length, or 0 when it would not fit a formatted string.
template <class Char>
size_t BuildLinePrefix(Char* line, const Char* head, size_t headLength, const WCHAR* timeText, LONGLONG counter,
                       int depth) {
  LineWriter<Char> prefix(line, kFormattedChars - 1);
  prefix.Append(head, headLength);
  prefix.Append(TEXT("\tTID:"));
  prefix.AppendHex(GetCurrentThreadId(), Digits::kLowerCase);
  prefix.Append(TEXT("\t"));
  prefix.Append(timeText, CQelDebug::kLineTimeChars);
  prefix.Append(TEXT("\t("));
  prefix.AppendHex(static_cast<unsigned long long>(counter), Digits::kUpperCase);
  prefix.Append(TEXT(")\tTIER "));
  prefix.AppendDecimal(depth, 1);
  prefix.Append(TEXT("\t\t"));
  return prefix.Overflowed() ? 0 : prefix.Length();
}

// The start of every line of the module: "%s\tPID:%x". Stores its length in *length.
std::unique_ptr<WCHAR[]> BuildLineHead(const WCHAR* moduleName, size_t* length) {
  const size_t capacity = wcslen(moduleName) + std::size(TEXT("\tPID:")) + 2 * sizeof(DWORD);
  auto head = std::make_unique<WCHAR[]>(capacity);
  LineWriter<WCHAR> writer(head.get(), capacity);
  writer.AppendString(moduleName);
  writer.Append(TEXT("\tPID:"));
  writer.AppendHex(GetCurrentProcessId(), Digits::kLowerCase);
  *length = writer.Length();
  return head;
}

// The head in narrow characters when it is ASCII, else null.
std::unique_ptr<char[]> NarrowLineHead(const WCHAR* head, size_t length) {
  auto narrow = std::make_unique<char[]>(length);
  return NarrowAscii(head, length, narrow.get()) ? std::move(narrow) : nullptr;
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

// Formats the plain conversions of the suite's messages ("%s", "%d", "%i", "%u",
// "%x", "%X" and "%%", without flags, width, precision or size) into narrow
// characters, when the whole message is ASCII and fits a formatted string.
// Returns its length, or -1 for any other message, which the general formatter makes.
int FormatPlainAscii(char* message, const WCHAR* format, va_list args) {
  LineWriter<char> out(message, kFormattedChars - 1);
  for (const WCHAR* p = format; *p != 0 && !out.Overflowed();) {
    if (*p != '%') {
      const WCHAR* const run = p;
      while (*p != 0 && *p != '%') {
        ++p;
      }
      if (!out.AppendAscii(run, static_cast<size_t>(p - run))) {
        return -1;
      }
      continue;
    }
    switch (*++p) {
      case '%':
        out.Append(p, 1);
        break;
      case 's': {
        const WCHAR* text = va_arg(args, const WCHAR*);
        if (text == nullptr || !out.AppendAscii(text, wcslen(text))) {
          return -1;
        }
        break;
      }
      case 'd':
      case 'i':
        out.AppendDecimal(va_arg(args, int), 1);
        break;
      case 'u':
        out.AppendDecimal(va_arg(args, unsigned int), 1);
        break;
      case 'x':
      case 'X':
        out.AppendHex(va_arg(args, unsigned int), *p == 'x' ? Digits::kLowerCase : Digits::kUpperCase);
        break;
      default:
        return -1;
    }
    ++p;
  }
  return out.Overflowed() ? -1 : static_cast<int>(out.Length());
}

// A line's message: in narrow characters when it is ASCII throughout, else wide.
struct LineMessage {
  char narrow[kFormattedChars];
  WCHAR wide[kFormattedChars];
  size_t length = 0;
  bool isNarrow = false;

  // Formats the message; in narrow characters only when asked for and it can be.
  void Format(bool wantNarrow, const WCHAR* format, va_list args) {
    if (wantNarrow && format != nullptr) {
      va_list plainArgs;
      va_copy(plainArgs, args);
      const int plainLength = FormatPlainAscii(narrow, format, plainArgs);
      va_end(plainArgs);
      if (plainLength >= 0) {
        length = static_cast<size_t>(plainLength);
        isNarrow = true;
        return;
      }
    }
    length = FormatMessageText(wide, format, args);
    isNarrow = wantNarrow && NarrowAscii(wide, length, narrow);
  }
  // As Format, with the format's arguments given here.
  void FormatWith(bool wantNarrow, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    Format(wantNarrow, format, args);
    va_end(args);
  }
};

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

// The "C" locale writes each character up to U+00FF as its own byte; any
// other character (a surrogate pair is one) becomes one '?'.
size_t EncodeCLocale(const WCHAR* text, size_t length, char* bytes) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    const WCHAR c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    bytes[count++] = c <= 0xFF ? static_cast<char>(c) : '?';
    if (pair) {
      ++i;
    }
  }
  return count;
}

// A line (length units, its LF included) in the bytes the runtime's text mode
// writes in the locale in force; a character they cannot hold becomes the code
// page's replacement, so that the line keeps its whole length and its end.
size_t EncodeLine(const WCHAR* line, size_t length, char (&bytes)[kLineBytes]) {
  const UINT codePage = ___lc_codepage_func();
  if (codePage != 0) {
    const int count = WideCharToMultiByte(codePage, 0, line, static_cast<int>(length), bytes,
                                          static_cast<int>(std::size(bytes)), nullptr, nullptr);
    if (count > 0) {
      return static_cast<size_t>(count);
    }
  }
  return EncodeCLocale(line, length, bytes);
}

inline void PutLine(int descriptor, const WCHAR* line, size_t length, bool toDebugger) {
  char bytes[kLineBytes];
  _write(descriptor, bytes, static_cast<unsigned>(EncodeLine(line, length, bytes)));
  if (toDebugger) {
    OutputDebugStringW(line);
  }
}

// Writes a built line. Should that throw, the notice takes the message's
// place, once; a second failure drops the line. Inline, so that the write
// runs with as few calls on the stack as can be.
inline void WriteBuiltLine(int descriptor, WCHAR* line, size_t prefixLength, size_t messageLength, bool toDebugger) {
  try {
    PutLine(descriptor, line, prefixLength + messageLength + 1, toDebugger);
  } catch (...) {
    WCHAR* const message = line + prefixLength;
    const size_t noticeLength = std::size(kExceptionNotice) - 1;
    std::copy_n(kExceptionNotice, noticeLength, message);
    message[noticeLength] = TEXT('\n');
    message[noticeLength + 1] = 0;
    try {
      PutLine(descriptor, line, prefixLength + noticeLength + 1, toDebugger);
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
    m_pszNarrowLineHead = NarrowLineHead(lineHead.get(), lineHeadLength);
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
    ReplaceLogFile(file);
  }
  m_bConfigured = true;
  m_dwLevel = level;
  return 0;
}

void CQelDebug::Print(const WCHAR* format, ...) {
  if (!WritesPrintLines() || !Peek(m_bConfigured) || Peek(m_pLogFile) == nullptr) {
    return;
  }
  LineMessage message;
  va_list args;
  va_start(args, format);
  message.Format(!SendsToDebugger(), format, args);
  va_end(args);
  WriteLine(message.isNarrow ? message.narrow : nullptr, message.wide, message.length);
}

// The level is not lowered for the error line: that would let other threads'
// progress lines through at level 2 while it is written.
void CQelDebug::Error(const WCHAR* file, int line, const WCHAR* format, ...) {
  if (Peek(m_dwLevel) == 0 || !Peek(m_bConfigured) || Peek(m_pLogFile) == nullptr) {
    return;
  }
  WCHAR text[kFormattedChars];
  va_list args;
  va_start(args, format);
  _vsnwprintf_s(text, kFormattedChars, kFormattedChars - 1, format, args);  // always terminated
  va_end(args);
  LineMessage located;
  located.FormatWith(!SendsToDebugger(), TEXT("%s (%d): %s"), file, line, text);
  WriteLine(located.isNarrow ? located.narrow : nullptr, located.wide, located.length);
}

// The message was formatted before the lock, in the caller's own buffer; under
// the lock only the prefix (whose counter orders the lines) and the write. Every
// line goes out in the file's own bytes by one low-level write: a line of ASCII
// text alone reads the same in every narrow character set, so it is built in
// bytes at once; any other line, and every line that the debugger gets too, is
// built wide and then converted.
void CQelDebug::WriteLine(const char* narrowMessage, const WCHAR* wideMessage, size_t messageLength) {
  CriticalSectionLock lock(m_lock);
  if (narrowMessage == nullptr) {
    WriteWideLine(wideMessage, messageLength);
  } else if (m_pszNarrowLineHead != nullptr) {
    char line[kLineChars];
    const size_t prefixLength = BuildLine(line, m_pszNarrowLineHead.get(), narrowMessage, messageLength);
    if (prefixLength != 0) {
      _write(m_nLogDescriptor, line, static_cast<unsigned>(prefixLength + messageLength + 1));
    }
  } else {  // a module name that is not ASCII: the line is built wide after all
    WCHAR widened[kFormattedChars];
    std::copy_n(narrowMessage, messageLength, widened);
    WriteWideLine(widened, messageLength);
  }
}

void CQelDebug::WriteWideLine(const WCHAR* message, size_t messageLength) {
  WCHAR line[kLineChars];
  const size_t prefixLength = BuildLine(line, m_pszLineHead.get(), message, messageLength);
  if (prefixLength != 0) {
    WriteBuiltLine(m_nLogDescriptor, line, prefixLength, messageLength, SendsToDebugger());
  }
}

DWORD CQelDebug::GetCurrentLogLevel() const { return m_dwLevel.load(); }

bool CQelDebug::IsConfigured() const { return m_bConfigured.load(); }

bool CQelDebug::WritesPrintLines() const {
  const DWORD level = Peek(m_dwLevel);
  return level != 0 && level != 2;
}

bool CQelDebug::SendsToDebugger() const { return Peek(m_dwLevel) == kDebuggerLevel; }

template <class Char>
size_t CQelDebug::BuildLine(Char* line, const Char* head, const Char* message, size_t messageLength) {
  if (Peek(m_pLogFile) == nullptr || LogIsFull()) {
    return 0;
  }
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const size_t prefixLength =
      BuildLinePrefix(line, head, m_nLineHeadLength, LineTimeText(counter.QuadPart), counter.QuadPart, m_nDepth.load());
  if (prefixLength == 0) {
    return 0;
  }
  std::copy_n(message, messageLength, line + prefixLength);
  size_t length = prefixLength + messageLength;
  line[length++] = '\n';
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
    LineWriter<WCHAR> text(m_szLineTimeText, kLineTimeChars);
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
  m_nLogDescriptor = file != nullptr ? _fileno(file) : -1;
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
  WCHAR* copy = m_szName;
  if (chars > kNameChars) {
    m_pszLongName.reset(new (std::nothrow) WCHAR[chars]);
    copy = m_pszLongName.get();
    if (copy == nullptr) {
      return;
    }
  }
  ++g_QelDebug.m_nDepth;
  QelSafeCopy(kSourceName, __LINE__, copy, chars, name);
  m_pszName = copy;
  g_QelDebug.Print(TEXT("ENTRY:  %s"), m_pszName);
}

CQelTraceScope::~CQelTraceScope() {
  if (m_pszName == nullptr) {
    return;
  }
  const WCHAR* name = m_pszName;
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
