// CFilename: a file name with path operations done through the run-time's FS_ routines (split, join, index
// name, existence, size, time, rename), so names follow the run-time's rules.
//
// The name is held in internal form; it is turned into the external form (260 bytes, blank-filled) only when
// handed to a run-time routine. A name that does not fit the external form is refused, never cut. An entry that
// could not be bound is never called: the operation answers a failure (status 9/200).
#pragma once

#include <cstdint>
#include <string>

#include "recordkit/cfstatus.h"
#include "recordkit/ctime.h"
#include "recordkit/export.h"

namespace zv::recordkit {

class RECORDKIT_API CFilename {
public:
    CFilename();
    CFilename(const std::string& name);  // NOLINT: names convert implicitly, as the original's did
    CFilename(const char* name);          // NOLINT
    CFilename(const CFilename& other);
    CFilename& operator=(const CFilename& other);
    CFilename& operator=(const char* name);
    CFilename& operator=(const std::string& name);
    virtual ~CFilename() = default;

    virtual CFStatus Rename(const CFilename& newName) const;
    virtual bool Exists() const;
    // A fresh name "Tmp<n>" beside the current one, created exclusively so no other process can take it.
    virtual bool MakeTmpFilename();
    // The name shortened to fit a window `client_width` pixels wide whose font draws every character
    // `char_width` pixels wide (the average width too).
    virtual std::string CompressNameToFit(int client_width, int char_width = 7) const;
    virtual int Split(std::string& path, std::string& base, std::string& extension) const;
    virtual int Join(const std::string& path, const std::string& base, const std::string& extension);
    virtual bool GetFileSize(std::int64_t& size) const;
    virtual bool GetCreationTime(CTime& time) const;
    virtual CFilename GetIdxName() const;
    // Fills `size` bytes with blanks and the external form; `length` gets the bytes up to the last non-blank.
    // False (and a blank buffer) when the name does not fit.
    virtual bool GetExternal(char* buffer, int size, int& length) const;
    virtual std::string GetPath() const;
    virtual std::string GetExtension() const;
    virtual bool SetExtension(const std::string& extension);
    virtual void SetToTempPath();
    virtual void SetToCurrentPath();

    const std::string& str() const { return name_; }
    operator const std::string&() const { return name_; }
    bool operator==(const CFilename& other) const { return name_ == other.name_; }

protected:
    virtual void SetUpFunctionPtrs();

private:
    std::string name_;
    void* split_ = nullptr;
    void* join_ = nullptr;
    void* resname_ = nullptr;
    void* check_exist_ = nullptr;
    void* rename_ = nullptr;
};

// The external form of a name in a 260-byte blank-filled buffer; false when it does not fit (the name would
// otherwise silently become another file's).
RECORDKIT_API bool MakeExternalFileName(const std::string& internal, char* buffer, int size);
RECORDKIT_API std::string MakeInternalFileName(const char* buffer, int size);

}  // namespace zv::recordkit
