// CSetupFCB and CDataFile: one data file's description (its FILE_CONTROL_BLOCK) and every operation on it,
// carried out by the run-time's file handler FHREDIR and returned as a CFStatus by value.
//
// Ownership and invariants:
//  - The block is owned by the object; the description's three reference slots hold handles of the process
//    handle table: the name slot names the block's own name field (registered for the object's life), the key
//    slot the object's own key buffer (re-registered whenever that buffer moves), the record slot the caller's
//    buffer for the length of one call. A CDataFile therefore neither copies nor moves.
//  - The run-time entries are bound by name when the object is built; an entry that could not be bound is never
//    called: the operation answers status 9/200 instead.
//  - Nothing here throws; file errors come back only in the status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "recordkit/cbinstr.h"
#include "recordkit/cfilename.h"
#include "recordkit/cfstatus.h"
#include "recordkit/cmvscatalog.h"
#include "recordkit/ctime.h"
#include "recordkit/export.h"
#include "recordkit/fcb.h"
#include "recordkit/keys.h"

namespace zv::recordkit {

class RECORDKIT_API CObject {
public:
    virtual ~CObject() = default;
};

// What CSetupFCB::DoModal runs over a block when a file has no header: the File definition dialog
// (RunNoHeaderDialog, dialogs.h) unless another runner is set (a host or test that answers it some other way;
// nullptr brings the dialog back). The arguments are those the dialog is created with; on OK the runner fills
// min, max and the file-handler organisation code and answers 1.
struct NoHeaderDialogRequest {
    int extended = 0;
    int minRecLen = 0;
    int maxRecLen = 0;
    int organization = 0;
    std::int64_t fileSize = 0;
    std::string filename;
};
using NoHeaderDialogRunner = int (*)(NoHeaderDialogRequest& request);
RECORDKIT_API void SetNoHeaderDialogRunner(NoHeaderDialogRunner runner);

class RECORDKIT_API CSetupFCB {
public:
    CSetupFCB() = default;
    CSetupFCB(const CSetupFCB&) {}
    CSetupFCB& operator=(const CSetupFCB&) { return *this; }
    virtual ~CSetupFCB() = default;

    virtual CFStatus ReadHeader(const char* name, FILE_CONTROL_BLOCK* block);
    virtual int DoModal(FILE_CONTROL_BLOCK* block);
};

class RECORDKIT_API CDataFile : public CSetupFCB, public CObject {
public:
    CDataFile();
    ~CDataFile() override;
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;

    using CSetupFCB::ReadHeader;

    virtual bool HasAHeader() const;
    virtual bool CatalogDetailsAreValid(bool byName, bool flag);
    virtual bool CatalogIsSupported(bool byName, bool flag);
    virtual bool IsVariableLength() const;
    virtual std::string GetDSTitleForWindow();
    virtual bool Exists() const;
    virtual CFStatus Create(int mode);
    virtual void Clone(const std::string& name, const CDataFile& other);
    virtual CFStatus Open(int mode);
    virtual CFStatus ReadHeader(const std::string& name);
    virtual int NoHeaderDlg();
    virtual bool IsCatalogOpen() const;
    virtual bool IsCataloged(bool byName);
    virtual bool CanOpenFromCatalogEntry(bool byName, bool sequential);
    virtual bool SetFCBUsingCatalogEntry(bool byName, bool sequential);
    virtual int WriteCatalogEntry(bool byName);
    virtual bool GetFieldsFromCatalog(bool byName);
    virtual bool SetLayoutFilenameInCatalogEntry(bool byName);
    virtual CFStatus ReadFirst(std::uint32_t& address, int& length, std::uint8_t* buffer);
    virtual CFStatus ReadFirst(std::uint32_t& address, CRecord& record);
    virtual CFStatus ReadFirst();
    virtual CFStatus ReadPrevious(std::uint32_t& address, int& length, std::uint8_t* buffer, int count, int& done);
    virtual CFStatus ReadPrevious(std::uint32_t& address, int& length, std::uint8_t* buffer);
    virtual CFStatus ReadPrevious(std::uint32_t& address, CRecord& record);
    virtual CFStatus ReadNext(std::uint32_t& address, int& length, std::uint8_t* buffer, int count, int& done);
    virtual CFStatus ReadNext(std::uint32_t& address, int& length, std::uint8_t* buffer);
    virtual CFStatus ReadNext(std::uint32_t& address, CRecord& record);
    virtual CFStatus ReadNext(int count, int& done);
    virtual CFStatus ReadNext(std::uint32_t& address);
    virtual CFStatus ReadRandom(std::uint32_t& address, int& length, std::uint8_t* buffer);
    virtual CFStatus ReadAt(std::uint32_t address);
    virtual CFStatus ReadAt(std::uint32_t address, int& length, std::uint8_t* buffer);
    virtual CFStatus IdxStart(const FH_OPERATION_CODE& code, CRecord& record, int keyLength);
    virtual CFStatus StartAtPercentage(std::uint32_t address, int percent);
    virtual CFStatus RelStart(const FH_OPERATION_CODE& code, std::uint32_t number);
    virtual CFStatus Write(std::uint32_t& address, int length, const std::uint8_t* buffer);
    virtual CFStatus Write(std::uint32_t& address, CRecord& record);
    virtual CFStatus WriteRelativeRecord(std::uint32_t number, std::uint32_t& address, CRecord& record);
    virtual CFStatus Delete(std::uint32_t address);
    virtual CFStatus ReWrite(std::uint32_t address, CRecord& record);
    virtual CFStatus GetPercent(std::uint32_t address, int& percent);
    virtual CFStatus GetRelRecNum(std::uint32_t address, std::int32_t& number);
    virtual CFStatus Close();
    virtual CFStatus DeleteFileA(const std::string& name, int organization, int format);
    virtual CFStatus DeleteFileA();
    virtual std::string GetTitleForWindow() const;
    virtual std::string GetRecLayoutsFilename() const;
    virtual int GetOrganization() const;
    virtual int GetOpenMode() const;
    virtual int GetFileFormat() const;
    virtual int GetDataCompress() const;
    virtual int GetRecordingMode() const;
    virtual int GetMinRecLen() const;
    virtual int GetMaxRecLen() const;
    virtual std::int64_t GetFileSize() const;
    virtual int GetKeyOfRef() const;
    virtual std::uint32_t GetFirstRecAddress() const;
    virtual std::string GetFilename() const;
    virtual CTime GetCreationTime() const;
    virtual int GetCharSet() const;
    virtual FILE_CONTROL_BLOCK GetFCB() const;
    virtual int GetKeyLen(int k) const;
    virtual int GetNumComps(int k) const;
    virtual std::string GetLongKeyName(int k) const;
    virtual int GetKeyInError() const;
    virtual COMPONENT_DEFINITION_AREA GetCompInfo(int k, int n) const;
    virtual KEY_DEFINITION_AREA GetKeyInfo(int k) const;
    virtual int GetKeyDefBlockLen() const;
    virtual int GetNumKeys() const;
    virtual const std::uint8_t* GetKeyDefPointer() const;
    virtual std::string GetShortKeyName(int k) const;
    virtual std::string GetDateTimeAsString() const;
    virtual int GetFlpt() const;
    virtual int GetDSOrg() const;
    virtual int GetDSRecFm() const;
    virtual std::string GetDSName() const;
    virtual int GetDSLRecL() const;
    virtual int GetDSLRecLAvg() const;
    virtual std::string GetDSLayoutFilename() const;
    // False (name unchanged) when the name does not fit the block's 260-byte name field.
    virtual bool SetFilename(const std::string& name);
    virtual bool SetRecLayoutsFilename(const std::string& name);
    virtual void SetCreationTime(const CTime& time);
    virtual void SetOrganization(int org);
    virtual void SetFileFormat(int format);
    virtual void SetDataCompress(int compress);
    virtual void SetRecordingMode(int mode);
    virtual void SetMinRecLen(int n);
    virtual void SetMaxRecLen(int n);
    virtual void SetCharSet(int cs);
    virtual void SetKeyOfRef(int k);
    virtual void SetNumKeys(int n);
    virtual void SetKey(int k, const TEMP_KEY_DEF_BLOCK& temp, int componentOffset);
    virtual void SetComponent(int k, int n, const COMPONENT_DEFINITION_AREA& area);
    virtual void SetKeyDefSize(int size);
    virtual void SetFlpt(int flpt);
    virtual void SetDSOrg(int v);
    virtual void SetDSRecFm(int v);
    virtual void SetDSName(const std::string& name);
    virtual void SetDSLRecL(int v);
    virtual void SetRemoteSupport(bool on);
    virtual void StoreKeys(CBinStr& keys, const CRecord& record) const;
    virtual void RestoreKeys(const CBinStr& keys, CRecord& record) const;
    virtual void KeyToRecord(int k, const CBinStr& value, CRecord& record) const;
    virtual std::string CharSetToString(int cs) const;
    virtual std::string OrganizationToString(int org) const;
    virtual std::string FormatToString(int format) const;
    virtual int StringToOrganization(const std::string& text) const;
    virtual int StringToFormat(const std::string& text) const;
    virtual std::string DSOrgToString(int code) const;
    virtual std::string DSRecFmToString(int code) const;
    // A buffer of the maximum record length plus 4 bytes; the caller owns it.
    virtual std::unique_ptr<std::uint8_t[]> NewRecordBuffer() const;
    virtual bool IsReadOnly() const;
    virtual std::uint32_t GuessNumRecords(int n);
    virtual bool IsBackedUp() const;
    virtual bool GetBackupFilenames(CFilename& data, CFilename& index) const;

protected:
    virtual CFStatus BackupFile(void* window, const CFilename& source, const CFilename& target, int flag);
    // Checks the catalog entry just read and, with `apply`, describes the file by it.
    bool ValidateCatalogEntry(bool sequential, bool apply);

public:
    virtual CFStatus BackupFile(void* window);
    virtual CFStatus Rename(const CFilename& newName);

    CMVSCatalog& Catalog() { return catalog_; }

    // Whether a file of this organisation and format keeps an index file beside its data file.
    static bool KeepsIndexFile(int organization, int format);
    bool HasIndexFile() const { return KeepsIndexFile(GetOrganization(), GetFileFormat()); }
    // The files on disk that make up this file: its data file, then its index file when it keeps one (whether
    // or not they exist yet).
    std::vector<std::string> GetFileNames() const;

private:
    std::uint8_t* GetFCBBytes() { return fcb_.bytes; }
    bool ReadCatalog(bool byName);
    std::uint8_t* fcd() { return fcb_.bytes + fcb::kFcd; }
    const std::uint8_t* fcd() const { return fcb_.bytes + fcb::kFcd; }
    // Calls FHREDIR with the given code; the record area is `area` (of `size` bytes) for this call only.
    CFStatus Call(const FH_OPERATION_CODE& code, std::uint8_t* area, std::size_t size);
    CFStatus Status() const { return CFStatus::FromBytes(fcd()); }
    void PublishKeyBuffer();
    CFStatus OpenOrCreate(int mode, bool create);
    CFStatus ReadMany(FhOp op, std::uint32_t& address, int& length, std::uint8_t* buffer, int count, int& done);
    std::size_t AreaSize() const;
    bool ComponentAt(int k, int n, COMPONENT_DEFINITION_AREA& out) const;
    bool KeyAt(int k, std::size_t& at) const;

    std::int32_t keyInError_ = -1;
    std::uint32_t firstRecAddress_ = 0;
    FILE_CONTROL_BLOCK fcb_{};
    CBinStr keyBuffer_;
    void* entries_[5] = {};  // FS_SET_REMOTE_SUPPORT, FHREDIR, FS_RENAME_FILE, FS_COPY_FILE, FS_CHECK_FILE_EXIST
    std::string backedUpName_, dataBackupName_, indexBackupName_;
    CMVSCatalog catalog_;
    base::Handle nameHandle_ = base::kNullHandle;
    base::Handle keyHandle_ = base::kNullHandle;
};

}  // namespace zv::recordkit
