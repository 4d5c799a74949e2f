// Wall-clock time, the performance counter and the tick count.
#include <windows.h>

#include <ctime>

namespace {

constexpr LONGLONG kNanosecondsPerSecond = 1000000000LL;

timespec ReadClock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

void FillSystemTime(const tm& fields, long nanoseconds, LPSYSTEMTIME lpSystemTime) {
  lpSystemTime->wYear = static_cast<WORD>(fields.tm_year + 1900);
  lpSystemTime->wMonth = static_cast<WORD>(fields.tm_mon + 1);
  lpSystemTime->wDayOfWeek = static_cast<WORD>(fields.tm_wday);  // 0 is Sunday on both
  lpSystemTime->wDay = static_cast<WORD>(fields.tm_mday);
  lpSystemTime->wHour = static_cast<WORD>(fields.tm_hour);
  lpSystemTime->wMinute = static_cast<WORD>(fields.tm_min);
  // A leap second shows as 60 in struct tm; SYSTEMTIME has no room for it.
  lpSystemTime->wSecond = static_cast<WORD>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  lpSystemTime->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000L);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  const timespec now = ReadClock(CLOCK_REALTIME);
  tm fields{};
  localtime_r(&now.tv_sec, &fields);
  FillSystemTime(fields, now.tv_nsec, lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  const timespec now = ReadClock(CLOCK_REALTIME);
  tm fields{};
  gmtime_r(&now.tv_sec, &fields);
  FillSystemTime(fields, now.tv_nsec, lpSystemTime);
}

// The counter counts nanoseconds of the monotonic clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  const timespec now = ReadClock(CLOCK_MONOTONIC);
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  lpFrequency->QuadPart = kNanosecondsPerSecond;
  return TRUE;
}

DWORD GetTickCount() {
  // Milliseconds since boot, suspend included, wrapping after 49.7 days.
  const timespec now = ReadClock(CLOCK_BOOTTIME);
  const ULONGLONG milliseconds =
      static_cast<ULONGLONG>(now.tv_sec) * 1000ULL + static_cast<ULONGLONG>(now.tv_nsec) / 1000000ULL;
  return static_cast<DWORD>(milliseconds);
}
