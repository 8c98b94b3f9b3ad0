// Linux model only: the clock. Windows' system time and file times, and the C runtime's 64-bit
// time, read the real clock; GetTickCount reads a clock that Sleep and the model's waits move
// forward instead of waiting, so that bounded waits cost no time in tests.
#include <time.h>

#include <cerrno>

#include "world.h"

using namespace winmodel;

namespace {

constexpr long long kTicksPerSecond = 10000000LL;
constexpr long long kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970

long long ToTicks(const FILETIME& t) { return static_cast<long long>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

FILETIME FromTicks(long long ticks)
{
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) & 0xFFFFFFFF);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32);
    return t;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1601-01-01 to the given date.
long long DaysFrom1601(int year, int month, int day)
{
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long long y = year - 1601;
    long long days = y * 365 + y / 4 - y / 100 + y / 400;
    days += before[month - 1] + (month > 2 && IsLeap(year) ? 1 : 0);
    return days + day - 1;
}

}  // namespace

namespace winmodel {
void AdvanceClock(DWORD milliseconds) { World().sleptMilliseconds += milliseconds; }
long long ModelClock() { return World().sleptMilliseconds; }
}  // namespace winmodel

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft)
{
    MODEL_CALL("SystemTimeToFileTime", FALSE);
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > monthDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long long seconds = DaysFrom1601(st->wYear, st->wMonth, st->wDay) * 86400LL + st->wHour * 3600LL + st->wMinute * 60LL + st->wSecond;
    *ft = FromTicks(seconds * kTicksPerSecond + st->wMilliseconds * 10000LL);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc)
{
    MODEL_CALL("LocalFileTimeToFileTime", FALSE);
    *utc = FromTicks(ToTicks(*local) + World().biasMinutes * 60LL * kTicksPerSecond);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME ft)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *ft = FromTicks((static_cast<long long>(now.tv_sec) + kEpochDifference) * kTicksPerSecond + now.tv_nsec / 100);
}

// The model's clock moves with Sleep instead of waiting, so that bounded waits cost no time in tests.
DWORD GetTickCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + ModelClock();
    return static_cast<DWORD>(ms & 0xFFFFFFFF);
}

// Counted, never made to fail: Sleep has no failure to report.
void Sleep(DWORD milliseconds)
{
    (void)MODEL_CALL_FAILS("Sleep");
    AdvanceClock(milliseconds);
}

__time64_t _time64(__time64_t* time)
{
    const __time64_t now = static_cast<__time64_t>(::time(nullptr));
    if (time) *time = now;
    return now;
}

errno_t _gmtime64_s(struct tm* result, const __time64_t* time)
{
    if (!result || !time) return EINVAL;
    const time_t seconds = static_cast<time_t>(*time);
    return gmtime_r(&seconds, result) ? 0 : EINVAL;
}
