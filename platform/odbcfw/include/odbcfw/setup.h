// Setup services: a data source's settings through the installer library (libodbcinst), and the headless
// models of the setup and About pages.
//
// There is no window system here: a dialog is a model (its template id, caption and the text of its controls)
// that a dialog runner may answer; when none can, the caller fails cleanly. Data sources are written with the
// installer's profile functions under "ODBC.INI"; only the keys of the driver's setup key table are written,
// and a password never is, whatever the attribute list holds.
#pragma once

#include <odbcfw/handles.h>

#include <map>
#include <string>
#include <vector>

// A dialog as data: the template, its caption and the text of each control by id.
struct KaDialogModel {
    int templateId = 0;
    std::string caption;
    std::string subtitle;
    std::map<int, std::string> controls;
};

// A property sheet as data: its caption and pages.
struct KaPropertySheet {
    std::string caption;
    std::vector<KaDialogModel> pages;
};

// The request of one ConfigDSN call and the data source's settings.
class KA_EXPORT DSNInfoStruct {
public:
    enum ConfigResult { configFailed = 0, configShowDialog = 1, configDone = 2 };

    // attributes: "KEY=value" entries each ended by a zero byte, the list by a second one (may be null).
    DSNInfoStruct(void* window, int request, const char* driverDescription, const char* attributes,
                  const SetupInfo* keys, std::size_t keyCount);

    // Carries the request out when no dialog is wanted (no window, or a remove), posting installer errors;
    // says whether a dialog is wanted instead.
    ConfigResult config();
    // Writes the settings of the key table (never a password) under the data source; false on failure.
    bool writeValues();
    const std::string& dataSourceName() const { return dsn_; }
    const KaValueParser& attributes() const { return attrs_; }
    int request() const { return request_; }
    // The value of a key-table row: from the attributes (long or short key), else the data source, else default.
    std::string valueOf(const SetupInfo& row) const;
    // A value entered in a setup dialog (secret keys are dropped).
    void setValue(std::string_view key, std::string_view value);
    // Writes what the dialog gave: adds the data source when asked to, then its values.
    bool storeAfterDialog();
    // The translator the data source uses (name, library path, option); an empty name: none. Written with the
    // other values, as TranslationName, TranslationDLL and TranslationOption.
    void setTranslator(std::string_view name, std::string_view library, std::string_view option);
    // The button that ended the setup dialog (IDOK 1, IDCANCEL 2), 0 before.
    int dialogResult = 0;

private:
    // Writes the data source into the user's or the system's file: added first when `add`, then its values.
    // Installer errors are posted; false on failure.
    bool store(bool system, bool add);

    void* window_;
    int request_;
    std::string driver_;
    KaValueParser attrs_;
    const SetupInfo* keys_;
    std::size_t keyCount_;
    std::string dsn_;
};

// Whether a key names a password, which is never written to a profile.
KA_EXPORT bool kaIsSecretKey(std::string_view key);
// Writes key=value under the data source in "ODBC.INI" (refusing secret keys); false on failure.
KA_EXPORT bool BaseWriteValuesToIni(const std::string& dsn, const KaValueParser& values);
// The setup page model filled from the key table and the data source's values.
KA_EXPORT KaDialogModel BaseInitSetupDialog(int templateId, const DSNInfoStruct& info);
// Reads the page's control texts back into a parser by the key table.
KA_EXPORT void BaseSaveToInfoArray(const KaDialogModel& page, const SetupInfo* keys, std::size_t n, KaValueParser& out);
// The translator choice of a data source: a dialog lists the translators installed in odbcinst.ini (the
// "ODBC Translators" section; each translator's section names its library as "Translator") and asks for the
// translation option; OK puts the choice into `info` (setTranslator). KA_OK when chosen or cancelled; KA_FAIL with
// an error posted on the thread's list when none is installed or the dialog cannot be shown.
KA_EXPORT KaStatus BaseGetTranslator(void* window, DSNInfoStruct& info);
// The translator choice dialog's template and controls.
inline constexpr int kaTranslatorDialog = 751, kaTranslatorList = 752, kaTranslatorOption = 753;
// The About page model: file name, version, date and size of the driver library.
KA_EXPORT KaDialogModel BaseInitAboutDialog(int templateId, const char* libraryPath);

// "ODBC.INI" profile access by section and key (secret keys are never written: false).
KA_EXPORT std::string ntGetProfileString(const char* section, const char* key, const char* defaultValue);
KA_EXPORT bool ntWriteProfileString(const char* section, const char* key, const char* value);
// A pointer kept for a window (a dialog model here), as dialog procedures keep their state.
KA_EXPORT void kaSetWinPointer(const void* window, void* pointer);
KA_EXPORT void* kaGetWinPointer(const void* window);

// Owner-drawn lists of the setup pages. There is no screen here: measuring gives an item the height asked for, and
// drawing an item records its text and the control's key (the last 256 drawn, for whoever wants to see them).
struct KaMeasureItem {
    int controlId = 0;
    unsigned itemId = 0;
    unsigned itemHeight = 0;
};
struct KaDrawItem {
    int controlId = 0;
    unsigned itemId = 0;
    unsigned itemHeight = 0;
    std::string text;
    std::string key;
};
KA_EXPORT void kaMeasureItem(void* window, KaMeasureItem* item, unsigned height);
KA_EXPORT void kaOwnerDrawControl(void* module, KaDrawItem* item, const char* text, const char* key);
KA_EXPORT std::vector<KaDrawItem> kaDrawnItems();

// Painting and animation of the About page: without a screen they end at once (no animation thread is ever
// started, so nothing runs when a driver is unloaded).
struct KaAboutDlgAnimate {
    void* window = nullptr;
    int frames = 0;
};
KA_EXPORT void kaAboutDlgPaint(void* window);
KA_EXPORT void kaPerformAnimation(KaAboutDlgAnimate* animation);
KA_EXPORT void winCenterBox(void* window);
