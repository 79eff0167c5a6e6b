// CBinStr: a byte string with an explicit length and a separate capacity (any byte, zero included), with
// code-set conversion through the run-time's CODESET; CRecord: a CBinStr bound to a data file's minimum and
// maximum record lengths, the buffer of every read and write.
//
// Invariants: the buffer holds capacity + 1 bytes (or is null with capacity 0); the length never exceeds the
// capacity: operations that would write past the buffer (InitStr, SetStrLen with a larger length) grow it or
// stop at the capacity rather than trust the caller. Lengths are limited to 16 bits, as the files' are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "recordkit/export.h"

namespace zv::recordkit {

class CDataFile;

// The direction byte of CODESET.
enum CodesetDirection : std::uint8_t { kEbcdicToAscii = 0, kAsciiToEbcdic = 1 };

class RECORDKIT_API CBinStr {
public:
    CBinStr();
    explicit CBinStr(int capacity);
    CBinStr(const void* bytes, int n);
    CBinStr(const CBinStr& other);
    explicit CBinStr(const std::string& text);
    virtual ~CBinStr();

    virtual void Clone(const CBinStr& other);
    virtual void SetBufferAndStrLen(int capacity, int n, std::uint8_t fill);
    virtual void SetBufferAndStrLen(int n, std::uint8_t fill);
    virtual void SetBufferLen(int n, std::uint8_t fill);
    virtual void Init(const void* bytes, int n);
    virtual void InitStr(int n, std::uint8_t fill);
    virtual void SetStrLen(int n, std::uint8_t fill);
    virtual bool IsEmpty() const;
    virtual bool ToUpper(int start, int count);
    virtual bool ToUpper();
    virtual bool ToASCII(int start, int count);
    virtual bool ToASCII();
    virtual bool ToEBCDIC(int start, int count);
    virtual bool ToEBCDIC();
    virtual bool ToOEM(int start, int count);
    virtual bool ToOEM();
    virtual std::string ToCString() const;
    virtual void Fill(int start, int count, std::uint8_t byte);
    virtual void Fill(std::uint8_t byte);
    virtual void Pad(std::uint8_t byte);
    virtual void Insert(const void* bytes, int count, int position, std::uint8_t fill);
    virtual void Insert(int position, const CBinStr& other);
    virtual void Delete(int position, int count);
    virtual void Replace(int position, int count, const CBinStr& other);
    virtual CBinStr Left(int n) const;
    virtual CBinStr Right(int n) const;
    virtual int GetBufferLen() const;
    virtual int SpaceDelimLen() const;
    virtual bool Find(const CBinStr& pattern, int start, int count, int& position) const;
    virtual bool ReverseFind(const CBinStr& pattern, int start, int count, int from, int& position) const;
    virtual int Cmp(const std::string& pattern, int codeSet, int exact, int position) const;
    virtual std::uint8_t& GetRef(int i);

    CBinStr& operator=(const CBinStr& other);
    CBinStr& operator=(const char* text);
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator==(const CBinStr& other) const;
    std::uint8_t& operator[](int i) { return GetRef(i); }
    CBinStr operator+(const CBinStr& other) const;
    operator std::uint8_t*() { return buffer_.get(); }
    operator const std::uint8_t*() const { return buffer_.get(); }

    int GetLength() const { return len_ & 0xFFFF; }
    std::uint8_t* data() { return buffer_.get(); }
    const std::uint8_t* data() const { return buffer_.get(); }
    std::string_view view() const {
        return buffer_ ? std::string_view(reinterpret_cast<const char*>(buffer_.get()), static_cast<std::size_t>(GetLength()))
                       : std::string_view();
    }

protected:
    // Replaces the buffer by one of `capacity` bytes (plus the spare one), keeping `keep` old bytes.
    void Reallocate(int capacity, int keep);
    bool Codeset(std::uint8_t direction, int start, int count);
    bool InRange(int start, int count) const;

    std::int32_t len_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int32_t capacity_ = 0;
    void* codeset_ = nullptr;  // the run-time's CODESET, bound by every constructor
};

class RECORDKIT_API CRecord : public CBinStr {
public:
    CRecord() = default;
    explicit CRecord(CDataFile& file);
    CRecord(const CRecord& other);
    CRecord& operator=(const CRecord& other);
    CRecord& operator=(const char* text) {
        CBinStr::operator=(text);
        return *this;
    }
    ~CRecord() override = default;

    virtual void Set(CDataFile& file);
    virtual int GetMinRecLen() const { return min_ & 0xFFFF; }
    virtual int GetMaxRecLen() const { return max_ & 0xFFFF; }
    virtual void Replace(int position, int count, const CBinStr& other, std::uint8_t fill);
    virtual void Delete(int position, int count, std::uint8_t fill);
    using CBinStr::Delete;
    using CBinStr::Replace;

    // The record's length as the file handler left it (set by the data file's reads); no byte changes.
    void SetLength(int n) { len_ = n < 0 ? 0 : (n > capacity_ ? capacity_ : n); }

private:
    void RaiseToMinimum(std::uint8_t fill);

    std::int32_t min_ = 0;
    std::int32_t max_ = 0;
};

}  // namespace zv::recordkit
