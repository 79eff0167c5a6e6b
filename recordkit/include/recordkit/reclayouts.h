// CRecLayouts: a record-layout file loaded into a run-time virtual file through DFSTRCNV, its layout headers and
// conditions walked, the layout of a record chosen through WHATSTR, and new records prepared with their
// conditions' values. After SelectLayout the object's CField part walks the chosen layout's fields.
//
// The object owns its virtual file (opened when built, closed when destroyed). Nothing read from the virtual
// file is trusted: header and condition walks move only forward (or only back), stop when the file refuses a
// read and after a bounded number of steps; values are copied into a record only where they fit its buffer.
#pragma once

#include <cstdint>
#include <string>

#include "recordkit/cfilename.h"
#include "recordkit/cfstatus.h"
#include "recordkit/export.h"
#include "recordkit/fields.h"

namespace zv::recordkit {

struct LAYOUTHEADER {
    std::uint8_t bytes[225];
};
static_assert(sizeof(LAYOUTHEADER) == 225, "LAYOUTHEADER is 225 bytes");

struct CONDITION {
    std::uint8_t bytes[26];
};
static_assert(sizeof(CONDITION) == 26, "CONDITION is 26 bytes");

// The position of a layout: heap identifier (16 bits in a 32-bit slot) and header position.
struct RLPTR {
    std::int32_t heap = 0;
    std::uint32_t position = 0;
};

struct CSize {
    long cx = 0;
    long cy = 0;
};

class RECORDKIT_API CRecLayouts : public CField {
public:
    CRecLayouts();
    ~CRecLayouts() override;
    CRecLayouts(const CRecLayouts&) = delete;
    CRecLayouts& operator=(const CRecLayouts&) = delete;

    virtual bool IsCharSetOK(int charSet);
    virtual bool ReadLayoutHeaderNumber(int n, LAYOUTHEADER* header);
    virtual CFStatus Open(const CFilename& file);
    virtual int SelectLayout(const unsigned char* record, short length, RLPTR* rl, unsigned* reserved, int* changed);
    virtual int SelectLayout(const CRecord* record, short length, RLPTR* rl, unsigned* reserved, int* changed);
    virtual int SelectLayout(RLPTR* rl, short length, const CRecord* record);
    virtual std::string GetLayoutName(RLPTR rl);
    virtual CSize GetMaxFieldNameSize(RLPTR rl);
    virtual unsigned short GetLayoutRecLen(RLPTR rl);
    virtual int GetLayoutHandle(RLPTR rl);
    virtual int GetCharSet();
    virtual bool GetRLPtrFromLayoutNum(int n, RLPTR* rl);
    virtual int GetNumLayouts();
    virtual void ReadFirstLayoutHeader(RLPTR* rl, LAYOUTHEADER* header);
    virtual bool ReadPreviousLayoutHeader(RLPTR* rl, LAYOUTHEADER* header);
    virtual bool ReadNextLayoutHeader(RLPTR* rl, LAYOUTHEADER* header);
    virtual void ReadLayoutHeaderAt(RLPTR rl, LAYOUTHEADER* header);
    virtual bool ReadFirstCondition(RLPTR rl, unsigned* position, CONDITION* condition);
    virtual bool ReadNextCondition(unsigned* position, CONDITION* condition);
    virtual bool ReadConditionAt(unsigned position, CONDITION* condition);
    virtual void GetLoConditionValue(RLPTR rl, const CONDITION& condition, CBinStr* value);
    virtual std::string GetFailedLayoutName();
    virtual void AddConditions(RLPTR rl, CRecord* record);
    virtual void InitRecordAddConditions(int layoutNumber, CRecord* record, int maxLength, int mode);
    virtual void InitRecordAddConditions(RLPTR rl, CRecord* record, int maxLength, int mode);
    virtual short GetHeapID();

    // Why DFSTRCNV refused the last file ("line N: ..."), empty after a successful Open.
    std::string GetLoadMessage() const { return loadMessage_; }

private:
    bool ReadHeaderRaw(RLPTR rl, LAYOUTHEADER* header) const;
    bool ReadConditionRaw(unsigned position, CONDITION* condition) const;

    std::string failedName_;
    short openStatus_ = 0;
    short heapCurrent_ = 0;
    std::uint32_t vfile_ = 0;
    std::uint8_t fileHeader_[15] = {};
    RLPTR layout_{};
    unsigned conditionPos_ = 0;
    void* dfstrcnv_ = nullptr;
    void* whatstr_ = nullptr;
    std::string loadMessage_;
};

}  // namespace zv::recordkit
