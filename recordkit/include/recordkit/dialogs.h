// The data-file library's user interface: the 32-bit spin button, the File definition dialog, the two key
// dialogs, the hex-entry control wrapper and the File Information sheet.
//
// Every dialog is a host dialog (workbench::CIdeDialog) whose template and strings come from the library's own
// resource table (recordkit.txt); DoModal is answered by the thread's modal driver (platform/ui), so the same
// dialogs run under a test script, an answers file or a person.
//
// Ownership: a dialog takes the data file it shows or edits by pointer and never outlives it. The key dialogs keep
// one item record per tree item; a record is freed when its item is deleted (TVN_DELETEITEM), so every way out of
// a dialog (OK, Cancel, Escape, the close box, a failed script) frees them all. The key dialogs write into the
// data file only on OK.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ui/controls.h>
#include <workbench/workbench.h>

#include "recordkit/cdatafile.h"
#include "recordkit/export.h"
#include "recordkit/keys.h"

namespace zv::base {
struct ResourceTable;
}

namespace zv::recordkit {

class CRecLayouts;

// The host dialog framework's names, as the message maps use them.
using ui::BOOL;
using ui::UINT;

// The library's resource table: its strings (4700-4800) and dialog templates.
RECORDKIT_API const base::ResourceTable& Resources();
// A printf format with its arguments, as a string of any length (the dialogs' formatted strings, and the convert
// plug-in's).
RECORDKIT_API std::string VFormat(const std::string& format, va_list args);

// One click of a record-length spin button over its edit (the File definition dialog's and the convert dialogs'):
// a delta below 1 counts up and any other counts down, wrapping between `low` and the file handler's largest
// record (63488); text that is not a number counts as 0. The value is written back to the edit as decimal text;
// the control's own position is left alone (*result 1).
RECORDKIT_API void StepRecordLength(ui::CWnd* dialog, int editId, const ui::NMHDR* hdr, ui::LRESULT* result, int low);

// ---- C32BitSpinButtonCtrl ----------------------------------------------------------------------------------

// An up-down control with its own 32-bit range. Each arrow click computes the new value from the buddy edit's
// text and writes it back as decimal text; the control's own 16-bit position is not used. The first bound is the
// upper end of the range and the second the lower end (SetRange(max, min)); a range given the other way round is
// used with its ends swapped. Arithmetic is done in 64 bits, so a large step (accelerated clicks) or a buddy
// holding a number beyond 32 bits is clamped or wrapped instead of overflowing.
class RECORDKIT_API C32BitSpinButtonCtrl : public ui::CSpinButtonCtrl {
public:
    virtual void GetRange(int& first, int& second) const;
    virtual void SetRange(int first, int second);

protected:
    void OnDeltapos(ui::NMHDR* hdr, ui::LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    int first_ = 0;
    int second_ = 0;
};

// The value one click gives (the rule of OnDeltapos, shared with the tests).
RECORDKIT_API int SpinStep32(long long value, int delta, int first, int second, bool wrap);

// ---- CHex2: the hex-entry control ---------------------------------------------------------------------------

// The hex-entry control as the key dialog uses it, over an edit control: the user types the value as hexadecimal
// digits (two per byte); when the text changes to a whole value the control fires its post-update event, a
// WM_COMMAND with the notification code kHexPostUpdate to its parent. Loading a value from code (Method 7) shows
// it without firing the event.
class RECORDKIT_API CHex2 : public ui::CWnd {
public:
    static constexpr ui::UINT kHexPostUpdate = 0x0700;

    // Property 1: the character set of the value (1 ASCII, 2 EBCDIC).
    long GetProperty1() const { return charSet_; }
    void SetProperty1(long charSet) { charSet_ = charSet == 2 ? 2 : 1; }
    // Method 7: loads `count` bytes as the control's value; the number of bytes loaded.
    long Method7(long* bytes, long count);
    // Method 9: copies up to `count` bytes of the value into the buffer.
    void Method9(long* bytes, long count);
    // Method 13: redraws the value in the current character set (nothing more to do without a screen).
    void Method13(long) {}

    const std::vector<std::uint8_t>& Value() const { return value_; }

protected:
    void OnTextChange();
    DECLARE_MESSAGE_MAP()

private:
    void Show();
    long charSet_ = 1;
    std::vector<std::uint8_t> value_;
    bool loading_ = false;
};

// ---- Key item records --------------------------------------------------------------------------------------

// One tree item of the key dialogs and the Keys page: the key (from 0) and component (from 0; 0 for a key item),
// the key's definition and, for a component item, the component's definition.
struct KeyItem {
    std::uint16_t key = 0;
    std::uint16_t component = 0;
    KEY_DEFINITION_AREA keyArea;
    COMPONENT_DEFINITION_AREA compArea;
};

// ---- Key trees -------------------------------------------------------------------------------------------------

// How a key tree labels its items: key `key` (from 0), whether it shows as the primary key, and its number among
// the alternate keys (from 1); component `component` (from 0) with its offset and length.
struct KeyTreeLabels {
    std::string (*key)(int key, bool primary, int alternateNumber);
    std::string (*component)(int component, std::uint32_t offset, std::uint32_t length);
};

// Fills `tree` from the file's keys: a root item per key (image 0 primary, 1 alternate) with its components below
// (image 2), every key expanded; `allAlternate` shows key 0 as an alternate key too (format 15 has no primary
// key). Each item holds a KeyItem owned through `items` until its item is deleted. The first key's item, nullptr
// when the file has no keys.
RECORDKIT_API ui::HTREEITEM LoadKeyTree(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const CDataFile& file,
                                        bool allAlternate, const KeyTreeLabels& labels);
// TVN_DELETEITEM: frees the deleted item's record; and every record still held.
RECORDKIT_API void FreeKeyItem(std::vector<KeyItem*>& items, ui::NMHDR* hdr);
RECORDKIT_API void FreeKeyItems(std::vector<KeyItem*>& items);

// ---- CNoHeaderDlg: the File definition dialog (4700) ---------------------------------------------------------

class RECORDKIT_API CNoHeaderDlg : public workbench::CIdeDialog {
public:
    CNoHeaderDlg(int extended, unsigned short minLength, unsigned short maxLength, unsigned int organisation,
                 std::int64_t fileSize, std::string fileName, ui::CWnd* parent = nullptr);
    const base::ResourceTable* GetResourceHandle() const override { return &Resources(); }

    ui::BOOL OnInitDialog() override;
    void OnOK() override;

    // The file handler's organisation code of the chosen organisation (0, 1, 3, 250, 252, 253, 254).
    int GetXFHOrgID() const;
    // The string identifier of the chosen organisation's text as the rest of the library names it.
    unsigned GetFileOrganizationID() const;
    unsigned short GetMaxRecLen() const { return static_cast<unsigned short>(m_nMaxRecLen); }
    unsigned short GetMinRecLen() const { return static_cast<unsigned short>(m_nMinRecLen); }

    int m_nMaxRecLen = 0;
    std::string m_strOrganization;
    int m_nMinRecLen = 0;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnOrgChange();
    void OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnOkButton() { OnOK(); }
    DECLARE_MESSAGE_MAP()

private:
    void EnableMinimum(bool on);
    void Refuse(const std::string& text);

    int m_bExtended;
    unsigned m_nOrgId;
    std::int64_t m_nFileSize;
    std::string m_strFileName;
};

// ---- The key dialogs ----------------------------------------------------------------------------------------

// What both key dialogs are made of: the data file, a tree of keys and components with one item record per item,
// the offset and length edits with their 32-bit spin buttons, and the validity of the pair last entered.
class RECORDKIT_API CKeyTreeDlg : public workbench::CIdeDialog {
public:
    ~CKeyTreeDlg() override;
    const base::ResourceTable* GetResourceHandle() const override { return &Resources(); }
    // Item records still held (none once the dialog has ended, however it ended).
    std::size_t LiveItems() const { return m_items.size(); }

protected:
    struct Ids {
        int tree, offset, length, spinOffset, spinLength;
    };
    CKeyTreeDlg(UINT templateId, UINT helpId, const Ids& ids, CDataFile* file, ui::CWnd* parent);

    // Attaches the tree and its images, sets up the spin buttons over the edits from the file's record lengths
    // (a minimum of 0 allows the whole 63488 bytes) and loads the file's keys; the first key's item, nullptr when
    // the file has none.
    ui::HTREEITEM InitKeyTree();
    // Inserts the "Key Information Unavailable" item and selects it.
    void InsertNoKeysItem();
    void OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result);
    // A change of either edit: the pair goes to the component of `current` when it is valid.
    void EditChanged(ui::HTREEITEM current);
    // The check before inserting, deleting or OK.
    bool CheckValues();
    // Shows a component's offset and length, or empties the edits; the change notifications are not taken.
    void ShowValues(const KeyItem& item);
    void ClearValues();
    void EnableValues(bool on);
    // Writes the tree into the file and ends with IDOK, unless the last pair entered is invalid.
    void WriteAndClose();

    CDataFile* m_pFile;
    Ids m_ids;
    ui::CTreeCtrl m_tree;
    ui::CImageList m_images;
    C32BitSpinButtonCtrl m_spinOffset, m_spinLength;
    int m_nMinRecLen = 0, m_nMaxRecLen = 0;
    bool m_bOffsetValid = true, m_bLengthValid = true, m_bInitialised = false, m_bSetting = false;
    std::vector<KeyItem*> m_items;
};

// CInfoDlgMnFrm: keys the mainframe way (4758), each key one field of the record.
class RECORDKIT_API CInfoDlgMnFrm : public CKeyTreeDlg {
public:
    explicit CInfoDlgMnFrm(CDataFile* file, ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    void OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnNonUnique();
    void OnEditChange() { EditChanged(m_hCurrent); }
    void OnInsertBefore();
    void OnInsertAfter();
    void OnDelete();
    void OnOkButton() { OnOK(); }
    void OnCancelButton() { OnCancel(); }
    DECLARE_MESSAGE_MAP()

private:
    void KeyState(bool editsOn);
    void NoKeysState();
    void ShowNoKeys();

    ui::HTREEITEM m_hCurrent = nullptr;
};

// CKeyInfoDlg: the Key Information dialog (4708): keys of several components, compression, duplicates and
// sparse keys.
class RECORDKIT_API CKeyInfoDlg : public CKeyTreeDlg {
public:
    explicit CKeyInfoDlg(CDataFile* file, ui::CWnd* parent = nullptr);

    ui::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    void OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnSparse();
    void OnLeading();
    void OnTrailing();
    void OnCompressDuplicates();
    void OnDuplicatesAllowed();
    void OnDelete();
    void OnInsertAfter();
    void OnInsertBefore();
    void OnEditChange();
    void OnCharSetChange();
    void OnSparseCharChange();
    DECLARE_MESSAGE_MAP()

private:
    void SetBit(bool key, std::uint8_t bit, bool on);
    void StoreSparseChar();
    void ShowKey(const KeyItem& key);
    void ShowComponent(const KeyItem& comp);
    void EnableKeyOptions(bool on);
    void EnableComponentControls(bool on);
    void DisabledState();
    void ShowNoKeys();
    void Insert(bool after);
    void SetButtons(bool keys);
    std::uint8_t Blank() const { return m_nCharSet == 2 ? 0x40 : 0x20; }

    CHex2 m_hex;
    bool m_bNextInsertsKey = true, m_bPrevInsertsKey = true;
    std::uint8_t m_cSparse = 0x20;
    int m_nCharSet = 1;
};

// ---- CFileInfoDlg: the File Information sheet ----------------------------------------------------------------

class RECORDKIT_API CFileInfoDlg : public CObject {
public:
    explicit CFileInfoDlg(CDataFile* file);
    CFileInfoDlg(CDataFile* file, int charSet, int records);
    CFileInfoDlg(CDataFile* file, int charSet, int records, CRecLayouts* layouts);

    // Builds and runs the sheet; its result, 0 without a data file.
    virtual int DoModal();

private:
    CDataFile* m_pFile;
    bool m_bViewInfo;
    int m_nCharSet = 0;
    int m_nRecords = -1;
};

// The texts the File Information sheet shows, shared with the tests.
RECORDKIT_API std::string FileSizeText(std::int64_t size, char thousandsSeparator);
RECORDKIT_API std::string SparseCharText(std::uint8_t c);

// The File definition dialog over a block's request: what CSetupFCB::DoModal runs when no other runner is set.
RECORDKIT_API int RunNoHeaderDialog(NoHeaderDialogRequest& request);

}  // namespace zv::recordkit
