// CQelString's code-page conversions: thin layers over MultiByteToWideChar and
// WideCharToMultiByte, in a fixed-buffer and an allocating form.
#include "QelString.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The two directions, so that each form is written once for both.
struct ToWide {
  using Source = char;
  using Target = WCHAR;
  UINT m_CodePage;
  DWORD m_Flags;
  int operator()(const char* source, int sourceLength, WCHAR* target, int capacity) const {
    return MultiByteToWideChar(m_CodePage, m_Flags, source, sourceLength, target, capacity);
  }
  // How many of the first limit converted units hold whole characters: a
  // pair is not split.
  int WholeCharacterUnits(const char*, int, const WCHAR* converted, int limit) const {
    const bool endsInsidePair = limit > 0 && converted[limit - 1] >= 0xD800 && converted[limit - 1] <= 0xDBFF;
    return endsInsidePair ? limit - 1 : limit;
  }
};

struct ToNarrow {
  using Source = WCHAR;
  using Target = char;
  UINT m_CodePage;
  DWORD m_Flags;
  const char* m_DefaultChar;
  int* m_UsedDefaultChar;
  int operator()(const WCHAR* source, int sourceLength, char* target, int capacity) const {
    return WideCharToMultiByte(m_CodePage, m_Flags, source, sourceLength, target, capacity, m_DefaultChar,
                               m_UsedDefaultChar);
  }
  // How many of the first limit converted bytes hold whole characters: the
  // source's characters (a pair counting as one) are sized one by one, which
  // holds for every code page that keeps no shift state.
  int WholeCharacterUnits(const WCHAR* source, int sourceLength, const char*, int limit) const {
    int whole = 0;
    for (int at = 0; at < sourceLength;) {
      const bool pair = source[at] >= 0xD800 && source[at] <= 0xDBFF && at + 1 < sourceLength &&
                        source[at + 1] >= 0xDC00 && source[at + 1] <= 0xDFFF;
      const int units = pair ? 2 : 1;
      const int bytes =
          WideCharToMultiByte(m_CodePage, m_Flags, source + at, units, nullptr, 0, m_DefaultChar, nullptr);
      if (bytes <= 0 || bytes > limit - whole) break;
      whole += bytes;
      at += units;
    }
    return whole;
  }
};

// Converts through a temporary buffer of the exact size and copies the result,
// cut to the source length when one is given and always terminated in its last
// unit; a character that the cut would split is left out whole. A result
// larger than the capacity fails with 0 and writes nothing.
template <typename Convert>
int ConvertIntoBuffer(const Convert& convert, const typename Convert::Source* source, int sourceLength,
                      typename Convert::Target* destination, int capacity) {
  if (destination == nullptr || sourceLength == 0 || sourceLength < -1) return 0;
  const int size = convert(source, sourceLength, nullptr, 0);
  if (size <= 0) return size;
  std::vector<typename Convert::Target> temporary;
  try {
    temporary.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int count = convert(source, sourceLength, temporary.data(), size);
  if (count <= 0) return count;
  if (sourceLength != -1) {
    if (count >= sourceLength) count = sourceLength;
    count = convert.WholeCharacterUnits(source, sourceLength, temporary.data(), count - 1) + 1;
  }
  if (count > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy_n(temporary.data(), count, destination);
  destination[count - 1] = 0;
  return count;
}

// Converts the NUL-terminated source into a new zeroed buffer from the process
// heap, which every module of the process can release.
template <typename Convert>
int ConvertIntoNewBuffer(const Convert& convert, const typename Convert::Source* source,
                         typename Convert::Target*& destination) {
  using Target = typename Convert::Target;
  if (destination != nullptr) return 0;  // it may own a buffer
  const int size = convert(source, -1, nullptr, 0);
  if (size <= 0) return size;
  auto* buffer =
      static_cast<Target*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Target) * static_cast<size_t>(size)));
  if (buffer == nullptr) return 0;
  const int count = convert(source, -1, buffer, size);
  if (count <= 0) {
    HeapFree(GetProcessHeap(), 0, buffer);
    return count;
  }
  destination = buffer;
  return count;
}

template <typename Target>
void ReleaseBuffer(Target*& destination) {
  if (destination == nullptr) return;
  HeapFree(GetProcessHeap(), 0, destination);
  destination = nullptr;
}

}  // namespace

int CQelString::QelMultiByteToWideChar(unsigned int codePage, unsigned long flags, const char* source, int sourceBytes,
                                       WCHAR* destination, int destinationChars) {
  return ConvertIntoBuffer(ToWide{codePage, static_cast<DWORD>(flags)}, source, sourceBytes, destination,
                           destinationChars);
}

int CQelString::QelMultiByteToWideChar_alloc(unsigned int codePage, unsigned long flags, const char* source,
                                             WCHAR*& destination) {
  return ConvertIntoNewBuffer(ToWide{codePage, static_cast<DWORD>(flags)}, source, destination);
}

void CQelString::QelMultiByteToWideChar_dealloc(WCHAR*& destination) { ReleaseBuffer(destination); }

int CQelString::QelWideCharToMultiByte(unsigned int codePage, unsigned long flags, const WCHAR* source, int sourceChars,
                                       char* destination, int destinationBytes, const char* defaultChar,
                                       int* usedDefaultChar) {
  return ConvertIntoBuffer(ToNarrow{codePage, static_cast<DWORD>(flags), defaultChar, usedDefaultChar}, source,
                           sourceChars, destination, destinationBytes);
}

int CQelString::QelWideCharToMultiByte_alloc(unsigned int codePage, unsigned long flags, const WCHAR* source,
                                             char*& destination, const char* defaultChar, int* usedDefaultChar) {
  return ConvertIntoNewBuffer(ToNarrow{codePage, static_cast<DWORD>(flags), defaultChar, usedDefaultChar}, source,
                              destination);
}

void CQelString::QelWideCharToMultiByte_dealloc(char*& destination) { ReleaseBuffer(destination); }
