/*
 * Checks the wall clock against the C library, the local time against a chosen zone, and the
 * counters for order and pace. SecondsOf turns SYSTEMTIME fields into seconds so that readings can
 * be subtracted. TZ is shared by the whole process, so the zone test puts it back before it checks
 * anything.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Seconds since the epoch of a SYSTEMTIME, read as UTC or local fields.
time_t SecondsOf(const SYSTEMTIME& st, bool bLocal) {
  tm fields{};
  // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  fields.tm_year = st.wYear - 1900;
  fields.tm_mon = st.wMonth - 1;
  fields.tm_mday = st.wDay;
  fields.tm_hour = st.wHour;
  fields.tm_min = st.wMinute;
  fields.tm_sec = st.wSecond;
  // Lets mktime find out whether summer time applies; a fixed 0 could put local times an hour off.
  fields.tm_isdst = -1;
  return bLocal ? mktime(&fields) : timegm(&fields);
}

void ExpectPlausible(const SYSTEMTIME& st) {
  EXPECT_GE(st.wYear, 2020);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LE(st.wDayOfWeek, 6);
  EXPECT_LE(st.wHour, 23);
  EXPECT_LE(st.wMinute, 59);
  EXPECT_LE(st.wSecond, 59);
  EXPECT_LE(st.wMilliseconds, 999);
}

}  // namespace

TEST(Time, LocalAndSystemTimeAgreeWithTheClock) {
  SYSTEMTIME local{}, utc{};
  GetLocalTime(&local);
  GetSystemTime(&utc);
  const time_t now = time(nullptr);
  ExpectPlausible(local);
  ExpectPlausible(utc);
  EXPECT_LE(std::abs(static_cast<long>(SecondsOf(local, true) - now)), 2);
  EXPECT_LE(std::abs(static_cast<long>(SecondsOf(utc, false) - now)), 2);
  tm fields{};
  gmtime_r(&now, &fields);
  // The clock was read twice, so midnight may fall in between; with different hours the weekday is
  // not compared.
  if (fields.tm_hour == utc.wHour) {
    EXPECT_EQ(utc.wDayOfWeek, fields.tm_wday);  // Sunday is 0
  }
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
  const char* saved = getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC+05", 1);  // POSIX sign: five hours behind UTC
  tzset();
  SYSTEMTIME local{}, utc{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Both are read as UTC, so the zone is not taken out again: 07:00 local less 12:00 UTC gives
  // -18000.
  const long offset = static_cast<long>(SecondsOf(local, false) - SecondsOf(utc, false));
  EXPECT_NEAR(offset, -5 * 3600, 2);
}

TEST(Counters, PerformanceCounterIsMonotonicAndFine) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GE(frequency.QuadPart, 1000000);  // finer than a microsecond
  ASSERT_TRUE(QueryPerformanceCounter(&first));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    ASSERT_GE(second.QuadPart, first.QuadPart);
    first = second;
  }
}

TEST(Counters, TickCountAdvancesInMilliseconds) {
  const DWORD before = GetTickCount();
  Sleep(50);
  // For example, from 0xFFFFFFF0 to 0x22 the result is 50.
  const DWORD elapsed = GetTickCount() - before;  // unsigned difference survives the wrap
  EXPECT_GE(elapsed, 49u);
  EXPECT_LT(elapsed, 5000u);
}
