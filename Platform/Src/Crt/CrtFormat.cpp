// The wide printf family with the conventions of the Windows C runtime: "%s"
// and "%c" take wide text in a wide format, "%S" and "%C" narrow (UTF-8)
// text, "l" is 32 bits, "I64"/"I32"/"I" sizes, "%p" as 16 upper-case hex
// digits, "%n" refused. Output goes straight into the sink; no allocation
// unless a floating-point conversion is wider than its stack buffer.
#include <climits>
#include <cstdio>
#include <vector>

#include "CrtInternal.h"
#include "Text/Text.h"

namespace QelCrt {

// Turns a wide format and its arguments into text in a sink, which counts the characters it is
// given. FormatWide runs a Formatter over a copy of the argument list: Run passes literal
// stretches through, ParseSpec fills a Spec for each conversion, and Convert fetches the argument
// and emits it. Arguments must be fetched in format order and with the right type, or the later
// ones go wrong. The buffer functions compare the sink's count with the room they gave it to
// detect cut text, and they write the terminator, which the sink does not.
bool ReadNumber(const WCHAR*& p, int& value) {
  long long n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    n = n * 10 + (*p - u'0');
    // Checked after each digit, so n stays far below the range of long long however many digits
    // follow. With no digits at all the value is 0, which is why "%.d" means precision 0.
    if (n > INT_MAX) return false;
  }
  value = static_cast<int>(n);
  return true;
}

Size ParseSize(const WCHAR*& p) {
  switch (*p) {
    case u'h':
      ++p;
      // A single "h" leaves p on the character after it, which is the conversion letter.
      if (*p != u'h') return Size::kShort;
      ++p;
      return Size::kChar;
    case u'l':
      ++p;
      if (*p != u'l') return Size::kLong;
      ++p;
      return Size::kInt64;
    case u'I':
      ++p;
      // p[1] is read only when p[0] has matched, so a format ending right after "I" is not read
      // past its terminator. "I64" falls through to the 64-bit return below, and "I32" leaves
      // early as 32 bits.
      if (p[0] == u'6' && p[1] == u'4') {
        p += 2;
      } else if (p[0] == u'3' && p[1] == u'2') {
        p += 2;
        return Size::kLong;
      }
      return Size::kInt64;  // "I" alone is pointer-sized
    case u'z':
    case u't':
    case u'j':
      ++p;
      return Size::kInt64;
    case u'L':
      ++p;
      return Size::kLongDouble;
    case u'w':
      ++p;
      return Size::kWide;
    default:
      return Size::kNone;
  }
}

namespace {

// One parsed conversion specification. The defaults describe a bare "%d", so ParseSpec can leave
// them alone when there are no flags, width or precision.
struct Spec {
  bool bLeft = false;
  bool bPlus = false;
  bool bSpace = false;
  bool bAlternate = false;
  bool bZero = false;
  int nWidth = 0;
  // Kept apart from 0, because an explicit precision of 0 prints no digits for the integer 0 and
  // no characters of a string.
  int nPrecision = -1;  // -1: none given
  Size size = Size::kNone;
};

// Writes the digits of value in the given base backwards, ending at end; returns the count.
template <unsigned Base>
int ToDigits(unsigned long long value, WCHAR* end, const char* table) {
  WCHAR* p = end;
  // The body runs at least once, so 0 yields the single digit "0". The lowest digit comes first,
  // hence the backward writing: 26 in base 16 stores "a", then "1" before it, and returns 2.
  do {
    *--p = static_cast<WCHAR>(table[value % Base]);
    value /= Base;
  } while (value != 0);
  return static_cast<int>(end - p);
}

// Walks a format once and sends the result to the sink piece by piece. Text emitted before an
// invalid specification is found stays in the sink; the callers decide what becomes of it.
template <class Sink>
class Formatter {
 public:
  // va_list may be an array type, which cannot be copied by plain initialization, so va_copy is
  // needed. The caller's own list is not advanced and stays the caller's to end; the copy is ended
  // in the destructor.
  Formatter(Sink& sink, va_list args) : m_sink(sink) { va_copy(m_args, args); }
  ~Formatter() { va_end(m_args); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  // Formats the whole text; false at the first invalid conversion specification.
  bool Run(const WCHAR* p) {
    for (;;) {
      const WCHAR* run = p;
      while (*p != 0 && *p != u'%') ++p;
      if (p != run) m_sink.Put(run, static_cast<size_t>(p - run));
      if (*p == 0) return true;
      ++p;
      // Recognized only directly after the first percent sign. "%5%" goes through ParseSpec and is
      // refused by Convert.
      if (*p == u'%') {
        m_sink.Put(u'%');
        ++p;
        continue;
      }
      Spec spec;
      // ParseSpec moves p to the conversion letter before Convert reads it. If the format ends
      // inside a specification, Convert gets the terminator and refuses it, so the step past the
      // letter below cannot leave the text.
      if (!ParseSpec(p, spec) || !Convert(*p, spec)) return false;
      ++p;
    }
  }

 private:
  bool ParseSpec(const WCHAR*& p, Spec& spec) {
    if (*p > u'9') {  // the flags, width and precision all lie below: none of them here
      spec.size = ParseSize(p);
      return true;
    }
    // Flags may come in any order and repeat. A "0" here is a flag, so in "%05d" the width read
    // afterwards is 5.
    for (;; ++p) {
      if (*p == u'-')
        spec.bLeft = true;
      else if (*p == u'+')
        spec.bPlus = true;
      else if (*p == u' ')
        spec.bSpace = true;
      else if (*p == u'#')
        spec.bAlternate = true;
      else if (*p == u'0')
        spec.bZero = true;
      else
        break;
    }
    // A width from the arguments comes before a precision from the arguments, and both before the
    // value itself, so these fetches must keep this order.
    if (*p == u'*') {
      ++p;
      int width = va_arg(m_args, int);
      if (width < 0) {
        // INT_MIN has no positive counterpart in int, so negating it would overflow.
        if (width == INT_MIN) return false;
        // A negative width means left alignment: "%*d" with -6 behaves as "%-6d".
        spec.bLeft = true;
        width = -width;
      }
      spec.nWidth = width;
    } else if (!ReadNumber(p, spec.nWidth)) {
      return false;
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        int precision = va_arg(m_args, int);
        spec.nPrecision = precision < 0 ? -1 : precision;  // a negative one counts as none
      } else if (!ReadNumber(p, spec.nPrecision)) {
        return false;
      }
    }
    spec.size = ParseSize(p);
    return true;
  }

  bool Convert(WCHAR conversion, const Spec& spec) {
    switch (conversion) {
      case u'd':
      case u'i':
        return ConvertSigned(spec);
      case u'u':
        return ConvertUnsigned(spec, 10, false);
      case u'o':
        return ConvertUnsigned(spec, 8, false);
      case u'x':
        return ConvertUnsigned(spec, 16, false);
      case u'X':
        return ConvertUnsigned(spec, 16, true);
      case u'p': {
        Spec pointer = spec;
        // A precision of two digits per byte supplies the leading zeros, and since it is not 0, a
        // null pointer prints as all zeros too. Any size prefix is ignored because the argument is
        // fetched as a pointer.
        pointer.nPrecision = 2 * sizeof(void*);
        pointer.bAlternate = false;
        EmitInteger(pointer, reinterpret_cast<uintptr_t>(va_arg(m_args, void*)), false, 16, true);
        return true;
      }
      case u'c':
      case u'C':
        return ConvertChar(spec, IsWideText(spec.size, conversion == u'c'));
      case u's':
      case u'S':
        return ConvertString(spec, IsWideText(spec.size, conversion == u's'));
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        return ConvertFloat(spec, static_cast<char>(conversion));
      default:
        return false;  // "%n" too: the Windows runtime refuses it
    }
  }

  bool ConvertSigned(const Spec& spec) {
    long long value;
    switch (spec.size) {
      case Size::kNone:
      case Size::kLong:
        value = va_arg(m_args, int);
        break;
      case Size::kChar:
        // Small types arrive promoted to int, so the value is cut back to its own width here:
        // "%hhd" with 300 prints 44.
        value = static_cast<signed char>(va_arg(m_args, int));
        break;
      case Size::kShort:
        value = static_cast<short>(va_arg(m_args, int));
        break;
      case Size::kInt64:
        value = va_arg(m_args, long long);
        break;
      default:
        // "L" and "w" make no sense for integers. Refusing them before any va_arg ends the whole
        // run.
        return false;
    }
    // Negating in the unsigned type also works for the lowest 64-bit value, whose magnitude of
    // 2^63 does not fit in long long.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    EmitInteger(spec, magnitude, value < 0, 10, false, true);
    return true;
  }

  bool ConvertUnsigned(const Spec& spec, unsigned base, bool upper) {
    unsigned long long value;
    switch (spec.size) {
      case Size::kNone:
      case Size::kLong:
        value = va_arg(m_args, unsigned int);
        break;
      case Size::kChar:
        value = static_cast<unsigned char>(va_arg(m_args, unsigned int));
        break;
      case Size::kShort:
        value = static_cast<unsigned short>(va_arg(m_args, unsigned int));
        break;
      case Size::kInt64:
        value = va_arg(m_args, unsigned long long);
        break;
      default:
        return false;
    }
    EmitInteger(spec, value, false, base, upper);
    return true;
  }

  // Emits, in this order, space padding, sign or base prefix, zeros and digits. isSigned is set
  // only for "%d" and "%i", so "+" and space have no effect on the other conversions.
  void EmitInteger(const Spec& spec, unsigned long long magnitude, bool negative, unsigned base, bool upper,
                   bool isSigned = false) {
    // Room for the longest case, the 22 octal digits of a 64-bit value. A decimal one takes at
    // most 20, plus the sign that the plain form stores in front.
    WCHAR digits[24];
    WCHAR* end = digits + 24;
    const char* table = upper ? QelText::kUpperHexDigits : QelText::kLowerHexDigits;
    int count = 0;
    if (spec.nPrecision != 0 || magnitude != 0) {  // precision 0 prints nothing for zero
      if (base == 10)
        count = ToDigits<10>(magnitude, end, table);
      else if (base == 16)
        count = ToDigits<16>(magnitude, end, table);
      else
        count = ToDigits<8>(magnitude, end, table);
    }
    // bZero needs no test here, since without a width there is nothing to pad.
    if (spec.nWidth == 0 && spec.nPrecision < 0 && !spec.bPlus && !spec.bSpace && !spec.bAlternate) {
      // The plain form, the most common by far: a sign and the digits.
      if (isSigned && negative) end[-++count] = u'-';
      m_sink.Put(end - count, static_cast<size_t>(count));
      return;
    }
    WCHAR prefix[2];
    size_t prefixLength = 0;
    if (isSigned) {
      if (negative)
        prefix[prefixLength++] = u'-';
      else if (spec.bPlus)
        prefix[prefixLength++] = u'+';
      else if (spec.bSpace)
        prefix[prefixLength++] = u' ';
    }
    if (spec.bAlternate && base == 16 && magnitude != 0) {
      prefix[prefixLength++] = u'0';
      prefix[prefixLength++] = upper ? u'X' : u'x';
    }
    // Precision is a minimum number of digits: "%8.3d" with -5 gets 2 zeros, a length of 4 and 4
    // spaces of padding, giving "    -005".
    size_t zeros = spec.nPrecision > count ? static_cast<size_t>(spec.nPrecision - count) : 0;
    // "#" makes an octal number start with 0, but adds none if one is there already. "%#o" turns 8
    // into "010" and leaves 0 as "0"; "%#.0o" with 0 has no digits, so this zero is all it prints.
    if (spec.bAlternate && base == 8 && zeros == 0 && (count == 0 || end[-count] != u'0')) zeros = 1;
    size_t length = prefixLength + zeros + static_cast<size_t>(count);
    size_t width = static_cast<size_t>(spec.nWidth);
    size_t padding = width > length ? width - length : 0;
    // Zero padding goes between the prefix and the digits, so "%05d" with -42 gives "-0042". Left
    // alignment or an explicit precision turns it off.
    if (spec.bZero && !spec.bLeft && spec.nPrecision < 0) {
      zeros += padding;
      padding = 0;
    }
    if (!spec.bLeft) m_sink.Fill(u' ', padding);
    if (prefixLength != 0) m_sink.Put(prefix, prefixLength);
    m_sink.Fill(u'0', zeros);
    m_sink.Put(end - count, static_cast<size_t>(count));
    if (spec.bLeft) m_sink.Fill(u' ', padding);
  }

  // Pads text of `length` characters to the width; "0" pads strings with zeros, as on Windows.
  template <class Emit>
  void EmitPadded(const Spec& spec, size_t length, Emit emit) {
    size_t width = static_cast<size_t>(spec.nWidth);
    size_t padding = width > length ? width - length : 0;
    // The padding is settled before the text is emitted, so emit must put exactly length
    // characters. "%05s" with "ab" gives "000ab"; on the right the fill is spaces, even with "0".
    if (!spec.bLeft) m_sink.Fill(spec.bZero ? u'0' : u' ', padding);
    emit();
    if (spec.bLeft) m_sink.Fill(u' ', padding);
  }

  bool ConvertChar(const Spec& spec, bool wide) {
    int value = va_arg(m_args, int);
    WCHAR c;
    if (wide)
      c = static_cast<WCHAR>(value);
    else
      c = static_cast<unsigned char>(value) < 0x80 ? static_cast<WCHAR>(value & 0x7F)
                                                   : static_cast<WCHAR>(QelText::kReplacement);
    // The length is 1 even for a zero character, which is put and counted like any other.
    // Precision plays no part.
    EmitPadded(spec, 1, [&] { m_sink.Put(c); });
    return true;
  }

  bool ConvertString(const Spec& spec, bool wide) {
    const void* argument = va_arg(m_args, const void*);
    size_t limit = spec.nPrecision < 0 ? SIZE_MAX : static_cast<size_t>(spec.nPrecision);
    // A null argument takes the wide path even for a narrow conversion, because its substitute is
    // wide text. Precision cuts that too: "%.3s" prints "(nu".
    if (argument == nullptr || wide) {
      const WCHAR* text = argument != nullptr ? static_cast<const WCHAR*>(argument) : u"(null)";
      size_t length = wcsnlen(text, limit);
      EmitPadded(spec, length, [&] { m_sink.Put(text, length); });
      return true;
    }
    const auto* text = static_cast<const unsigned char*>(argument);
    // The length is measured in UTF-16 units, as width and precision are, and not in bytes. The
    // text is therefore decoded twice, once to measure and once to emit.
    size_t length = NarrowLength(text, limit);
    EmitPadded(spec, length, [&] { PutNarrow(text, length); });
    return true;
  }

  // UTF-16 units of narrow text, at most limit, never splitting a surrogate pair.
  static size_t NarrowLength(const unsigned char* text, size_t limit) {
    size_t length = 0;
    while (*text != 0) {
      size_t units = QelText::Utf16Length(NextCodePoint(text));
      // length never exceeds limit, so the subtraction cannot wrap. With a precision of 1, a
      // character that needs a surrogate pair is left out whole.
      if (limit - length < units) break;
      length += units;
    }
    return length;
  }

  void PutNarrow(const unsigned char* text, size_t length) {
    // Ends at exactly 0 only because length came from NarrowLength, which decodes the same bytes
    // in the same steps. Any other length could split a pair and wrap the counter.
    while (length != 0) {
      WCHAR units[2];
      const size_t count = QelText::PutUtf16(NextCodePoint(text), units);
      m_sink.Put(units, count);
      length -= count;
    }
  }

  // The digits themselves come from the C library's narrow conversion.
  bool ConvertFloat(const Spec& spec, char conversion) {
    // The longest result is a percent sign, five flags, "*.*", "L", the letter and the terminator:
    // 12 characters.
    char format[16];
    char* f = format;
    *f++ = '%';
    if (spec.bLeft) *f++ = '-';
    if (spec.bPlus) *f++ = '+';
    if (spec.bSpace) *f++ = ' ';
    if (spec.bAlternate) *f++ = '#';
    if (spec.bZero) *f++ = '0';
    *f++ = '*';
    *f++ = '.';
    *f++ = '*';
    if (spec.size == Size::kLongDouble) *f++ = 'L';
    *f++ = conversion;
    *f = 0;
    // A precision of -1 is passed on as it is, since snprintf treats a negative "*" precision as
    // omitted and applies its own default.
    int precision = spec.nPrecision;
    if (precision < 0 && (conversion == 'a' || conversion == 'A')) precision = 13;  // Windows prints every hex digit
    char local[128];
    int length;
    // Only "L" changes the type fetched; with any other prefix, or none, the argument is read as a
    // double.
    if (spec.size == Size::kLongDouble) {
      long double value = va_arg(m_args, long double);
      length = PrintFloat(local, sizeof(local), format, spec.nWidth, precision, value);
    } else {
      double value = va_arg(m_args, double);
      length = PrintFloat(local, sizeof(local), format, spec.nWidth, precision, value);
    }
    return length >= 0;
  }

  // A template so that the value reaches snprintf's variable arguments in the type that the format
  // names, double or long double.
  template <class Value>
  int PrintFloat(char* local, size_t size, const char* format, int width, int precision, Value value) {
    int length = std::snprintf(local, size, format, width, precision, value);
    if (length < 0) return -1;
    const char* text = local;
    std::vector<char> large;
    // snprintf returns the full length without the terminator, so a result equal to the size is
    // already cut. 1e200 with "%f" needs 208 characters and is printed again into 209.
    if (static_cast<size_t>(length) >= size) {
      large.resize(static_cast<size_t>(length) + 1);
      std::snprintf(large.data(), large.size(), format, width, precision, value);
      text = large.data();
    }
    for (int i = 0; i < length; ++i) m_sink.Put(static_cast<WCHAR>(static_cast<unsigned char>(text[i])));
    return length;
  }

  Sink& m_sink;
  va_list m_args;
};

}  // namespace

// Does not call Finish on a stream sink, so text may still be pending there on return. The result
// is the sink's total count, which includes anything put into it before this call.
template <class Sink>
int FormatWide(Sink& sink, const WCHAR* format, va_list args) {
  Formatter<Sink> formatter(sink, args);
  if (!formatter.Run(format)) {
    Fail(EINVAL, TEXT("valid format specification"), TEXT("wide printf"));
    return -1;
  }
  if (sink.Count() > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(sink.Count());
}

// The template body is visible only in this unit. A new sink type needs an instantiation here and
// a matching extern declaration in the header.
template int FormatWide<BufferSink>(BufferSink&, const WCHAR*, va_list);
template int FormatWide<Utf8StreamSink>(Utf8StreamSink&, const WCHAR*, va_list);
template int FormatWide<TextStreamSink>(TextStreamSink&, const WCHAR*, va_list);

}  // namespace QelCrt

using QelCrt::BufferSink;
using QelCrt::Fail;
using QelCrt::FormatWide;

namespace {

// Reports an invalid parameter and gives the formatter's failure result.
int Refuse(errno_t error, const WCHAR* expression, const WCHAR* function) {
  Fail(error, expression, function);
  return -1;
}

}  // namespace

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (format == nullptr) return Refuse(EINVAL, TEXT("format != nullptr"), TEXT("_vsnwprintf"));
  // A null buffer with a count of 0 is allowed and measures the text: nothing is stored and the
  // full length is returned.
  if (buffer == nullptr && count != 0) return Refuse(EINVAL, TEXT("buffer != nullptr"), TEXT("_vsnwprintf"));
  BufferSink sink(buffer, count);
  int length = FormatWide(sink, format, args);
  if (length < 0) return -1;
  size_t produced = static_cast<size_t>(length);
  // With a count of 3, "ab" is terminated and returns 2, "abc" fills the buffer and returns 3, and
  // "abcd" leaves "abc" and returns -1.
  if (produced < count) buffer[produced] = 0;
  // Exactly full: the characters stand without a terminator, and the count is returned.
  return produced <= count || buffer == nullptr ? length : -1;
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args) {
  // Nothing to write and nowhere to write it counts as success, and it is decided before the
  // format is looked at.
  if (count == 0 && buffer == nullptr && sizeOfBuffer == 0) return 0;
  if (buffer == nullptr || sizeOfBuffer == 0)
    return Refuse(EINVAL, TEXT("buffer != nullptr && sizeOfBuffer > 0"), TEXT("_vsnwprintf_s"));
  // Emptied before the format is checked, so the caller finds an empty string after that failure
  // as well.
  buffer[0] = 0;
  if (format == nullptr) return Refuse(EINVAL, TEXT("format != nullptr"), TEXT("_vsnwprintf_s"));
  // A count below the buffer size, or _TRUNCATE, asks for truncation; a larger count must fit.
  bool truncate = count == _TRUNCATE || count < sizeOfBuffer;
  // At most sizeOfBuffer - 1, which keeps a place for the terminator at buffer[limit]. With a size
  // of 5, a count of 3 gives 3, and a count of 10 or _TRUNCATE gives 4.
  size_t limit = count < sizeOfBuffer ? count : sizeOfBuffer - 1;
  BufferSink sink(buffer, limit);
  int length = FormatWide(sink, format, args);
  if (length < 0) {
    // The sink may already have stored the text that came before the invalid specification,
    // without a terminator.
    buffer[0] = 0;
    return -1;
  }
  if (static_cast<size_t>(length) <= limit) {
    buffer[length] = 0;
    return length;
  }
  // Requested truncation keeps the beginning and returns -1 without a report: size 5, count 3 and
  // "abcdef" leave "abc". With a count of 10 the same text empties the buffer and reports ERANGE.
  if (truncate) {
    buffer[limit] = 0;
    return -1;
  }
  buffer[0] = 0;
  return Refuse(ERANGE, TEXT("Buffer too small"), TEXT("_vsnwprintf_s"));
}

int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
  va_end(args);
  return result;
}

int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args) {
  if (buffer == nullptr || sizeOfBuffer == 0)
    return Refuse(EINVAL, TEXT("buffer != nullptr && sizeOfBuffer > 0"), TEXT("vswprintf_s"));
  buffer[0] = 0;
  if (format == nullptr) return Refuse(EINVAL, TEXT("format != nullptr"), TEXT("vswprintf_s"));
  // One character is held back for the terminator, so the test below against sizeOfBuffer asks
  // whether the whole text was stored.
  BufferSink sink(buffer, sizeOfBuffer - 1);
  int length = FormatWide(sink, format, args);
  if (length < 0) {
    buffer[0] = 0;
    return -1;
  }
  if (static_cast<size_t>(length) < sizeOfBuffer) {
    buffer[length] = 0;
    return length;
  }
  // There is no truncating mode here: text that does not fit is discarded whole.
  buffer[0] = 0;
  return Refuse(ERANGE, TEXT("Buffer too small"), TEXT("vswprintf_s"));
}

int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return result;
}

int _vscwprintf(const WCHAR* format, va_list args) {
  if (format == nullptr) return Refuse(EINVAL, TEXT("format != nullptr"), TEXT("_vscwprintf"));
  // A sink without room stores nothing but still counts. The result leaves out the terminator, so
  // a buffer for the text needs one character more.
  BufferSink sink(nullptr, 0);
  return FormatWide(sink, format, args);
}

int _scwprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}
