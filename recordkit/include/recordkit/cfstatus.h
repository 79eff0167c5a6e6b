// CFStatus: the two status bytes of a file-handler call, returned by value by every file operation.
#pragma once

#include <cstdint>
#include <string>

#include "recordkit/export.h"

namespace zv::recordkit {

class RECORDKIT_API CFStatus {
public:
    CFStatus() = default;  // "99": not yet successful
    CFStatus(const CFStatus&) = default;
    explicit CFStatus(int value) { *this = value; }
    virtual ~CFStatus() = default;

    virtual bool IsOK() const { return first_ == '0'; }
    virtual bool IsClear() const { return first_ == '0' && second_ == '0'; }
    virtual bool IsEOF() const { return first_ == '1' && second_ == '0'; }
    virtual void SetOK() { first_ = second_ = '0'; }
    // "%c/%c", or "%c/%d" with the second byte as a number when the first is '9' (9/13).
    virtual std::string GetFileStatus() const;
    virtual int GetBinFileStatus() const { return (first_ << 8) | second_; }
    virtual std::string GetErrorMessage(const std::string& name) const { return {}; }

    CFStatus& operator=(const CFStatus&) = default;
    CFStatus& operator=(const char* two);  // two status characters
    CFStatus& operator=(int value) {
        first_ = static_cast<std::uint8_t>((value >> 8) & 0xFF);
        second_ = static_cast<std::uint8_t>(value & 0xFF);
        return *this;
    }
    // The two status bytes of a file control description (FRESULT).
    static CFStatus FromBytes(const std::uint8_t* status) {
        CFStatus s;
        s.first_ = status[0];
        s.second_ = status[1];
        return s;
    }
    bool operator==(const char* two) const;
    bool operator!=(const char* two) const { return !(*this == two); }
    bool operator==(int value) const { return static_cast<int>(*this) == value; }
    operator int() const { return (first_ << 8) | second_; }

    std::uint8_t first() const { return first_; }
    std::uint8_t second() const { return second_; }

private:
    std::uint8_t first_ = '9';
    std::uint8_t second_ = '9';
};

}  // namespace zv::recordkit
