// Strings, messages and the CONVSUB2 control block: what every part of the plug-in shares.
#include <convpane/convpane.h>

#include <base/byteorder.h>
#include <base/file_identity.h>
#include <recordkit/cfilename.h>
#include <recordkit/dialogs.h>
#include <ui/modal.h>

#include <cstdarg>
#include <cstdio>

#include "convpane_core_res.h"

namespace zv::convpane {

const base::ResourceTable& Resources() { return convpane_core_resources(); }

std::string LoadStr(unsigned id) { return std::string(base::ResourceString(Resources(), id)); }

// The loaded string is the printf format and the variadic arguments pass straight through as a
// va_list, so each caller's arguments must match that string's conversions.
std::string FormatStr(unsigned id, ...) {
    va_list args;
    va_start(args, id);
    std::string out = recordkit::VFormat(LoadStr(id), args);
    va_end(args);
    return out;
}

int ConvertMessage(CWnd* owner, const std::string& text, UINT type) {
    std::string caption = LoadStr(IDS_CAPTION);
    // An owner whose window exists owns the box; a null owner, or one whose window is not yet
    // created, gets an ownerless box instead.
    if (owner && owner->GetSafeHwnd()) return owner->MessageBox(text.c_str(), caption.c_str(), type);
    return ui::MessageBox(nullptr, text.c_str(), caption.c_str(), type);
}

// ---- The control block ----

std::uint16_t CONVSUB2_CONTROL::Result() const { return base::load_le16(bytes + ctl::kResult); }
// The numbers are read and written little-endian whatever the host's byte order, as the 21-byte
// block's layout requires.
std::uint32_t CONVSUB2_CONTROL::Batch() const { return base::load_le32(bytes + ctl::kBatch); }
std::uint32_t CONVSUB2_CONTROL::Read() const { return base::load_le32(bytes + ctl::kRead); }
std::uint32_t CONVSUB2_CONTROL::Written() const { return base::load_le32(bytes + ctl::kWritten); }
void CONVSUB2_CONTROL::SetBatch(std::uint32_t n) { base::store_le32(bytes + ctl::kBatch, n); }
void CONVSUB2_CONTROL::SetHeapId(std::uint16_t id) { base::store_le16(bytes + ctl::kHeapId, id); }

// ASCII in and EBCDIC out gives 2 with layouts loaded or 6 without, EBCDIC in and ASCII out gives
// 1 or 5, ASCII in with any other output gives 0, and every other pair gives 9.
std::uint8_t CharSetConversionCode(int in, int out, bool layouts) {
    constexpr int kAscii = 1, kEbcdic = 2;
    if (in == kAscii) {
        if (out == kEbcdic) return layouts ? 2 : 6;
        return 0;
    }
    if (in == kEbcdic && out == kAscii) return layouts ? 1 : 5;
    return 9;  // EBCDIC to EBCDIC or none, and an input with no character set
}

// Both bytes are always written: 252 gives class 0x10 and report 1, 253 gives 0x10 and 2, 254
// gives 0x11 and 1, and any other organisation clears both.
void SetPrintCodes(CONVSUB2_CONTROL& control, int org) {
    control.bytes[ctl::kPrintClass] = (org == 252 || org == 253) ? 0x10 : org == 254 ? 0x11 : 0;
    control.bytes[ctl::kReport] = (org == 252 || org == 254) ? 1 : org == 253 ? 2 : 0;
}

namespace {

// The explanations of the file statuses a conversion can end with, by status as an integer.
struct StatusText {
    int status;
    unsigned id;
};
// Looked up by the binary status; a status not listed gets only a full stop after the formatted
// text.
constexpr StatusText kStatusTexts[] = {
    {0x3904, IDS_ST_NAME},   {0x3907, IDS_ST_DISK},   {0x390D, IDS_ST_NOT_FOUND},    {0x3925, IDS_ST_DENIED},
    {0x3929, IDS_ST_INDEX},  {0x3941, IDS_ST_LOCKED}, {0x398B, IDS_ST_INCONSISTENT},
};

std::string WithStatus(unsigned id, const recordkit::FILE_CONTROL_BLOCK& fcb) {
    // The status is taken from the file control data inside the block copy, so it reflects the
    // last operation on that copy.
    recordkit::CFStatus status = recordkit::CFStatus::FromBytes(fcb.bytes + recordkit::fcb::kFcd);
    std::string text = FormatStr(id, status.GetFileStatus().c_str());
    for (const StatusText& s : kStatusTexts)
        if (s.status == status.GetBinFileStatus()) return text + " - " + LoadStr(s.id);
    return text + ".";
}

}  // namespace

std::string HeaderMessage(const recordkit::FILE_CONTROL_BLOCK& fcb) {
    const recordkit::CFStatus status = recordkit::CFStatus::FromBytes(fcb.bytes + recordkit::fcb::kFcd);
    // Every other status reads as a failed open; 0x3929 keeps the same first sentence but is
    // explained as a damaged header instead of the table's index text.
    if (status.GetBinFileStatus() != 0x3929) return WithStatus(IDS_OPEN_INPUT, fcb);
    return FormatStr(IDS_OPEN_INPUT, status.GetFileStatus().c_str()) + " - " + LoadStr(IDS_ST_HEADER);
}

std::string ResultMessage(std::uint16_t result, const recordkit::FILE_CONTROL_BLOCK& in,
                          const recordkit::FILE_CONTROL_BLOCK& out) {
    // Results 2 and 3 explain the input's block and 4 and 5 the new file's; any other number,
    // kResultNoProgram included, is shown as a number.
    switch (result) {
        case 1: return LoadStr(IDS_NO_MEMORY);
        case 2: return WithStatus(IDS_OPEN_INPUT, in);
        case 3: return WithStatus(IDS_READ_INPUT, in);
        case 4: return WithStatus(IDS_OPEN_NEW, out);
        case 5: return WithStatus(IDS_WRITE_NEW, out);
        case 6: return LoadStr(IDS_BAD_CARRIAGE);
        default: return FormatStr(IDS_ERROR_OTHER, static_cast<int>(result));
    }
}

}  // namespace zv::convpane

namespace zv::convpane {

// The data-file library's Key Information dialog edits the new file's key set and writes it on OK.
INT_PTR RunKeyDefinition(CDataFile& file) {
    recordkit::CKeyInfoDlg dialog(&file);
    return dialog.DoModal();
}

}  // namespace zv::convpane

namespace zv::convpane {

bool IsNoHeader(const recordkit::CFStatus& status) {
    // Both status bytes must match the no-header pair, so a damaged header or a failed read
    // answers false.
    return status.first() == static_cast<std::uint8_t>(fcd::kNoHeader.first) &&
           status.second() == static_cast<std::uint8_t>(fcd::kNoHeader.second);
}

bool ReplacesInput(const std::string& target, const CDataFile& in) {
    // An empty name cannot reach a file; otherwise each input file is compared by identity, so
    // another spelling or a link still matches.
    if (target.empty()) return false;
    for (const std::string& file : in.GetFileNames())
        if (base::same_file(target, file)) return true;
    return false;
}

ConversionFiles FilesOfConversion(const std::string& name, int organization, int format) {
    ConversionFiles files;
    // An empty name yields no files, so the confirmation then neither refuses nor asks.
    if (name.empty()) return files;
    files.own.push_back(name);
    const std::string index = recordkit::CFilename(name).GetIdxName().str();
    if (CDataFile::KeepsIndexFile(organization, format)) {
        files.own.push_back(index);
        return files;
    }
    // The file now under the name is replaced whole: when it keeps an index, that index is left over.
    CDataFile old;
    // A name with no readable header, or an existing file without an index, leaves staleIndex
    // empty.
    if (old.SetFilename(name) && old.ReadHeader(name).IsOK() && old.HasIndexFile()) files.staleIndex = index;
    return files;
}

bool ConfirmConversionFiles(CWnd* owner, const CDataFile& in, const std::string& name, int organization, int format,
                            unsigned sameId, const std::string& confirmed) {
    const ConversionFiles files = FilesOfConversion(name, organization, format);
    std::vector<std::string> touched = files.own;
    if (!files.staleIndex.empty()) touched.push_back(files.staleIndex);
    // The refusal check runs before any question, so the user is never asked to replace a file
    // whose conversion is then refused.
    for (const std::string& file : touched)
        if (ReplacesInput(file, in)) {
            ConvertMessage(owner, LoadStr(sameId), ui::MB_OK | ui::MB_ICONSTOP);
            return false;
        }
    // An existing indexed file under the name takes its index with it: one question covers both.
    bool replacedKeepsIndex = false;
    {
        CDataFile old;
        replacedKeepsIndex = old.SetFilename(name) && old.ReadHeader(name).IsOK() && old.HasIndexFile();
    }
    for (std::size_t i = 0; i < files.own.size(); ++i) {
        const std::string& file = files.own[i];
        if (!recordkit::CFilename(file).Exists()) continue;
        if (!confirmed.empty() && (file == confirmed || base::same_file(file, confirmed))) continue;
        // Entries after the first are the index file; when the replaced file keeps an index, the
        // data file's question covers it, even when that question was skipped as already
        // confirmed.
        if (i > 0 && replacedKeepsIndex) continue;  // the data file's question (here or before) covered it
        // Any answer but Yes stops the whole check, and nothing has been written yet, so earlier
        // Yes answers have no effect.
        if (ConvertMessage(owner, FormatStr(IDS_REPLACE, file.c_str()), ui::MB_YESNO | ui::MB_ICONWARNING) != ui::IDYES)
            return false;
    }
    return true;
}

}  // namespace zv::convpane
