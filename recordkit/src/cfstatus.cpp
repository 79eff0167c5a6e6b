#include "recordkit/cfstatus.h"

#include <cstdio>
#include <cstring>
#include <time.h>

#include "recordkit/ctime.h"

namespace zv::recordkit {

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
    tm.tm_isdst = -1;
    // The C library reads the time zone at the first mktime and keeps its name; read it once here, under the
    // static's guard, so that threads creating files at once do not each replace the kept name (a race the
    // thread sanitizer reports, the library's own lock being invisible to it).
    static const bool zoneRead = (tzset(), true);
    (void)zoneRead;
    t_ = std::mktime(&tm);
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
