// CMVSCatalog: one entry of the IDE host's data-set catalog held in memory (DS name, PC file name, DSORG,
// RECFM, record lengths, character set, record-layout file name), read and written through the host's catalog
// and name services.
//
// Each object looks the host's catalog and name service up by their identifiers when it is made (through the
// running application's GetHostInterface) and holds them for its life; an application that offers none, or no
// application, leaves it without: reads answer false, texts answer "Unknown" and writes answer 999, so every
// caller sees the host missing as a failure rather than a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordkit/cfstatus.h"
#include "recordkit/export.h"

namespace zv::recordkit {

// One catalog entry as the name service fills it, headed by its size word: the name service fills an entry
// only when that word gives the entry's full size.
struct CatalogEntry {
    static constexpr std::uint32_t kSize = 24;
    std::uint32_t size = 0;
    std::string text;
    std::uint16_t charSetFlag = 0;  // 0 ASCII, 1 EBCDIC
    std::uint16_t lrecl = 0;
    std::uint16_t minLength = 0;
    std::uint16_t maxLength = 0;
    std::int32_t dsorg = 0;
    std::int32_t recfm = 0;
};

// The host's catalog-access and name-service operations that the library calls.
class RECORDKIT_API CatalogHost {
public:
    virtual ~CatalogHost() = default;
    // Name service, operation 5: kind 0 look up by DS name, 1 by PC file name (filling `entry`); kind 2 / 3:
    // is the DS name / PC file name catalogued.
    virtual bool Lookup(int kind, const std::string& name, CatalogEntry* entry) = 0;
    // Name service, operation 3: may rewrite a name (kind 0 PC file name, 1 DS name).
    virtual void NormaliseName(int kind, std::string& name) = 0;
    // Name service, operation 6: the text of a DSORG (kind 0) or RECFM (kind 1) code.
    virtual bool CodeToText(int kind, int code, std::string& text) = 0;
    // Catalog access, operation 6: a request ("GU  ", "LOCK", "ALLC", "ISRT", "REPL", "UNLK") on a catalog
    // record; 0 or 4 when the entry was found.
    virtual int Request(const char* function, CFStatus& status, std::vector<std::uint8_t>& record) = 0;
    // Catalog access, operation 3: makes a request record ready for use.
    virtual void PrepareRecord(std::vector<std::uint8_t>& record) = 0;
    // Catalog access, operation 4: the second preparation, before a write.
    virtual void PrepareWrite(std::vector<std::uint8_t>& record) = 0;
    // What catalog access, operation 5, answered once, right after the catalog was obtained.
    virtual std::uint32_t AttachValue() const = 0;
};

class RECORDKIT_API CMVSCatalog {
public:
    CMVSCatalog();
    virtual ~CMVSCatalog() = default;

    virtual bool IsCatalogOpen() const { return host_ != nullptr; }
    virtual bool IsCataloged(const std::string& name, bool byPCFilename);
    virtual bool ReadCatalogEntry(const std::string& name, bool byPCFilename);
    virtual std::string GetDSName() const { return dsName_; }
    virtual std::string GetPCFilename() const { return pcFilename_; }
    virtual int GetDSOrg() const { return entry_.dsorg; }
    virtual std::string GetDSOrgAsString(int code) const;
    virtual int GetDSRecFm() const { return entry_.recfm; }
    virtual std::string GetDSRecFmAsString(int code) const;
    virtual unsigned short GetMinLength() const { return entry_.minLength; }
    virtual unsigned short GetMaxLength() const { return entry_.maxLength; }
    virtual unsigned short GetLength() const { return entry_.lrecl; }
    virtual int GetCharSet() const { return entry_.charSetFlag ? 2 : 1; }
    virtual std::string GetRecordLayoutFilename() const { return layoutName_; }
    virtual void SetDSName(const std::string& s) { dsName_ = s; }
    virtual void SetPCFilename(const std::string& s) { pcFilename_ = s; }
    virtual void SetDSOrg(int v) { entry_.dsorg = v; }
    virtual void SetDSRecFm(int v) { entry_.recfm = v; }
    virtual void SetMinLength(unsigned short v) { entry_.minLength = v; }
    virtual void SetMaxLength(unsigned short v) { entry_.maxLength = v; }
    virtual void SetLength(unsigned short v) { entry_.lrecl = v; }
    virtual void SetCharSet(int cs) { entry_.charSetFlag = cs == 1 ? 0 : 1; }
    virtual void SetRecordLayoutFilename(const std::string& s) { layoutName_ = s; }
    virtual int WriteCatalogEntry(bool allocate);

    // What the host's catalog answered when it was obtained (0 without one).
    std::uint32_t CatalogValue() const { return catalogValue_; }

    // Whether two DS names name one catalog entry: compared as the catalog compares them, after the name
    // service has normalised both, and without regard to case.
    bool IsSameDSName(const std::string& a, const std::string& b) const;

    // Size of a catalog request record (the record and its text area).
    static constexpr std::size_t kRecordSize = 10240;

private:
    void ReadLayoutName();
    void CopyToCatalogEntry(std::vector<std::uint8_t>& record);

    std::shared_ptr<CatalogHost> host_;
    std::uint32_t catalogValue_ = 0;
    CatalogEntry entry_;
    std::string dsName_;
    std::string pcFilename_;
    std::string layoutName_;
};

}  // namespace zv::recordkit
