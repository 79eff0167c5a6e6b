// CFrmtdIO and CField: the fields of a loaded record layout, walked, matched by name and shown, edited and stored
// one at a time through the run-time program FRMTDIO.
//
// A loaded layout lies in a run-time virtual file (CRecLayouts::Open puts it there) as FIELD records of 280
// bytes (fileprogs/layout.h names their offsets). Every read turns the field's length at 132 from big-endian to
// host order and writes the NUL after its name; every write turns it back. Reads answer 0 and change nothing when
// the virtual file refuses them, and walks stop after a bounded number of steps, so a damaged description can
// neither send a walk past the file nor round in a circle.
//
// Buffers handed to FRMTDIO are registered in the process handle table for the length of one call (the
// parameter block's 4-byte slots hold those handles). Callers own every buffer they pass in; a data pointer
// given to OpenField must stay valid until the next OpenField on the same object.
#pragma once

#include <cstdint>
#include <string>

#include "recordkit/cdatafile.h"
#include "recordkit/export.h"

namespace zv::recordkit {

struct FIELD {
    std::uint8_t bytes[280];
};
static_assert(sizeof(FIELD) == 280, "FIELD is 280 bytes");

struct FRMTDIO_PARAMS {
    std::uint8_t bytes[97];
};
static_assert(sizeof(FRMTDIO_PARAMS) == 97, "FRMTDIO_PARAMS is 97 bytes");

struct CPoint {
    long x = 0;
    long y = 0;
};

// Accessors of a FIELD copy (length in host order, as every read leaves it).
RECORDKIT_API std::string FieldName(const FIELD& f);
RECORDKIT_API std::uint32_t FieldLength(const FIELD& f);
RECORDKIT_API int FieldPosition(const FIELD& f);  // from 1
RECORDKIT_API int FieldDisplayWidth(const FIELD& f);
RECORDKIT_API int FieldCategory(const FIELD& f);
RECORDKIT_API bool FieldIsGroup(const FIELD& f);

class RECORDKIT_API CFrmtdIO {
public:
    CFrmtdIO();
    CFrmtdIO(const CFrmtdIO& other);
    CFrmtdIO& operator=(const CFrmtdIO& other);
    virtual ~CFrmtdIO() = default;

    virtual int OpenField(const FIELD& field, unsigned char* data, unsigned char* display, int mode, int column,
                          long* newColumn);
    virtual int OpenField(const FIELD& field, unsigned char* data, unsigned char* display, int mode);
    virtual int OpenFieldWithHex(const FIELD& field, unsigned char* data, unsigned char* display, unsigned char* hex1,
                                 unsigned char* hex2, int mode);
    virtual int InitField(unsigned char* display, int mode, long* newColumn);
    virtual int InitField(unsigned char* display, int mode);
    virtual int InitFieldWithHex(unsigned char* display, unsigned char* hex1, unsigned char* hex2, int mode);
    virtual int AcceptKey(int keyCode, int keyChar, int special, unsigned char* display, unsigned char* hex1,
                          unsigned char* hex2, int mode, int column, long* newColumn);
    virtual int AcceptKey(int keyCode, int keyChar, int special, unsigned char* display, int mode, int column,
                          long* newColumn);
    virtual int AcceptHexKey(int keyChar, int special, unsigned char* display, unsigned char* hex1,
                             unsigned char* hex2, int mode, CPoint position, CPoint* newPosition);
    virtual int ToDisplay(const FIELD& field, int mode, int option, const unsigned char* data, unsigned char* display,
                          char* hex1, char* hex2, int width);
    virtual int ToData(const FIELD& field, int mode, const unsigned char* display, unsigned char* data);
    virtual bool IsAlphanumeric() const;
    virtual bool IsNumeric() const;

protected:
    // Fills the block's field attributes from `field` (the offsets the calls share).
    static void FillFromField(FRMTDIO_PARAMS& p, const FIELD& field);
    // Calls FRMTDIO with the buffers registered for the call; 6 when it could not be bound.
    int Call(std::int32_t code, FRMTDIO_PARAMS& p, unsigned char* data, unsigned char* display, unsigned char* hex1,
             unsigned char* hex2, std::size_t displaySize) const;

    FIELD field_{};
    void* frmtdio_ = nullptr;
    unsigned char* data_ = nullptr;
};

class RECORDKIT_API CField : public CObject, public CFrmtdIO {
public:
    CField();
    ~CField() override = default;

    using CFrmtdIO::IsNumeric;
    virtual int IsValidNumeric(const FIELD& field, int mode, unsigned char* data);
    virtual int GetFldNum(unsigned position);
    virtual int ReadFirstField(unsigned* position, FIELD* field);
    virtual int ReadPreviousField(unsigned* position, FIELD* field);
    virtual int ReadNextField(unsigned* position, FIELD* field);
    virtual int ReadAtFieldNumber(int number, FIELD* field);
    virtual int ReadFieldAt(unsigned position, FIELD* field);
    virtual int ReadFieldAtByte(int offset, unsigned* position, FIELD* field);
    virtual int ReadFieldAtByte(int offset, int* number, FIELD* field);
    virtual int WriteFieldAt(unsigned position, FIELD field);
    virtual int WriteAtFieldNumber(int number, FIELD field);
    virtual int SuggestFieldNames(std::string name, int* count, std::string (*names)[10]);
    virtual int FindFieldName(std::string name, unsigned* position);
    virtual void SetHeapID(short heap);
    virtual void SetFirstField(unsigned position);
    virtual int InitRecord(CRecord* record, int mode);
    virtual int IsNumeric(const FIELD& field);
    virtual int Like(std::string a, std::string b);
    virtual int GetWord(int n, std::string text, std::string* word);

    // The most fields a walk visits: a layout holds at most 4096, so a longer walk means a damaged image.
    static constexpr int kMaxWalk = 65536;

protected:
    // Reads the description at `position` of the current heap into `field`; false when the file refuses it.
    bool ReadRaw(unsigned position, FIELD* field) const;

    short heapId_ = 0;
    unsigned current_ = 0;
    unsigned first_ = 0;
};

}  // namespace zv::recordkit
