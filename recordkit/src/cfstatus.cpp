#include "recordkit/cfstatus.h"

#include <cstdio>
#include <cstring>
#include <time.h>

#include "recordkit/ctime.h"

namespace zv::recordkit {

namespace {

// Seconds since the epoch of a local date and time. mktime would do, but it reads the time zone afresh on
// every call, and where TZ is unset the C library frees and copies its kept zone name each time: threads
// creating files at once then race on that name as far as the thread sanitizer can see (the library's own
// lock being invisible to it). localtime_r and timegm read the zone once, so the local offset is found from
// them: take the fields as if they were UTC, then correct by the offset local time shows there, twice so
// that a daylight-saving change between the guess and the answer is followed.
time_t local_seconds(std::tm fields) {
    fields.tm_isdst = 0;
    const time_t asUtc = timegm(&fields);
    time_t t = asUtc;
    for (int i = 0; i < 3; ++i) {
        std::tm shown{};
        if (!localtime_r(&t, &shown)) break;
        const time_t off = timegm(&shown) - asUtc;
        if (off == 0) break;
        t -= off;
    }
    return t;
}

}  // namespace

std::string CFStatus::GetFileStatus() const {
    char text[16];
    if (first_ == '9') std::snprintf(text, sizeof text, "%c/%d", first_, second_);
    else std::snprintf(text, sizeof text, "%c/%c", first_, second_);
    return text;
}

CFStatus& CFStatus::operator=(const char* two) {
    if (two && two[0]) {
        first_ = static_cast<std::uint8_t>(two[0]);
        second_ = static_cast<std::uint8_t>(two[1]);
    }
    return *this;
}

bool CFStatus::operator==(const char* two) const {
    return two && std::strlen(two) >= 2 && first_ == static_cast<std::uint8_t>(two[0]) &&
           second_ == static_cast<std::uint8_t>(two[1]);
}

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    t_ = local_seconds(tm);
}

std::tm CTime::parts() const {
    std::tm tm{};
    localtime_r(&t_, &tm);
    return tm;
}

std::string CTime::Format(const char* format) const {
    const std::tm tm = parts();
    char text[256];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

}  // namespace zv::recordkit
