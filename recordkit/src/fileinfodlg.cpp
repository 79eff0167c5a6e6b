// CFileInfoDlg: the File Information sheet: what the library knows about one data file (its catalog entry, its
// PC file, its keys and how it is being viewed), on up to four read-only pages.
#include <clocale>
#include <cstdio>

#include "dlgcommon.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {

// A text shortened to fit its control.
void SetFitted(ui::CWnd& page, int id, const std::string& name) {
    // Builds the File Information property sheet. DoModal creates four read-only pages on the
    // stack, each holding the same CDataFile pointer, and adds only those that apply, so a page's
    // OnInitDialog runs only if that page was added. Each page fills its controls from the file's
    // getters when it initialises. Only the keys page reacts afterwards, showing the selected
    // key's options and freeing item records as the tree deletes them. FileSizeText and
    // SparseCharText turn a byte count and a sparse character into display text.
    ui::CWnd* c = page.GetDlgItem(id);
    // A control absent from the page's template is skipped.
    if (c == nullptr) return;
    ui::RECT r{};
    c->GetClientRect(&r);
    // The client width in pixels and the control's average character width decide how far
    // CompressNameToFit shortens the name.
    c->SetWindowText(CFilename(name).CompressNameToFit(r.right - r.left, ui::GetAverageCharWidth(c->GetSafeHwnd())));
}

std::string YesNo(bool on) { return dlg::Str(on ? IDS_YES : IDS_NO); }

class CInfoPage : public workbench::CIdePropertyPage {
public:
    CInfoPage(ui::UINT templateId, ui::UINT helpId, CDataFile* file)
        : workbench::CIdePropertyPage(templateId, 0, helpId), m_pFile(file) {
        SetResourceTable(&Resources());
        SetNoApply();
    }

protected:
    CDataFile* m_pFile;
};

// General: how the file is being viewed.
class CFileInfoA : public CInfoPage {
public:
    CFileInfoA(CDataFile* file, int charSet, int records)
        : CInfoPage(IDD_INFO_GENERAL, 8192, file), m_nCharSet(charSet), m_nRecords(records) {}

    ui::BOOL OnInitDialog() override {
        CInfoPage::OnInitDialog();
        const std::string layouts = m_pFile->GetRecLayoutsFilename();
        if (!layouts.empty()) SetFitted(*this, IDC_GEN_LAYOUT, layouts);
        SetDlgItemText(IDC_GEN_READONLY, YesNo(m_pFile->IsReadOnly()));
        // Character set 1 shows ANSI, 2 shows EBCDIC and any other value shows the unknown text. A
        // record count of -1 also shows the unknown text.
        SetDlgItemText(IDC_GEN_CHARSET, dlg::Str(m_nCharSet == 1   ? IDS_ANSI
                                                 : m_nCharSet == 2 ? IDS_EBCDIC
                                                                   : IDS_DSCODE_UNKNOWN));
        SetDlgItemText(IDC_GEN_RECORDS,
                       m_nRecords == -1 ? dlg::Str(IDS_DSCODE_UNKNOWN) : std::to_string(m_nRecords));
        CFilename data, index;
        // Backup names are shown only when GetBackupFilenames succeeds, and each one only if it is
        // not empty.
        if (m_pFile->GetBackupFilenames(data, index)) {
            if (!data.str().empty()) SetFitted(*this, IDC_GEN_DATA_BACKUP, data.str());
            if (!index.str().empty()) SetFitted(*this, IDC_GEN_INDEX_BACKUP, index.str());
        }
        return ui::TRUE;
    }

private:
    int m_nCharSet;
    int m_nRecords;
};

// Catalog: the file's catalog entry.
class CFileInfoB : public CInfoPage {
public:
    explicit CFileInfoB(CDataFile* file) : CInfoPage(IDD_INFO_CATALOG, 12288, file) {}

    ui::BOOL OnInitDialog() override {
        CInfoPage::OnInitDialog();
        SetDlgItemText(IDC_CAT_DSNAME, m_pFile->GetDSName());
        SetDlgItemText(IDC_CAT_DSORG, m_pFile->DSOrgToString(m_pFile->GetDSOrg()));
        SetDlgItemText(IDC_CAT_RECFM, m_pFile->DSRecFmToString(m_pFile->GetDSRecFm()));
        // Unlike the general page, this page shows any character set other than 1 as EBCDIC.
        SetDlgItemText(IDC_CAT_CHARSET, dlg::Str(m_pFile->GetCharSet() == 1 ? IDS_ANSI : IDS_EBCDIC));
        SetDlgItemText(IDC_CAT_LRECL, std::to_string(m_pFile->GetDSLRecL()));
        constexpr int kVsam = 6;
        // Only DSORG 6 shows the average and maximum record lengths; for other organisations those
        // five controls are hidden.
        if (m_pFile->GetDSOrg() == kVsam) {
            SetDlgItemText(IDC_CAT_AVG, std::to_string(m_pFile->GetDSLRecLAvg()));
            SetDlgItemText(IDC_CAT_MAX, std::to_string(m_pFile->GetMaxRecLen()));
        } else {
            for (int id : {IDC_CAT_VSAM, IDC_CAT_AVG_LABEL, IDC_CAT_AVG, IDC_CAT_MAX_LABEL, IDC_CAT_MAX})
                GetDlgItem(id)->ShowWindow(ui::SW_HIDE);
        }
        const std::string layouts = m_pFile->GetDSLayoutFilename();
        if (!layouts.empty()) SetFitted(*this, IDC_CAT_LAYOUT, layouts);
        return ui::TRUE;
    }
};

unsigned FormatText(int format) {
    switch (format) {
        case 0:
        // Formats 0 and 3 share one text. Format 3 is what ValidateCatalogEntry gives every RECFM
        // code except 19, which gives 15.
        case 3: return IDS_INFO_HARBROOK;
        case 1: return IDS_INFO_CISAM;
        case 2: return IDS_INFO_BREVARD;
        case 4: return IDS_INFO_IDX4;
        case 5: return IDS_INFO_BTRIEVE;
        case 8: return IDS_INFO_IDX8;
        case 15: return IDS_INFO_ESDS;
        default: return IDS_DSCODE_UNKNOWN;
    }
}

unsigned OrganisationText(int org) {
    switch (org) {
        case 0: return IDS_DLG_LINE_SEQ;
        case 1: return IDS_INFO_SEQUENTIAL;
        case 2: return IDS_INFO_INDEXED;
        case 3: return IDS_INFO_RELATIVE;
        case 250: return IDS_DLG_TALLYFMT;
        case 251: return IDS_INFO_TALLYFMT2;
        // ValidateCatalogEntry gives 252 for RECFM 2, 4, 10 and 12, and 253 for RECFM 5, 7, 13 and
        // 15, when the file is not opened sequentially.
        case 252: return IDS_DLG_ANSI_REPORT;
        case 253: return IDS_DLG_MACHINE_REPORT;
        case 254: return IDS_DLG_PC_PRINT;
        default: return IDS_DSCODE_UNKNOWN;
    }
}

// PC File: the file itself.
class CFileInfoC : public CInfoPage {
public:
    explicit CFileInfoC(CDataFile* file) : CInfoPage(IDD_INFO_PCFILE, 16384, file) {}

    ui::BOOL OnInitDialog() override {
        CInfoPage::OnInitDialog();
        SetFitted(*this, IDC_PC_NAME, m_pFile->GetFilename());
        SetDlgItemText(IDC_PC_FORMAT, dlg::Str(FormatText(m_pFile->GetFileFormat())));
        SetDlgItemText(IDC_PC_ORG, dlg::Str(OrganisationText(m_pFile->GetOrganization())));
        // A fixed file shows its maximum length alone; a variable file formats its minimum and
        // maximum as a range.
        const bool fixed = m_pFile->GetRecordingMode() == 0;
        SetDlgItemText(IDC_PC_RECFORMAT, dlg::Str(fixed ? IDS_FIXED : IDS_VARIABLE));
        SetDlgItemText(IDC_PC_RECLEN, fixed ? std::to_string(m_pFile->GetMaxRecLen())
                                            : dlg::Fmt(IDS_LENGTH_RANGE, m_pFile->GetMinRecLen(),
                                                       m_pFile->GetMaxRecLen()));
        SetDlgItemText(IDC_PC_COMPRESS, YesNo(m_pFile->GetDataCompress() != 0));
        SetDlgItemText(IDC_PC_CREATED, m_pFile->GetDateTimeAsString());
        const std::lconv* lc = std::localeconv();
        // Only the first character of the locale's thousands separator is used. An empty
        // separator, as in the C locale, gives '\0' and so no grouping.
        const char sep = lc != nullptr && lc->thousands_sep != nullptr ? lc->thousands_sep[0] : '\0';
        SetDlgItemText(IDC_PC_SIZE, FileSizeText(m_pFile->GetFileSize(), sep));
        return ui::TRUE;
    }
};

// Keys: the key tree and the options of the selected key.
class CFileInfoD : public CInfoPage {
public:
    explicit CFileInfoD(CDataFile* file) : CInfoPage(IDD_INFO_KEYS, 20480, file) {}
    // Frees any records that the tree's deletion notices have not already freed.
    ~CFileInfoD() override { FreeKeyItems(m_items); }

    ui::BOOL OnInitDialog() override {
        CInfoPage::OnInitDialog();
        m_tree.Attach(GetDlgItem(IDC_KEYS_TREE)->GetSafeHwnd());
        m_images.Create(dlg::kKeyBitmap, 16, 1, 0);
        m_images.Add(4);
        m_tree.SetImageList(&m_images, 0);
        constexpr int kEsds = 15;
        // Format 15 files label every key as alternate, key 0 included. Selecting the first key
        // sends TVN_SELCHANGED, which fills the option fields through OnSelChanged.
        if (ui::HTREEITEM first = dlg::LoadKeyTree(m_tree, m_items, *m_pFile, m_pFile->GetFileFormat() == kEsds))
            m_tree.SelectItem(first);
        return ui::TRUE;
    }

protected:
    void OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
        *result = 0;
        // Component items carry a copy of their key's area, so selecting a component shows its
        // key's options.
        const KeyItem* item = dlg::ItemData(m_tree, reinterpret_cast<ui::NMTREEVIEW*>(hdr)->itemNew.hItem);
        if (item == nullptr) return;
        const KEY_DEFINITION_AREA& k = item->keyArea;
        // Compression bit 0x02 feeds the leading field, 0x04 the trailing field and 0x01 the
        // duplicates field. The flags' duplicates bit feeds the separate allowed field.
        SetDlgItemText(IDC_KEYS_LEADING, YesNo(k.compression & 0x02));
        SetDlgItemText(IDC_KEYS_TRAILING, YesNo(k.compression & 0x04));
        SetDlgItemText(IDC_KEYS_DUPLICATES, YesNo(k.compression & 0x01));
        SetDlgItemText(IDC_KEYS_DUP_ALLOWED, YesNo(k.flags & kKeyDuplicates));
        const bool sparse = (k.flags & kKeySparse) != 0;
        SetDlgItemText(IDC_KEYS_SPARSE, YesNo(sparse));
        // The sparse character is shown only for sparse keys; otherwise the field is cleared.
        SetDlgItemText(IDC_KEYS_SPARSE_CHAR, sparse ? SparseCharText(k.sparseChar) : std::string());
    }
    void OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result) {
        // Each record is freed as the tree deletes its item, rather than waiting for the
        // destructor.
        FreeKeyItem(m_items, hdr);
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    ui::CTreeCtrl m_tree;
    ui::CImageList m_images;
    std::vector<KeyItem*> m_items;
};

BEGIN_MESSAGE_MAP(CFileInfoD, CInfoPage)
ON_NOTIFY(ui::TVN_SELCHANGED, IDC_KEYS_TREE, OnSelChanged)
ON_NOTIFY(ui::TVN_DELETEITEM, IDC_KEYS_TREE, OnDeleteItem)
END_MESSAGE_MAP()

// The decimal digits of n with `sep` between groups of three (none when sep is 0).
std::string Grouped(std::int64_t n, char sep) {
    std::string digits = std::to_string(n);
    if (sep == '\0') return digits;
    std::string out;
    const std::size_t len = digits.size();
    for (std::size_t i = 0; i < len; ++i) {
        // A separator goes before each digit whose remaining count is a multiple of three. For
        // example, 1234567 with ',' gives 1,234,567, with separators placed before positions 1 and
        // 4.
        if (i > 0 && (len - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string FileSizeText(std::int64_t size, char thousandsSeparator) {
    constexpr std::int64_t kKB = 1024, kMB = 1024 * 1024;
    // Below 1024 bytes the plain count is shown. Above that, the grouped byte count comes with the
    // size rounded up: 1536 bytes gives 2 KB, 1500000 bytes gives 2 MB, and exactly 1048576 gives
    // 1 MB.
    if (size < kKB) return dlg::Fmt(IDS_SIZE_BYTES, static_cast<int>(size));
    const std::string bytes = Grouped(size, thousandsSeparator);
    if (size < kMB) return dlg::Fmt(IDS_SIZE_KB, bytes.c_str(), static_cast<int>((size + kKB - 1) / kKB));
    return dlg::Fmt(IDS_SIZE_MB, bytes.c_str(), static_cast<int>((size + kMB - 1) / kMB));
}

std::string SparseCharText(std::uint8_t c) {
    static const char kHex[] = "0123456789ABCDEF";
    // The format receives the character and its two hex digits: 0x2A passes 42, '2' and 'A'.
    return dlg::Fmt(IDS_SPARSE_CHAR, c, kHex[c >> 4], kHex[c & 0x0F]);
}

// Without view information the general page is never added, and this constructor does not set its
// character-set and record fields.
CFileInfoDlg::CFileInfoDlg(CDataFile* file) : m_pFile(file), m_bViewInfo(false) {}

CFileInfoDlg::CFileInfoDlg(CDataFile* file, int charSet, int records)
    : m_pFile(file), m_bViewInfo(true), m_nCharSet(charSet), m_nRecords(records) {}

// The layouts argument is ignored.
CFileInfoDlg::CFileInfoDlg(CDataFile* file, int charSet, int records, CRecLayouts*)
    : CFileInfoDlg(file, charSet, records) {}

int CFileInfoDlg::DoModal() {
    // With no file, nothing is shown and 0 is returned.
    if (m_pFile == nullptr) return 0;
    workbench::CIdePropertySheet sheet(dlg::Str(IDS_INFO_CAPTION), nullptr, 0);
    CFileInfoA general(m_pFile, m_nCharSet, m_nRecords);
    CFileInfoB catalog(m_pFile);
    CFileInfoC pcFile(m_pFile);
    CFileInfoD keys(m_pFile);
    // Pages appear in the order they are added: catalog when the file is cataloged under its PC
    // name, PC file always, keys when the file has any, and general only in view mode. The pages
    // are locals that outlive the sheet's modal loop.
    if (m_pFile->IsCataloged(false)) sheet.AddPage(&catalog);
    sheet.AddPage(&pcFile);
    if (m_pFile->GetNumKeys() != 0) sheet.AddPage(&keys);
    if (m_bViewInfo) sheet.AddPage(&general);
    return static_cast<int>(sheet.DoModal());
}

}  // namespace zv::recordkit
