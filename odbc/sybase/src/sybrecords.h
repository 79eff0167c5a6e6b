// The Sybase driver's descriptor and record classes, which carry CT-Library data formats and buffers, and the
// shared description of CT-Library column formats and values. The SQL Server driver builds the same classes
// under its own names: with ZV_SS6_NAMES defined, SybIRD and its kin are named SS6IRD, SS6IPD, SS6CofC and
// SS6IRDRecord, SS6IPDRecord, SS6CofCRecord.
#pragma once

#include <odbcfw/odbcfw.h>

#include <ctlib/ctpublic.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef ZV_SS6_NAMES
#define SybIRD SS6IRD
#define SybIPD SS6IPD
#define SybCofC SS6CofC
#define SybIRDRecord SS6IRDRecord
#define SybIPDRecord SS6IPDRecord
#define SybCofCRecord SS6CofCRecord
#endif

// ---------------------------------------------------------------------------------------------- records

// A result column: its CT-Library format and, when it is bound, arrays of the rows a fetch reads (each value in
// `width` bytes, its length and indicator); a column read with ct_get_data or one the result lacks has only
// `indicator` (-1 for NULL) for its current row.
class SybIRDRecord : public BaseIRDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    bool bound() const { return !lengths.empty(); }
    const char* value(std::size_t row) const { return buffer.data() + row * width; }
    CS_INT valueLength(std::size_t row) const { return lengths[row]; }
    bool isNull(std::size_t row) const { return bound() ? indicators[row] == -1 : indicator == -1; }
    CS_DATAFMT fmt{};
    std::vector<char> buffer;
    std::size_t width = 0;
    std::vector<CS_INT> lengths;
    std::vector<CS_SMALLINT> indicators;
    CS_SMALLINT indicator = 0;
    bool isLong = false;        // text or image: read with ct_get_data, in column order
    std::string longValue;      // the current row's long value
    bool longRead = false;
    // The description that last wrote the record (a statement's own number for it; 0: none). A record made or
    // copied afresh has none, so that a statement never takes it for one it described.
    std::uint64_t describedBy = 0;
};

// A parameter: its CT-Library format and value.
class SybIPDRecord : public BaseIPDRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
    CS_DATAFMT fmt{};
    std::string value;
    bool isNull = true;
    bool isDefault = false;    // given as SQL_DEFAULT_PARAM: a call leaves it out when no value follows it
    bool longInText = false;   // a long value written into the statement text
};

// The last parameter from `first` to `count` that a procedure call sends: parameters given as SQL_DEFAULT_PARAM
// after it are left out, so that the procedure takes its defaults; a default before a value that follows it goes
// as NULL, since the call's values are taken by position.
template <class Statement>
int sybLastSentParam(Statement& st, int first, int count) {
    int last = first - 1;
    for (int p = first; p <= count; ++p)
        if (auto* ip = dynamic_cast<SybIPDRecord*>(st.getParam(p)); !ip || !ip->isDefault) last = p;
    return last;
}

class SybCofCRecord : public BaseCofCRecord {
public:
    KaStatus copy(const BaseRecord& source) override;
};

class SybIRD : public BaseIRD {
public:
    using BaseIRD::BaseIRD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class SybIPD : public BaseIPD {
public:
    using BaseIPD::BaseIPD;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};
class SybCofC : public BaseCofC {
public:
    using BaseCofC::BaseCofC;
    KaStatus allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) override;
};

// The ODBC description of a CT-Library column format on an IRD record (type, size, digits, names).
void sybDescribeColumn(SybIRDRecord& r, const CS_DATAFMT& fmt);
// The framework's internal form of a fetched value: the internal type and its bytes; false for NULL.
bool sybInternalValue(CS_CONTEXT* ctx, const CS_DATAFMT& fmt, const void* data, CS_INT length, InternalType& type,
                      std::string& out);

extern const KaTypeInfoRow kSybTypes[19];

// ODBC 3 names of the catalog results' columns, by the framework's SQL_API_ function number; null for others.
const std::vector<const char*>* sybCatalogNames(int function);

// A value of a catalog procedure's result as ODBC shows it, by its column's ODBC name: a procedure's name without
// its group number ";1", a foreign key's rules in the application's ODBC version.
void sybCatalogValue(std::string_view column, int function, bool odbc2, InternalType type, std::string& value);

// A catalog result without rows: the function's ODBC columns, every one text.
std::unique_ptr<KaFrameworkResult> sybEmptyCatalogResult(int function);

// The server's column each of `shown` catalog columns is read from (index 1 to shown; 0: none, NULL), for a
// result of `serverColumns` columns named by `serverName`. The older layout of the procedure columns (its fourth
// column not "column_name") has the name fifth and the column's kind fifteenth, and no SQL_DATA_TYPE.
std::vector<int> sybCatalogSources(int function, int shown, int serverColumns,
                                   const std::function<std::string(int)>& serverName);

// The older layout of the table privileges has a row per grantee: qualifier, owner, table, grantor, grantee and a
// flag (1 or 0) each for SELECT, INSERT, UPDATE and DELETE. Whether a result has it, by its sixth column's name.
inline bool sybOlderPrivilegeLayout(int serverColumns, const std::string& sixthName) {
    return serverColumns >= 9 && sixthName != "privilege";
}
// ODBC's rows of such a result: a row per flag that is set (a grantee's every privilege listed), IS_GRANTABLE
// NULL. Each given row holds the nine values as text (NULL as none).
using SybTextRow = std::vector<std::optional<std::string>>;
std::unique_ptr<KaFrameworkResult> sybPrivilegeFlagRows(const std::vector<SybTextRow>& rows);
