// The wide string functions on 16-bit WCHAR text. Code units compare as
// unsigned values; the case-blind forms fold the ASCII letters only.
#include <climits>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CrtInternal.h"

namespace {

// _NLSCMPERROR of the Windows runtime: the result of a case-blind compare with a null argument.
constexpr int kCompareError = INT_MAX;

WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + (u'a' - u'A')) : c; }

int Sign(int difference) { return (difference > 0) - (difference < 0); }

// Whole aligned blocks may be read past either end of a text, never into another
// page: the sanitizers are told to let these reads be.
#define QEL_READS_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))

#if defined(__SSE2__)
constexpr uintptr_t kBlockBytes = sizeof(__m128i);

// Two bits for each zero unit of the aligned block of eight units at address.
QEL_READS_WHOLE_BLOCKS inline unsigned ZeroUnits(uintptr_t address) {
  const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(address));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_setzero_si128())));
}
#endif

// The units before the first zero, at most limit, read a whole aligned block at a time.
QEL_READS_WHOLE_BLOCKS size_t BoundedLength(const WCHAR* str, size_t limit) {
  if (limit == 0) return 0;
#if defined(__SSE2__)
  const auto address = reinterpret_cast<uintptr_t>(str);
  if (address % sizeof(WCHAR) == 0) {
    const uintptr_t end =
        limit < (UINTPTR_MAX - address) / sizeof(WCHAR) ? address + limit * sizeof(WCHAR) : UINTPTR_MAX;
    uintptr_t block = address - address % kBlockBytes;
    uintptr_t first = address;                                     // the byte that bit 0 of zeros stands for
    unsigned zeros = ZeroUnits(block) >> (address % kBlockBytes);  // none from before the text
    block += kBlockBytes;
    if (zeros == 0 && block % (2 * kBlockBytes) != 0) {  // the second half of a pair alone
      if (block >= end) return limit;
      first = block;
      zeros = ZeroUnits(block);
      block += kBlockBytes;
    }
    // Then two blocks a step, from a multiple of their size: such a pair never spans two pages.
    while (zeros == 0) {
      if (block >= end) return limit;
      first = block;
      zeros = ZeroUnits(block) | ZeroUnits(block + kBlockBytes) << kBlockBytes;
      block += 2 * kBlockBytes;
    }
    const size_t length = (first + static_cast<unsigned>(__builtin_ctz(zeros)) - address) / sizeof(WCHAR);
    return length < limit ? length : limit;
  }
#endif
  size_t length = 0;
  while (length < limit && str[length] != 0) ++length;
  return length;
}

}  // namespace

size_t wcslen(const WCHAR* str) { return BoundedLength(str, SIZE_MAX); }

size_t wcsnlen(const WCHAR* str, size_t maxCount) { return BoundedLength(str, maxCount); }

int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return Sign(static_cast<int>(*a) - static_cast<int>(*b));
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (; count != 0; --count, ++a, ++b) {
    if (*a != *b) return Sign(static_cast<int>(*a) - static_cast<int>(*b));
    if (*a == 0) break;
  }
  return 0;
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  if (count == 0) return 0;
  if (a == nullptr || b == nullptr) {
    QelCrt::Fail(EINVAL, TEXT("a != nullptr && b != nullptr"), TEXT("_wcsnicmp"));
    return kCompareError;
  }
  for (; count != 0; --count, ++a, ++b) {
    WCHAR ca = FoldAscii(*a);
    WCHAR cb = FoldAscii(*b);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0) break;
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) {
    QelCrt::Fail(EINVAL, TEXT("a != nullptr && b != nullptr"), TEXT("_wcsicmp"));
    return kCompareError;
  }
  return _wcsnicmp(a, b, SIZE_MAX);
}

const WCHAR* wcschr(const WCHAR* str, WCHAR c) {
  for (;; ++str) {
    if (*str == c) return str;
    if (*str == 0) return nullptr;
  }
}

WCHAR* wcschr(WCHAR* str, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(str), c)); }

const WCHAR* wcsrchr(const WCHAR* str, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++str) {
    if (*str == c) found = str;
    if (*str == 0) return found;
  }
}

WCHAR* wcsrchr(WCHAR* str, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(str), c)); }

const WCHAR* wcsstr(const WCHAR* str, const WCHAR* sub) {
  if (*sub == 0) return str;
  for (; *str != 0; ++str) {
    if (*str != *sub) continue;
    size_t i = 1;
    while (sub[i] != 0 && str[i] == sub[i]) ++i;
    if (sub[i] == 0) return str;
  }
  return nullptr;
}

WCHAR* wcsstr(WCHAR* str, const WCHAR* sub) { return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(str), sub)); }
