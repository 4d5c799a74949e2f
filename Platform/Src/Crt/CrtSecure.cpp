// The invalid-parameter handler hook and the bounds-checked copies, with the
// result codes and the destination contents the Windows C runtime gives.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CrtInternal.h"

namespace {

// Checks wide copies and appends and reports bad arguments through one process-wide handler. On a
// failure the copy functions empty a usable destination, then return through Fail, which sets
// errno and calls InvalidParameter. That runs the installed handler or aborts, so the caller sees
// the error code only when a handler is set and returns. The handler is atomic because it may be
// swapped while other threads copy.
std::atomic<_invalid_parameter_handler> g_InvalidParameterHandler{nullptr};

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

namespace QelCrt {

void InvalidParameter(const WCHAR* expression, const WCHAR* function) {
  _invalid_parameter_handler handler = g_InvalidParameterHandler.load();
  if (handler != nullptr) {
    // File, line and the reserved argument are passed empty. When the handler returns, the failed
    // call goes on to return its error code.
    handler(expression, function, nullptr, 0, 0);
    return;
  }
  // As on Windows without a handler: the process ends at once.
  std::fprintf(stderr, "invalid parameter passed to %s: %s\n", Narrow(function).c_str(), Narrow(expression).c_str());
  std::abort();
}

errno_t Fail(errno_t error, const WCHAR* expression, const WCHAR* function) {
  // Set before the handler runs, so that the handler can already read it.
  errno = error;
  InvalidParameter(expression, function);
  return error;
}

}  // namespace QelCrt

using QelCrt::Fail;

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  return g_InvalidParameterHandler.exchange(handler);
}

_invalid_parameter_handler _get_invalid_parameter_handler() { return g_InvalidParameterHandler.load(); }

errno_t wcscpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source) {
  if (destination == nullptr || capacity == 0)
    return Fail(EINVAL, TEXT("destination != nullptr && capacity > 0"), TEXT("wcscpy_s"));
  if (source == nullptr) {
    destination[0] = 0;
    return Fail(EINVAL, TEXT("source != nullptr"), TEXT("wcscpy_s"));
  }
  size_t length = wcsnlen(source, capacity);
  // No terminator within capacity units means no room: with capacity 4, "abc" has length 3 and
  // copies 4 units, while "abcd" gives 4 and fails.
  if (length == capacity) {
    destination[0] = 0;
    return Fail(ERANGE, TEXT("Buffer is too small"), TEXT("wcscpy_s"));
  }
  std::memmove(destination, source, (length + 1) * sizeof(WCHAR));
  return 0;
}

errno_t wcscat_s(WCHAR* destination, rsize_t capacity, const WCHAR* source) {
  if (destination == nullptr || capacity == 0)
    return Fail(EINVAL, TEXT("destination != nullptr && capacity > 0"), TEXT("wcscat_s"));
  if (source == nullptr) {
    destination[0] = 0;
    return Fail(EINVAL, TEXT("source != nullptr"), TEXT("wcscat_s"));
  }
  size_t used = wcsnlen(destination, capacity);
  if (used == capacity) {
    destination[0] = 0;
    return Fail(EINVAL, TEXT("destination is not terminated"), TEXT("wcscat_s"));
  }
  size_t room = capacity - used;
  size_t length = wcsnlen(source, room);
  // room includes the place of the old terminator: 5 units used of 8 leave 3, so "ab" fits with
  // its terminator and "abc" does not.
  if (length == room) {
    destination[0] = 0;
    return Fail(ERANGE, TEXT("Buffer is too small"), TEXT("wcscat_s"));
  }
  std::memmove(destination + used, source, (length + 1) * sizeof(WCHAR));
  return 0;
}

errno_t wcsncpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source, rsize_t count) {
  // Copying nothing into nothing is allowed.
  if (count == 0 && destination == nullptr && capacity == 0) return 0;
  if (destination == nullptr || capacity == 0)
    return Fail(EINVAL, TEXT("destination != nullptr && capacity > 0"), TEXT("wcsncpy_s"));
  // Tested before source, so a null source with count 0 is no error.
  if (count == 0) {
    destination[0] = 0;
    return 0;
  }
  if (source == nullptr) {
    destination[0] = 0;
    return Fail(EINVAL, TEXT("source != nullptr"), TEXT("wcsncpy_s"));
  }
  if (count == _TRUNCATE) {
    size_t length = wcsnlen(source, capacity);
    if (length == capacity) {
      // Truncation is a result, not an invalid parameter, so no handler runs: capacity 4 and
      // "abcdef" give "abc" and STRUNCATE.
      std::memmove(destination, source, (capacity - 1) * sizeof(WCHAR));
      destination[capacity - 1] = 0;
      return STRUNCATE;
    }
    std::memmove(destination, source, length * sizeof(WCHAR));
    destination[length] = 0;
    return 0;
  }
  size_t length = wcsnlen(source, count);
  // length is at most count, so count 3 takes "abc" from "abcdef" and fits capacity 4, while count
  // 4 fails.
  if (length >= capacity) {
    destination[0] = 0;
    return Fail(ERANGE, TEXT("Buffer is too small"), TEXT("wcsncpy_s"));
  }
  std::memmove(destination, source, length * sizeof(WCHAR));
  destination[length] = 0;
  return 0;
}
