// swscanf on wide text: "%d %i %u %o %x %X", "%s %c" (wide; "%S %C" and "h"
// narrow, stored as UTF-8 with U+FFFD for unpaired surrogates), "%n", "%%", widths, "%*" and the size prefixes
// of the formatter. Literal characters must match exactly; white space in
// the format matches any run of white space, none included.
#include <cstdint>

#include "CrtInternal.h"
#include "Text/Text.h"

namespace QelCrt {
namespace {

class Scanner {
 public:
  Scanner(const WCHAR* input, va_list args) : m_pStart(input), m_pInput(input) { va_copy(m_args, args); }
  ~Scanner() { va_end(m_args); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The number of fields assigned, or EOF when the input ended before the
  // first conversion; -1 with an invalid-parameter report for a bad format.
  int Run(const WCHAR* f) {
    while (*f != 0) {
      if (IsSpace(*f)) {
        while (IsSpace(*f)) ++f;
        SkipSpace();
        continue;
      }
      if (*f != u'%' || f[1] == u'%') {
        if (*f == u'%') {
          ++f;
          SkipSpace();
        }
        if (*m_pInput == 0) return InputFailure();
        if (*m_pInput != *f) return m_nAssigned;
        ++m_pInput;
        ++f;
        continue;
      }
      ++f;
      Outcome outcome = Convert(f);
      if (outcome == Outcome::kInvalid) return Invalid();
      if (outcome == Outcome::kInputEnded) return InputFailure();
      if (outcome == Outcome::kMismatch) return m_nAssigned;
    }
    return m_nAssigned;
  }

 private:
  enum class Outcome { kDone, kMismatch, kInputEnded, kInvalid };

  struct Field {
    bool bSuppress = false;
    size_t width = 0;  // 0: no width given
    Size size = Size::kNone;
  };

  Outcome Convert(const WCHAR*& f) {
    Field field;
    if (*f == u'*') {
      field.bSuppress = true;
      ++f;
    }
    int width = 0;
    if (!ReadNumber(f, width)) return Outcome::kInvalid;
    field.width = static_cast<size_t>(width);
    field.size = ParseSize(f);
    WCHAR conversion = *f;
    if (conversion == 0) return Outcome::kInvalid;
    ++f;
    Outcome outcome;
    switch (conversion) {
      case u'd':
        outcome = ScanInteger(field, 10);
        break;
      case u'i':
        outcome = ScanInteger(field, 0);
        break;
      case u'u':
        outcome = ScanInteger(field, 10);
        break;
      case u'o':
        outcome = ScanInteger(field, 8);
        break;
      case u'x':
      case u'X':
        outcome = ScanInteger(field, 16);
        break;
      case u's':
      case u'S':
        outcome = ScanText(field, IsWideText(field.size, conversion == u's'), true);
        break;
      case u'c':
      case u'C':
        outcome = ScanText(field, IsWideText(field.size, conversion == u'c'), false);
        break;
      case u'n':
        // Stores the characters read so far; it is no conversion and is not counted.
        return StoreInteger(field, static_cast<unsigned long long>(m_pInput - m_pStart)) ? Outcome::kDone
                                                                                         : Outcome::kInvalid;
      default:
        return Outcome::kInvalid;
    }
    if (outcome == Outcome::kDone) {
      m_bConverted = true;
      if (!field.bSuppress) ++m_nAssigned;
    }
    return outcome;
  }

  Outcome ScanInteger(const Field& field, int base) {
    if (field.size == Size::kLongDouble || field.size == Size::kWide) return Outcome::kInvalid;
    SkipSpace();
    if (*m_pInput == 0) return Outcome::kInputEnded;
    ParsedInteger parsed = ParseInteger(m_pInput, field.width != 0 ? field.width : SIZE_MAX, base);
    if (parsed.length == 0) return Outcome::kMismatch;
    m_pInput += parsed.length;
    unsigned long long value = parsed.bNegative ? 0ULL - parsed.magnitude : parsed.magnitude;
    return StoreInteger(field, value) ? Outcome::kDone : Outcome::kInvalid;
  }

  // Stores the low bits of value in the integer the size prefix names.
  bool StoreInteger(const Field& field, unsigned long long value) {
    if (field.bSuppress) return true;
    switch (field.size) {
      case Size::kNone:
      case Size::kLong:
        *va_arg(m_args, uint32_t*) = static_cast<uint32_t>(value);
        return true;
      case Size::kShort:
        *va_arg(m_args, uint16_t*) = static_cast<uint16_t>(value);
        return true;
      case Size::kChar:
        *va_arg(m_args, uint8_t*) = static_cast<uint8_t>(value);
        return true;
      case Size::kInt64:
        *va_arg(m_args, uint64_t*) = value;
        return true;
      default:
        return false;
    }
  }

  // "%s" reads up to white space and terminates; "%c" reads exactly the width (1 by default).
  Outcome ScanText(const Field& field, bool wide, bool word) {
    if (word) SkipSpace();
    if (*m_pInput == 0) return Outcome::kInputEnded;
    size_t limit = field.width != 0 ? field.width : word ? SIZE_MAX : 1;
    const WCHAR* begin = m_pInput;
    while (static_cast<size_t>(m_pInput - begin) < limit && *m_pInput != 0 && !(word && IsSpace(*m_pInput))) ++m_pInput;
    size_t length = static_cast<size_t>(m_pInput - begin);
    if (!word && length < limit) return Outcome::kInputEnded;
    if (field.bSuppress) return Outcome::kDone;
    if (wide) {
      WCHAR* out = va_arg(m_args, WCHAR*);
      std::memcpy(out, begin, length * sizeof(WCHAR));
      if (word) out[length] = 0;
    } else {
      char* out = va_arg(m_args, char*);
      out += QelText::EncodeUtf8(begin, length, out, SIZE_MAX, false).m_Count;
      if (word) *out = 0;
    }
    return Outcome::kDone;
  }

  void SkipSpace() {
    while (IsSpace(*m_pInput)) ++m_pInput;
  }

  int InputFailure() const { return m_bConverted ? m_nAssigned : EOF; }

  static int Invalid() {
    Fail(EINVAL, TEXT("valid format specification"), TEXT("swscanf"));
    return EOF;
  }

  const WCHAR* m_pStart;
  const WCHAR* m_pInput;
  va_list m_args;
  int m_nAssigned = 0;
  bool m_bConverted = false;
};

}  // namespace
}  // namespace QelCrt

int vswscanf(const WCHAR* buffer, const WCHAR* format, va_list args) {
  if (buffer == nullptr || format == nullptr) {
    QelCrt::Fail(EINVAL, TEXT("buffer != nullptr && format != nullptr"), TEXT("vswscanf"));
    return EOF;
  }
  QelCrt::Scanner scanner(buffer, args);
  return scanner.Run(format);
}

int swscanf(const WCHAR* buffer, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = vswscanf(buffer, format, args);
  va_end(args);
  return result;
}
