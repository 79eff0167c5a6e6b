// The SQLSTATE table, posted errors, error lists, the current-list keeper and the diagnostics.
#include <odbcfw/kaerror.h>

#include <base/resources.h>
#include <base/secrets.h>

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "odbcfw_res.h"

namespace {

// One row per framework index: index, ODBC 3 SQLSTATE, default text.
constexpr KaSqlStateRow kStates[] = {
    {kaErrWarning, "01000", "General warning"},
    {kaErrDisconnectError, "01002", "Disconnect error"},
    {kaErrTruncated, "01004", "String data, right truncated"},
    {kaErrPrivilegeNotRevoked, "01006", "Privilege not revoked"},
    {kaErrBadConnectAttribute, "01S00", "Invalid connection string attribute"},
    {kaErrRowError, "01S01", "Error in row"},
    {kaErrFractionalTruncation, "01S07", "Fractional truncation"},
    {kaErrOptionChanged, "01S02", "Option value changed"},
    {kaErrWrongParamCount, "07001", "Wrong number of parameters"},
    {kaErrCountField, "07002", "COUNT field incorrect"},
    {kaErrNotCursorSpec, "07005", "Prepared statement does not return a result set"},
    {kaErrRestrictedType, "07006", "Restricted data type attribute violation"},
    {kaErrDescriptorIndex, "07009", "Invalid descriptor index"},
    {kaErrCannotConnect, "08001", "Client unable to establish connection"},
    {kaErrConnectionInUse, "08002", "Connection name in use"},
    {kaErrNotConnected, "08003", "Connection not open"},
    {kaErrServerRejected, "08004", "Server rejected the connection"},
    {kaErrDriverAllocFailed, "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
    {kaErrNotSupportedByDriver, "IM001", "Driver does not support this function"},
    {kaErrTranslationDll, "IM009", "Unable to load translation DLL"},
    {kaErrNoDataSource, "IM007", "No data source or driver specified; dialog prohibited"},
    {kaErrLinkFailure, "08S01", "Communication link failure"},
    {kaErrInsertValueList, "21S01", "Insert value list does not match column list"},
    {kaErrDerivedTable, "21S02", "Degree of derived table does not match column list"},
    {kaErrRightTruncation, "22001", "String data, right truncated"},
    {kaErrIndicatorRequired, "22002", "Indicator variable required but not supplied"},
    {kaErrOutOfRange, "22003", "Numeric value out of range"},
    {kaErrDatetimeFormat, "22007", "Invalid datetime format"},
    {kaErrDatetimeOverflow, "22008", "Datetime field overflow"},
    {kaErrIntervalOverflow, "22015", "Interval field overflow"},
    {kaErrDivisionByZero, "22012", "Division by zero"},
    {kaErrInvalidCast, "22018", "Character value not valid for the target type"},
    {kaErrLengthMismatch, "22026", "String data, length mismatch"},
    {kaErrIntegrity, "23000", "Integrity constraint violation"},
    {kaErrCursorState, "24000", "Invalid cursor state"},
    {kaErrTransactionState, "25000", "Invalid transaction state"},
    {kaErrAuthorization, "28000", "Login refused: invalid user name or password"},
    {kaErrCursorName, "34000", "Invalid cursor name"},
    {kaErrDuplicateCursorName, "3C000", "Duplicate cursor name"},
    {kaErrCatalogName, "3D000", "Invalid catalog name"},
    {kaErrSerialization, "40001", "Serialization failure"},
    {kaErrSyntax, "42000", "Syntax error or access violation"},
    {kaErrTableExists, "42S01", "Base table or view already exists"},
    {kaErrNoSuchTable, "42S02", "Base table or view not found"},
    {kaErrIndexExists, "42S11", "Index already exists"},
    {kaErrNoSuchIndex, "42S12", "Index not found"},
    {kaErrColumnExists, "42S21", "Column already exists"},
    {kaErrNoSuchColumn, "42S22", "Column not found"},
    {kaErrGeneral, "HY000", "General error"},
    {kaErrMemory, "HY001", "Memory allocation error"},
    {kaErrBufferType, "HY003", "Invalid application buffer type"},
    {kaErrSqlType, "HY004", "Invalid SQL data type"},
    {kaErrNotPrepared, "HY007", "Associated statement is not prepared"},
    {kaErrCancelled, "HY008", "Operation canceled"},
    {kaErrNullPointer, "HY009", "Invalid use of null pointer"},
    {kaErrSequence, "HY010", "Function sequence error"},
    {kaErrAttrCannotBeSet, "HY011", "Attribute cannot be set now"},
    {kaErrTransactionCode, "HY012", "Invalid transaction operation code"},
    {kaErrNoCursorName, "HY015", "No cursor name available"},
    {kaErrModifyIrd, "HY016", "Cannot modify an implementation row descriptor"},
    {kaErrImplicitDescriptor, "HY017", "Invalid use of an automatically allocated descriptor handle"},
    {kaErrPiecesNotCharacter, "HY019", "Non-character and non-binary data sent in pieces"},
    {kaErrConcatNull, "HY020", "Attempt to concatenate a null value"},
    {kaErrScale, "HY104", "Invalid precision or scale value"},
    {kaErrInconsistentDesc, "HY021", "Inconsistent descriptor information"},
    {kaErrAttrValue, "HY024", "Invalid attribute value"},
    {kaErrBufferLength, "HY090", "Invalid string or buffer length"},
    {kaErrDescField, "HY091", "Invalid descriptor field identifier"},
    {kaErrAttrIdentifier, "HY092", "Invalid attribute/option identifier"},
    {kaErrFunctionType, "HY095", "Function type out of range"},
    {kaErrInfoType, "HY096", "Information type out of range"},
    {kaErrColumnType, "HY097", "Column type out of range"},
    {kaErrScopeType, "HY098", "Scope type out of range"},
    {kaErrNullableType, "HY099", "Nullable type out of range"},
    {kaErrUniqueness, "HY100", "Uniqueness option type out of range"},
    {kaErrAccuracy, "HY101", "Accuracy option type out of range"},
    {kaErrParamType, "HY105", "Invalid parameter type"},
    {kaErrFetchType, "HY106", "Fetch type out of range"},
    {kaErrPrecision, "HY104", "Invalid precision or scale value"},
    {kaErrRowValue, "HY107", "Row value out of range"},
    {kaErrCursorPosition, "HY109", "Invalid cursor position"},
    {kaErrDriverCompletion, "HY110", "Invalid driver completion"},
    {kaErrBookmark, "HY111", "Invalid bookmark value"},
    {kaErrParamType2, "HY105", "Invalid parameter type"},
    {kaErrTimeout, "HYT00", "Timeout expired"},
    {kaErrConnectTimeout, "HYT01", "Connection timeout expired"},
    {kaErrNotImplemented, "HYC00", "Optional feature not implemented"},
    {kaErrNoDriverFunction, "IM001", "Driver does not support this function"},
    {kaErrTimeout2, "HYT00", "Timeout expired"},
    {kaErrDialogFailed, "IM008", "Dialog failed"},
};

// ODBC 3 SQLSTATE -> ODBC 2 SQLSTATE, for applications that asked for ODBC 2 behaviour.
constexpr struct { const char* v3; const char* v2; } kV2States[] = {
    {"07005", "24000"}, {"07009", "S1002"}, {"22007", "22008"}, {"22018", "22005"}, {"42000", "37000"},
    {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"}, {"42S12", "S0012"}, {"42S21", "S0021"},
    {"42S22", "S0022"}, {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
    {"HY007", "S1010"}, {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY010", "S1010"}, {"HY011", "S1011"},
    {"HY012", "S1012"}, {"HY015", "S1015"}, {"HY024", "S1009"}, {"HY090", "S1090"}, {"HY091", "S1091"},
    {"HY092", "S1092"}, {"HY096", "S1096"}, {"HY097", "S1097"}, {"HY098", "S1098"}, {"HY099", "S1099"},
    {"HY100", "S1100"}, {"HY101", "S1101"}, {"HY104", "S1104"}, {"HY105", "S1105"}, {"HY106", "S1106"},
    {"HY107", "S1107"}, {"HY109", "S1109"}, {"HY110", "S1110"}, {"HY111", "S1111"}, {"HYC00", "S1C00"},
    {"HYT00", "S1T00"}, {"HYT01", "S1T00"}, {"IM001", "IM001"},
};

// The lists that were current (per-thread slot 0) before each setErrorList still in force, the latest last.
thread_local std::vector<void*> t_previous;
// Set on first need by fallbackList and then kept for the thread's life.
thread_local BaseErrorList* t_fallback = nullptr;

BaseErrorList* fallbackList() {
    // A list for errors posted outside any entry, so a stray post is never lost or a crash.
    if (t_fallback == nullptr) {
        // A thread_local static, so each thread has its own list that lives until the thread ends;
        // t_fallback only caches its address.
        static thread_local BaseErrorList list;
        t_fallback = &list;
    }
    return t_fallback;
}

}  // namespace

// Linear search by index. An unknown index falls back to the HY000 row, and only if that is absent
// too to the first row; where an index appears twice, the first row wins.
const KaSqlStateRow& kaSqlStateOf(int index) {
    for (const auto& r : kStates)
        if (r.index == index) return r;
    for (const auto& r : kStates)
        if (r.index == kaErrGeneral) return r;
    return kStates[0];
}

// Matches only the first five characters and rewrites them in place, so state must hold at least
// six chars; an unmatched state such as 01004 is left as it is. Example: "42S02" becomes "S0002".
void translate3SQLStateTo2SQLState(char* state) {
    if (state == nullptr) return;
    for (const auto& m : kV2States)
        if (std::strncmp(state, m.v3, 5) == 0) {
            std::memcpy(state, m.v2, 5);
            state[5] = '\0';
            return;
        }
}

// A null state becomes HY000; the buffer is zeroed first and at most five characters are copied,
// so a shorter state leaves NULs after it.
BaseError::BaseError(int index, const char* state, SQLINTEGER native, std::string message, bool warning)
    : index_(index), native_(native), warning_(warning), message_(std::move(message)) {
    std::memset(state_, 0, sizeof state_);
    const char* s = state ? state : "HY000";
    std::memcpy(state_, s, strnlen(s, 5));
}

// Inserts are kept in order: the first fills %1, the second %2, and so on in messageText.
BaseError& BaseError::operator<<(std::string_view insert) {
    inserts_.emplace_back(insert);
    return *this;
}

// Numbers are stored as their decimal text.
BaseError& BaseError::operator<<(long long insert) {
    inserts_.push_back(std::to_string(insert));
    return *this;
}

std::string BaseError::messageText() const {
    // Replace %1..%9, %s1.., %n1.. with the inserts; inserts with no place are appended after ": ".
    std::string out;
    // Records which inserts a placeholder consumed, so only the others are appended at the end.
    std::vector<bool> used(inserts_.size(), false);
    for (std::size_t i = 0; i < message_.size(); ++i) {
        char c = message_[i];
        // A lone % at the very end of the text is copied literally.
        if (c == '%' && i + 1 < message_.size()) {
            std::size_t j = i + 1;
            // An s or n marker is skipped only when a character follows it. If no digit comes
            // next, the % is output as plain text and the marker letter is copied on the next
            // pass.
            if ((message_[j] == 's' || message_[j] == 'n') && j + 1 < message_.size()) ++j;
            if (message_[j] >= '1' && message_[j] <= '9') {
                auto k = static_cast<std::size_t>(message_[j] - '1');
                // A placeholder with no matching insert is dropped from the output. Example:
                // "Table %1 in %2" with the single insert "T" gives "Table T in ".
                if (k < inserts_.size()) {
                    out += inserts_[k];
                    used[k] = true;
                }
                i = j;
                continue;
            }
        }
        out.push_back(c);
    }
    // Example: the message "Syntax error" with the unused insert "near FROM" gives "Syntax error:
    // near FROM"; an empty insert is never appended.
    for (std::size_t k = 0; k < inserts_.size(); ++k)
        if (!used[k] && !inserts_[k].empty()) out += (out.empty() ? "" : ": ") + inserts_[k];
    // A statement echoed in a message may hold a NUL: the application's copy would stop there while the length
    // reported counts past it, so every NUL is written as the two characters \0.
    for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + 2))
        out.replace(at, 1, "\\0");
    // A server's text or an insert may echo a connection string: no diagnostic carries its secrets.
    return zv::base::mask_secrets(prefix_ + out);
}

// The text comes from this framework's own resources for ids 6000 to 6999, from the list's loader
// for other non-zero ids when a loader is set, and from the table's default text when neither
// yields any. The native code is always 0 here.
std::unique_ptr<BaseError> BaseErrorList::makeError(int index, unsigned msgId, bool warning) const {
    const KaSqlStateRow& row = kaSqlStateOf(index);
    std::string text;
    if (msgId >= 6000 && msgId < 7000) {
        text = std::string(zv::base::ResourceString(odbcfw_resources(), msgId));
    } else if (msgId != 0 && loader_ != nullptr) {
        char buf[zv::base::kResourceStringBuffer];
        // The loader returns the text length; zero or less leaves text empty, so the table text is
        // used.
        if (loader_(msgId, buf, sizeof buf) > 0) text = buf;
    }
    if (text.empty()) text = row.text;
    auto e = std::make_unique<BaseError>(index, row.state, 0, std::move(text), warning);
    // Each error carries the list's prefix, which messageText places before its text.
    e->setPrefix(prefix_);
    return e;
}

// Keeps the server's text and native code as given; only the SQLSTATE is taken from the index.
std::unique_ptr<BaseError> BaseErrorList::makeNativeError(int index, SQLINTEGER native, std::string_view text,
                                                          bool warning) const {
    const KaSqlStateRow& row = kaSqlStateOf(index);
    auto e = std::make_unique<BaseError>(index, row.state, native, std::string(text), warning);
    e->setPrefix(prefix_);
    return e;
}

// The list owns the error. The returned reference lets the caller add inserts with << and stays
// valid until that error is removed or the list is cleared.
BaseError& BaseErrorList::add(std::unique_ptr<BaseError> e) {
    errors_.push_back(std::move(e));
    return *errors_.back();
}

// Also resets the read position and the return code, so the list reads as fresh for the next call.
void BaseErrorList::clear() {
    errors_.clear();
    readPosition = 0;
    returnCode = SQL_SUCCESS;
}

// Returns null both for the last error and for an error that is not in the list.
BaseError* BaseErrorList::getNextNode(const BaseError* e) const {
    for (std::size_t i = 0; i + 1 < errors_.size(); ++i)
        if (errors_[i].get() == e) return errors_[i + 1].get();
    return nullptr;
}

void BaseErrorList::removeLast() {
    if (!errors_.empty()) errors_.pop_back();
}

// Removes only the first error with that native code; returns false when none matches.
bool BaseErrorList::removeNative(SQLINTEGER native) {
    for (auto it = errors_.begin(); it != errors_.end(); ++it)
        if ((*it)->nativeCode() == native) {
            errors_.erase(it);
            return true;
        }
    return false;
}

// Returns 0 when the list is empty, 2 when any entry is an error, and 1 when all entries are
// warnings.
int BaseErrorList::getErrorsMix() const {
    if (errors_.empty()) return 0;
    for (const auto& e : errors_)
        if (!e->isWarning()) return 2;
    return 1;
}

// Downgrades every entry from pos to the end; a pos beyond the end changes nothing.
void BaseErrorList::setWarningAfterPos(std::size_t pos) {
    for (std::size_t i = pos; i < errors_.size(); ++i) errors_[i]->setWarning(true);
}

// rec is one-based. Example: entries W1, E1, W2 give rec 1 = E1, rec 2 = W1, rec 3 = W2 and rec 4
// = null.
const BaseError* BaseErrorList::ranked(std::size_t rec) const {
    // Errors first, then warnings, each in posting order.
    std::size_t n = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& e : errors_)
            if (e->isWarning() == (pass == 1) && ++n == rec) return e.get();
    return nullptr;
}

// The reported lengths are always the full text length, with the 16-bit one capped at 32767, so a
// caller can size a retry; buf receives at most bufLen-1 characters plus a NUL.
SQLRETURN kaCopyOut(std::string_view text, SQLCHAR* buf, SQLLEN bufLen, SQLSMALLINT* outLen16, SQLINTEGER* outLen32,
                    bool post) {
    if (outLen16) *outLen16 = static_cast<SQLSMALLINT>(std::min<std::size_t>(text.size(), 32767));
    if (outLen32) *outLen32 = static_cast<SQLINTEGER>(text.size());
    // With no buffer only the lengths are wanted, so this does not count as truncation.
    if (buf == nullptr) return SQL_SUCCESS;
    // A zero or negative length leaves no room even for the NUL, so nothing is written; only
    // non-empty text counts as truncated.
    if (bufLen <= 0) {
        if (post && !text.empty()) addOdbcWarning(kaErrTruncated);
        return text.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    }
    // Example: bufLen 6 and the text "General error" copy "Gener" and a NUL, report length 13 and
    // return SQL_SUCCESS_WITH_INFO.
    auto room = static_cast<std::size_t>(bufLen - 1);
    std::size_t n = std::min(room, text.size());
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    // The diagnostic functions pass post as false, so reading a record never adds a new warning to
    // any list.
    if (n < text.size()) {
        if (post) addOdbcWarning(kaErrTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Records are numbered as ranked orders them, errors before warnings. A record of zero or less, or
// a negative length, is an error; a record past the end gives SQL_NO_DATA. state receives five
// characters plus a NUL.
SQLRETURN BaseErrorList::SQLGetDiagRecA(SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                                        SQLSMALLINT bufLen, SQLSMALLINT* textLen) const {
    if (rec <= 0 || bufLen < 0) return SQL_ERROR;
    const BaseError* e = ranked(static_cast<std::size_t>(rec));
    if (e == nullptr) return SQL_NO_DATA;
    if (state != nullptr) {
        std::memcpy(state, e->sqlState(), 5);
        state[5] = '\0';
    }
    if (native != nullptr) *native = e->nativeCode();
    // A short buffer is signalled only by SQL_SUCCESS_WITH_INFO; no truncation warning is posted.
    return kaCopyOut(e->messageText(), text, bufLen, textLen, nullptr, false);
}

SQLRETURN BaseErrorList::SQLGetDiagFieldA(SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER value, SQLSMALLINT bufLen,
                                          SQLSMALLINT* outLen) const {
    auto text = [&](std::string_view s) {
        return kaCopyOut(s, static_cast<SQLCHAR*>(value), bufLen, outLen, nullptr, false);
    };
    // Header fields ignore rec and are answered from the list itself; value may be null, and then
    // only the return code is given.
    switch (id) {  // header fields
    case SQL_DIAG_NUMBER:
        // Counts errors and warnings together.
        if (value) *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(errors_.size());
        return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
        if (value) *static_cast<SQLRETURN*>(value) = returnCode;
        return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
        if (value) *static_cast<SQLLEN*>(value) = rowCount;
        return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
        if (value) *static_cast<SQLLEN*>(value) = cursorRowCount;
        return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
        return text(dynamicFunction);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (value) *static_cast<SQLINTEGER*>(value) = dynamicFunctionCode;
        return SQL_SUCCESS;
    default:
        break;
    }
    // Record fields need a valid one-based record, ranked as in SQLGetDiagRecA.
    if (rec <= 0) return SQL_ERROR;
    const BaseError* e = ranked(static_cast<std::size_t>(rec));
    if (e == nullptr) return SQL_NO_DATA;
    switch (id) {
    case SQL_DIAG_SQLSTATE:
        return text(std::string_view(e->sqlState(), 5));
    case SQL_DIAG_NATIVE:
        if (value) *static_cast<SQLINTEGER*>(value) = e->nativeCode();
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
        return text(e->messageText());
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        // States of class IM report the ODBC origin and all others the ISO one.
        return text(std::strncmp(e->sqlState(), "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
        return text("");
    case SQL_DIAG_SERVER_NAME:
        return text(serverName);
    case SQL_DIAG_ROW_NUMBER:
        if (value) *static_cast<SQLLEN*>(value) = e->rowNumber;
        return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
        if (value) *static_cast<SQLINTEGER*>(value) = e->columnNumber;
        return SQL_SUCCESS;
    // Any record field not handled above is rejected.
    default:
        return SQL_ERROR;
    }
}


// Pushes the slot's previous content so giveUpErrorList can restore it. Calls must be paired per
// thread, with the last list set being the first given up.
void KaErrorKeeper::setErrorList(BaseErrorList* list) {
    void*& slot = odbcfw::currentErrorListSlot();
    t_previous.push_back(slot);
    slot = list;
}

// Restores the list that was current before the latest set; with nothing saved the slot is
// cleared, so later posts go to the fallback list.
void KaErrorKeeper::giveUpErrorList() {
    void*& slot = odbcfw::currentErrorListSlot();
    if (t_previous.empty()) {
        slot = nullptr;
        return;
    }
    slot = t_previous.back();
    t_previous.pop_back();
}

// Never returns null: without a current list, posts land in the thread's fallback list.
BaseErrorList* KaErrorKeeper::current() {
    auto* l = static_cast<BaseErrorList*>(mdsGetPerThreadData(0));
    return l != nullptr ? l : fallbackList();
}

BaseError& KaErrorKeeper::addError(std::unique_ptr<BaseError> e) { return current()->add(std::move(e)); }
BaseError* KaErrorKeeper::getLastError() { return current()->last(); }
void KaErrorKeeper::clearLastError() { current()->removeLast(); }

// Posts to whichever list is current on this thread; the returned reference accepts inserts
// through <<.
BaseError& addOdbcError(int index, unsigned msgId) {
    BaseErrorList* l = KaErrorKeeper::current();
    return l->add(l->makeError(index, msgId, false));
}
BaseError& addOdbcWarning(int index, unsigned msgId) {
    BaseErrorList* l = KaErrorKeeper::current();
    return l->add(l->makeError(index, msgId, true));
}
// The SQLSTATE comes from the index, and the text and native code come from the caller.
BaseError& addNativeError(int index, SQLINTEGER native, std::string_view text) {
    BaseErrorList* l = KaErrorKeeper::current();
    return l->add(l->makeNativeError(index, native, text, false));
}
BaseError& addNativeWarning(int index, SQLINTEGER native, std::string_view text) {
    BaseErrorList* l = KaErrorKeeper::current();
    return l->add(l->makeNativeError(index, native, text, true));
}
