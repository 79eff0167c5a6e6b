// Errors of the framework: the SQLSTATE table, posted errors with inserts, the per-handle error list that the
// diagnostics read, and the keeper of the calling thread's current list.
//
// A driver never returns an ODBC code itself: it posts an error on the thread's current list (addOdbcError with
// a framework index, addNativeError with the server's code and text) and returns KA_FAIL. The framework makes
// the handle's list current at each entry (standardEntrance) and turns the status and the list's contents into
// the ODBC return code at the exit (standardExit). The list owns its errors.
#pragma once

#include <odbcfw/kabase.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Framework error indexes: each picks one SQLSTATE of the table (sqlstate.cpp has one row per index).
enum KaErrorIndex : int {
    kaErrWarning = 2,               // 01000 general warning
    kaErrDisconnectError = 3,       // 01002
    kaErrTruncated = 4,             // 01004 string data, right truncated
    kaErrPrivilegeNotRevoked = 5,   // 01006
    kaErrBadConnectAttribute = 6,   // 01S00 invalid connection string attribute
    kaErrRowError = 7,              // 01S01 error in row
    kaErrFractionalTruncation = 8,  // 01S07
    kaErrOptionChanged = 9,         // 01S02 option value changed
    kaErrWrongParamCount = 11,      // 07001
    kaErrCountField = 12,           // 07002 COUNT field incorrect
    kaErrNotCursorSpec = 13,        // 07005
    kaErrRestrictedType = 14,       // 07006 restricted data type attribute violation
    kaErrDescriptorIndex = 15,      // 07009 invalid descriptor index
    kaErrCannotConnect = 16,        // 08001
    kaErrConnectionInUse = 17,      // 08002
    kaErrNotConnected = 18,         // 08003
    kaErrServerRejected = 19,       // 08004
    kaErrDriverAllocFailed = 21,    // IM004
    kaErrNotSupportedByDriver = 22, // IM001
    kaErrTranslationDll = 23,       // IM009 unable to load the translation library
    kaErrNoDataSource = 25,         // IM007 no data source or driver; dialog prohibited
    kaErrLinkFailure = 27,          // 08S01 communication link failure
    kaErrInsertValueList = 30,      // 21S01
    kaErrDerivedTable = 31,         // 21S02
    kaErrRightTruncation = 32,      // 22001 string data, right truncated
    kaErrIndicatorRequired = 33,    // 22002
    kaErrOutOfRange = 34,           // 22003 numeric value out of range
    kaErrDatetimeFormat = 35,       // 22007 invalid datetime format
    kaErrDatetimeOverflow = 36,     // 22008 datetime field overflow
    kaErrIntervalOverflow = 37,     // 22015
    kaErrDivisionByZero = 39,       // 22012
    kaErrInvalidCast = 41,          // 22018 character value not valid for the target type
    kaErrLengthMismatch = 42,       // 22026
    kaErrIntegrity = 43,            // 23000
    kaErrCursorState = 44,          // 24000 invalid cursor state
    kaErrTransactionState = 45,     // 25000
    kaErrAuthorization = 46,        // 28000
    kaErrCursorName = 47,           // 34000 invalid cursor name
    kaErrDuplicateCursorName = 48,  // 3C000
    kaErrCatalogName = 49,          // 3D000
    kaErrSerialization = 50,        // 40001
    kaErrSyntax = 51,               // 42000 syntax error or access violation
    kaErrTableExists = 52,          // 42S01
    kaErrNoSuchTable = 53,          // 42S02
    kaErrIndexExists = 54,          // 42S11
    kaErrNoSuchIndex = 55,          // 42S12
    kaErrColumnExists = 56,         // 42S21
    kaErrNoSuchColumn = 57,         // 42S22
    kaErrGeneral = 60,              // HY000
    kaErrMemory = 61,               // HY001
    kaErrBufferType = 62,           // HY003 invalid application buffer type
    kaErrSqlType = 63,              // HY004 invalid SQL data type
    kaErrNotPrepared = 64,          // HY007
    kaErrCancelled = 65,            // HY008 operation cancelled
    kaErrNullPointer = 66,          // HY009 invalid use of null pointer
    kaErrSequence = 67,             // HY010 function sequence error
    kaErrAttrCannotBeSet = 68,      // HY011
    kaErrTransactionCode = 69,      // HY012
    kaErrNoCursorName = 72,         // HY015
    kaErrModifyIrd = 73,            // HY016 cannot modify an implementation row descriptor
    kaErrImplicitDescriptor = 74,   // HY017
    kaErrPiecesNotCharacter = 76,   // HY019 non-character and non-binary data sent in pieces
    kaErrConcatNull = 77,           // HY020 attempt to concatenate a null value
    kaErrScale = 78,                // HY104 invalid precision or scale value
    kaErrInconsistentDesc = 79,     // HY021
    kaErrAttrValue = 80,            // HY024 invalid attribute value
    kaErrBufferLength = 81,         // HY090 invalid string or buffer length
    kaErrDescField = 82,            // HY091 invalid descriptor field identifier
    kaErrAttrIdentifier = 83,       // HY092 invalid attribute or option identifier
    kaErrFunctionType = 84,         // HY095 function type out of range
    kaErrInfoType = 85,             // HY096 information type out of range
    kaErrColumnType = 86,           // HY097
    kaErrScopeType = 87,            // HY098
    kaErrNullableType = 88,         // HY099
    kaErrUniqueness = 89,           // HY100
    kaErrAccuracy = 90,             // HY101
    kaErrParamType = 92,            // HY105 invalid parameter type
    kaErrFetchType = 93,            // HY106 fetch type out of range
    kaErrPrecision = 94,            // HY104 invalid precision or scale value
    kaErrRowValue = 95,             // HY107 row value out of range
    kaErrCursorPosition = 96,       // HY109 invalid cursor position
    kaErrDriverCompletion = 97,     // HY110
    kaErrBookmark = 98,             // HY111
    kaErrParamType2 = 99,           // HY105
    kaErrTimeout = 100,             // HYT00
    kaErrConnectTimeout = 101,      // HYT01
    kaErrNotImplemented = 102,      // HYC00 optional feature not implemented
    kaErrNoDriverFunction = 103,    // IM001
    kaErrTimeout2 = 104,            // HYT00
    kaErrDialogFailed = 9999,       // IM008 dialog failed
};

// One row of the SQLSTATE table.
struct KaSqlStateRow {
    int index;
    const char* state;  // ODBC 3 SQLSTATE
    const char* text;   // default message
};

// The row of an index, or the row of kaErrGeneral when the index is unknown.
KA_EXPORT const KaSqlStateRow& kaSqlStateOf(int index);
// The ODBC 2 form of an ODBC 3 SQLSTATE (rewritten in place; 6 bytes with the terminator). States without an
// ODBC 2 form are left alone.
KA_EXPORT void translate3SQLStateTo2SQLState(char* state);

// Loads a string of the driver's table into buf (size bytes); returns the length, 0 when there is none.
using KaStringLoader = int (*)(unsigned id, char* buf, std::size_t size);

// One posted error. Inserts given with << replace "%1".."%9" (or "%s1", "%n1") in the message in order.
class KA_EXPORT BaseError {
public:
    BaseError(int index, const char* state, SQLINTEGER native, std::string message, bool warning);
    BaseError& operator<<(std::string_view insert);
    BaseError& operator<<(const char* insert) { return *this << std::string_view(insert ? insert : ""); }
    BaseError& operator<<(long long insert);
    BaseError& operator<<(int insert) { return *this << static_cast<long long>(insert); }
    BaseError& operator<<(unsigned insert) { return *this << static_cast<long long>(insert); }
    BaseError& operator<<(long insert) { return *this << static_cast<long long>(insert); }

    int index() const { return index_; }
    const char* sqlState() const { return state_; }
    SQLINTEGER nativeCode() const { return native_; }
    bool isWarning() const { return warning_; }
    void setWarning(bool w) { warning_ = w; }
    // The message with its inserts and the list's prefix.
    std::string messageText() const;
    void setPrefix(std::string p) { prefix_ = std::move(p); }
    SQLLEN rowNumber = SQL_NO_ROW_NUMBER;
    SQLINTEGER columnNumber = SQL_NO_COLUMN_NUMBER;
    unsigned flags = 0;  // free bits for drivers (bit 0: held message)

private:
    int index_;
    char state_[6];
    SQLINTEGER native_;
    bool warning_;
    std::string message_;
    std::string prefix_;
    std::vector<std::string> inserts_;
};
using KaError = BaseError;

// The errors posted on one handle, in posting order; read back by the diagnostics (errors before warnings).
class KA_EXPORT BaseErrorList {
public:
    BaseErrorList() = default;
    BaseErrorList(const BaseErrorList&) = delete;
    BaseErrorList& operator=(const BaseErrorList&) = delete;

    void setStringLoader(KaStringLoader loader) { loader_ = loader; }
    void setPrefix(std::string p) { prefix_ = std::move(p); }
    // Creates an error of a framework index with the text of message id `msgId` (0: the SQLSTATE's text; 6000
    // and up: the framework's texts; other ids: the driver's string table, falling back to the SQLSTATE text).
    std::unique_ptr<BaseError> makeError(int index, unsigned msgId, bool warning) const;
    std::unique_ptr<BaseError> makeNativeError(int index, SQLINTEGER native, std::string_view text,
                                               bool warning) const;
    BaseError& add(std::unique_ptr<BaseError> e);
    void clear();
    std::size_t count() const { return errors_.size(); }
    bool isEmpty() const { return errors_.empty(); }
    BaseError* at(std::size_t i) const { return i < errors_.size() ? errors_[i].get() : nullptr; }
    BaseError* last() const { return errors_.empty() ? nullptr : errors_.back().get(); }
    // Walks the errors in posting order: the first, then the one after `e` (nullptr at the end).
    BaseError* getFirstNode() const { return at(0); }
    BaseError* getNextNode(const BaseError* e) const;
    void removeLast();
    // Removes the first error with this native code; false when there is none.
    bool removeNative(SQLINTEGER native);
    // 0 the list is empty, 1 it holds only warnings, 2 it holds an error.
    int getErrorsMix() const;
    bool hasErrors() const { return getErrorsMix() == 2; }
    // Turns every error from position `pos` on into a warning.
    void setWarningAfterPos(std::size_t pos);
    // The read position of SQLError.
    std::size_t readPosition = 0;

    // Header fields kept for SQLGetDiagField.
    SQLRETURN returnCode = SQL_SUCCESS;
    SQLLEN rowCount = 0;
    SQLLEN cursorRowCount = 0;
    std::string dynamicFunction;
    SQLINTEGER dynamicFunctionCode = SQL_DIAG_UNKNOWN_STATEMENT;
    std::string serverName;

    // The diagnostics (record numbers from 1, errors ranked before warnings).
    SQLRETURN SQLGetDiagRecA(SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                             SQLSMALLINT bufLen, SQLSMALLINT* textLen) const;
    SQLRETURN SQLGetDiagFieldA(SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER value, SQLSMALLINT bufLen,
                               SQLSMALLINT* outLen) const;
    // Shows the errors (state and text, errors first) in a message box through platform/ui's modal driver;
    // the button that closed it, 0 when none could be shown.
    int displayErrorWin(void* parentWindow) const;

private:
    const BaseError* ranked(std::size_t rec) const;
    std::vector<std::unique_ptr<BaseError>> errors_;
    KaStringLoader loader_ = nullptr;
    std::string prefix_;
};
using KaErrorList = BaseErrorList;

// The calling thread's current error list (per-thread slot 0). setErrorList pushes, giveUpErrorList pops.
class KA_EXPORT KaErrorKeeper {
public:
    static void setErrorList(BaseErrorList* list);
    static void giveUpErrorList();
    static BaseErrorList* current();
    static BaseError& addError(std::unique_ptr<BaseError> e);
    static BaseError* getLastError();
    static void clearLastError();
};

// Pushes a list for a scope.
class KaErrorScope {
public:
    explicit KaErrorScope(BaseErrorList* list) { KaErrorKeeper::setErrorList(list); }
    ~KaErrorScope() { KaErrorKeeper::giveUpErrorList(); }
    KaErrorScope(const KaErrorScope&) = delete;
    KaErrorScope& operator=(const KaErrorScope&) = delete;
};

// Post on the thread's current list.
KA_EXPORT BaseError& addOdbcError(int index, unsigned msgId = 0);
KA_EXPORT BaseError& addOdbcWarning(int index, unsigned msgId = 0);
KA_EXPORT BaseError& addNativeError(int index, SQLINTEGER native, std::string_view text);
KA_EXPORT BaseError& addNativeWarning(int index, SQLINTEGER native, std::string_view text);

// Copies text into an ODBC output buffer (bufLen bytes, may be null); *outLen receives the full length.
// Returns SQL_SUCCESS_WITH_INFO with 01004 posted when it was cut.
KA_EXPORT SQLRETURN kaCopyOut(std::string_view text, SQLCHAR* buf, SQLLEN bufLen, SQLSMALLINT* outLen16,
                              SQLINTEGER* outLen32 = nullptr, bool post = true);
