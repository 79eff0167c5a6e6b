// The framework's handle classes: environment, connection, statement, descriptors and their records.
//
// A driver derives its connection, statement, descriptors and records from these classes and overrides the
// hooks (the virtual operations after the ODBC ones). The framework owns the ODBC state machine: each ODBC
// operation checks the handle's state and arguments, calls the hooks in order and turns their KaStatus and the
// handle's error list into the ODBC return code. Ownership: an environment is freed by the shell; a
// connection's statements and descriptors are destroyed with it; a statement owns its implicit descriptors
// and the driver descriptors it allocated; a descriptor owns its records. Declaration order of the virtual
// operations follows the driver class model, so each class's slots read in that order.
// Locking: each connection has a re-entrant lock that its entry operations and those of its statements and
// descriptors hold for the duration of the call, unless the application said it uses no threads.
#pragma once

#include <odbcfw/convert.h>
#include <odbcfw/kaerror.h>
#include <odbcfw/kastring.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BaseEnv;
class BaseConnection;
class BaseStatement;
class BaseDescriptor;
class BaseRecord;
class BaseIPDRecord;
class BaseIRDRecord;

// ---------------------------------------------------------------------------------------------- connection text

// The attributes of a connection string ("KEY=value;KEY={va;lue}"), keys compared without case.
class KA_EXPORT KaValueParser {
public:
    // Parses a connection string; false with *badPos set when a braced value is not closed.
    bool parse(std::string_view text, std::size_t* badPos = nullptr);
    void addAttribute(std::string_view key, std::string_view value);
    const std::string* find(std::string_view key) const;
    bool remove(std::string_view key);
    std::size_t count() const { return items_.size(); }
    // The attributes as a connection string; values with ; { } or blanks at the ends are braced.
    std::string toString() const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// ---------------------------------------------------------------------------------------------- SQL text

// The statement's SQL text, with the verb classification drivers use.
class KA_EXPORT BaseSqlString {
public:
    enum Verb { verbAlter = 1, verbCreate = 2, verbDelete = 3, verbDrop = 4, verbGrant = 5, verbInsert = 6,
                verbLock = 7, verbSelect = 8, verbUpdate = 9, verbOther = 10 };
    BaseSqlString() = default;
    explicit BaseSqlString(std::string_view s) : text_(s) {}
    const std::string& text() const { return text_; }
    std::string& text() { return text_; }
    void set(std::string_view s) { text_.assign(s); }
    // The first keyword's class (a leading "(" or "{" is skipped; WITH counts as SELECT).
    int getVerb() const;
    // An own copy of the text for a driver to rewrite.
    std::string makeCopy() const { return text_; }
    // Replaces each ? marker outside quotes and comments by formatter(n) (n from 1); count gets the number.
    void paramSubstFmtCnt(std::string& out, const std::function<std::string(int)>& formatter, int& count) const;
    // The number of ? markers outside quotes.
    int countParams() const;

private:
    std::string text_;
};

// ---------------------------------------------------------------------------------------------- SQLGetInfo

enum BaseInfoValType { kaInfoNone = 0, kaInfoString = 1, kaInfoShort = 2, kaInfoLong = 3 };
struct BaseInfoValue {
    std::string text;
    SQLUINTEGER number = 0;
};

// One row of SQLGetTypeInfo: the driver registers its table on the connection.
struct KaTypeInfoRow {
    const char* typeName;
    SQLSMALLINT sqlType;
    SQLINTEGER columnSize;
    const char* literalPrefix;   // nullptr: NULL
    const char* literalSuffix;
    const char* createParams;
    SQLSMALLINT nullable;
    SQLSMALLINT caseSensitive;
    SQLSMALLINT searchable;
    SQLSMALLINT unsignedAttribute;  // -1: NULL
    SQLSMALLINT fixedPrecScale;
    SQLSMALLINT autoUniqueValue;    // -1: NULL
    SQLSMALLINT minimumScale;       // -1: NULL (other negative scales, such as NUMBER's -84, are values)
    SQLSMALLINT maximumScale;       // -1: NULL
};

// ---------------------------------------------------------------------------------------------- escapes

enum EscapeType : int {
    escTime = 0, escDate = 1, escTimestamp = 2, escFunction = 3, escOuterJoin = 4, escLike = 5, escCall = 6,
    escCallReturn = 7, escIntervalFirst = 8, escIntervalLast = 20, escGuid = 21, escBit = 22,
};
// Scalar functions of {fn ...}; 0 an unknown name (the driver decides).
enum EscapeFunctionType : int {
    fnUnknown = 0,
    fnAscii = 1, fnChar, fnConcat, fnDifference, fnInsert, fnLcase, fnLeft, fnLength, fnLtrim, fnLocate,
    fnRepeat, fnReplace, fnRight, fnRtrim, fnSoundex, fnSpace, fnSubstring, fnUcase,
    fnAbs = 19, fnAcos, fnAsin, fnAtan, fnAtan2, fnCeiling, fnCos, fnCot, fnDegrees, fnExp, fnFloor, fnLog,
    fnLog10, fnMod, fnPi, fnPower, fnRadians, fnRand, fnRound, fnSign, fnSin, fnSqrt, fnTan, fnTruncate,
    fnCurdate = 43, fnCurtime, fnDayname, fnDayofmonth, fnDayofweek, fnDayofyear, fnHour, fnMinute, fnMonth,
    fnMonthname, fnNow, fnQuarter, fnSecond, fnTimestampadd, fnTimestampdiff, fnWeek, fnYear,
    fnDatabase = 60, fnIfnull, fnUser, fnExtract, fnConvert, fnSecondsOfDay, fnOctetLength, fnBitLength,
    fnCharLength, fnCharacterLength, fnPosition, fnCurrentDate, fnCurrentTime, fnCurrentTimestamp,
};
// Option bits of copyEscapeArgument.
enum : unsigned {
    escArgOpenParen = 1,    // "(" before the argument
    escArgOwnParens = 2,    // the argument in its own parentheses
    escArgCloseParen = 4,   // ")" after it
    escArgConsumeRest = 8,  // the rest of the clause is consumed after it
    escArgComma = 16,       // "," before it
    escArgNoText = 32,      // its text is not written
    escArgAgain = 64,       // the position is not advanced: it is copied again later
};
KA_EXPORT EscapeFunctionType kaEscapeFunctionOf(std::string_view name);

// ---------------------------------------------------------------------------------------------- records

// A descriptor record: the union of the fields of every descriptor kind.
class KA_EXPORT BaseRecord : public KaObject {
public:
    // Copies the fields of another record of the same kind.
    virtual KaStatus copy(const BaseRecord& source);
    // The record as a parameter or a result-column record, nullptr when it is not one: what a dynamic_cast
    // tells, without its cost, for the records the framework reads for every value of every row.
    virtual BaseIPDRecord* asIPDRecord() { return nullptr; }
    virtual BaseIRDRecord* asIRDRecord() { return nullptr; }

    BaseDescriptor* owner = nullptr;
    int number = 0;
    SQLSMALLINT type = SQL_C_DEFAULT;
    SQLSMALLINT conciseType = SQL_C_DEFAULT;
    SQLSMALLINT datetimeIntervalCode = 0;
    SQLINTEGER datetimeIntervalPrecision = 0;
    SQLULEN length = 0;          // column size
    SQLLEN octetLength = 0;      // buffer length
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    SQLSMALLINT unnamed = SQL_UNNAMED;
    SQLSMALLINT parameterType = SQL_PARAM_INPUT;
    SQLPOINTER dataPtr = nullptr;
    SQLLEN* indicatorPtr = nullptr;
    SQLLEN* octetLengthPtr = nullptr;
    SQLINTEGER numPrecRadix = 0;
    SQLINTEGER displaySize = 0;
    SQLSMALLINT fixedPrecScale = SQL_FALSE;
    SQLSMALLINT caseSensitive = SQL_FALSE;
    SQLSMALLINT searchable = SQL_PRED_SEARCHABLE;
    SQLSMALLINT unsignedFlag = SQL_FALSE;
    SQLSMALLINT updatable = SQL_ATTR_READWRITE_UNKNOWN;
    SQLSMALLINT autoUniqueValue = SQL_FALSE;
    SQLSMALLINT rowver = SQL_FALSE;
    std::string name, label, baseColumnName, baseTableName, tableName, schemaName, catalogName, typeName,
        localTypeName, literalPrefix, literalSuffix;

    // Sets type, concise type and the datetime code from one (concise) type.
    void setConciseType(SQLSMALLINT t);
};

class KA_EXPORT BaseAXDRecord : public BaseRecord {};
class KA_EXPORT BaseIXDRecord : public BaseRecord {};
class KA_EXPORT BaseIRDRecord : public BaseRecord {
public:
    BaseIRDRecord* asIRDRecord() override { return this; }
};

// A parameter (or bound cursor column) record: the application's binding is mirrored here at execution.
class KA_EXPORT BaseIPDRecord : public BaseRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    BaseIPDRecord* asIPDRecord() override { return this; }
    virtual SQLSMALLINT getCType() const { return cType; }
    virtual SQLPOINTER getParamBuf() const { return paramBuf; }
    virtual SQLLEN* getParamIndicator() const { return paramIndicator; }
    virtual SQLLEN* getParamLen() const { return paramLen; }
    virtual SQLLEN getParamMaxLen() const { return paramMaxLen; }
    // The driver's own per-record data; the base has none.
    virtual void* getDriverInfo() { return nullptr; }

    SQLSMALLINT cType = SQL_C_DEFAULT;
    SQLPOINTER paramBuf = nullptr;
    SQLLEN* paramIndicator = nullptr;
    SQLLEN* paramLen = nullptr;
    SQLLEN paramMaxLen = 0;
    bool describedByDriver = false;
};
class KA_EXPORT BaseCofCRecord : public BaseIPDRecord {};

// ---------------------------------------------------------------------------------------------- descriptors

enum class DescKind { ARD, APD, IRD, IPD, CofC };

class KA_EXPORT BaseDescriptor : public KaNode {
public:
    BaseDescriptor(BaseConnection* conn, DescKind kind, bool implicit);
    ~BaseDescriptor() override;

    virtual SQLRETURN SQLCopyDesc(BaseDescriptor* source);
    virtual SQLRETURN SQLFreeDesc();
    virtual SQLRETURN SQLGetDescFieldA(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen,
                                       SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetDescFieldW(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen,
                                       SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetDescRecA(SQLSMALLINT rec, SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                     SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                     SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLGetDescRecW(SQLSMALLINT rec, SQLWCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                     SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                     SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLSetDescFieldA(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen);
    virtual SQLRETURN SQLSetDescFieldW(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen);
    virtual SQLRETURN SQLSetDescRec(SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                    SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* lengthPtr,
                                    SQLLEN* indicatorPtr);
    // Creates record `recNo` of the right kind; drivers override it to create their own records.
    virtual KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out);
    // Copies header and records of another descriptor.
    virtual KaStatus copy(const BaseDescriptor& source);

    // Record n (0 the bookmark), created on demand when `create`; nullptr when it cannot be. Inline for the
    // record that exists (each fetched value looks its records up).
    BaseRecord* getRecord(int n, bool create) {
        if (n >= 0 && static_cast<std::size_t>(n) < records_.size() && records_[static_cast<std::size_t>(n)] != nullptr)
            return records_[static_cast<std::size_t>(n)];
        return recordMissing(n, create);
    }
    // Record n when it exists, nullptr otherwise (never creates one): for the checks made at every fetch.
    const BaseRecord* existingRecord(int n) const {
        return n >= 0 && static_cast<std::size_t>(n) < records_.size() ? records_[static_cast<std::size_t>(n)] : nullptr;
    }
    int recordCount() const { return count; }
    // Drops records above n.
    void truncate(int n);
    BaseErrorList& errorList() { return errors_; }
    BaseConnection* connection() const { return conn_; }
    DescKind kind() const { return kind_; }
    bool isImplicit() const { return implicit_; }
    bool isApplication() const { return kind_ == DescKind::ARD || kind_ == DescKind::APD; }

    // Header fields.
    SQLSMALLINT allocType;
    SQLULEN arraySize = 1;
    SQLUSMALLINT* arrayStatusPtr = nullptr;
    SQLLEN* bindOffsetPtr = nullptr;
    SQLULEN bindType = SQL_BIND_BY_COLUMN;
    SQLULEN* rowsProcessedPtr = nullptr;
    int count = 0;
    // Statements that use this (application-allocated) descriptor.
    BaseStatement* boundTo = nullptr;
    unsigned flags = 0;  // bit 1: bound state

protected:
    SQLRETURN getField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen,
                       SQLINTEGER* outLen);
    KaStatus setField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER bufLen);

private:
    BaseRecord* recordMissing(int n, bool create);

    BaseConnection* conn_;
    DescKind kind_;
    bool implicit_;
    BaseErrorList errors_;
    std::vector<BaseRecord*> records_;  // index = record number; owned
};

class KA_EXPORT BaseAXD : public BaseDescriptor {
public:
    BaseAXD(BaseConnection* c, DescKind k) : BaseDescriptor(c, k, true) {}
};
// An application descriptor allocated by the application with SQLAllocHandle.
class KA_EXPORT BaseAXDWR : public BaseDescriptor {
public:
    explicit BaseAXDWR(BaseConnection* c) : BaseDescriptor(c, DescKind::ARD, false) {}
};
class KA_EXPORT BaseIXD : public BaseDescriptor {
public:
    BaseIXD(BaseConnection* c, DescKind k) : BaseDescriptor(c, k, true) {}
};
class KA_EXPORT BaseIRD : public BaseIXD {
public:
    explicit BaseIRD(BaseConnection* c) : BaseIXD(c, DescKind::IRD) {}
};
class KA_EXPORT BaseIPD : public BaseIXD {
public:
    explicit BaseIPD(BaseConnection* c) : BaseIXD(c, DescKind::IPD) {}
};
class KA_EXPORT BaseCofC : public BaseIXD {
public:
    explicit BaseCofC(BaseConnection* c) : BaseIXD(c, DescKind::CofC) {}
};

// ---------------------------------------------------------------------------------------------- environment

class KA_EXPORT BaseEnv : public KaNode {
public:
    explicit BaseEnv(int odbcDriverNumber);
    ~BaseEnv() override;

    // Initialisation after construction; non-0 means the environment cannot be used.
    virtual KaStatus initialize();
    virtual SQLRETURN SQLGetEnvAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    virtual SQLRETURN SQLSetEnvAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    // Ends the transactions of every connection of the environment.
    virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);

    void addConnection(BaseConnection* c);
    void delConnection(BaseConnection* c);
    bool ownsConnection(const BaseConnection* c) const;
    std::size_t connectionCount() const { return connections_.size(); }
    BaseErrorList& errorList() { return errors_; }
    KaCriticalSection& criticalSection() { return lock_; }
    int driverNumber() const { return driverNumber_; }
    // Whether the driver library exports an ODBC function (set by the shell; null: all are exported).
    bool (*exportsFunction)(SQLUSMALLINT function) = nullptr;
    bool isOdbc2() const { return (flags & 1u) != 0; }

    // bit 0: the application asked for ODBC 2 behaviour; bit 1: cleared at each connection allocation. Atomic:
    // connection allocation changes it under the environment's lock while statements read it under their own.
    std::atomic<unsigned> flags{0};
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
    SQLINTEGER connectionPooling = SQL_CP_OFF;
    SQLINTEGER cpMatch = SQL_CP_STRICT_MATCH;
    SQLINTEGER outputNts = SQL_TRUE;
    // Driver strings and message prefix given to every list of this environment's handles.
    KaStringLoader stringLoader = nullptr;
    std::string messagePrefix;

private:
    int driverNumber_;
    BaseErrorList errors_;
    KaNodeList connections_;
    KaCriticalSection lock_;
};

// ---------------------------------------------------------------------------------------------- connection

// The kind of dialog control a setup key-table row describes (the numbers are the kinds' codes).
enum class ControlKind : int { Edit = 0, CheckBox = 2, ComboBox = 3, OwnerDrawnList = 4 };

// Setup key table row of a driver (one table per driver): the key as written to "ODBC.INI", its dialog
// control and the control's kind, the value meaning "checked" (a list's choices), the default, maximum length and
// short key.
struct SetupInfo {
    const char* key;
    int controlId;
    ControlKind kind;
    const char* checkedValue;
    const char* defaultText;
    int maxLength;
    const char* shortKey;
    unsigned flags1;
    unsigned flags2;
};

// Connection flag-word bits the framework gives meaning to.
enum : unsigned {
    kaConnShareable = 1u << 2,       // may be shared by the tasks' later allocations
    kaConnUsesThreads = 1u << 8,     // the application uses threads: entries take the connection lock
    kaConnShareStep = 0x1000,        // bits 12-15 count the extra owners
    kaConnShareMask = 0xF000,
    kaConnAsyncAllowed = 1u << 28,
};

struct KaTranslator;

class KA_EXPORT BaseConnection : public KaNode {
public:
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // ODBC operations (the shell's entry points call these).
    virtual SQLRETURN SQLBrowseConnectA(SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                                        SQLSMALLINT* outLen);
    virtual SQLRETURN SQLBrowseConnectW(SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out, SQLSMALLINT outMax,
                                        SQLSMALLINT* outLen);
    virtual SQLRETURN SQLConnectA(SQLCHAR* dsn, SQLSMALLINT dsnLen, SQLCHAR* uid, SQLSMALLINT uidLen,
                                  SQLCHAR* pwd, SQLSMALLINT pwdLen);
    virtual SQLRETURN SQLConnectW(SQLWCHAR* dsn, SQLSMALLINT dsnLen, SQLWCHAR* uid, SQLSMALLINT uidLen,
                                  SQLWCHAR* pwd, SQLSMALLINT pwdLen);
    virtual SQLRETURN SQLDriverConnectA(SQLHWND window, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out,
                                        SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion);
    virtual SQLRETURN SQLDriverConnectW(SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLen, SQLWCHAR* out,
                                        SQLSMALLINT outMax, SQLSMALLINT* outLen, SQLUSMALLINT completion);
    virtual SQLRETURN SQLDisconnect();
    virtual SQLRETURN SQLGetConnectAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetConnectAttrW(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetFunctions(SQLUSMALLINT function, SQLUSMALLINT* supported);
    virtual SQLRETURN SQLGetInfoA(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen);
    virtual SQLRETURN SQLGetInfoW(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen, SQLSMALLINT* outLen);
    virtual SQLRETURN SQLNativeSqlA(SQLCHAR* in, SQLINTEGER inLen, SQLCHAR* out, SQLINTEGER outMax,
                                    SQLINTEGER* outLen);
    virtual SQLRETURN SQLNativeSqlW(SQLWCHAR* in, SQLINTEGER inLen, SQLWCHAR* out, SQLINTEGER outMax,
                                    SQLINTEGER* outLen);
    virtual SQLRETURN SQLSetConnectAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    virtual SQLRETURN SQLSetConnectAttrW(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);

    // Hooks every driver fills.
    virtual KaStatus allocStatement(BaseStatement** out) = 0;
    virtual void getDllName(char* out, std::size_t size) = 0;
    virtual KaStatus connectInit(KaValueParser& parser) = 0;
    virtual KaStatus connectLogon() = 0;
    virtual KaStatus setToAllocatedState() = 0;
    virtual KaStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion, KaValueParser& parser) = 0;
    virtual void getDriverResourceStr(unsigned id, char* out, std::size_t size) = 0;
    // Rewrites every escape clause of the statement `sql` through expandNativeEscape, inner clauses first. It is
    // called once per statement (never again for a clause's inner text), so an override may take the statement
    // as the context of all its clauses.
    virtual KaStatus expandEscapes(std::string& sql);
    // Writes the native form of the current clause into `out`; the base copies the clause unchanged for the
    // kinds that need no rewriting and refuses the others with 42000.
    virtual KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                        EscapeFunctionType fn);
    // SQL_ATTR_CURRENT_CATALOG: a driver may refuse the name (an error posted, KA_FAIL: the catalog stays as it
    // was) or act on it (switch the server's database) before calling the base, which keeps the name.
    virtual KaStatus setCurrentCatalog(const std::string& name);
    virtual KaStatus startTransaction();
    virtual KaStatus endTransaction(SQLUSMALLINT completion);
    // Answers the info types the framework cannot: valType stays kaInfoNone when the driver has no answer.
    virtual KaStatus getAskedForInfo(SQLUSMALLINT type, BaseInfoValue& value, BaseInfoValType& valType);
    virtual KaStatus getConnectOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                      bool& handled);
    // Applies an option; an override ends by calling the base, which stores the framework's copy.
    virtual KaStatus setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra);
    virtual unsigned connectAttrCanBeSetNow(SQLINTEGER option);
    virtual unsigned isBinaryCTypeHandled(SQLSMALLINT sqlType);
    virtual KaStatus isFunctionSupported(SQLUSMALLINT function, bool& supported);
    virtual KaStatus initialize();
    virtual KaStatus modifyBrowse(KaValueParser& parser);
    virtual KaStatus processBrowse(KaValueParser& parser, std::string& out);

    // ---- services for drivers
    // Looks a keyword up in the connection string (long key, then short key), then in the data source's
    // "ODBC.INI" section; `value` gets the default when neither has it. Returns KA_OK.
    KaStatus getConnectionValue(const KaValueParser& parser, const char* shortKey, const char* longKey,
                                const char* defaultValue, std::string& value, bool* found = nullptr);
    // The same for the setup key-table row of a dialog control (its short key, key and default); KA_FAIL with
    // HY000 posted when no row has that control.
    KaStatus getConnectionValue(const KaValueParser& parser, int controlId, std::string& value, bool* found = nullptr);
    // Character translation through the connection's translator library, in place (none: unchanged). `kind` is
    // the SQL type of the data (1, SQL_CHAR, for text); KA_FAIL with an error posted when the translator fails.
    KaStatus toDataSource(int kind, char* buffer, SQLLEN length);
    KaStatus toDriver(int kind, char* buffer, SQLLEN length);
    bool hasTranslator() const { return translator_ != nullptr; }
    // Loads a translator library (SQL_ATTR_TRANSLATE_LIB, or the data source's TranslationDLL); an empty path
    // drops the one in use. KA_FAIL with IM009 posted when it cannot be loaded or lacks the two functions.
    KaStatus setTranslateLibrary(const std::string& path);
    const std::string& translateLibrary() const { return translateLibrary_; }
    SQLUINTEGER translateOption = 0;  // SQL_ATTR_TRANSLATE_OPTION, handed to the translator
    // Entry bookkeeping: the connection's list becomes current and is emptied; standardExit gives the ODBC
    // result for a status (KA_OK, KA_FAIL) or passes an ODBC code through.
    SQLRETURN standardEntrance(int functionId);
    SQLRETURN standardExit(SQLRETURN rc);
    // SQLGetInfo for framework use (number-valued types).
    KaStatus getInfo(SQLUSMALLINT type, SQLUINTEGER& value);
    // Completes a successful connection: state, out string.
    KaStatus finishConnect();
    // Copies argument argNo (from 1) of the current escape clause into `out` with the option bits.
    KaStatus copyEscapeArgument(KaReplaceString& out, std::size_t& pos, int argNo, unsigned options);
    // Writes the outer-join clause's body (after "oj"); joinType 0 copies it unchanged.
    KaStatus processOuterJoinEscape(KaReplaceString& out, std::size_t& pos, int joinType);
    // The current escape clause (during expandNativeEscape): its body after the keyword and its arguments.
    const std::string& escapeBody() const { return escBody_; }
    const std::vector<std::string>& escapeArguments() const { return escArgs_; }
    const std::string& escapeFunctionName() const { return escFnName_; }
    BaseStatement* findStmtByCursorName(std::string_view name);
    // Registers the type table that SQLGetTypeInfo returns and the setup key table.
    void setTypeTable(const KaTypeInfoRow* rows, std::size_t n) { typeTable_ = rows; typeCount_ = n; }
    const KaTypeInfoRow* typeTable() const { return typeTable_; }
    std::size_t typeCount() const { return typeCount_; }
    void setSetupKeyTable(const SetupInfo* rows, std::size_t n) { keyTable_ = rows; keyCount_ = n; }

    BaseEnv* env() const { return env_; }
    BaseErrorList& errorList() { return errors_; }
    KaCriticalSection& criticalSection() { return lock_; }
    bool isConnected() const { return connected_; }
    const std::string& dataSourceName() const { return dsn_; }
    void addStatement(BaseStatement* s);
    void removeStatement(BaseStatement* s);
    void addDescriptor(BaseDescriptor* d);
    // Unlinks an application descriptor; statements using it go back to their own.
    void removeDescriptor(BaseDescriptor* d);
    std::size_t statementCount() const { return statements_.size(); }
    // Frees the connection's statements and application descriptors while the whole connection (the driver's
    // part too) still exists; the shell calls it before destroying a connection.
    void releaseChildren();

    std::atomic<unsigned> flags{0};
    // Framework copies of the connection attributes.
    SQLUINTEGER autoCommit = SQL_AUTOCOMMIT_ON;
    SQLUINTEGER accessMode = SQL_MODE_READ_WRITE;
    SQLUINTEGER loginTimeout = 0;
    SQLUINTEGER connectionTimeout = 0;
    SQLUINTEGER txnIsolation = SQL_TXN_READ_COMMITTED;
    SQLUINTEGER packetSize = 0;
    SQLUINTEGER asyncEnable = SQL_ASYNC_ENABLE_OFF;
    SQLUINTEGER metadataId = SQL_FALSE;
    SQLUINTEGER odbcCursors = SQL_CUR_USE_DRIVER;
    SQLUINTEGER quietMode = 0;
    SQLULEN maxRows = 0;
    std::string currentCatalog;
    std::string identifierQuote = "\"";
    // A character column's described length over its size in characters: a server that describes the room its
    // UTF-8 text needs (four bytes a character) sets 4, and the framework then reports the column's size in
    // characters (SQLDescribeCol, SQLColAttribute, the IRD, SQLColumns' COLUMN_SIZE) while the octet lengths
    // keep the bytes.
    int describedBytesPerCharacter = 1;
    // The server's keyword of a hierarchical query ("CONNECT BY"), "" when it has none: such a query cannot be
    // read again row by row, so a keyset cursor over it is refused.
    std::string hierarchicalKeyword;
    // Statement options set on the connection (ODBC 2 SQLSetConnectOption): the defaults of new statements.
    std::map<SQLINTEGER, SQLULEN> statementDefaults;
    // The connection string given at connect (passwords included, never logged) and the one returned.
    KaValueParser attributes;

protected:
    // Connect with a parser already filled (DSN merged in lazily by getConnectionValue).
    SQLRETURN connectWith(KaValueParser& parser, SQLHWND window, SQLUSMALLINT completion, bool driverConnect);

private:
    // The loaded translator library (its handle and two functions), shared with nothing; see translate.cpp.
    std::shared_ptr<KaTranslator> translator_;
    std::string translateLibrary_;
    bool translatorFromApplication_ = false;
    KaStatus translate(bool toSource, int kind, char* buffer, SQLLEN length);
    // At connect: the data source's TranslationDLL and TranslationOption, unless the application set a library.
    KaStatus loadDataSourceTranslator(KaValueParser& parser);
    friend class BaseStatement;
    SQLRETURN getAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    KaStatus answerInfo(SQLUSMALLINT type, BaseInfoValue& v, BaseInfoValType& t);
    KaStatus expandOne(std::string_view clause, std::string& out, std::size_t limit);
    KaStatus expandEscapesIn(std::string& sql, int level, std::size_t limit);

    BaseEnv* env_;
    BaseErrorList errors_;
    KaCriticalSection lock_;
    std::vector<BaseStatement*> statements_;
    std::vector<BaseDescriptor*> descriptors_;
    bool connected_ = false;
    bool inTransaction_ = false;
    std::string dsn_;
    const KaTypeInfoRow* typeTable_ = nullptr;
    std::size_t typeCount_ = 0;
    const SetupInfo* keyTable_ = nullptr;
    std::size_t keyCount_ = 0;
    // The keywords the driver asked the connection string for while connecting: any other keyword of it is
    // unknown to the driver and reported with 01S00.
    std::vector<std::string> keysAsked_;
    void warnUnknownKeywords(const KaValueParser& parser);
    std::string escBody_, escFnName_;
    std::vector<std::string> escArgs_;
    int entryDepth_ = 0;
};

// ---------------------------------------------------------------------------------------------- statement

// Catalog-function arguments stored by the ...Internal operations for the driver's execute... hooks.
struct KA_EXPORT KaCatalogArgs {
    int function = 0;  // SQL_API_SQLTABLES etc.
    std::optional<std::string> catalog, schema, table, column, procedure;
    std::optional<std::string> fkCatalog, fkSchema, fkTable;
    // SQL_ATTR_METADATA_ID off: the pattern arguments (as ODBC names them per function) are search patterns and
    // the others exact values, their case significant. On: every argument is an identifier, unquoted or folded
    // to the database's case by the framework, compared as it stands (no wildcards).
    bool patterns = true;
    SQLUSMALLINT unique = 0, accuracy = 0, identifierType = 0, scope = 0, nullable = 0;
    // Table types asked for: 1 TABLE, 2 VIEW, 4 SYSTEM TABLE, 0x10 SYNONYM, 0x80 ALIAS, 0x100 other;
    // 0 means all.
    unsigned tableTypes = 0;
    std::string tableTypesText;

    // SQLTables' special lists: "%" in one argument and empty strings, never NULL, in the others (a NULL argument
    // asks for every value: SQLTables(NULL, NULL, NULL, "%") lists all tables, SQLTables(NULL, "%", NULL, NULL)
    // the tables of every owner).
    static bool isEmptyText(const std::optional<std::string>& v) { return v && v->empty(); }
    bool listsCatalogs() const { return catalog && *catalog == "%" && isEmptyText(schema) && isEmptyText(table); }
    bool listsSchemas() const { return schema && *schema == "%" && isEmptyText(catalog) && isEmptyText(table); }
    bool listsTableTypes() const {
        return tableTypesText == "%" && isEmptyText(catalog) && isEmptyText(schema) && isEmptyText(table);
    }

    // ODBC's search pattern: "%" any run of characters, "_" any one, `escape` before either takes it literally;
    // the case of letters counts.
    static bool patternMatches(std::string_view pattern, std::string_view value, char escape = '\\');
    // Whether one row of the function's ODBC result names what the arguments ask for: each owner, table and
    // column name of the row meets its argument (none given meets all) as a pattern where ODBC makes that
    // argument one and SQL_ATTR_METADATA_ID is off, else as an exact value. For a driver whose server cannot
    // compare names this way (a LIKE blind to case, no escape), applied to the rows it serves itself.
    bool rowMeetsArguments(const std::vector<std::optional<std::string>>& row) const;
};

// A result the framework serves itself (SQLGetTypeInfo; drivers may fill one for catalog results).
struct KaFrameworkResult {
    struct Column { std::string name; SQLSMALLINT sqlType; SQLULEN size; SQLSMALLINT scale; SQLSMALLINT nullable; };
    std::vector<Column> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;  // values as text (numbers in decimal)
    std::size_t position = 0;  // rows returned so far
};

// Statement states of the framework's state machine.
enum KaStmtState : int {
    stmtAllocated = 0,   // S1
    stmtPrepared = 1,    // S2/S3
    stmtExecuted = 2,    // S4: executed, no result set
    stmtCursorOpen = 3,  // S5: result set open, not positioned
    stmtPositioned = 4,  // S6/S7: positioned on a row
    stmtNeedData = 5,    // S8/S9/S10: data at execution pending
    stmtExecuting = 6,   // S11: still executing (asynchronous)
};

enum ParamBindChunkType : int { chunkWhole = 0, chunkFirst = 1, chunkMiddle = 2, chunkLast = 3 };

class KA_EXPORT BaseStatement : public KaNode {
public:
    explicit BaseStatement(BaseConnection* conn);
    ~BaseStatement() override;

    // ODBC operations.
    virtual SQLRETURN SQLBindCol(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufLen,
                                 SQLLEN* ind);
    virtual SQLRETURN SQLBindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                       SQLLEN bufLen, SQLLEN* ind);
    virtual SQLRETURN SQLBulkOperations(SQLSMALLINT op);
    virtual SQLRETURN SQLCancel();
    virtual SQLRETURN SQLCloseCursor();
    virtual SQLRETURN SQLColAttributeA(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufLen,
                                       SQLSMALLINT* outLen, SQLLEN* number);
    virtual SQLRETURN SQLColAttributeW(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufLen,
                                       SQLSMALLINT* outLen, SQLLEN* number);
    virtual SQLRETURN SQLColumnPrivilegesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                           SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLColumnPrivilegesW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                           SQLSMALLINT tl, SQLWCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLColumnsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                  SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLColumnsW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                  SQLSMALLINT tl, SQLWCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLDescribeColA(SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                      SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLDescribeColW(SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen,
                                      SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
    virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT param, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                       SQLSMALLINT* nullable);
    virtual SQLRETURN SQLExecDirectA(SQLCHAR* text, SQLINTEGER len);
    virtual SQLRETURN SQLExecDirectW(SQLWCHAR* text, SQLINTEGER len);
    virtual SQLRETURN SQLExecute();
    virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                       SQLUSMALLINT* rowStatus);
    virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN SQLFetch();
    virtual SQLRETURN SQLForeignKeysA(SQLCHAR* pc, SQLSMALLINT pcl, SQLCHAR* ps, SQLSMALLINT psl, SQLCHAR* pt,
                                      SQLSMALLINT ptl, SQLCHAR* fc, SQLSMALLINT fcl, SQLCHAR* fs, SQLSMALLINT fsl,
                                      SQLCHAR* ft, SQLSMALLINT ftl);
    virtual SQLRETURN SQLForeignKeysW(SQLWCHAR* pc, SQLSMALLINT pcl, SQLWCHAR* ps, SQLSMALLINT psl, SQLWCHAR* pt,
                                      SQLSMALLINT ptl, SQLWCHAR* fc, SQLSMALLINT fcl, SQLWCHAR* fs, SQLSMALLINT fsl,
                                      SQLWCHAR* ft, SQLSMALLINT ftl);
    virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
    virtual SQLRETURN SQLGetData(SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufLen,
                                 SQLLEN* ind);
    virtual SQLRETURN SQLGetCursorNameA(SQLCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen);
    virtual SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufLen, SQLSMALLINT* nameLen);
    virtual SQLRETURN SQLGetStmtAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetStmtAttrW(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen);
    virtual SQLRETURN SQLGetTypeInfo(SQLSMALLINT type);
    virtual SQLRETURN SQLMoreResults();
    virtual SQLRETURN SQLNumParams(SQLSMALLINT* count);
    virtual SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
    virtual SQLRETURN SQLParamData(SQLPOINTER* token);
    virtual SQLRETURN SQLPrepareA(SQLCHAR* text, SQLINTEGER len);
    virtual SQLRETURN SQLPrepareW(SQLWCHAR* text, SQLINTEGER len);
    virtual SQLRETURN SQLPrimaryKeysA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                      SQLSMALLINT tl);
    virtual SQLRETURN SQLPrimaryKeysW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                      SQLSMALLINT tl);
    virtual SQLRETURN SQLProcedureColumnsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
                                           SQLSMALLINT pl, SQLCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLProcedureColumnsW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* p,
                                           SQLSMALLINT pl, SQLWCHAR* col, SQLSMALLINT coll);
    virtual SQLRETURN SQLProceduresA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
                                     SQLSMALLINT pl);
    virtual SQLRETURN SQLProceduresW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* p,
                                     SQLSMALLINT pl);
    virtual SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN len);
    virtual SQLRETURN SQLRowCount(SQLLEN* count);
    virtual SQLRETURN SQLSetCursorNameA(SQLCHAR* name, SQLSMALLINT len);
    virtual SQLRETURN SQLSetCursorNameW(SQLWCHAR* name, SQLSMALLINT len);
    virtual SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock);
    virtual SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset);
    virtual SQLRETURN SQLSetStmtAttrA(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    virtual SQLRETURN SQLSetStmtAttrW(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
    virtual SQLRETURN SQLSpecialColumnsA(SQLUSMALLINT idType, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s,
                                         SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
                                         SQLUSMALLINT nullable);
    virtual SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT idType, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s,
                                         SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
                                         SQLUSMALLINT nullable);
    virtual SQLRETURN SQLStatisticsA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                     SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT accuracy);
    virtual SQLRETURN SQLStatisticsW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                     SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT accuracy);
    virtual SQLRETURN SQLTablePrivilegesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                          SQLSMALLINT tl);
    virtual SQLRETURN SQLTablePrivilegesW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                          SQLSMALLINT tl);
    virtual SQLRETURN SQLTablesA(SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
                                 SQLSMALLINT tl, SQLCHAR* types, SQLSMALLINT typesLen);
    virtual SQLRETURN SQLTablesW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                                 SQLSMALLINT tl, SQLWCHAR* types, SQLSMALLINT typesLen);

    // Hooks (driver overrides; the base implementations post HYC00 where a driver must act).
    virtual KaStatus prepareCompile(BaseSqlString& sql);
    virtual KaStatus executePreparedStmt();
    virtual KaStatus doDescrParam(int param, SQLSMALLINT& sqlType, SQLULEN& size, SQLSMALLINT& digits,
                                  SQLSMALLINT& nullable);
    virtual KaStatus moreResults(bool& more);
    virtual KaStatus replaceCOfCClause(BaseStatement* owner, BaseSqlString& sql);
    virtual KaStatus SQLColumnsInternal();
    virtual KaStatus executeColumns();
    virtual KaStatus SQLSpecialColumnsInternal();
    virtual KaStatus executeSpecial(bool& handled);
    virtual KaStatus SQLStatisticsInternal();
    virtual KaStatus executeStatistics(SQLUSMALLINT unique);
    virtual KaStatus SQLTablesInternal();
    virtual KaStatus executeTables(const BaseInString& tableTypes);
    virtual KaStatus SQLColumnPrivilegesInternal();
    virtual KaStatus executeColPriv();
    virtual KaStatus SQLForeignKeysInternal();
    virtual KaStatus executeForeign();
    virtual KaStatus SQLPrimaryKeysInternal();
    virtual KaStatus executePrimary();
    virtual KaStatus SQLProcedureColumnsInternal();
    virtual KaStatus executeProcCols();
    virtual KaStatus SQLProceduresInternal();
    virtual KaStatus executeProcedures();
    virtual KaStatus SQLTablePrivilegesInternal();
    virtual KaStatus executeTablePriv();
    virtual KaStatus getTypeInfo(SQLSMALLINT type);
    virtual KaStatus extendedFetch(SQLSMALLINT orientation, SQLLEN offset);
    virtual KaStatus setPosition(SQLSETPOSIROW row);
    // Moves to the next row of the result; found false at the end.
    virtual KaStatus fetchRow(bool& found);
    // Moves to row `row` (from 1) for a scrollable cursor; found false when there is no such row. A row that has
    // changed since the cursor was opened is found and its state told with reportRowState.
    virtual KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT orientation);
    // Called before a row set of a scrollable cursor is read with fetchRandomRow (rows firstRow on, firstRow may
    // be below 1): a driver may check the row-set size or read the rows in one block here. A failure fails the
    // fetch before any row is read.
    virtual KaStatus startRowsetFetch(SQLLEN firstRow, SQLULEN rows);
    // Writes column `col` of the current row into `out` as cType (through convertInternalToC).
    virtual KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out);
    // A converter chosen once for a bound column: `read` writes the value of the row the cursor is on into
    // `out` exactly as getData(col, cType, out) would, straight from the driver's own row buffer. `column` is
    // the driver's (its IRD record); the framework hands it back unchanged.
    struct DirectReader {
        KaStatus (*read)(BaseStatement& st, const void* column, SQLSMALLINT cType, BaseOutString& out) = nullptr;
        const void* column = nullptr;
    };
    // Asked when the bound columns' conversions are chosen (again after any change to the ARD, the IRD, the
    // result or the translator): the driver may give a direct reader for column `col` as cType; false (the
    // default) keeps getData. The framework asks only where getData would convert the driver's bytes with no
    // translation and no reshaping of its own. A reader must check, at every row, whatever of the driver's
    // state it assumes (the column's define, the cursor's kind) and fall back to getData when it does not hold.
    virtual bool directReader(int col, SQLSMALLINT cType, DirectReader& reader);
    virtual KaStatus rowCount(SQLLEN& count);
    virtual KaStatus nonStdColAttributes(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                                         SQLSMALLINT bufLen, SQLSMALLINT* outLen, SQLLEN* number);
    // Describes the result: allocArrays(count, 1) and fill the IRD records; 0 columns for no result set.
    virtual KaStatus calcNumResultCols();
    virtual KaStatus bindFld();
    virtual KaStatus unbindFlds();
    // Binds one value of parameter `param` (from 1): the application's data for this row and its length
    // (SQL_NULL_DATA, SQL_DEFAULT_PARAM or the octet length); chunk says which piece of a long value it is.
    virtual KaStatus bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk);
    virtual KaStatus earlyBindParam();
    virtual KaStatus unbindParams(int param);
    virtual KaStatus allocIRD(BaseDescriptor** out);
    virtual KaStatus allocIPD(BaseDescriptor** out);
    virtual KaStatus allocCofC(BaseDescriptor** out);
    virtual KaStatus setToPreparedState();
    virtual KaStatus setToAllocatedState(int option);
    virtual const char* getDriverCursorName();
    virtual KaStatus cancelAsyncOp();
    // From another thread, while a function of this statement runs: the server stops the statement it runs, or
    // the next one the function starts. A driver whose client holds a cancel until told the cancel is over says
    // so in endServerCancel, which the framework calls at the end of each function that a cancel reached, before
    // the connection's next function may begin; a cancel therefore stops nothing after its function.
    virtual void cancelServerOp();
    virtual void endServerCancel();
    virtual KaStatus getStmtOption(SQLINTEGER option, SQLPOINTER value, SQLINTEGER bufLen, SQLINTEGER* outLen,
                                   bool& handled);
    virtual KaStatus setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra);
    virtual KaStatus setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset);
    // The cursor type the driver gives for the one asked (SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CURSOR_SCROLLABLE): a driver
    // without scrollable cursors answers SQL_CURSOR_FORWARD_ONLY, and the framework sets that with 01S02.
    virtual SQLULEN cursorTypeOffered(SQLULEN asked) { return asked; }
    virtual KaStatus getNumRows(SQLLEN& rows);
    virtual KaStatus abortRowModification();
    virtual KaStatus deleteRow(SQLSETPOSIROW row);
    virtual KaStatus insertRow(SQLSETPOSIROW row);
    virtual KaStatus prepareForUpdate();
    virtual KaStatus prepareForInsert();
    virtual KaStatus unlockRandomRow(SQLSETPOSIROW row);
    virtual KaStatus updateColumn(int col);
    virtual KaStatus updateRow(SQLSETPOSIROW row);
    virtual KaStatus initialize();
    // Non-0 when the driver executes parameter arrays itself; 0 to have the framework execute row by row.
    // 1: bindParam gets each row in turn before one executePreparedStmt. 2: one executePreparedStmt runs every
    // set: the driver sends each set with sendParams (skipping those SQL_PARAM_IGNORE marks), and reports each
    // set's outcome in the IPD's status array (when there is one) and the count in its processed pointer, an
    // error posted for each failing set; KA_FAIL only when no set succeeded. Choose 2 only when
    // paramsAtExecution() is false: the framework cannot stop such a call for data.
    virtual unsigned determineParamArray();
    // Whether any input parameter of any set of the parameter array is sent at execution.
    bool paramsAtExecution() const;
    virtual SQLRETURN execute();
    // SQL_SUCCESS, or SQL_NO_DATA for a searched UPDATE or DELETE that changed no row (ODBC 3).
    SQLRETURN successOrNoData();

    // ---- services for drivers
    int getNumParams() const { return numParams_; }
    // During prepareCompile: the text is prepared for SQLExecDirect, to be executed once at once (a driver may
    // leave its preparation to the execution); false for SQLPrepare.
    bool preparingForDirectExecution() const { return directExecution_; }
    BaseIPDRecord* getParam(int n);
    // Makes the IRD hold `count` columns (records 1..count); existing records are kept.
    KaStatus allocArrays(int count, int rows);
    BaseIRDRecord* getColumn(int n);
    int numResultCols() const;
    // Converts a parameter's application value to the internal form (appending to out); SQL_C_CHAR text for
    // text goes through the connection's translator.
    KaStatus convertCToInternal(BaseIPDRecord* param, const void* data, SQLLEN len, InternalType type,
                                std::string& out);
    // The statement's text with each ? marker replaced by the literal of its bound value (parameter-array row
    // `row`): NULL, a number as it is, text and dates between apostrophes with inner apostrophes doubled, bytes as
    // 0x followed by hex digits. For servers that take no parameters; the quoting keeps values from changing
    // what the statement does. Without a row: the parameter set being executed.
    KaStatus textualBindParam(std::string& out, SQLULEN row);
    KaStatus textualBindParam(std::string& out) { return textualBindParam(out, currentParamRow()); }
    // The parameter set being executed (from 0): each set of an array executed row by row in turn.
    SQLULEN currentParamRow() const { return paramRow_ < (apd_->arraySize == 0 ? 1 : apd_->arraySize) ? paramRow_ : 0; }
    // Tells the framework, from fetchRow or fetchRandomRow, the state of the row just found: SQL_ROW_DELETED (the
    // row keeps its place in the row set, its bound columns are left as they are and SQLGetData is refused) or
    // SQL_ROW_UPDATED (its values as they are now). A row not reported is SQL_ROW_SUCCESS.
    void reportRowState(SQLUSMALLINT state) { rowState_ = state; }
    // The state of the row SQLGetData reads: the row SQLSetPos positioned on, else the row set's first.
    SQLUSMALLINT rowStateOfCurrent() const {
        return currentRowInSet >= 1 && currentRowInSet <= rowStates_.size() ? rowStates_[currentRowInSet - 1]
                                                                            : rowState_;
    }
    // Writes the value the server returned for output parameter `param` (the return status included) into the
    // application's buffers of the parameter set being executed, in the C type it was bound as (SQL_C_DEFAULT:
    // the SQL type's); data nullptr writes NULL. Nothing is written for a parameter bound without buffers.
    KaStatus writeOutputParam(int param, const void* data, SQLLEN len, InternalType type);
    // Converts a column value into the application's buffer (text read as SQL_C_CHAR through the connection's
    // translator, with the column's SQL type).
    KaStatus convertInternalToC(int col, SQLSMALLINT cType, BaseOutString& out, const void* data, SQLLEN len,
                                InternalType type);
    // The same for a value of SQL type `sqlType` that is no column of the result (an output parameter).
    KaStatus convertTranslatedToC(SQLSMALLINT sqlType, SQLSMALLINT cType, BaseOutString& out, const void* data,
                                  SQLLEN len, InternalType type);
    // Serves a result of the framework's own (the statement then fetches from it).
    void setFrameworkResult(std::unique_ptr<KaFrameworkResult> r);
    const KaCatalogArgs& catalogArgs() const { return catalog_; }
    BaseConnection* connection() const { return conn_; }
    BaseErrorList& errorList() { return errors_; }
    BaseDescriptor* ard() const { return ard_; }
    BaseDescriptor* apd() const { return apd_; }
    BaseDescriptor* ird() const { return ird_; }
    BaseDescriptor* ipd() const { return ipd_; }
    BaseDescriptor* cofc() const { return cofc_; }
    const BaseSqlString& sqlString() const { return sql_; }
    KaStmtState state() const { return state_; }
    const std::string& cursorName();
    bool cursorNameSet() const { return cursorNameSet_; }
    // The connection's transaction ended: an open cursor is closed; with `unprepare` the prepared statement goes
    // too (the driver answers SQL_CB_DELETE). A statement waiting for data or executing is left as it is.
    void transactionEnded(bool unprepare);
    // An application descriptor is being freed: a statement using it goes back to its implicit one.
    void descriptorFreed(const BaseDescriptor* d);
    // Row of the row set that SQLGetData and SQLSetPos address (from 1).
    SQLULEN currentRowInSet = 1;
    // The cursor's row that SQLGetData addresses, counted from 1 over the whole result (0 before a fetch).
    // While a fetch fills the bound columns, the row being filled.
    SQLULEN currentRowNumber() const {
        if (fillingRow_ != 0) return fillingRow_;
        return rowsInSet_ == 0 ? 0 : rowsetStart_ + currentRowInSet - 1;
    }
    // Set by a hook that started work it has not finished (asynchronous execution): the framework returns
    // SQL_STILL_EXECUTING and calls the same hook again on the next call.
    bool stillExecuting = false;

    // Attributes.
    SQLULEN queryTimeout = 0, maxRows = 0, maxLength = 0, keysetSize = 0, rowNumber = 0;
    SQLULEN noscan = SQL_NOSCAN_OFF, asyncEnable = SQL_ASYNC_ENABLE_OFF, cursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY, retrieveData = SQL_RD_ON, useBookmarks = SQL_UB_OFF;
    SQLULEN cursorScrollable = SQL_NONSCROLLABLE, cursorSensitivity = SQL_UNSPECIFIED, simulateCursor = 0;
    SQLULEN enableAutoIpd = SQL_FALSE, metadataId = SQL_FALSE;
    SQLULEN rowsetSize = 1;  // SQL_ROWSET_SIZE, the row set of SQLExtendedFetch
    SQLLEN rowsAffected = -1;
    unsigned flags = 0;  // free bits for drivers
    int kind = 0;        // 0 SQL statement, 3 catalog result

protected:
    KaStatus closeCursor();
    SQLRETURN prepareText(std::string_view text);
    SQLRETURN executeCatalog(int function);
    KaStatus fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus,
                         SQLULEN rowsetSize, bool& any);
    KaStatus fillBoundColumns(SQLULEN row, bool& rowHadInfo);
    KaStatus sendParams(SQLULEN row, bool& needData);
    KaStatus afterExecute();
    KaStatus frameworkGetData(int col, SQLSMALLINT cType, BaseOutString& out);
    // One value of the current row for the application (bound or SQLGetData): the framework's rows or the
    // driver's getData, a character column's COLUMN_SIZE of SQLColumns counted in characters.
    KaStatus columnData(int col, SQLSMALLINT cType, BaseOutString& out);
    // A result column's size as ODBC reports it (characters for a character column).
    SQLULEN columnSizeOf(const BaseRecord& r) const;
    KaStatus storeCatalogArg(std::optional<std::string>& slot, SQLCHAR* text, SQLSMALLINT len, bool identifier);
    std::string identifierArgument(std::string v);

private:
    BaseConnection* conn_;
    BaseErrorList errors_;
    BaseDescriptor* ard_ = nullptr;   // current (may be the application's)
    BaseDescriptor* apd_ = nullptr;
    BaseDescriptor* implicitArd_ = nullptr;
    BaseDescriptor* implicitApd_ = nullptr;
    BaseDescriptor* ird_ = nullptr;
    BaseDescriptor* ipd_ = nullptr;
    BaseDescriptor* cofc_ = nullptr;
    BaseSqlString sql_;
    KaStmtState state_ = stmtAllocated;
    bool described_ = false;
    bool prepared_ = false;       // text prepared (SQLPrepare); false after SQLExecDirect
    bool directExecution_ = false;  // SQLExecDirect is preparing the text (preparingForDirectExecution)
    int numParams_ = 0;
    KaCatalogArgs catalog_;
    std::unique_ptr<KaFrameworkResult> fwResult_;
    int catalogFunction_ = 0;  // the catalog function (SQL_API_...) whose result is open, 0 for any other
    std::string cursorName_;
    bool cursorNameSet_ = false;
    // SQLGetData position.
    int getDataCol_ = -1;
    SQLLEN getDataOffset_ = 0;
    bool getDataDone_ = false;
    // Data at execution.
    int needDataParam_ = 0;         // parameter awaiting data (from 1), 0 none
    SQLULEN needDataRow_ = 0;       // parameter-array row
    bool putDataCalled_ = false;
    bool tokenGiven_ = false;       // SQLParamData has named the parameter now awaiting SQLPutData
    std::string pendingPiece_;      // last SQLPutData piece, not yet sent
    bool pendingIsNull_ = false;
    int piecesSent_ = 0;
    int pendingFunction_ = 0;       // SQL_API_SQLEXECUTE or SQL_API_SQLEXECDIRECT
    int asyncFunction_ = 0;         // function that returned SQL_STILL_EXECUTING
    SQLULEN paramRow_ = 0;          // current row of a parameter array
    bool setCountUnknown_ = false;  // a set of the array run so far told no count: the total is unknown too
    std::atomic<bool> cancelRequested_{false};
    // Whether a function of this statement runs (kInFunction) and a cancel reached the server in it (kCancelSent):
    // SQLCancel from another thread reaches the server only then, and one that did is ended as the function ends.
    // Set and cleared by the function's own thread, which holds the connection's lock; SQLCancel adds
    // kCancelSent, under cancelLock_, only to a function that runs, and sends the cancel before it lets go.
    static constexpr unsigned kInFunction = 1, kCancelSent = 2;
    std::mutex cancelLock_;
    std::atomic<unsigned> callState_{0};
    friend class FunctionCancels;
    SQLULEN rowsetStart_ = 0;       // absolute number of the first row of the current row set
    SQLULEN rowsFetchedTotal_ = 0;
    SQLULEN rowsInSet_ = 0;
    SQLULEN fillingRow_ = 0;        // the row a fetch is filling the bound columns with (0 when none)
    // The bound columns' conversions, chosen once (boundColumns()) and kept while every field they were chosen
    // from still holds: each fetch compares them all, so no change to a binding, by whatever road, can leave a
    // stale choice in use.
    // The fields of an ARD record that a bound column's conversion and its buffers are chosen from.
    struct Binding {
        SQLPOINTER dataPtr = nullptr;
        SQLLEN* indicatorPtr = nullptr;
        SQLLEN* octetLengthPtr = nullptr;
        SQLLEN octetLength = 0;
        SQLSMALLINT type = 0, precision = 0, scale = 0;
        static Binding of(const BaseRecord& a) {
            return {a.dataPtr, a.indicatorPtr, a.octetLengthPtr, a.octetLength, a.conciseType, a.precision, a.scale};
        }
        bool operator==(const Binding&) const = default;
    };
    struct BoundColumn {
        // What the choice was made from.
        const BaseRecord* ard = nullptr;
        const BaseRecord* ird = nullptr;
        SQLSMALLINT irdType = 0;
        Binding binding;
        // The choice.
        int col = 0;
        bool bound = false;
        SQLSMALLINT cType = 0;
        SQLLEN elemSize = 0;
        DirectReader reader;
    };
    struct BoundPlan {
        const BaseDescriptor* ard = nullptr;
        const BaseDescriptor* ird = nullptr;
        int ardCount = -1, irdCount = -1, catalogFunction = 0;
        bool frameworkRows = false, translator = false;
        std::vector<BoundColumn> columns;
    } boundPlan_;
    bool boundPlanHolds() const;
    const std::vector<BoundColumn>& boundColumns();
    SQLUSMALLINT rowState_ = SQL_ROW_SUCCESS;  // the state of the row the driver fetched last (reportRowState)
    // The state of each row of the current row set as the driver reported it when it read the row (a row SQLSetPos
    // positions on is read again): SQLGetData judges the row it reads by it.
    std::vector<SQLUSMALLINT> rowStates_;
    // The state of row `row` (from 1) of the current row set as the driver reported it.
    SQLUSMALLINT rowStateOfRow(SQLULEN row) const {
        return row >= 1 && row <= rowStates_.size() ? rowStates_[row - 1] : SQL_ROW_SUCCESS;
    }
    // SQLSetPos's refresh, update or delete of one row of the row set (from 1).
    KaStatus setPosRow(SQLSETPOSIROW row, SQLUSMALLINT op);
    // Fetches row `row` of a scrollable cursor with the driver's state of it reset first.
    KaStatus fetchRandomRowWithState(SQLLEN row, bool& found, SQLSMALLINT orientation);
    bool scrollable() const { return cursorType != SQL_CURSOR_FORWARD_ONLY; }
};

// Per-task slots the shell and framework use.
inline constexpr int kaTaskSharedConnection = 6;
inline constexpr int kaTaskSharedModule = 7;
