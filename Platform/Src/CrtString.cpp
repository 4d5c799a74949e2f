// The wide string functions on 16-bit WCHAR text. Code units compare as
// unsigned values; the case-blind forms fold the ASCII letters only.
#include <climits>

#include "CrtInternal.h"

namespace {

// _NLSCMPERROR of the Windows runtime: the result of a case-blind compare with a null argument.
constexpr int kCompareError = INT_MAX;

// Capitals move up by 32, so 'A' (65) becomes 97; every other unit, accented letters included,
// stays as it is.
WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + (u'a' - u'A')) : c; }

int Sign(int difference) { return (difference > 0) - (difference < 0); }

}  // namespace

size_t wcslen(const WCHAR* str) {
  const WCHAR* p = str;
  while (*p != 0) ++p;
  return static_cast<size_t>(p - str);
}

// The count is tested before the unit is read, so a buffer of maxCount units needs no terminator;
// the result is then maxCount.
size_t wcsnlen(const WCHAR* str, size_t maxCount) {
  size_t n = 0;
  while (n < maxCount && str[n] != 0) ++n;
  return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // "abc" against "abe" stops at the third unit: 99 - 101 is -2, returned as -1.
  return Sign(static_cast<int>(*a) - static_cast<int>(*b));
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (; count != 0; --count, ++a, ++b) {
    if (*a != *b) return Sign(static_cast<int>(*a) - static_cast<int>(*b));
    // The units are equal here, so a zero ends both texts and nothing behind it is read.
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
    // Returns the folded difference itself, not its sign: "AB" against "ad" gives 98 - 100 = -2.
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0) break;
  }
  return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  // Checked here as well, so that the handler is told the name _wcsicmp.
  if (a == nullptr || b == nullptr) {
    QelCrt::Fail(EINVAL, TEXT("a != nullptr && b != nullptr"), TEXT("_wcsicmp"));
    return kCompareError;
  }
  return _wcsnicmp(a, b, SIZE_MAX);
}

const WCHAR* wcschr(const WCHAR* str, WCHAR c) {
  for (;; ++str) {
    // The match comes before the end test, so searching for 0 finds the terminator.
    if (*str == c) return str;
    if (*str == 0) return nullptr;
  }
}

WCHAR* wcschr(WCHAR* str, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(str), c)); }

const WCHAR* wcsrchr(const WCHAR* str, WCHAR c) {
  const WCHAR* found = nullptr;
  for (;; ++str) {
    // Here too a search for 0 gives the terminator, not null.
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
    // The inner loop cannot pass the end of str, whose zero differs from any sub[i] it still
    // compares. For "ab" in "aab", position 0 fails at i = 1 and position 1 matches.
    if (sub[i] == 0) return str;
  }
  return nullptr;
}

WCHAR* wcsstr(WCHAR* str, const WCHAR* sub) {
  return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(str), sub));
}
