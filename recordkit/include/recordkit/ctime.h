// CTime: a point in local time, as the data-file classes exchange creation times.
#pragma once

#include <ctime>
#include <string>

#include "recordkit/export.h"

namespace zv::recordkit {

class RECORDKIT_API CTime {
public:
    CTime() = default;
    explicit CTime(std::time_t t) : t_(t) {}
    // Local time; daylight saving decided by the system.
    CTime(int year, int month, int day, int hour, int minute, int second);

    std::time_t GetTime() const { return t_; }
    int GetYear() const { return parts().tm_year + 1900; }
    int GetMonth() const { return parts().tm_mon + 1; }
    int GetDay() const { return parts().tm_mday; }
    int GetHour() const { return parts().tm_hour; }
    int GetMinute() const { return parts().tm_min; }
    int GetSecond() const { return parts().tm_sec; }
    std::string Format(const char* format) const;
    bool operator==(const CTime& o) const { return t_ == o.t_; }

private:
    std::tm parts() const;
    std::time_t t_ = 0;
};

}  // namespace zv::recordkit
