// Pieces shared by the C runtime units: the invalid-parameter path, the
// wide formatter with its output sinks, and the UTF-8 helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "qel_wcrt.h"

namespace QelCrt {

// Reports an invalid parameter: calls the installed handler, or ends the
// process when none is installed. errno is set by the caller beforehand.
void InvalidParameter(const WCHAR* expression, const WCHAR* function);

// Sets errno and reports an invalid parameter; returns the error number.
errno_t Fail(errno_t error, const WCHAR* expression, const WCHAR* function);

// ---- numbers

// White space as the runtime's number and scan functions skip it.
inline bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

struct ParsedInteger {
  unsigned long long magnitude = 0;  // wrapped modulo 2^64 when it overflows
  bool bNegative = false;
  bool bOverflow = false;  // the digits pass 64 bits
  size_t length = 0;       // characters taken; 0 when there is no number
};

// Reads an optional sign, the prefix of the base ("0x" for 16; base 0 picks
// 16, 8 or 10 from it) and digits, from at most `limit` characters.
ParsedInteger ParseInteger(const WCHAR* text, size_t limit, int base);

// ---- UTF-8

// Decodes one code point of NUL-terminated UTF-8 text and advances p past
// it. A malformed sequence yields U+FFFD for its longest valid prefix.
char32_t NextCodePoint(const unsigned char*& p);

// ---- conversion specifications

// Size prefixes of printf and scanf conversions. "l" and "I32" are 32 bits,
// as long is on Windows; "ll", "I64", "I", "z", "t", "j" are 64 bits.
enum class Size { kNone, kChar, kShort, kLong, kInt64, kLongDouble, kWide };

// Reads the decimal digits of a width or precision (none gives 0); false when
// the number passes INT_MAX.
bool ReadNumber(const WCHAR*& p, int& value);

// Reads a size prefix, if any, and advances p past it.
Size ParseSize(const WCHAR*& p);

// Whether "%s"/"%c" with this prefix take wide text: "h" narrow, "l"/"w"
// wide, otherwise the conversion's own default ("s" wide, "S" narrow).
inline bool IsWideText(Size size, bool wideByDefault) {
  if (size == Size::kShort) return false;
  if (size == Size::kLong || size == Size::kWide) return true;
  return wideByDefault;
}

// ---- formatter output

// Writes into a caller's buffer of `capacity` characters and counts every
// character produced, also those that no longer fit.
class BufferSink {
 public:
  BufferSink(WCHAR* buffer, size_t capacity) : m_pPos(buffer), m_pEnd(buffer + capacity) {}

  void Put(WCHAR c) {
    if (m_pPos != m_pEnd) *m_pPos++ = c;
    ++m_nCount;
  }
  void Put(const WCHAR* text, size_t length) {
    size_t room = static_cast<size_t>(m_pEnd - m_pPos);
    size_t n = length < room ? length : room;
    if (n != 0) {
      std::memcpy(m_pPos, text, n * sizeof(WCHAR));
      m_pPos += n;
    }
    m_nCount += length;
  }
  void Fill(WCHAR c, size_t length) {
    size_t room = static_cast<size_t>(m_pEnd - m_pPos);
    size_t n = length < room ? length : room;
    for (size_t i = 0; i < n; ++i) *m_pPos++ = c;
    m_nCount += length;
  }
  size_t Count() const { return m_nCount; }
  bool Failed() const { return false; }

 private:
  WCHAR* m_pPos;
  WCHAR* m_pEnd;
  size_t m_nCount = 0;
};

// Converts the formatted text to UTF-8 and writes it to a stream in chunks.
class Utf8StreamSink {
 public:
  explicit Utf8StreamSink(FILE* stream) : m_pStream(stream) {}

  void Put(WCHAR c) {
    if (m_nUsed == kChunk) Flush(false);
    m_szText[m_nUsed++] = c;
    ++m_nCount;
  }
  void Put(const WCHAR* text, size_t length);
  void Fill(WCHAR c, size_t length) {
    for (size_t i = 0; i < length; ++i) Put(c);
  }
  // Writes what is pending; a lone high surrogate at the end becomes U+FFFD.
  void Finish() { Flush(true); }
  size_t Count() const { return m_nCount; }
  bool Failed() const { return m_bFailed; }

 private:
  static constexpr size_t kChunk = 512;

  // Converts and writes the chunk; unless final, a high surrogate at its end
  // waits for the low one that follows.
  void Flush(bool final);

  FILE* m_pStream;
  WCHAR m_szText[kChunk];
  size_t m_nUsed = 0;
  size_t m_nCount = 0;
  bool m_bFailed = false;
};

// Converts the formatted text straight into the buffer of a writable
// text-mode stream of _wfsopen, in file form: UTF-8 with each LF as CR LF.
// The stream's pending output must hold nothing but such prepared bytes.
class TextStreamSink {
 public:
  TextStreamSink(FILE* stream, size_t& preparedBytes) : m_pStream(stream), m_nPreparedBytes(preparedBytes) {}

  void Put(WCHAR c) { Put(&c, 1); }
  void Put(const WCHAR* text, size_t length);
  void Fill(WCHAR c, size_t length) {
    for (size_t i = 0; i < length; ++i) Put(c);
  }
  // Ends the text; a lone high surrogate at its end becomes U+FFFD.
  void Finish();
  size_t Count() const { return m_nCount; }
  bool Failed() const { return m_bFailed; }

 private:
  // Encodes the text into the stream's buffer, which the stream writes out
  // whenever it fills. Returns the units taken: all but a high surrogate that
  // ends the text, whose partner may come next, or fewer after a failed write.
  size_t Encode(const WCHAR* text, size_t length);
  // Hands the stream the bytes of one code point that its buffer has no room
  // for: it writes what it holds, or sets itself up for writing, and takes them.
  void PutThroughStream(const char* bytes, size_t length);

  FILE* m_pStream;
  size_t& m_nPreparedBytes;
  WCHAR m_wHighSurrogate = 0;  // the end of one piece, waiting for its partner in the next
  size_t m_nCount = 0;
  bool m_bFailed = false;
};

// Formats with the Windows wide conventions into a sink. Returns the number
// of characters produced, or -1 for an invalid format (reported as an
// invalid parameter with errno EINVAL) or a count beyond INT_MAX.
template <class Sink>
int FormatWide(Sink& sink, const WCHAR* format, va_list args);

extern template int FormatWide<BufferSink>(BufferSink&, const WCHAR*, va_list);
extern template int FormatWide<Utf8StreamSink>(Utf8StreamSink&, const WCHAR*, va_list);
extern template int FormatWide<TextStreamSink>(TextStreamSink&, const WCHAR*, va_list);

// ---- streams of _wfsopen

// How many bytes at the head of a writable text-mode stream's pending output
// are in file form already, for its write to pass on as they are; null for
// any other stream. Read and changed under the stream's lock.
size_t* PreparedBytesOf(FILE* stream);

// The bytes a stream holds for writing: the filled part of its put area (the
// buffer pointers that glibc's putc_unlocked works on).
inline size_t PendingOutput(const FILE* stream) {
  return static_cast<size_t>(stream->_IO_write_ptr - stream->_IO_write_base);
}

}  // namespace QelCrt
