#include <libVelmor/CLogger.h>
#include <libVelmor/DateTimeText.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Velmor
{

namespace
{
std::string Format(time_t t, const char* format, bool bLocal)
{
    struct tm tmv;
    bool ok = bLocal ? localtime_r(&t, &tmv) != nullptr : gmtime_r(&t, &tmv) != nullptr;
    if (!ok || !format) return std::string();
    char buf[80];
    size_t n = strftime(buf, sizeof(buf), format, &tmv);
    return std::string(buf, n);
}

const char* const g_szLocalFormat = "%Y-%m-%dT%H:%M:%S%z";
const char* const g_szUtcFormat = "%Y-%m-%dT%H:%M:%SZ";

// timegm's -1 is also the valid time 1969-12-31T23:59:59Z: only errno tells
// a failure (a date time_t cannot hold). A failure is logged and gives 0,
// "no date", rather than a wrong date that would be stored and sent on.
bool bTimegm(struct tm& tmv, const char* text, time_t& t)
{
    errno = 0;
    t = timegm(&tmv);
    if (t == static_cast<time_t>(-1) && errno != 0)
    {
        VLOG(3, "date out of range: %s", text ? text : "");
        t = 0;
        return false;
    }
    return true;
}

struct tm NowUtc()
{
    time_t now = time(nullptr);
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    gmtime_r(&now, &tmv);
    return tmv;
}
} // namespace

std::string GetCurrentDateTime(bool bLocal)
{
    return GetDateTimeString(time(nullptr), bLocal);
}

std::string GetDateTimeString(time_t t, bool bLocal)
{
    return Format(t, bLocal ? g_szLocalFormat : g_szUtcFormat, bLocal);
}

std::string GetDateTimeString(time_t t, const char* format)
{
    return Format(t, format, false);
}

std::string GetCurrentDateTime(const char* format)
{
    return Format(time(nullptr), format, false);
}

std::string szGetCurrentContainerDateTime(bool bLocal)
{
    return Format(time(nullptr), "%Y%m%d", bLocal);
}

std::string FileGetCurrentDateTime()
{
    return Format(time(nullptr), "%Y%m%d-%H%M%S", false);
}

time_t iConvertCurrentDateTime(const char* text, bool bLocal)
{
    struct tm tmv = NowUtc();
    if (!text) return timegm(&tmv);
    // strptime fills the fields it reads even when the text goes on past the
    // format (fractions of a second, for example).
    strptime(text, bLocal ? g_szLocalFormat : g_szUtcFormat, &tmv);
    // The broken-down time is UTC (plus the text's own offset when it gives
    // one): converting it as local time would shift every value by the
    // board's time zone.
    long lOffset = bLocal ? tmv.tm_gmtoff : 0;
    time_t t;
    if (!bTimegm(tmv, text, t)) return 0;
    return t - lOffset;
}

time_t iConvertCurrentTime(const char* text)
{
    struct tm tmv = NowUtc();
    if (text) strptime(text, "%FT%H:%M:%S.%Z", &tmv);
    time_t t;
    bTimegm(tmv, text, t);
    VLOG(7, "%04d - %02d - %02d %02d:%02d:%02d %s", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
         tmv.tm_min, tmv.tm_sec, text ? text : "");
    return t;
}

long getLocalTimeFromUTC(const char* text)
{
    struct tm parsed;
    memset(&parsed, 0, sizeof(parsed));
    if (text) strptime(text, "%Y-%m-%dT%H:%M:%S", &parsed);
    parsed.tm_isdst = -1;
    time_t local = mktime(&parsed);
    time_t zero = 0;
    struct tm utc0;
    gmtime_r(&zero, &utc0);
    utc0.tm_isdst = -1;
    time_t base = mktime(&utc0);
    long diff = static_cast<long>(local - base);
    printf("param = %s ; UTC = %s ; local = %s\n", text ? text : "", Format(local, g_szUtcFormat, false).c_str(),
           Format(local, g_szLocalFormat, true).c_str());
    return diff < 0 ? 0 : diff;
}

} // namespace Velmor
