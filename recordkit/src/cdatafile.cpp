// CSetupFCB and CDataFile: the block, the bound run-time entries, and the file operations.
#include "recordkit/cdatafile.h"
#include "recordkit/dialogs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/byteorder.h"
#include "base/handle_lease.h"
#include "recordkit_res.h"
#include "runtime.h"

namespace zv::recordkit {

namespace {

// Indexes into entries_, each slot bound by name in the constructor. A slot whose routine was not
// found holds null, and each user checks it.
enum Entry { kRemoteSupport, kFhredir, kRenameFile, kCopyFile, kCheckFileExist };
// The size of every name buffer handed to MakeExternalFileName and of the name area copied by
// SetFilename.
constexpr int kNameBuffer = 260;
// Set through SetNoHeaderDialogRunner; while null, DoModal falls back to RunNoHeaderDialog.
std::atomic<NoHeaderDialogRunner> g_no_header_runner{nullptr};

// Looks up the string by id in the library's own resources.
std::string res(unsigned id) { return std::string(base::ResourceString(recordkit_resources(), id)); }

// The status is stored high byte first. ('9' << 8) | 41 stores '9' and then the byte 41.
void set_status(std::uint8_t* d, int value) {
    d[fcd::kStatus] = static_cast<std::uint8_t>(value >> 8);
    d[fcd::kStatus + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// A zero result becomes an OK status; any other value is taken as the status itself.
CFStatus from_result(int rc) {
    CFStatus s;
    if (rc == 0) s.SetOK();
    else s = rc;
    return s;
}

// A buffer registered in the handle table for the length of one call.
struct Registered : base::HandleLease {
    // The buffer is registered under fcd::kBufferKind so the handler can reach it through the
    // handle that Call writes into the block.
    Registered(void* p, std::size_t n) : base::HandleLease(p, n, fcd::kBufferKind) {}
};

}  // namespace

// Replaces the dialog runner for every CDataFile in the process. Passing null restores
// RunNoHeaderDialog.
void SetNoHeaderDialogRunner(NoHeaderDialogRunner runner) { g_no_header_runner = runner; }

// ---- CSetupFCB --------------------------------------------------------------------------------------------

CFStatus CSetupFCB::ReadHeader(const char* name, FILE_CONTROL_BLOCK* block) {
    // DFSREADFILEINFO fills the whole block from the name. When it cannot be bound, only the
    // status is set, to kNotAvailable.
    std::uint8_t* d = block->bytes + fcb::kFcd;
    if (auto read = reinterpret_cast<ReadFileInfoFn>(BindRoutine("DFSREADFILEINFO"))) read(name, block->bytes);
    else set_status(d, kNotAvailable);
    // The key of reference is reset to 0. For any file that is not indexed, the key-definition
    // field is cleared so no earlier handle stays in it.
    base::store_be16(d + fcd::kKeyOfRef, 0);
    if (d[fcd::kOrganization] != fcd::kOrgIndexed) base::store_le32(d + fcd::kKeyDefBlock, 0);
    return CFStatus::FromBytes(d);
}

// The dialog request is built from the block. The name length read from the block is clamped to
// 260 before the name is converted.
int CSetupFCB::DoModal(FILE_CONTROL_BLOCK* block) {
    std::uint8_t* d = block->bytes + fcb::kFcd;
    NoHeaderDialogRequest req;
    const std::size_t n = std::min<std::size_t>(base::load_be16(d + fcd::kNameLength), kNameBuffer);
    req.filename = MakeInternalFileName(reinterpret_cast<const char*>(block->bytes), static_cast<int>(n));
    CFilename(req.filename).GetFileSize(req.fileSize);
    req.minRecLen = base::load_be16(d + fcd::kMinRecLen);
    req.maxRecLen = base::load_be16(d + fcd::kMaxRecLen);
    req.organization = d[fcd::kOrganization];
    const NoHeaderDialogRunner runner = g_no_header_runner.load();
    const int result = runner ? runner(req) : RunNoHeaderDialog(req);
    // Only a result of 1 writes the edited lengths and organization back. Recording mode becomes 1
    // for organization 0 or 250 and 0 for every other value.
    if (result == 1) {
        base::store_be16(d + fcd::kMinRecLen, static_cast<std::uint16_t>(req.minRecLen));
        base::store_be16(d + fcd::kMaxRecLen, static_cast<std::uint16_t>(req.maxRecLen));
        d[fcd::kOrganization] = static_cast<std::uint8_t>(req.organization);
        d[fcd::kRecordingMode] = (req.organization == 0 || req.organization == 250) ? 1 : 0;
    }
    return result;
}

// ---- Construction -----------------------------------------------------------------------------------------

CDataFile::CDataFile() {
    // The whole block starts zeroed and closed. The name handle points into fcb_'s own name area,
    // so the handler reads the name in place and SetFilename changes it without registering again.
    std::memset(fcb_.bytes, 0, sizeof fcb_.bytes);
    fcd()[fcd::kOpenMode] = fcd::kOpenModeClosed;
    fcd()[fcd::kFlags93] = 0x22;
    nameHandle_ = base::register_handle(fcb_.bytes + fcb::kName, fcb::kNameSize, fcd::kBufferKind);
    base::store_le32(fcd() + fcd::kFileName, nameHandle_);
    // FHREDIR is searched for in UTILS.LBR and RECORDKIT.LBR; the other entries are looked up by
    // name alone.
    entries_[kFhredir] = BindRoutine("FHREDIR", {"UTILS.LBR", "RECORDKIT.LBR"});
    entries_[kRemoteSupport] = BindRoutine("FS_SET_REMOTE_SUPPORT");
    entries_[kRenameFile] = BindRoutine("FS_RENAME_FILE");
    entries_[kCopyFile] = BindRoutine("FS_COPY_FILE");
    entries_[kCheckFileExist] = BindRoutine("FS_CHECK_FILE_EXIST");
    // Remote support is switched off for each new object; when the entry is not bound, this does
    // nothing.
    SetRemoteSupport(false);
}

// The handles are released only after the close, because the close still passes the block with the
// name handle in it.
CDataFile::~CDataFile() {
    // The handler's open file is reached only through this block: close it while the block still exists.
    if (base::load_le32(fcd() + fcd::kFileHandle) != 0) Call(kFhCodes[kClose], nullptr, 0);
    if (nameHandle_) base::release_handle(nameHandle_);
    if (keyHandle_) base::release_handle(keyHandle_);
}

// Without FHREDIR the status kNotAvailable is written into the block and returned. The area is
// registered only for this one call. The record-area field is rewritten only when an area is
// given, so calls without one leave whatever handle it held. The status is always read back from
// the block.
CFStatus CDataFile::Call(const FH_OPERATION_CODE& code, std::uint8_t* area, std::size_t size) {
    auto fh = reinterpret_cast<FhredirFn>(entries_[kFhredir]);
    if (!fh) {
        set_status(fcd(), kNotAvailable);
        return Status();
    }
    Registered reg(area, size);
    if (area) base::store_le32(fcd() + fcd::kRecordArea, reg.get());
    fh(code.bytes, fcd());
    return Status();
}

// At least 1, so a zero maximum record length still gives the handler a one-byte area.
std::size_t CDataFile::AreaSize() const { return static_cast<std::size_t>(std::max(GetMaxRecLen(), 1)); }

// The handle points at keyBuffer_'s current storage. It must be published again after any change
// that may reallocate that buffer, or the block would carry a handle to freed memory. An empty
// buffer publishes the null handle.
void CDataFile::PublishKeyBuffer() {
    if (keyHandle_) base::release_handle(keyHandle_);
    keyHandle_ = base::kNullHandle;
    const int len = keyBuffer_.GetBufferLen();
    if (keyBuffer_.data() && len > 0)
        keyHandle_ = base::register_handle(keyBuffer_.data(), static_cast<std::size_t>(len), fcd::kBufferKind);
    base::store_le32(fcd() + fcd::kKeyDefBlock, keyHandle_);
}

// ---- Header, open, create ---------------------------------------------------------------------------------

CFStatus CDataFile::ReadHeader(const std::string& name) {
    // Only indexed files carry a key block. The handle left by the header reader is looked up in
    // the process handle table. The first two bytes hold the block's big-endian length, which must
    // be 14 or more and within the registered size. Otherwise the status becomes '9' followed by
    // 41.
    CFStatus s = CSetupFCB::ReadHeader(name.c_str(), &fcb_);
    if (!s.IsOK() || GetOrganization() != fcd::kOrgIndexed) return s;
    // Keep our own copy of the key block the reader handed out.
    const auto entry = base::HandleTable::process().lookup(base::load_le32(fcd() + fcd::kKeyDefBlock));
    if (!entry || entry->size < 2) {
        set_status(fcd(), ('9' << 8) | 41);
        return Status();
    }
    const auto* src = static_cast<const std::uint8_t*>(entry->pointer);
    const std::size_t len = base::load_be16(src);
    if (len > entry->size || len < 14) {
        set_status(fcd(), ('9' << 8) | 41);
        return Status();
    }
    keyBuffer_.Init(src, static_cast<int>(len));
    PublishKeyBuffer();
    return s;
}

int CDataFile::NoHeaderDlg() { return CSetupFCB::DoModal(&fcb_); }

namespace {
// One entry per open mode 0 to 3: the handler operation and the access-mode byte written before
// it.
struct ModeCodes {
    FhOp op;
    std::uint8_t access;
};
constexpr ModeCodes kModes[4] = {{kOpenInput, 0x88}, {kOpenOutput, 0x88}, {kOpenIO, 0x88}, {kOpenExtend, 0x80}};
}  // namespace

// The mode is checked before it indexes kModes, so an out-of-range mode never reaches the table
// and returns a bad-operation status.
CFStatus CDataFile::Open(int mode) {
    if (mode < 0 || mode > 3) {
        set_status(fcd(), fcd::status_value(fcd::kBadOperation));
        return Status();
    }
    std::uint8_t* d = fcd();
    d[fcd::kOptions25] = static_cast<std::uint8_t>((d[fcd::kOptions25] & ~0x80) | 0x20);
    d[fcd::kOpenMode] = fcd::kOpenModeClosed;
    if (mode == 0) d[fcd::kOptions24] |= 0x14;
    if (mode == 1 || mode == 3) d[fcd::kOptions24] |= 0x01;
    if (mode == 2) d[fcd::kFlags91] |= 0x40;
    d[fcd::kAccessMode] = kModes[mode].access;
    const FH_OPERATION_CODE& code = kFhCodes[kModes[mode].op];
    // After a successful open, one record is read only to learn the first record's address. The
    // file is then closed and opened again, so the caller starts at the beginning while ReadFirst
    // can use the saved address.
    CFStatus s = Call(code, nullptr, 0);
    if (!s.IsOK()) return s;
    {
        // The scoped buffer is freed before the close. Its handle was registered only for the
        // read, which is why the read's status is not checked.
        auto buffer = NewRecordBuffer();
        Call(kFhCodes[kReadNext], buffer.get(), static_cast<std::size_t>(GetMaxRecLen() + 4));
        firstRecAddress_ = base::load_le32(d + fcd::kRecordAddress);
    }
    Call(kFhCodes[kClose], nullptr, 0);
    d[fcd::kOpenMode] = fcd::kOpenModeClosed;
    s = Call(code, nullptr, 0);
    // For fixed-length files the current record length is preset to the maximum, as Create also
    // does.
    if (s.IsOK() && GetRecordingMode() == 0) base::store_be16(d + fcd::kCurRecLen, static_cast<std::uint16_t>(GetMaxRecLen()));
    return s;
}

// The same mode check as Open protects kModes. Create sets the other option bit of kOptions25 and
// always sets 0x01 in kOptions24.
CFStatus CDataFile::Create(int mode) {
    if (mode < 0 || mode > 3) {
        set_status(fcd(), fcd::status_value(fcd::kBadOperation));
        return Status();
    }
    std::uint8_t* d = fcd();
    d[fcd::kOptions25] = static_cast<std::uint8_t>((d[fcd::kOptions25] & ~0x20) | 0x80);
    d[fcd::kOpenMode] = fcd::kOpenModeClosed;
    d[fcd::kOptions24] |= 0x01;
    d[fcd::kAccessMode] = kModes[mode].access;
    // The code set and floating-point format go into the new file's header.
    d[fcd::kNewCharset] = fcb_.bytes[fcb::kCharSet];
    d[fcd::kNewFlpt] = fcb_.bytes[fcb::kFlpt];
    CFStatus s = Call(kFhCodes[kModes[mode].op], nullptr, 0);
    if (s.IsOK()) {
        // The creation time is taken from the file system once the file exists. When it cannot be
        // read, the block keeps its old creation time.
        CTime created;
        if (CFilename(GetFilename()).GetCreationTime(created)) SetCreationTime(created);
        if (GetRecordingMode() == 0) base::store_be16(d + fcd::kCurRecLen, static_cast<std::uint16_t>(GetMaxRecLen()));
    }
    return s;
}

// ---- Reads ------------------------------------------------------------------------------------------------

CFStatus CDataFile::ReadFirst(std::uint32_t& address, int& length, std::uint8_t* buffer) {
    // Reads at the address saved by Open rather than starting a sequential read, so it relies on
    // Open having run. The length is taken from the block even when the read fails.
    base::store_le32(fcd() + fcd::kRecordAddress, firstRecAddress_);
    CFStatus s = Call(kFhCodes[kReadAtAddress], buffer, AreaSize());
    address = firstRecAddress_;
    length = base::load_be16(fcd() + fcd::kCurRecLen);
    return s;
}

// Unlike the raw-buffer form, the record's length is set only on success. The handler may still
// have written into its buffer.
CFStatus CDataFile::ReadFirst(std::uint32_t& address, CRecord& record) {
    base::store_le32(fcd() + fcd::kRecordAddress, firstRecAddress_);
    CFStatus s = Call(kFhCodes[kReadAtAddress], record.data(), static_cast<std::size_t>(record.GetBufferLen()));
    address = firstRecAddress_;
    if (s.IsOK()) record.SetLength(base::load_be16(fcd() + fcd::kCurRecLen));
    return s;
}

// Reads into a throwaway record; only the file position and the status in the block change.
CFStatus CDataFile::ReadFirst() {
    CRecord temp(*this);
    std::uint32_t address = 0;
    return ReadFirst(address, temp);
}

// Runs the operation count times into the same buffer, stopping at the first failure, so only the
// last record read is left in it. The status is that of the last call. With count 5 and a failure
// on the third read, done is 2 and the status comes from the third read.
CFStatus CDataFile::ReadMany(FhOp op, std::uint32_t& address, int& length, std::uint8_t* buffer, int count,
                             int& done) {
    CFStatus s;
    s.SetOK();
    int successes = 0;
    for (int i = 0; i < count; ++i) {
        s = Call(kFhCodes[op], buffer, AreaSize());
        if (!s.IsOK()) break;
        ++successes;
    }
    // A count of 0 or less returns OK and leaves address, length and done untouched.
    if (count <= 0) return s;
    // Address and length are read back only when at least one read succeeded, so a first-read
    // failure leaves the caller's values.
    if (successes > 0) {
        address = base::load_le32(fcd() + fcd::kRecordAddress);
        length = base::load_be16(fcd() + fcd::kCurRecLen);
    }
    done = successes;
    return s;
}

CFStatus CDataFile::ReadPrevious(std::uint32_t& address, int& length, std::uint8_t* buffer, int count, int& done) {
    return ReadMany(kReadPrevious, address, length, buffer, count, done);
}

CFStatus CDataFile::ReadPrevious(std::uint32_t& address, int& length, std::uint8_t* buffer) {
    int done = 0;
    return ReadMany(kReadPrevious, address, length, buffer, 1, done);
}

CFStatus CDataFile::ReadPrevious(std::uint32_t& address, CRecord& record) {
    int done = 0, length = record.GetLength();
    // The buffer grows to the maximum plus 4 only when it is smaller than the maximum, so a record
    // built by CRecord::Set already has room.
    if (record.GetBufferLen() < GetMaxRecLen()) record.SetBufferLen(GetMaxRecLen() + 4, ' ');
    CFStatus s = ReadMany(kReadPrevious, address, length, record.data(), 1, done);
    if (s.IsOK()) record.SetLength(length);
    return s;
}

CFStatus CDataFile::ReadNext(std::uint32_t& address, int& length, std::uint8_t* buffer, int count, int& done) {
    return ReadMany(kReadNext, address, length, buffer, count, done);
}

CFStatus CDataFile::ReadNext(std::uint32_t& address, int& length, std::uint8_t* buffer) {
    int done = 0;
    return ReadMany(kReadNext, address, length, buffer, 1, done);
}

CFStatus CDataFile::ReadNext(std::uint32_t& address, CRecord& record) {
    int done = 0, length = record.GetLength();
    if (record.GetBufferLen() < GetMaxRecLen()) record.SetBufferLen(GetMaxRecLen() + 4, ' ');
    CFStatus s = ReadMany(kReadNext, address, length, record.data(), 1, done);
    if (s.IsOK()) record.SetLength(length);
    return s;
}

// Skips count records into a scratch record; only done and the status are reported back.
CFStatus CDataFile::ReadNext(int count, int& done) {
    CRecord temp(*this);
    std::uint32_t address = 0;
    int length = 0;
    return ReadMany(kReadNext, address, length, temp.data(), count, done);
}

CFStatus CDataFile::ReadNext(std::uint32_t& address) {
    CRecord temp(*this);
    return ReadNext(address, temp);
}

// Address and length are read back from the block whatever the status.
CFStatus CDataFile::ReadRandom(std::uint32_t& address, int& length, std::uint8_t* buffer) {
    CFStatus s = Call(kFhCodes[kReadRandom], buffer, AreaSize());
    address = base::load_le32(fcd() + fcd::kRecordAddress);
    length = base::load_be16(fcd() + fcd::kCurRecLen);
    return s;
}

CFStatus CDataFile::ReadAt(std::uint32_t address) {
    auto buffer = NewRecordBuffer();
    int length = 0;
    return ReadAt(address, length, buffer.get());
}

CFStatus CDataFile::ReadAt(std::uint32_t address, int& length, std::uint8_t* buffer) {
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    CFStatus s = Call(kFhCodes[kReadAtAddress], buffer, AreaSize());
    length = base::load_be16(fcd() + fcd::kCurRecLen);
    return s;
}

// Only relative files have record numbers. Others get -1 with an OK status, and a relative file
// reads the record at address and takes the number the handler left in the block.
CFStatus CDataFile::GetRelRecNum(std::uint32_t address, std::int32_t& number) {
    if (GetOrganization() != fcd::kOrgRelative) {
        number = -1;
        CFStatus s;
        s.SetOK();
        return s;
    }
    auto buffer = NewRecordBuffer();
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    CFStatus s = Call(kFhCodes[kReadAtAddress], buffer.get(), AreaSize());
    number = static_cast<std::int32_t>(base::load_be32(fcd() + fcd::kRelRecNum));
    return s;
}

// Only indexed files report a percentage; others get 0 with an OK status.
CFStatus CDataFile::GetPercent(std::uint32_t address, int& percent) {
    if (GetOrganization() != fcd::kOrgIndexed) {
        percent = 0;
        CFStatus s;
        s.SetOK();
        return s;
    }
    auto buffer = NewRecordBuffer();
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    CFStatus s = Call(kFhCodes[kGetPercentage], buffer.get(), AreaSize());
    percent = fcd()[fcd::kPercent];
    return s;
}

// ---- Starts -----------------------------------------------------------------------------------------------

CFStatus CDataFile::IdxStart(const FH_OPERATION_CODE& code, CRecord& record, int keyLength) {
    // The effective key length must be in the block before the start. The record's buffer carries
    // the key value the handler reads.
    base::store_be16(fcd() + fcd::kEffKeyLen, static_cast<std::uint16_t>(keyLength));
    return Call(code, record.data(), static_cast<std::size_t>(record.GetBufferLen()));
}

// The record number goes into the block, and a scratch record of the file's size serves as the
// area.
CFStatus CDataFile::RelStart(const FH_OPERATION_CODE& code, std::uint32_t number) {
    base::store_be32(fcd() + fcd::kRelRecNum, number);
    CRecord temp(*this);
    return Call(code, temp.data(), static_cast<std::size_t>(temp.GetBufferLen()));
}

CFStatus CDataFile::StartAtPercentage(std::uint32_t address, int percent) {
    auto buffer = NewRecordBuffer();
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    // The percentage is clamped, so 150 is sent as 100 and -5 as 0.
    fcd()[fcd::kPercent] = static_cast<std::uint8_t>(std::clamp(percent, 0, 100));
    return Call(kFhCodes[kStartAtPercentage], buffer.get(), AreaSize());
}

// ---- Writes -----------------------------------------------------------------------------------------------

CFStatus CDataFile::Write(std::uint32_t& address, int length, const std::uint8_t* buffer) {
    // The key of reference is saved because the handler may overwrite it. On status "22" the value
    // it left is kept as keyInError_, and the saved value is always put back.
    const std::uint16_t saved = base::load_be16(fcd() + fcd::kKeyOfRef);
    base::store_be16(fcd() + fcd::kCurRecLen, static_cast<std::uint16_t>(length));
    CFStatus s = Call(kFhCodes[kWrite], const_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(std::max(length, 1)));
    address = base::load_le32(fcd() + fcd::kRecordAddress);
    if (s == "22") keyInError_ = base::load_be16(fcd() + fcd::kKeyOfRef);
    base::store_be16(fcd() + fcd::kKeyOfRef, saved);
    return s;
}

CFStatus CDataFile::Write(std::uint32_t& address, CRecord& record) {
    return Write(address, record.GetLength(), record.data());
}

// The handler is given the whole buffer as its area, while the current length carries only the
// record's length.
CFStatus CDataFile::WriteRelativeRecord(std::uint32_t number, std::uint32_t& address, CRecord& record) {
    base::store_be32(fcd() + fcd::kRelRecNum, number);
    base::store_be16(fcd() + fcd::kCurRecLen, static_cast<std::uint16_t>(record.GetLength()));
    CFStatus s = Call(kFhCodes[kWrite], record.data(), static_cast<std::size_t>(std::max(record.GetBufferLen(), 1)));
    address = base::load_le32(fcd() + fcd::kRecordAddress);
    return s;
}

CFStatus CDataFile::ReWrite(std::uint32_t address, CRecord& record) {
    const std::uint16_t saved = base::load_be16(fcd() + fcd::kKeyOfRef);
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    base::store_be16(fcd() + fcd::kCurRecLen, static_cast<std::uint16_t>(record.GetLength()));
    // The by-address flag is set only around this call, so later operations on the block do not
    // act by address.
    fcd()[fcd::kFlags93] |= fcd::kByAddressFlag;
    CFStatus s = Call(kFhCodes[kRewrite], record.data(), static_cast<std::size_t>(std::max(record.GetBufferLen(), 1)));
    fcd()[fcd::kFlags93] &= static_cast<std::uint8_t>(~fcd::kByAddressFlag);
    // On "02" the saved key of reference is put back. On "22" the key the handler left is first
    // kept in keyInError_ and then replaced. Any other status leaves whatever the handler stored.
    if (s == "02") {
        base::store_be16(fcd() + fcd::kKeyOfRef, saved);
    } else if (s == "22") {
        keyInError_ = GetKeyOfRef();
        base::store_be16(fcd() + fcd::kKeyOfRef, saved);
    }
    return s;
}

CFStatus CDataFile::Delete(std::uint32_t address) {
    base::store_le32(fcd() + fcd::kRecordAddress, address);
    fcd()[fcd::kFlags93] |= fcd::kByAddressFlag;
    CFStatus s = Call(kFhCodes[kDeleteRecord], nullptr, 0);
    fcd()[fcd::kFlags93] &= static_cast<std::uint8_t>(~fcd::kByAddressFlag);
    return s;
}

// The backup names are cleared only when the close succeeds, so a failed close leaves IsBackedUp
// as it was.
CFStatus CDataFile::Close() {
    CFStatus s = Call(kFhCodes[kClose], nullptr, 0);
    if (s.IsOK()) {
        backedUpName_.clear();
        dataBackupName_.clear();
        indexBackupName_.clear();
    }
    return s;
}

// Works on a local zeroed block, so this object's block, name and open file are untouched. The
// name length stored is that of the given name, not of the converted buffer. The status is read
// from the local block.
CFStatus CDataFile::DeleteFileA(const std::string& name, int organization, int format) {
    std::uint8_t d[fcd::kSize] = {};
    char buffer[kNameBuffer];
    if (!MakeExternalFileName(name, buffer, kNameBuffer)) return CFStatus(fcd::status_value(fcd::kBadName));
    Registered reg(buffer, kNameBuffer);
    base::store_le32(d + fcd::kFileName, reg.get());
    base::store_be16(d + fcd::kNameLength, static_cast<std::uint16_t>(name.size()));
    d[fcd::kAccessMode] = 0x80;
    d[fcd::kOpenMode] = 0x80;
    d[fcd::kOrganization] = static_cast<std::uint8_t>(organization);
    d[fcd::kFormat] = static_cast<std::uint8_t>(format);
    auto fh = reinterpret_cast<FhredirFn>(entries_[kFhredir]);
    if (!fh) return CFStatus(kNotAvailable);
    fh(kFhCodes[kDeleteFile].bytes, d);
    return CFStatus::FromBytes(d);
}

CFStatus CDataFile::DeleteFileA() { return DeleteFileA(GetFilename(), GetOrganization(), GetFileFormat()); }

// ---- Names, existence, rename, clone ----------------------------------------------------------------------

bool CDataFile::Exists() const {
    // The 16 bytes of detail the routine fills are discarded. The answer is false when the routine
    // is not bound or the name does not convert.
    char buffer[kNameBuffer];
    std::uint8_t details[16];
    auto check = reinterpret_cast<CheckExistFn>(entries_[kCheckFileExist]);
    return check && MakeExternalFileName(GetFilename(), buffer, kNameBuffer) && check(buffer, details) == 0;
}

bool CDataFile::KeepsIndexFile(int organization, int format) {
    return fcd::keeps_index_file(organization, format);
}

// An empty name gives an empty list. Otherwise the data file comes first, followed by the index
// file's name when the file has one.
std::vector<std::string> CDataFile::GetFileNames() const {
    std::vector<std::string> names;
    const std::string name = GetFilename();
    if (name.empty()) return names;
    names.push_back(name);
    if (HasIndexFile()) names.push_back(CFilename(name).GetIdxName().str());
    return names;
}

CFStatus CDataFile::Rename(const CFilename& newName) {
    auto rename = reinterpret_cast<TwoNamesFn>(entries_[kRenameFile]);
    if (!rename) return CFStatus(kNotAvailable);
    const std::string old_name = GetFilename();
    char a[kNameBuffer], b[kNameBuffer];
    if (!MakeExternalFileName(old_name, a, kNameBuffer) || !MakeExternalFileName(newName.str(), b, kNameBuffer))
        return CFStatus(fcd::status_value(fcd::kBadName));
    // The data file is renamed first. On failure, the routine's result is returned and nothing
    // else changes.
    int rc = rename(a, b);
    if (rc != 0) return CFStatus(rc);
    if (fcd::keeps_index_file(GetOrganization(), GetFileFormat())) {
        // The index file follows its data file; when it cannot, the data file goes back.
        const CFilename old_idx = CFilename(old_name).GetIdxName(), new_idx = newName.GetIdxName();
        char ia[kNameBuffer], ib[kNameBuffer];
        // When the old index file does not exist there is nothing to move, and the data rename
        // stands. The result of renaming the data file back is not checked.
        if (old_idx.Exists()) {
            if (!MakeExternalFileName(old_idx.str(), ia, kNameBuffer) ||
                !MakeExternalFileName(new_idx.str(), ib, kNameBuffer))
                rc = fcd::status_value(fcd::kBadName);
            else
                rc = rename(ia, ib);
            if (rc != 0) {
                rename(b, a);
                return CFStatus(rc);
            }
        }
    }
    // The block's name changes only after every rename has succeeded.
    SetFilename(newName.str());
    return from_result(0);
}

void CDataFile::Clone(const std::string& name, const CDataFile& other) {
    // The whole block is copied first, including the other object's name and file handles, which
    // the following steps overwrite.
    fcb_ = other.GetFCB();
    if (!SetFilename(name)) {
        // A name that does not fit names no file: the other object's name must not stay, or operations on the
        // clone would act on the other file.
        std::memset(fcb_.bytes + fcb::kName, ' ', fcb::kNameSize);
        base::store_be16(fcd() + fcd::kNameLength, 0);
    }
    // The copied block carries the other object's name handle; this object's own handle is put
    // back so its name area is the one read.
    base::store_le32(fcd() + fcd::kFileName, nameHandle_);
    // The clone describes the file; it does not share the other object's open file.
    base::store_le32(fcd() + fcd::kFileHandle, 0);
    fcd()[fcd::kOpenMode] = fcd::kOpenModeClosed;
    // Its own copy of the key definitions, so it does not depend on the other object living.
    if (const std::uint8_t* keys = other.GetKeyDefPointer(); keys && other.GetKeyDefBlockLen() >= 14) {
        keyBuffer_.Init(keys, other.GetKeyDefBlockLen());
        PublishKeyBuffer();
    } else {
        keyBuffer_ = CBinStr();
        PublishKeyBuffer();
    }
}

// ---- Estimates, backups -----------------------------------------------------------------------------------

std::uint32_t CDataFile::GuessNumRecords(int n) {
    // When the first record cannot be read the estimate is 0. Reading moves the file position.
    CRecord record(*this);
    std::uint32_t address = 0;
    if (!ReadFirst(address, record).IsOK()) return 0;
    const std::uint64_t size = static_cast<std::uint64_t>(GetFileSize());
    // Fixed length uses the low 32 bits of the size divided by the maximum length: 10000 bytes at
    // 100 gives 100.
    if (GetRecordingMode() == 0) {
        const std::uint32_t max = static_cast<std::uint32_t>(GetMaxRecLen());
        return max == 0 ? 0 : static_cast<std::uint32_t>(size & 0xFFFFFFFFu) / max;
    }
    std::uint64_t total = static_cast<std::uint64_t>(record.GetLength());
    std::uint64_t count = 1;
    // Averages the lengths of up to n records, stopping at the first failed read; n of 1 or less
    // uses the first record alone.
    for (int i = 1; i < n; ++i) {
        if (!ReadNext(address, record).IsOK()) break;
        total += static_cast<std::uint64_t>(record.GetLength());
        ++count;
    }
    // The size less 128 is divided by the average plus 2. A 1128-byte file averaging 48 gives 1000
    // / 50 = 20. A file under 128 bytes gives 0.
    const std::uint64_t average = total / count;
    if (size < 128) return 0;
    return static_cast<std::uint32_t>((size - 128) / (average + 2));
}

// window and flag play no part. The copy is done by FS_COPY_FILE, and its result becomes the
// status.
CFStatus CDataFile::BackupFile(void* window, const CFilename& source, const CFilename& target, int flag) {
    (void)window;
    (void)flag;
    const std::string progress = res(IDS_BACKING_UP);  // prepared, not shown
    (void)progress;
    auto copy = reinterpret_cast<TwoNamesFn>(entries_[kCopyFile]);
    if (!copy) return CFStatus(kNotAvailable);
    char a[kNameBuffer], b[kNameBuffer];
    if (!MakeExternalFileName(source.str(), a, kNameBuffer) || !MakeExternalFileName(target.str(), b, kNameBuffer))
        return CFStatus(fcd::status_value(fcd::kBadName));
    return from_result(copy(a, b));
}

// The data backup name is the file's name with the data-backup extension. For files that keep an
// index, the index backup name is the data backup's index name with the index-backup extension.
// The three names are recorded only when every copy has succeeded.
CFStatus CDataFile::BackupFile(void* window) {
    if (!entries_[kCopyFile]) return CFStatus(kNotAvailable);
    const std::string name = GetFilename();
    CFilename data_backup(name);
    if (!data_backup.SetExtension(res(IDS_DATA_BACKUP_EXT))) return CFStatus(fcd::status_value(fcd::kBadName));
    CFStatus s = BackupFile(window, CFilename(name), data_backup, 0);
    if (!s.IsOK()) return s;
    std::string index_backup;
    if (fcd::keeps_index_file(GetOrganization(), GetFileFormat())) {
        CFilename idx_backup = data_backup.GetIdxName();
        if (idx_backup.str().empty() || !idx_backup.SetExtension(res(IDS_INDEX_BACKUP_EXT)))
            s = CFStatus(fcd::status_value(fcd::kBadName));
        else
            s = BackupFile(window, CFilename(name).GetIdxName(), idx_backup, 0);
        if (!s.IsOK()) {
            // Remove the data backup alone: deleting it as an indexed file would take the index file that its
            // name resolves to, which is the live file's own index.
            DeleteFileA(data_backup.str(), fcd::kOrgSequential, 3);
            return s;
        }
        index_backup = idx_backup.str();
    }
    backedUpName_ = name;
    dataBackupName_ = data_backup.str();
    indexBackupName_ = index_backup;
    return s;
}

// True only while the file's name is the one backed up, so SetFilename or Rename after the backup
// makes it false.
bool CDataFile::IsBackedUp() const { return !backedUpName_.empty() && backedUpName_ == GetFilename(); }

bool CDataFile::GetBackupFilenames(CFilename& data, CFilename& index) const {
    if (!IsBackedUp()) return false;
    data = dataBackupName_;
    index = indexBackupName_;
    return true;
}

// ---- Titles, converters -----------------------------------------------------------------------------------

std::string CDataFile::GetTitleForWindow() const {
    // The title uses the part of the name after the last '/' or '\'. Line-sequential files skip
    // the fixed or variable length words, and organizations outside 0 to 3 add no name.
    const std::string name = GetFilename();
    const std::size_t sep = name.find_last_of("/\\");
    std::string title = (sep == std::string::npos ? name : name.substr(sep + 1)) + " (";
    const int org = GetOrganization();
    if (org != fcd::kOrgLineSequential)
        title += res(GetRecordingMode() == 0 ? IDS_FIXED : IDS_VARIABLE) + " " + res(IDS_LENGTH) + " ";
    if (org >= 0 && org <= 3) title += OrganizationToString(org);
    if (GetOpenMode() == 0) title += ", " + res(IDS_READ_ONLY);
    return title + ")";
}

// An empty CTime is used when no creation month was recorded.
std::string CDataFile::GetDateTimeAsString() const { return GetCreationTime().Format("%d %B %Y, %I:%M %p"); }

// Only code sets 1 and 2 have resource names; any other gets fixed English text.
std::string CDataFile::CharSetToString(int cs) const {
    if (cs == 1) return res(IDS_ANSI);
    if (cs == 2) return res(IDS_EBCDIC);
    return "Character set not found";
}

std::string CDataFile::OrganizationToString(int org) const {
    switch (org) {
        case 0: return res(IDS_ORG_LINESEQ);
        case 1: return res(IDS_ORG_SEQ);
        case 2: return res(IDS_ORG_INDEXED);
        case 3: return res(IDS_ORG_RELATIVE);
        default: return res(IDS_ORG_UNKNOWN);
    }
}

std::string CDataFile::FormatToString(int format) const {
    switch (format) {
        case 3: return res(IDS_FMT_HARBROOK);
        case 1: return res(IDS_FMT_CISAM);
        case 4: return res(IDS_FMT_IDX4);
        default: return res(IDS_FMT_UNKNOWN);
    }
}

// A reverse lookup through the same resource strings, so it matches only text in the current
// language. It returns -1 when nothing matches.
int CDataFile::StringToOrganization(const std::string& text) const {
    for (int org = 0; org <= 3; ++org)
        if (text == OrganizationToString(org)) return org;
    return -1;
}

int CDataFile::StringToFormat(const std::string& text) const {
    for (int format : {3, 1, 4})
        if (text == FormatToString(format)) return format;
    return -1;
}

// Four bytes beyond the maximum record length, zeroed, the same size CRecord::Set gives a record.
std::unique_ptr<std::uint8_t[]> CDataFile::NewRecordBuffer() const {
    return std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(GetMaxRecLen()) + 4);
}

bool CDataFile::IsReadOnly() const { return GetOpenMode() == 0; }
bool CDataFile::IsVariableLength() const { return GetRecordingMode() == 1; }

// Line-sequential files, and fixed-length sequential or relative ones, report no header; every
// other combination does.
bool CDataFile::HasAHeader() const {
    const int org = GetOrganization();
    if (org == fcd::kOrgLineSequential) return false;
    if (GetRecordingMode() == 0 && (org == fcd::kOrgSequential || org == fcd::kOrgRelative)) return false;
    return true;
}

// The flag is passed by address. When the entry is not bound, the call does nothing.
void CDataFile::SetRemoteSupport(bool on) {
    const std::uint8_t flag = on ? 1 : 0;
    if (auto fn = reinterpret_cast<RemoteSupportFn>(entries_[kRemoteSupport])) fn(&flag);
}

// ---- Accessors --------------------------------------------------------------------------------------------

int CDataFile::GetOrganization() const { return fcd()[fcd::kOrganization]; }
int CDataFile::GetOpenMode() const { return fcd()[fcd::kOpenMode]; }
int CDataFile::GetFileFormat() const { return fcd()[fcd::kFormat]; }
int CDataFile::GetDataCompress() const { return fcd()[fcd::kCompression]; }
int CDataFile::GetRecordingMode() const { return fcd()[fcd::kRecordingMode]; }
int CDataFile::GetMinRecLen() const { return base::load_be16(fcd() + fcd::kMinRecLen); }
int CDataFile::GetMaxRecLen() const { return base::load_be16(fcd() + fcd::kMaxRecLen); }
// The file size is read from the block as a little-endian 64-bit value.
std::int64_t CDataFile::GetFileSize() const { return static_cast<std::int64_t>(base::load_le64(fcb_.bytes + fcb::kFileSize)); }
int CDataFile::GetKeyOfRef() const { return base::load_be16(fcd() + fcd::kKeyOfRef); }
std::uint32_t CDataFile::GetFirstRecAddress() const { return firstRecAddress_; }
int CDataFile::GetKeyInError() const { return keyInError_; }
int CDataFile::GetCharSet() const { return fcb_.bytes[fcb::kCharSet]; }
int CDataFile::GetFlpt() const { return fcb_.bytes[fcb::kFlpt]; }
FILE_CONTROL_BLOCK CDataFile::GetFCB() const { return fcb_; }
int CDataFile::GetDSOrg() const { return static_cast<int>(base::load_le32(fcb_.bytes + fcb::kDSOrg)); }
int CDataFile::GetDSRecFm() const { return static_cast<int>(base::load_le32(fcb_.bytes + fcb::kDSRecFm)); }
int CDataFile::GetDSLRecL() const { return static_cast<int>(base::load_le32(fcb_.bytes + fcb::kDSLRecL)); }
int CDataFile::GetDSLRecLAvg() const { return catalog_.GetMinLength(); }
std::string CDataFile::GetDSLayoutFilename() const { return catalog_.GetRecordLayoutFilename(); }

// The name ends at the first space, or takes the whole field when it has none.
std::string CDataFile::GetDSName() const {
    const char* p = reinterpret_cast<const char*>(fcb_.bytes + fcb::kDSName);
    const void* blank = std::memchr(p, ' ', fcb::kDSNameSize);
    const std::size_t n = blank ? static_cast<std::size_t>(static_cast<const char*>(blank) - p) : fcb::kDSNameSize;
    return std::string(p, n);
}

std::string CDataFile::GetFilename() const {
    return MakeInternalFileName(reinterpret_cast<const char*>(fcb_.bytes + fcb::kName), fcb::kNameSize);
}

// The layout name area is read as a fixed 260 bytes.
std::string CDataFile::GetRecLayoutsFilename() const {
    return MakeInternalFileName(reinterpret_cast<const char*>(fcb_.bytes + fcb::kLayoutName), 260);
}

CTime CDataFile::GetCreationTime() const {
    const std::uint8_t* b = fcb_.bytes;
    // Month 0 marks a block with no creation time recorded.
    if (b[fcb::kCreateMonth] == 0) return CTime();
    return CTime(base::load_le16(b + fcb::kCreateYear), b[fcb::kCreateMonth], b[fcb::kCreateDay], b[fcb::kCreateHour],
                 b[fcb::kCreateMinute], b[fcb::kCreateSecond]);
}

// When the name does not convert, the block is left as it was and false is returned. Otherwise all
// 260 converted bytes replace the name area, and the block's name length becomes name.size().
bool CDataFile::SetFilename(const std::string& name) {
    char buffer[kNameBuffer];
    if (!MakeExternalFileName(name, buffer, kNameBuffer)) return false;
    std::memcpy(fcb_.bytes + fcb::kName, buffer, kNameBuffer);
    base::store_be16(fcd() + fcd::kNameLength, static_cast<std::uint16_t>(name.size()));
    return true;
}

bool CDataFile::SetRecLayoutsFilename(const std::string& name) {
    char buffer[kNameBuffer];
    if (!MakeExternalFileName(name, buffer, kNameBuffer)) return false;
    std::memcpy(fcb_.bytes + fcb::kLayoutName, buffer, kNameBuffer);
    // The layout name length is stored little-endian in the block, unlike the big-endian lengths
    // in the file-control area.
    base::store_le16(fcb_.bytes + fcb::kLayoutNameLength, static_cast<std::uint16_t>(name.size()));
    return true;
}

void CDataFile::SetCreationTime(const CTime& time) {
    std::uint8_t* b = fcb_.bytes;
    b[fcb::kCreateDay] = static_cast<std::uint8_t>(time.GetDay());
    b[fcb::kCreateMonth] = static_cast<std::uint8_t>(time.GetMonth());
    base::store_le16(b + fcb::kCreateYear, static_cast<std::uint16_t>(time.GetYear()));
    b[fcb::kCreateHour] = static_cast<std::uint8_t>(time.GetHour());
    b[fcb::kCreateMinute] = static_cast<std::uint8_t>(time.GetMinute());
    b[fcb::kCreateSecond] = static_cast<std::uint8_t>(time.GetSecond());
    // Hundredths are not carried by CTime and are always stored as 0.
    b[fcb::kCreateHundredths] = 0;
}

// These setters store raw bytes, so a value above 255 keeps only its low byte.
void CDataFile::SetOrganization(int org) { fcd()[fcd::kOrganization] = static_cast<std::uint8_t>(org); }
void CDataFile::SetFileFormat(int format) { fcd()[fcd::kFormat] = static_cast<std::uint8_t>(format); }
void CDataFile::SetDataCompress(int compress) { fcd()[fcd::kCompression] = static_cast<std::uint8_t>(compress); }
void CDataFile::SetRecordingMode(int mode) { fcd()[fcd::kRecordingMode] = static_cast<std::uint8_t>(mode); }
void CDataFile::SetMinRecLen(int n) { base::store_be16(fcd() + fcd::kMinRecLen, static_cast<std::uint16_t>(n)); }
void CDataFile::SetMaxRecLen(int n) { base::store_be16(fcd() + fcd::kMaxRecLen, static_cast<std::uint16_t>(n)); }
void CDataFile::SetCharSet(int cs) { fcb_.bytes[fcb::kCharSet] = static_cast<std::uint8_t>(cs); }
void CDataFile::SetFlpt(int flpt) { fcb_.bytes[fcb::kFlpt] = static_cast<std::uint8_t>(flpt); }
void CDataFile::SetKeyOfRef(int k) { base::store_be16(fcd() + fcd::kKeyOfRef, static_cast<std::uint16_t>(k)); }
void CDataFile::SetDSOrg(int v) { base::store_le32(fcb_.bytes + fcb::kDSOrg, static_cast<std::uint32_t>(v)); }
void CDataFile::SetDSRecFm(int v) { base::store_le32(fcb_.bytes + fcb::kDSRecFm, static_cast<std::uint32_t>(v)); }
void CDataFile::SetDSLRecL(int v) { base::store_le32(fcb_.bytes + fcb::kDSLRecL, static_cast<std::uint32_t>(v)); }

// The field is blanked first, so a shorter name is space-padded and GetDSName stops at the
// padding. A longer name is cut to the field size.
void CDataFile::SetDSName(const std::string& name) {
    std::memset(fcb_.bytes + fcb::kDSName, ' ', fcb::kDSNameSize);
    std::memcpy(fcb_.bytes + fcb::kDSName, name.data(), std::min(name.size(), fcb::kDSNameSize));
}

}  // namespace zv::recordkit
