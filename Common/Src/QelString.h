// CQelString: the suite's UTF-16 string, a std::basic_string<WCHAR> with the
// suite's constructors, comparisons, formatting, predicates and helpers.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

class QEL_EXPORT CQelString : public std::basic_string<WCHAR> {
 public:
  // Selector of the private resource-loading overload; it does not change what is loaded.
  enum LangRes { LangResDefault = 0, LangResLocal = 1 };

  CQelString();
  CQelString(const WCHAR* text);  // NOLINT(google-explicit-constructor): strings convert as std::wstring does
  CQelString(WCHAR* const text);  // NOLINT(google-explicit-constructor)
  CQelString(const CQelString& other);
  CQelString(const int& value);  // NOLINT(google-explicit-constructor)
  ~CQelString();

  CQelString& operator=(const int& value);
  CQelString& operator=(const CQelString& other);
  CQelString& operator=(const std::basic_string<WCHAR>& other);
  CQelString& operator=(const WCHAR* text);

  operator const WCHAR*() const;  // NOLINT(google-explicit-constructor)
  size_t Length() const;
  int IsEmpty() const;
  void ClearString();
  CQelString* Copy();  // the caller owns and deletes the result

  bool operator==(const CQelString& other) const;
  bool operator==(const WCHAR* text) const;
  bool operator<(const CQelString& other) const;
  CQelString operator+(const CQelString& other);
  // Not a const member: other modules of the suite link against this form.
  bool CompareI(CQelString other);
  // As CompareI, with a text that need not be copied into a CQelString first.
  bool EqualsIgnoringCase(const WCHAR* other) const;
  static bool IsStrGreater(CQelString a, CQelString b);
  static bool CompareVectors(std::vector<CQelString> a, std::vector<CQelString> b, bool caseSensitive);
  bool Split(char delimiter, std::vector<CQelString>& fields);

  int FormatString(const WCHAR* format, ...);
  int FormatString(const WCHAR* format, va_list args);

  static bool IsAlphaChar(WCHAR c);
  static bool IsNumericChar(WCHAR c);
  static bool IsHexadecimal(WCHAR c);
  static bool IsSymbolicChar(WCHAR c);
  bool IsNumeric();
  bool IsStringHexadecimal();
  bool IsStringType(unsigned long flags);
  bool IsWithinAsciiRange(unsigned int low, unsigned int high);

  void Left(unsigned int count);
  void Right(unsigned int count);
  void MakeLower();
  void MakeUpper();
  void TrimLeft();
  void TrimRight();
  void Trim();

  // Resource strings and warning messages.
  int LoadOstrelString(unsigned int id);
  int LoadStringW(HINSTANCE module, unsigned long id);
  int LoadWarningMessage(unsigned int id);
  int LoadWarningMessage(unsigned int id, std::vector<CQelString> args);
  void FormatWarningMessage(std::vector<CQelString> args);

  // Code-page conversions.
  static int QelMultiByteToWideChar(unsigned int codePage, unsigned long flags, const char* source, int sourceBytes,
                                    WCHAR* destination, int destinationChars);
  static int QelMultiByteToWideChar_alloc(unsigned int codePage, unsigned long flags, const char* source,
                                          WCHAR*& destination);
  static void QelMultiByteToWideChar_dealloc(WCHAR*& destination);
  static int QelWideCharToMultiByte(unsigned int codePage, unsigned long flags, const WCHAR* source, int sourceChars,
                                    char* destination, int destinationBytes, const char* defaultChar,
                                    int* usedDefaultChar);
  static int QelWideCharToMultiByte_alloc(unsigned int codePage, unsigned long flags, const WCHAR* source,
                                          char*& destination, const char* defaultChar, int* usedDefaultChar);
  static void QelWideCharToMultiByte_dealloc(char*& destination);

 private:
  int LoadStringW(HINSTANCE module, unsigned long id, LangRes language);
};
