// CDataFile's catalog entries: whether an entry can describe the file, and the mapping of its DSORG and RECFM
// codes to organisation, format, recording mode and record lengths (one table), in both directions.
#include <algorithm>

#include "recordkit/cdatafile.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {

// Reads a file's catalog entry and checks whether CDataFile can use it. Unsupported DSORG and
// RECFM codes are rejected first. rule_for then maps the RECFM code to an organisation rule, a
// length rule and a file format, and ValidateCatalogEntry turns these into concrete values,
// writing them into the file's own fields when asked. Every public entry point that reads begins
// with ReadCatalog, which fills catalog_, so later getters on catalog_ see the entry just looked
// up. WriteCatalogEntry runs the other way, deriving the entry's record length from the file's
// maximum record length.
constexpr int kMaxCatalogLength = 63488;

// DSORG codes 2, 4, 9, 11, 12 and 13 are refused outright; any other DSORG value passes here and
// is judged only through the RECFM rules.
bool unsupported_dsorg(int dsorg) {
    return dsorg == 2 || dsorg == 4 || dsorg == 9 || dsorg == 11 || dsorg == 12 || dsorg == 13;
}

// Valid RECFM codes are 1 to 22 except 18 and 20, which are exactly the codes rule_for lists, so
// its default case only ever sees 22.
bool unsupported_recfm(int recfm) { return recfm < 1 || recfm > 22 || recfm == 18 || recfm == 20; }

// What a RECFM code makes of the file.
struct RecFmRule {
    // kIndexedIfKeyed gives indexed organisation only when DSORG is 3 or 8; kSeqOr252 and
    // kSeqOr253 give sequential when the caller asks for it and 252 or 253 otherwise.
    enum Org { kIndexedIfKeyed, kSeqOr252, kSeqOr253, kLineSeq, kSeq, kIndexed, kRelative } org;
    enum Lengths { kFixed, kVariableLess4, kVariableFromZero, kFromEntry } lengths;
    int format;
};

RecFmRule rule_for(int recfm) {
    switch (recfm) {
        case 1: case 3: case 6: case 8: return {RecFmRule::kIndexedIfKeyed, RecFmRule::kFixed, 3};
        case 2: case 4: return {RecFmRule::kSeqOr252, RecFmRule::kFixed, 3};
        case 5: case 7: return {RecFmRule::kSeqOr253, RecFmRule::kFixed, 3};
        case 9: case 11: case 14: case 16: return {RecFmRule::kIndexedIfKeyed, RecFmRule::kVariableLess4, 3};
        case 10: case 12: return {RecFmRule::kSeqOr252, RecFmRule::kVariableLess4, 3};
        case 13: case 15: return {RecFmRule::kSeqOr253, RecFmRule::kVariableLess4, 3};
        case 17: return {RecFmRule::kLineSeq, RecFmRule::kVariableFromZero, 3};
        // RECFM 19 is the only code giving file format 15; every other code gives format 3.
        case 19: return {RecFmRule::kSeq, RecFmRule::kFromEntry, 15};
        case 21: return {RecFmRule::kIndexed, RecFmRule::kFromEntry, 3};
        default: return {RecFmRule::kRelative, RecFmRule::kFromEntry, 3};  // 22
    }
}

}  // namespace

// Fails without touching the file for unsupported codes, an unusable length range or a PC name
// that does not fit the block's name field. Only with apply set are the derived values and the
// entry's names and codes written into the file.
bool CDataFile::ValidateCatalogEntry(bool sequential, bool apply) {
    const int dsorg = catalog_.GetDSOrg(), recfm = catalog_.GetDSRecFm();
    if (unsupported_dsorg(dsorg) || unsupported_recfm(recfm)) return false;
    const RecFmRule rule = rule_for(recfm);
    int org = 1;
    switch (rule.org) {
        case RecFmRule::kIndexedIfKeyed: org = (dsorg == 3 || dsorg == 8) ? 2 : 1; break;
        case RecFmRule::kSeqOr252: org = sequential ? 1 : 252; break;
        case RecFmRule::kSeqOr253: org = sequential ? 1 : 253; break;
        case RecFmRule::kLineSeq: org = 0; break;
        case RecFmRule::kSeq: org = 1; break;
        case RecFmRule::kIndexed: org = 2; break;
        case RecFmRule::kRelative: org = 3; break;
    }
    const int length = catalog_.GetLength();
    int min = 0, max = 0;
    bool variable = false;
    switch (rule.lengths) {
        case RecFmRule::kFixed: min = max = length; break;
        // For example, RECFM 9 with length 84 gives min 1 and max 80; a length of 4 or less leaves
        // max at or below 0, which the check below rejects.
        case RecFmRule::kVariableLess4: variable = true; min = 1; max = length - 4; break;
        case RecFmRule::kVariableFromZero: variable = true; min = 0; max = length; break;
        case RecFmRule::kFromEntry:
            min = catalog_.GetMinLength();
            max = catalog_.GetMaxLength();
            // An entry with no maximum falls back to its record length. Example: min 10, max 0 and
            // length 100 give max 100, variable, and min is then reset to 1; min 50 with max 50
            // stays fixed at 50.
            if (max == 0 && length != 0) max = length;
            variable = min != max;
            if (variable) min = 1;
            break;
    }
    // Rejects a zero or negative maximum, a variable range whose maximum is below its minimum, and
    // any maximum above 63488.
    if (max <= 0 || (variable && max < min) || max > kMaxCatalogLength) return false;
    // The name must fit the block's name field whole: a name cut to fit would name another file.
    const std::string& pc_name = catalog_.GetPCFilename();
    char external[fcb::kNameSize];
    if (pc_name.empty() || !MakeExternalFileName(pc_name, external, static_cast<int>(fcb::kNameSize))) return false;
    if (apply) {
        SetFileFormat(rule.format);
        SetOrganization(org);
        SetRecordingMode(variable ? 1 : 0);
        SetMinRecLen(min);
        SetMaxRecLen(max);
        SetFilename(catalog_.GetPCFilename());
        if (!catalog_.GetRecordLayoutFilename().empty()) SetRecLayoutsFilename(catalog_.GetRecordLayoutFilename());
        SetCharSet(catalog_.GetCharSet());
        SetDSOrg(dsorg);
        SetDSRecFm(recfm);
        SetDSLRecL(length);
        // Variable-length files also get bit 0x08 set in the FCD flags byte at kFlags95.
        if (variable) GetFCBBytes()[fcb::kFcd + fcd::kFlags95] |= 0x08;
    }
    return true;
}

bool CDataFile::ReadCatalog(bool byName) {
    // Looked up by data-set name, or by the file's own (PC) name.
    return byName ? catalog_.ReadCatalogEntry(GetDSName(), false) : catalog_.ReadCatalogEntry(GetFilename(), true);
}

bool CDataFile::IsCatalogOpen() const { return catalog_.IsCatalogOpen(); }

bool CDataFile::IsCataloged(bool byName) {
    return byName ? catalog_.IsCataloged(GetDSName(), false) : catalog_.IsCataloged(GetFilename(), true);
}

bool CDataFile::CatalogIsSupported(bool byName, bool flag) {
    (void)flag;
    if (!ReadCatalog(byName)) return false;
    return !unsupported_dsorg(catalog_.GetDSOrg()) && !unsupported_recfm(catalog_.GetDSRecFm());
}

bool CDataFile::CatalogDetailsAreValid(bool byName, bool flag) {
    return ReadCatalog(byName) && ValidateCatalogEntry(flag, false);
}

bool CDataFile::CanOpenFromCatalogEntry(bool byName, bool sequential) {
    return ReadCatalog(byName) && ValidateCatalogEntry(sequential, false);
}

bool CDataFile::SetFCBUsingCatalogEntry(bool byName, bool sequential) {
    if (!ReadCatalog(byName)) return false;
    const bool valid = ValidateCatalogEntry(sequential, true);
    // The opposite name is copied from the entry even when validation failed, so the caller gets
    // the name either way, and the return value tells whether the entry was usable.
    if (byName) SetFilename(catalog_.GetPCFilename());
    else SetDSName(catalog_.GetDSName());
    return valid;
}

int CDataFile::WriteCatalogEntry(bool byName) {
    catalog_.SetDSName(GetDSName());
    if (!byName) catalog_.SetPCFilename(GetFilename());
    catalog_.SetRecordLayoutFilename(GetRecLayoutsFilename());
    catalog_.SetDSOrg(GetDSOrg());
    catalog_.SetDSRecFm(GetDSRecFm());
    catalog_.SetMinLength(static_cast<unsigned short>(GetMinRecLen()));
    catalog_.SetMaxLength(static_cast<unsigned short>(GetMaxRecLen()));
    // This is the inverse of the kVariableLess4 rule: a variable file with max 80 writes length
    // 84, while RECFM 17 and fixed files write the maximum itself. Lengths are narrowed to
    // unsigned short.
    const int length = IsVariableLength() && GetDSRecFm() != 17 ? GetMaxRecLen() + 4 : GetMaxRecLen();
    catalog_.SetLength(static_cast<unsigned short>(length));
    SetDSLRecL(length);
    catalog_.SetCharSet(GetCharSet());
    const int rc = catalog_.WriteCatalogEntry(byName);
    // After a write by data-set name, the PC filename that the catalog now holds is taken back
    // into the file.
    if (byName) SetFilename(catalog_.GetPCFilename());
    return rc;
}

bool CDataFile::GetFieldsFromCatalog(bool byName) {
    if (!ReadCatalog(byName)) return false;
    // When looking up by data-set name, a PC filename that the file rejects stops the copy before
    // any other field is set.
    if (byName && !SetFilename(catalog_.GetPCFilename())) return false;
    SetCharSet(catalog_.GetCharSet());
    SetDSOrg(catalog_.GetDSOrg());
    SetDSRecFm(catalog_.GetDSRecFm());
    SetDSLRecL(catalog_.GetLength());
    if (!byName) SetDSName(catalog_.GetDSName());
    if (!catalog_.GetRecordLayoutFilename().empty()) SetRecLayoutsFilename(catalog_.GetRecordLayoutFilename());
    return true;
}

bool CDataFile::SetLayoutFilenameInCatalogEntry(bool byName) {
    if (!ReadCatalog(byName)) return false;
    catalog_.SetRecordLayoutFilename(GetRecLayoutsFilename());
    const int rc = catalog_.WriteCatalogEntry(false);
    // Return codes 0 and 4 both count as a successful write.
    return rc == 0 || rc == 4;
}

std::string CDataFile::DSOrgToString(int code) const {
    std::string s = catalog_.GetDSOrgAsString(code);
    // Trailing blanks are trimmed. An all-blank string makes find_last_not_of return npos, and
    // npos + 1 wraps to 0, so the whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string CDataFile::DSRecFmToString(int code) const {
    std::string s = catalog_.GetDSRecFmAsString(code);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string CDataFile::GetDSTitleForWindow() {
    // Gives the form "NAME (ORG RECFM)", with a comma and the read-only text before the closing
    // parenthesis when the open mode is 0.
    std::string title = GetDSName() + " (" + DSOrgToString(GetDSOrg()) + " " + DSRecFmToString(GetDSRecFm());
    if (GetOpenMode() == 0) title += ", " + std::string(base::ResourceString(recordkit_resources(), IDS_READ_ONLY));
    return title + ")";
}

}  // namespace zv::recordkit
