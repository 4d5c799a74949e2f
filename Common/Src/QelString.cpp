// CQelString: the suite's UTF-16 string. Copies between CQelStrings go through
// the NUL-terminated view, so they keep only the text before a first NUL.
#include "QelString.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "QelDebug.h"
#include "QelSecure.h"

namespace {

const WCHAR kSourceName[] = TEXT("..\\..\\Common\\Src\\QelString");
constexpr size_t kFormatBufferChars = 1024;

using TextView = std::basic_string_view<WCHAR>;

// A null pointer is taken as empty text rather than crashing the caller.
const WCHAR* OrEmpty(const WCHAR* text) { return text != nullptr ? text : TEXT(""); }

// The text before the first NUL.
TextView TerminatedView(const std::basic_string<WCHAR>& text) { return TextView(text.c_str()); }

bool InRange(WCHAR c, WCHAR low, WCHAR high) { return c >= low && c <= high; }

WCHAR ToAsciiLower(WCHAR c) { return InRange(c, TEXT('A'), TEXT('Z')) ? static_cast<WCHAR>(c + 0x20) : c; }

// Code-unit order with A to Z taken as a to z, each text up to its first NUL:
// strings that CompareI finds equal sort next to each other.
bool IsBeforeIgnoringAsciiCase(const CQelString& x, const CQelString& y) {
  const TextView a = TerminatedView(x);
  const TextView b = TerminatedView(y);
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](WCHAR l, WCHAR r) { return ToAsciiLower(l) < ToAsciiLower(r); });
}

template <typename Convert>
void ConvertAsciiLetters(CQelString& text, Convert convert) {
  const size_t capacity = text.Length() + 1;
  auto buffer = std::make_unique<WCHAR[]>(capacity);
  QelSafeCopy(kSourceName, __LINE__, buffer.get(), capacity, text.c_str());
  for (WCHAR* c = buffer.get(); *c != 0; ++c) {
    *c = convert(*c);
  }
  text = buffer.get();
}

}  // namespace

CQelString::CQelString() = default;

CQelString::CQelString(const WCHAR* text) : basic_string(OrEmpty(text)) {}

CQelString::CQelString(WCHAR* const text) : basic_string(OrEmpty(text)) {}

CQelString::CQelString(const CQelString& other) : basic_string(other.c_str()) {}

CQelString::CQelString(const int& value) { *this = value; }

CQelString::~CQelString() = default;

CQelString& CQelString::operator=(const int& value) {
  WCHAR digits[12];
  WCHAR* const end = digits + std::size(digits);
  WCHAR* first = end;
  // Negate in unsigned arithmetic so that INT_MIN has a magnitude too.
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  do {
    *--first = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    *--first = TEXT('-');
  }
  assign(first, end);
  return *this;
}

CQelString& CQelString::operator=(const CQelString& other) {
  if (this == &other) {
    resize(TerminatedView(*this).size());
  } else {
    assign(TerminatedView(other));
  }
  return *this;
}

CQelString& CQelString::operator=(const std::basic_string<WCHAR>& other) {
  basic_string::operator=(other);
  return *this;
}

CQelString& CQelString::operator=(const WCHAR* text) {
  assign(OrEmpty(text));
  return *this;
}

CQelString::operator const WCHAR*() const { return c_str(); }

size_t CQelString::Length() const { return size(); }

int CQelString::IsEmpty() const { return empty() ? 1 : 0; }

void CQelString::ClearString() { clear(); }

CQelString* CQelString::Copy() {
  return new CQelString(*this);  // the caller's to delete, across module boundaries
}

bool CQelString::operator==(const CQelString& other) const {
  return static_cast<const basic_string&>(*this) == static_cast<const basic_string&>(other);
}

bool CQelString::operator==(const WCHAR* text) const { return compare(OrEmpty(text)) == 0; }

bool CQelString::operator<(const CQelString& other) const { return compare(TerminatedView(other)) < 0; }

CQelString CQelString::operator+(const CQelString& other) {
  CQelString joined;
  joined.reserve(size() + other.size());
  joined.append(*this).append(other);
  joined.resize(TerminatedView(joined).size());
  return joined;
}

// The comparison of the two texts lowered, made unit by unit without lowered copies.
bool CQelString::CompareI(CQelString other) { return EqualsIgnoringCase(other.c_str()); }

bool CQelString::EqualsIgnoringCase(const WCHAR* other) const {
  other = OrEmpty(other);
  for (const WCHAR* mine = c_str();; ++mine, ++other) {
    if (ToAsciiLower(*mine) != ToAsciiLower(*other)) return false;
    if (*mine == 0) return true;  // both texts end here
  }
}

bool CQelString::IsStrGreater(CQelString a, CQelString b) { return a < b; }

bool CQelString::CompareVectors(std::vector<CQelString> a, std::vector<CQelString> b, bool caseSensitive) {
  bool result = true;
  CQelTraceScope trace(TEXT("CQelString::CompareVectors"), &result);
  if (a.size() != b.size()) {
    result = false;
    return result;
  }
  // Sorted in the order of the comparison below: IsStrGreater's code-unit
  // order when case counts, else folded, so that mixed case pairs up.
  const auto codeUnitOrder = [](const CQelString& x, const CQelString& y) { return x < y; };
  if (caseSensitive) {
    std::sort(a.begin(), a.end(), codeUnitOrder);
    std::sort(b.begin(), b.end(), codeUnitOrder);
  } else {
    std::sort(a.begin(), a.end(), IsBeforeIgnoringAsciiCase);
    std::sort(b.begin(), b.end(), IsBeforeIgnoringAsciiCase);
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const bool equal = caseSensitive ? a[i] == b[i].c_str() : a[i].CompareI(b[i]);
    if (!equal) {
      result = false;
      break;
    }
  }
  return result;
}

bool CQelString::Split(char delimiter, std::vector<CQelString>& fields) {
  fields.clear();
  // The delimiter widens with sign extension: 0x80 to 0xFF match U+FF80 to U+FFFF.
  const WCHAR unit = static_cast<WCHAR>(static_cast<int>(static_cast<signed char>(delimiter)));
  const TextView text = TerminatedView(*this);
  bool result = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t found = text.find(unit, start);
    if (found == TextView::npos) {
      if (fields.empty()) {
        return false;
      }
      fields.emplace_back(std::basic_string<WCHAR>(text.substr(start)).c_str());
      break;
    }
    fields.emplace_back(std::basic_string<WCHAR>(text.substr(start, found - start)).c_str());
    start = found + 1;
    result = true;
  }
  return result;
}

int CQelString::FormatString(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatString(format, args);
  va_end(args);
  return result;
}

// Output of 1024 characters or more keeps its first 1023 and gives -1; an
// invalid format gives -1 and an empty string.
int CQelString::FormatString(const WCHAR* format, va_list args) {
  if (format == nullptr) {
    return -1;
  }
  WCHAR buffer[kFormatBufferChars];
  const int produced = _vsnwprintf_s(buffer, kFormatBufferChars, _TRUNCATE, format, args);
  // Up to the terminator: a NUL that the format produced ends the text.
  assign(buffer);
  return produced;
}

bool CQelString::IsAlphaChar(WCHAR c) { return InRange(c, TEXT('A'), TEXT('Z')) || InRange(c, TEXT('a'), TEXT('z')); }

bool CQelString::IsNumericChar(WCHAR c) { return InRange(c, TEXT('0'), TEXT('9')); }

bool CQelString::IsHexadecimal(WCHAR c) {
  return IsNumericChar(c) || InRange(c, TEXT('a'), TEXT('f')) || InRange(c, TEXT('A'), TEXT('F'));
}

bool CQelString::IsSymbolicChar(WCHAR c) {
  return InRange(c, TEXT(' '), TEXT('~')) && !IsAlphaChar(c) && !IsNumericChar(c);
}

bool CQelString::IsNumeric() {
  const TextView text = TerminatedView(*this);
  return !text.empty() && std::all_of(text.begin(), text.end(), IsNumericChar);
}

bool CQelString::IsStringHexadecimal() { return std::all_of(begin(), end(), IsHexadecimal); }

bool CQelString::IsStringType(unsigned long flags) {
  constexpr unsigned long kLetters = 1, kDigits = 2, kSymbols = 4;
  const bool hasLetter = std::any_of(begin(), end(), IsAlphaChar);
  const bool hasDigit = std::any_of(begin(), end(), IsNumericChar);
  const bool hasSymbol = std::any_of(begin(), end(), IsSymbolicChar);
  return !(hasLetter && (flags & kLetters) == 0) && !(hasDigit && (flags & kDigits) == 0) &&
         !(hasSymbol && (flags & kSymbols) == 0);
}

bool CQelString::IsWithinAsciiRange(unsigned int low, unsigned int high) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelString::IsWithinAsciiRange"), &result);
  result = std::all_of(begin(), end(), [low, high](WCHAR c) {
    return static_cast<unsigned int>(c) >= low && static_cast<unsigned int>(c) <= high;
  });
  return result;
}

void CQelString::Left(unsigned int count) {
  if (count <= size()) {
    resize(count);
  }
}

void CQelString::Right(unsigned int count) {
  if (count <= size()) {
    erase(0, size() - count);
  }
}

void CQelString::MakeLower() { ConvertAsciiLetters(*this, ToAsciiLower); }

void CQelString::MakeUpper() {
  ConvertAsciiLetters(*this,
                      [](WCHAR c) { return InRange(c, TEXT('a'), TEXT('z')) ? static_cast<WCHAR>(c - 0x20) : c; });
}

void CQelString::TrimLeft() { erase(0, std::min(find_first_not_of(TEXT(' ')), size())); }

void CQelString::TrimRight() {
  const size_t last = find_last_not_of(TEXT(' '));
  erase(last == npos ? 0 : last + 1);
}

void CQelString::Trim() {
  TrimLeft();
  TrimRight();
}
