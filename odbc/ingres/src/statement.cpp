// OingStatement: classification, the repeated-query decision with value replacement, the repeated and describe
// caches, prepare and describe into the result area, parameters into the parameter area, the execute
// dispatcher (immediate text, cursor, select loop, repeated query), fetch, column data by the server's types,
// dates, and long values through the two exported data handlers.
#include "oing.h"

#include <base/packed_decimal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace {

// Case-insensitive substring test, comparing each character through toupper on its unsigned value.
// For example, "select * from t for update" contains "FOR UPDATE". An empty word is found in any
// nonempty text.
bool containsCi(std::string_view text, std::string_view word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Reads a value that starts with a 2-byte length in native byte order and returns that many bytes
// after it. The count is clamped to 0..max, so n = 5 with max = 10 gives 5 bytes, n = 20 gives 10,
// a negative n gives an empty string, and a negative max gives an empty string too.
std::string prefixed(const char* data, int max) {
    int16_t n = 0;
    std::memcpy(&n, data, 2);
    return std::string(data + 2, static_cast<std::size_t>(std::clamp<int>(n, 0, std::max(max, 0))));
}

// Decodes pairs of hex digits of either case into bytes, so "4aF0" gives the two bytes 0x4A and
// 0xF0. An odd length fails before out is touched. A bad digit fails part way and leaves out
// holding only the bytes decoded so far.
bool hexToBytes(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nib = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int a = nib(hex[i]), b = nib(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out += static_cast<char>(a << 4 | b);
    }
    return true;
}

// Creates a record of the given type, sets its owner and number, and hands ownership to the caller
// through out. It returns KA_OK in every case, because make_unique reports an allocation failure
// by throwing rather than by a status.
template <class Record>
KaStatus makeRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    auto r = std::make_unique<Record>();
    r->owner = owner;
    r->number = recNo;
    *out = r.release();
    return KA_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- records

KaStatus OingIRDRecord::copy(const BaseRecord& source) {
    // The base fields are copied first. If the base copy fails, nothing of the Ingres part is
    // copied.
    if (BaseIRDRecord::copy(source) != KA_OK) return KA_FAIL;
    // The Ingres type and length are taken only from another OingIRDRecord; from any other source
    // the record keeps its own.
    if (auto* s = dynamic_cast<const OingIRDRecord*>(&source)) ingresType = s->ingresType, ingresLength = s->ingresLength;
    // Long data belongs to the row being fetched, so the copy starts with none.
    longData.clear();
    return KA_OK;
}

KaStatus OingIPDRecord::copy(const BaseRecord& source) {
    if (BaseIPDRecord::copy(source) != KA_OK) return KA_FAIL;
    // Only the notSent mark is carried over. Any pieces or long value held in the source stay with
    // the source.
    if (auto* s = dynamic_cast<const OingIPDRecord*>(&source)) info.notSent = s->info.notSent;
    return KA_OK;
}

KaStatus OingIRD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    KaStatus st = makeRecord<OingIRDRecord>(owner, recNo, out);
    if (st == KA_OK) static_cast<OingIRDRecord*>(*out)->length = static_cast<SQLULEN>(-11);  // not yet described
    return st;
}
// A new parameter record starts as nullable and input only, which bindParam relies on when it
// rejects other directions for non-procedure statements.
KaStatus OingIPD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    KaStatus st = makeRecord<OingIPDRecord>(owner, recNo, out);
    if (st == KA_OK) (*out)->nullable = SQL_NULLABLE, (*out)->parameterType = SQL_PARAM_INPUT;
    return st;
}
KaStatus OingCofC::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    KaStatus st = makeRecord<OingCofCRecord>(owner, recNo, out);
    // The number set by makeRecord is overwritten with -1 for this descriptor's records.
    if (st == KA_OK) (*out)->number = -1;
    return st;
}

// The caller owns the returned descriptor. The descriptor is built on this statement's connection.
KaStatus OingStatement::allocIRD(BaseDescriptor** out) {
    *out = new OingIRD(connection());
    return KA_OK;
}
KaStatus OingStatement::allocIPD(BaseDescriptor** out) {
    *out = new OingIPD(connection());
    return KA_OK;
}
KaStatus OingStatement::allocCofC(BaseDescriptor** out) {
    *out = new OingCofC(connection());
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- lifecycle

OingStatement::OingStatement(BaseConnection* c) : BaseStatement(c) {
    // Registers the statement with its connection under the connection's lock. dispatch and
    // fetchRow walk this list to find open select loops and open cursors.
    std::lock_guard g(conn().lock);
    conn().statements.push_back(this);
}

// The cursor is closed and the names are released before the statement leaves the connection's
// list. closeCursor takes the same lock again while it is already held here.
OingStatement::~OingStatement() {
    std::lock_guard g(conn().lock);
    closeCursor(true);
    auto& list = conn().statements;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Leaves existing names alone, so calling it again is harmless. Repeated queries take the next
// value of the connection's counter; other statements take a number from the bitmap, which
// releaseNames gives back. A result of 0 is an error. For n = 7 the names are C7 and S7, id1 is
// 18060 and id2 is 4101.
KaStatus OingStatement::assignNames() {
    if (!names_.cursor.empty()) return KA_OK;
    bool repeated = (parseFlags & 2u) != 0;
    int n = repeated ? conn().repeatedNameCounter++ : oingTakeNumber(oingNameBitmap());
    if (n == 0) {
        addOdbcError(kaErrGeneral, 1203);
        return KA_FAIL;
    }
    names_ = {"C" + std::to_string(n), "S" + std::to_string(n), n, n + 18053, n + 4094, repeated};
    return KA_OK;
}

void OingStatement::releaseNames() {
    // Repeated numbers are not returned to the bitmap, because repeated-cache entries keep and
    // reuse them. Other numbers go back to the bitmap.
    if (!names_.cursor.empty() && !names_.repeated) oingGiveNumber(oingNameBitmap(), names_.number);
    names_ = {};
}

void OingStatement::makeNamesCurrent() {
    // In the first flavour, this tells the runtime which cursor and statement names the following
    // calls refer to. The second flavour passes the names in each call instead.
    if constexpr (!kOingSecondFlavour) ingrt_set_names(names_.cursor.c_str(), names_.statement.c_str());
}

void OingStatement::closeCursor(bool forGood) {
    std::lock_guard g(conn().lock);
    // The close is sent only when a cursor is open on a live session. A select loop is flushed
    // rather than closed. A cursor-not-open error is ignored.
    if (cursorOpen_ && conn().sessionId != 0) {
        makeNamesCurrent();
        if (conn().selectSession() == KA_OK) {
            if (selectLoop_) {
                ingrt_flush();
            } else if constexpr (kOingSecondFlavour) {
                ingrt_close_named(names_.cursor.c_str(), names_.id1, names_.id2);
            } else {
                ingrt_close();
            }
            if (oingSqlca().sqlcode < 0 && oingSqlca().sqlcode != INGRT_CURSOR_NOT_OPEN) mapIngresError();
        }
    }
    // Local state is cleared whatever the server answered. Names are kept unless the statement is
    // done for good.
    cursorOpen_ = selectLoop_ = false;
    if (forGood) releaseNames();
}

KaStatus OingStatement::setToPreparedState() {
    // The names are kept, so the prepared statement can run again.
    closeCursor(false);
    return KA_OK;
}

// Drops everything a prepare produced: cursor, names, all three areas, literals and the catalog
// mark. The low five parse bits cover every bit this file sets (2, 4, 8 and 16).
KaStatus OingStatement::setToAllocatedState(int) {
    closeCursor(true);
    resultArea_ = {};
    describedArea_ = {};
    parameterArea_ = {};
    parseFlags &= ~0x1Fu;
    kindFlags &= ~0x3Fu;
    literals_.clear();
    catalog_ = false;
    return KA_OK;
}

KaStatus OingStatement::unbindParams(int) {
    // Parameters start over from an empty area; parameterCursor_ is set back to -1.
    parameterArea_ = {};
    parameterCursor_ = -1;
    return KA_OK;
}

KaStatus OingStatement::rowCount(SQLLEN& count) {
    // The count comes from the last execute: the server's sqlerrd[2] for statements without result
    // columns, and -1 for result sets.
    count = lastRowCount_;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- prepare

KaStatus OingStatement::prepareCompile(BaseSqlString& sql) {
    std::lock_guard g(conn().lock);
    // Starts from the allocated state, so a previous cursor, names, areas and flags never carry
    // into this prepare. This runs while the lock is held, and closeCursor takes the lock again.
    setToAllocatedState(0);
    OingConnection& c = conn();
    text_ = sql.makeCopy();
    oingBlankWhiteSpace(text_, false);
    // The counter is recorded at describe time, so that repeatedLoop can later tell whether
    // another statement of this text has been re-described since.
    repeatedRedescribedSeen_ = c.repeatedRedescribed;  // described now
    kindFlags = oingClassify(text_);
    // Updatable statements are never planned as repeated, and their cursors open without "for
    // readonly".
    if (concurrency != SQL_CONCUR_READ_ONLY || containsCi(text_, "FOR UPDATE")) kindFlags |= oingKindUpdatable;
    // With a left join, every result column is reported as nullable in setUpResultRecords.
    leftJoin_ = containsCi(text_, "LEFT") && containsCi(text_, "JOIN");
    // executeText_ is the text that a select loop sends directly.
    executeText_ = text_;
    resultsSetUp_ = false;
    // Procedure statements are not described here. They get a one-entry empty result area and are
    // handled by procedureStatement at execute.
    if (kindFlags & (oingKindCreateProc | oingKindDropProc | oingKindExecProc | oingKindExecFunc)) {
        resultArea_.reset(1);
        return KA_OK;
    }
    verb_ = sql.getVerb();
    if (!(kindFlags & (oingKindUpdatable | oingKindSet))) {
        // rs is 2 when bit 4 of the statement options is set, 1 when only bit 2 is set, and 0
        // otherwise. Options 6 give 2, because bit 4 is tested first.
        int rs = c.statementOptions & 4u ? 2 : c.statementOptions & 2u ? 1 : 0;
        OingRepeatPlan plan = oingPlanRepeated(text_, verb_, c.repeatedCacheSize, rs, (c.statementOptions & 1u) != 0,
                                               getNumParams() > 0);
        // A nonzero position means the planner found a bad exponent there, and that position is
        // reported.
        if (plan.badExponentAt) {
            addOdbcError(kaErrSyntax, 1205) << static_cast<long long>(plan.badExponentAt);
            return KA_FAIL;
        }
        // The plan's text, with its literals taken out, replaces the statement text. repeatedLoop
        // sends those literals as input.
        if (plan.repeated) {
            parseFlags |= 2u;
            if (plan.aggregate) parseFlags |= 16u;
            verb_ = plan.verb;
            text_ = executeText_ = plan.text;
            literals_ = plan.literals;
            // The first cache entry with the same text supplies the names, description and verb.
            // Bit 4 marks the statement as restored, so that it is checked in prepareAndDescribe
            // and not added again in executePreparedStmt.
            for (std::size_t i = 0; i < c.repeatedCache.size(); ++i) {
                OingRepeatedEntry& e = c.repeatedCache[i];
                if (e.text != text_) continue;
                names_ = {e.cursorName, e.statementName, e.number, e.id1, e.id2, true};
                resultArea_ = e.resultArea ? *e.resultArea : OingArea();  // as the server described it
                // An entry with no stored area, such as one for a non-select, still needs a
                // one-entry area.
                if (resultArea_.empty()) resultArea_.reset(1);
                verb_ = e.verb;
                cacheIndex_ = static_cast<int>(i);
                parseFlags |= 4u;
                break;
            }
        }
    }
    // On failure the names are released as well.
    if (prepareAndDescribe() != KA_OK) {
        closeCursor(true);
        return KA_FAIL;
    }
    return setUpResultRecords();
}

KaStatus OingStatement::prepareAndDescribe() {
    OingConnection& c = conn();
    // A session and names must exist before any named call is sent.
    if (c.selectSession() != KA_OK || assignNames() != KA_OK) return KA_FAIL;
    makeNamesCurrent();
    // SET statements are not prepared; dispatch runs their text immediately.
    if (kindFlags & oingKindSet) {
        resultArea_.reset(1);
        return KA_OK;
    }
    IISQLCA& ca = oingSqlca();
    if (parseFlags & 4u) {
        // Restored from the repeated cache: a query that changes rows runs by its name and ids with nothing sent
        // first. A SELECT's rows are read into the restored description, so it is checked as a describe-cache
        // hit is: a table made again since gives the description the server has now, and the entry takes it.
        if (verb_ != BaseSqlString::verbSelect || resultArea_.used() == 0) return KA_OK;
        // The prepare gets exactly the cached number of entries, so its answer can be compared
        // with the cached description.
        OingArea cached = resultArea_;
        resultArea_.reset(cached.used());
        ingrt_prepare(names_.statement.c_str(), text_.c_str(), resultArea_.get());
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        // A matching answer keeps the cached area, with its fetch forms and buffers. A different
        // answer is described with room if needed and replaces the entry's area.
        if (resultArea_.sameDescription(cached)) {
            resultArea_ = cached;
            return KA_OK;
        }
        if (describePrepared() != KA_OK) return KA_FAIL;
        c.repeatedCache[static_cast<std::size_t>(cacheIndex_)].resultArea = std::make_unique<OingArea>(resultArea_);
        return KA_OK;
    }
    bool repeated = (parseFlags & 2u) != 0;
    describeKey_.clear();
    resultArea_.reset(1);
    // The describe cache is used only when its size is nonzero and the query is not repeated.
    if (c.describeCacheSize != 0 && !repeated) {
        describeKey_ = oingDescribeKey(text_);
        for (std::size_t i = 0; i < c.describeCache.size(); ++i) {
            OingDescribeEntry& e = c.describeCache[i];
            if (e.text != describeKey_) continue;
            // The prepare is sent with room for the entry's columns, so that its answer shows whether the
            // statement still has them: a table changed since (here or by another connection) no longer
            // matches, and the entry gives way to what the server says now.
            resultArea_.reset(e.resultArea->used());
            ingrt_prepare(names_.statement.c_str(), text_.c_str(), resultArea_.get());
            if (ca.sqlcode < 0) {
                mapIngresError();
                return KA_FAIL;
            }
            if (resultArea_.sameDescription(*e.resultArea)) {
                resultArea_ = *e.resultArea;
                cacheIndex_ = static_cast<int>(i);
                parseFlags |= 8u;
                return KA_OK;
            }
            // The stale entry is removed. executePreparedStmt adds the new description later,
            // since bit 8 stays clear.
            c.describeCache.erase(c.describeCache.begin() + static_cast<std::ptrdiff_t>(i));
            return describePrepared();
        }
    }
    // A repeated non-select sends no prepare here.
    if (repeated && verb_ != BaseSqlString::verbSelect) return KA_OK;  // defined at its first execution
    // describing may read the query's first row: the statement's query time-out bounds it too
    ingrt_timeout(static_cast<int>(std::min<SQLULEN>(queryTimeout, 4000000)));
    // The prepare gets a one-entry area. The server reports how many columns there are, and
    // describePrepared widens the area when there are more.
    ingrt_prepare(names_.statement.c_str(), text_.c_str(), resultArea_.get());
    if (ca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return describePrepared();
}

// After the prepare: describes the result columns into an area with room for them, unless the prepare's area
// had that room and holds them already.
KaStatus OingStatement::describePrepared() {
    IISQLCA& ca = oingSqlca();
    // For example, a prepare with room for 1 on a 5-column query reports 5 used. The area is reset
    // to 5 entries and described again.
    int n = resultArea_.used();
    if (n > resultArea_.allocated()) {
        resultArea_.reset(n);
        ingrt_describe(names_.statement.c_str(), resultArea_.get());
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
    }
    return KA_OK;
}

// Sets the result records up from the area as the server described it (kept in describedArea_, which the
// caches copy); the fetched area gets the forms the driver reads (a DATE as text, MONEY as a double, a long
// column through a data handler). Called again, it starts from the described area once more.
KaStatus OingStatement::setUpResultRecords() {
    // Later calls restart from the saved description. The area is rewritten below, so without this
    // a DATE already turned into CHAR 25 would be read as CHAR on the next call.
    if (!resultsSetUp_) describedArea_ = resultArea_;
    resultArea_ = describedArea_;
    int n = resultArea_.used();
    if (allocArrays(n, 1) != KA_OK) return KA_FAIL;
    for (int i = 0; i < n; ++i) {
        auto* r = dynamic_cast<OingIRDRecord*>(getColumn(i + 1));
        if (!r) return KA_FAIL;
        IISQLVAR& v = resultArea_.var(i);
        // A negative sqltype marks a nullable column; a left join makes every column nullable.
        bool nullable = v.sqltype < 0 || leftJoin_;
        int type = std::abs(v.sqltype);
        int len = v.sqllen;
        r->ingresType = type, r->ingresLength = len;
        SQLSMALLINT sqlType = 0;
        SQLULEN size = 0;
        SQLSMALLINT scale = 0;
        std::size_t buffer = 0;
        int fetchType = type, fetchLen = len;
        std::string typeName;
        switch (type) {
        // A DATE is fetched as 25 characters into a 26-byte buffer, reported as a timestamp of
        // size 19, and parsed in getData.
        case INGRT_DATE: sqlType = SQL_TYPE_TIMESTAMP, size = 19, fetchType = INGRT_CHAR, fetchLen = 25, buffer = 26, typeName = "DATE"; break;
        // MONEY is fetched as an 8-byte double and reported as DECIMAL(15,2).
        case INGRT_MONEY: sqlType = SQL_DECIMAL, size = 15, scale = 2, fetchType = INGRT_FLOAT, fetchLen = 8, buffer = 8, typeName = "MONEY"; break;
        case INGRT_DECIMAL:
            // The length holds the precision in its high byte and the scale in its low byte.
            // Length 2562 (0x0A02) gives precision 10, scale 2 and a packed buffer of (10+2)/2 = 6
            // bytes.
            sqlType = SQL_DECIMAL, size = static_cast<SQLULEN>((len >> 8) & 0xFF), scale = static_cast<SQLSMALLINT>(len & 0xFF);
            buffer = (size + 2) / 2, typeName = "DECIMAL";
            break;
        case INGRT_CHAR: sqlType = SQL_CHAR, size = static_cast<SQLULEN>(len), buffer = static_cast<std::size_t>(len) + 1, typeName = "CHAR"; break;
        // The buffer has 2 extra bytes for the length prefix. A zero-length VARCHAR is reported
        // with size 1.
        case INGRT_VARCHAR: sqlType = SQL_VARCHAR, size = len ? static_cast<SQLULEN>(len) : 1, buffer = static_cast<std::size_t>(len) + 2, typeName = "VARCHAR"; break;
        // Long types get no value buffer. They are fetched through the data handler, with fetchLen
        // naming the long type.
        case INGRT_LVCH: sqlType = SQL_LONGVARCHAR, size = 2147483647, fetchType = INGRT_HANDLER, fetchLen = INGRT_LVCH, typeName = "LONG VARCHAR"; break;
        case INGRT_BYTE: sqlType = SQL_BINARY, size = static_cast<SQLULEN>(len), buffer = static_cast<std::size_t>(len), typeName = "BYTE"; break;
        case INGRT_VBYTE: sqlType = SQL_VARBINARY, size = static_cast<SQLULEN>(len), buffer = static_cast<std::size_t>(len) + 2, typeName = "BYTE VARYING"; break;
        case INGRT_LBYTE: sqlType = SQL_LONGVARBINARY, size = 2147483647, fetchType = INGRT_HANDLER, fetchLen = INGRT_LBYTE, typeName = "LONG BYTE"; break;
        case INGRT_INT:
            // A length of 1 gives TINYINT of size 3, 2 gives SMALLINT of 5, 8 gives BIGINT of 19,
            // and any other length gives INTEGER of 10.
            sqlType = len == 1 ? SQL_TINYINT : len == 2 ? SQL_SMALLINT : len == 8 ? SQL_BIGINT : SQL_INTEGER;
            size = len == 1 ? 3 : len == 2 ? 5 : len == 8 ? 19 : 10, buffer = static_cast<std::size_t>(len);
            typeName = len == 1 ? "INTEGER1" : len == 2 ? "SMALLINT" : len == 8 ? "BIGINT" : "INTEGER";
            break;
        case INGRT_FLOAT:
            // A 4-byte float is REAL of 7 digits; any other float length is DOUBLE of 15.
            sqlType = len == 4 ? SQL_REAL : SQL_DOUBLE, size = len == 4 ? 7 : 15, buffer = static_cast<std::size_t>(len);
            typeName = len == 4 ? "FLOAT4" : "FLOAT";
            break;
        case 0:
            // A column with type 0 fails the whole set-up.
            addOdbcError(kaErrSyntax, 6003);
            return KA_FAIL;
        // Any other type is reported as VARCHAR of its own length and fetched unchanged.
        default: sqlType = SQL_VARCHAR, size = static_cast<SQLULEN>(len), buffer = static_cast<std::size_t>(len); break;
        }
        // The fetch form is written back into the area, with the sign keeping the nullability.
        v.sqltype = static_cast<int16_t>(nullable ? -fetchType : fetchType);
        v.sqllen = static_cast<int16_t>(fetchLen);
        resultArea_.allocData(i, buffer);
        // The record keeps the context (this statement and the column) and the handler struct. The
        // area gets a copy of the handler, so the runtime calls Oinggetdatafunc with a pointer
        // into the record while it fetches a row.
        if (fetchType == INGRT_HANDLER) {
            r->longContext = {this, i + 1};
            r->handler = {&r->longContext, &Oinggetdatafunc};
            resultArea_.allocData(i, sizeof(IIDATAHANDLER));
            std::memcpy(resultArea_.var(i).sqldata, &r->handler, sizeof r->handler);
        }
        r->setConciseType(sqlType);
        r->length = size;
        // Sizes are capped to each field's range, so a long column's size of 2147483647 gives
        // precision 32767, and its display size of size+2 stays at 2147483647.
        r->precision = static_cast<SQLSMALLINT>(std::min<SQLULEN>(size, 32767));
        r->scale = scale;
        r->octetLength = static_cast<SQLLEN>(std::min<SQLULEN>(size, 2147483647));
        r->displaySize = static_cast<SQLINTEGER>(std::min<SQLULEN>(size + 2, 2147483647));
        r->typeName = r->localTypeName = typeName;
        r->nullable = nullable ? SQL_NULLABLE : SQL_NO_NULLS;
        // Only character types compare case-sensitively, and only MONEY is fixed precision and
        // scale.
        r->caseSensitive = type == INGRT_CHAR || type == INGRT_VARCHAR || type == INGRT_LVCH ? SQL_TRUE : SQL_FALSE;
        r->fixedPrecScale = type == INGRT_MONEY ? SQL_TRUE : SQL_FALSE;
        r->numPrecRadix = sqlType == SQL_DECIMAL || type == INGRT_INT ? 10 : type == INGRT_FLOAT ? 2 : 0;
        // Short character and byte types are fully searchable; long types cannot be used in a
        // predicate; the rest allow basic predicates.
        r->searchable = type == INGRT_CHAR || type == INGRT_VARCHAR || type == INGRT_BYTE || type == INGRT_VBYTE ? SQL_SEARCHABLE
                        : type == INGRT_LVCH || type == INGRT_LBYTE ? SQL_PRED_NONE : SQL_PRED_BASIC;
        std::string name = resultArea_.name(i);
        bool unnamed = name.empty();
        // A name made of "col" and digits that equal the column's position, such as col3 for the
        // third column, is treated as unnamed. This does not apply when oingSelectItemIsNamed
        // finds that name given in the select list. The size test ensures at least one digit.
        if (name.size() > 3 && (name.compare(0, 3, "col") == 0) &&
            name.find_first_not_of("0123456789", 3) == std::string::npos && std::stoi(name.substr(3, 6)) == i + 1 &&
            !oingSelectItemIsNamed(text_, i + 1, name))
            unnamed = true;
        r->name = r->label = r->baseColumnName = unnamed ? std::string() : name;
        r->unnamed = unnamed ? SQL_UNNAMED : SQL_NAMED;
        // Unnamed columns and the tid column are read-only.
        r->updatable = unnamed || name == "tid" ? SQL_ATTR_READONLY : SQL_ATTR_READWRITE_UNKNOWN;
    }
    resultsSetUp_ = true;
    return KA_OK;
}

KaStatus OingStatement::calcNumResultCols() {
    // Records are set up again only before the first set-up or when their count no longer matches
    // the area.
    if (resultsSetUp_ && numResultCols() == resultArea_.used()) return KA_OK;
    return setUpResultRecords();
}

// ---------------------------------------------------------------------------------------------- parameters

KaStatus OingStatement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    auto* ip = dynamic_cast<OingIPDRecord*>(getParam(param));
    if (!ip) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    SQLSMALLINT sqlType = ip->conciseType;
    bool binaryTarget = sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
    // First and middle chunks are only converted and collected in pieces; the area is filled when
    // the last chunk, or a whole value, arrives. A first chunk throws away earlier pieces.
    if (chunk == chunkFirst || chunk == chunkMiddle) {
        if (chunk == chunkFirst) ip->pieces.clear();
        std::string piece;
        // A binary target with a non-character C type collects raw bytes. Anything else collects
        // text, which is converted whole on the last chunk.
        if (convertCToInternal(ip, value, length, binaryTarget && ip->cType != SQL_C_CHAR ? itBinary : itChar, piece) != KA_OK)
            return KA_FAIL;
        ip->pieces += piece;
        return KA_OK;
    }
    bool procedure = (kindFlags & (oingKindExecProc | oingKindExecFunc)) != 0;
    // A function's first parameter is never placed in the area; parameterCursor_ goes back to -1.
    if ((kindFlags & oingKindExecFunc) && param == 1) {
        parameterCursor_ = -1;
        return KA_OK;
    }
    ip->info.notSent = false;
    // A procedure parameter left at its default is marked not sent and takes no entry.
    if (procedure && length == SQL_DEFAULT_PARAM) {
        ip->info.notSent = true;
        return KA_OK;
    }
    if (length == SQL_DEFAULT_PARAM) {
        addOdbcError(kaErrNotImplemented, 6074);
        return KA_FAIL;
    }
    if (!procedure && ip->parameterType != SQL_PARAM_INPUT) {
        addOdbcError(kaErrRowValue);
        return KA_FAIL;
    }
    // The area is created on first use with room for the larger of the declared count and this
    // parameter. For example, with 3 declared and parameter 5 bound first, it gets 5 entries.
    // Later, grow and setUsed keep every bound position inside it.
    if (parameterArea_.empty()) parameterArea_.reset(std::max(getNumParams(), param));
    parameterArea_.grow(param);
    int i = param - 1;
    parameterArea_.setUsed(std::max(parameterArea_.used(), param));
    parameterCursor_ = i;
    IISQLVAR& v = parameterArea_.var(i);
    SQLULEN columnSize = ip->length;
    int type = 0;
    std::size_t bytes = 0;
    int entryLength = 0;
    switch (sqlType) {
    // TINYINT, SMALLINT and BIT are all sent as 2-byte integers.
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_BIT: type = INGRT_INT, entryLength = 2; break;
    case SQL_INTEGER: type = INGRT_INT, entryLength = 4; break;
    case SQL_BIGINT: type = INGRT_INT, entryLength = 8; break;
    case SQL_REAL: type = INGRT_FLOAT, entryLength = 4; break;
    case SQL_FLOAT: case SQL_DOUBLE: type = INGRT_FLOAT, entryLength = 8; break;
    case SQL_NUMERIC: case SQL_DECIMAL: {  // packed decimal digits: a double would lose those past the 15th
        // Precision is clamped to 1..31 and scale to 0..p. A column size of 12 with scale 3 gives
        // entry length 12*256+3 = 3075 and 7 packed bytes; a size of 0 gives precision 1.
        int p = static_cast<int>(std::clamp<SQLULEN>(columnSize, 1, 31)), s = std::clamp<int>(ip->scale, 0, p);
        type = INGRT_DECIMAL, entryLength = p * 256 + s, bytes = static_cast<std::size_t>((p + 2) / 2);
        break;
    }
    // Character types get their length once the value is known.
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: type = INGRT_VARCHAR; break;
    case SQL_BINARY: type = INGRT_BYTE; break;
    case SQL_VARBINARY: type = INGRT_VBYTE; break;
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIMESTAMP: type = INGRT_CHAR, entryLength = 25; break;
    // Long types go through the put-data handler.
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY: type = INGRT_HANDLER; break;
    default:
        addOdbcError(kaErrGeneral, 6059) << static_cast<int>(sqlType);
        return KA_FAIL;
    }
    // A NULL converts no data. Its buffer is at least 2 bytes (or the packed size), its indicator
    // is -1, and a handler type is declared as VARCHAR of length 0.
    if (length == SQL_NULL_DATA) {
        // an output (a by-reference parameter with no value going in) gets room for its answer
        if (ip->parameterType != SQL_PARAM_INPUT && (type == INGRT_VARCHAR || type == INGRT_VBYTE || type == INGRT_BYTE))
            entryLength = static_cast<int>(std::clamp<SQLULEN>(columnSize, 1, 32000)) + (type == INGRT_BYTE ? 0 : 2);
        parameterArea_.allocData(i, std::max<std::size_t>(bytes, static_cast<std::size_t>(std::max(entryLength, 2))));
        v.sqltype = static_cast<int16_t>(-(type == INGRT_HANDLER ? INGRT_VARCHAR : type));
        v.sqllen = static_cast<int16_t>(type == INGRT_HANDLER ? 0 : entryLength);
        parameterArea_.indicator(i) = -1;
        return KA_OK;
    }
    std::string data;
    // The internal type follows the entry. An 8-byte INT becomes a big integer, a date text
    // becomes a timestamp, DECIMAL becomes numeric text, and long binary and the byte types become
    // binary; everything else is text.
    InternalType it = type == INGRT_INT ? (entryLength == 2 ? itShort : entryLength == 4 ? itLong : itBigInt)
                    : type == INGRT_FLOAT ? (entryLength == 4 ? itFloat : itDouble)
                    : type == INGRT_DECIMAL ? itNumericText
                    : type == INGRT_CHAR ? itTimestamp
                    : (type == INGRT_BYTE || type == INGRT_VBYTE || (type == INGRT_HANDLER && sqlType == SQL_LONGVARBINARY))
                        ? itBinary : itChar;
    if (chunk == chunkLast) {
        std::string tail;
        if (convertCToInternal(ip, value, length, binaryTarget && ip->cType != SQL_C_CHAR ? itBinary : itChar, tail) != KA_OK)
            return KA_FAIL;
        // The collected pieces and the tail make up the whole value, and the pieces are emptied
        // for the next bind.
        data = std::move(ip->pieces) + tail;
        ip->pieces.clear();
        // pieces of text are read whole: for a binary value they are hexadecimal pairs, which a piece may split
        if (it != itChar && (it != itBinary || ip->cType == SQL_C_CHAR)) {
            std::string whole;
            if (kaConvertCToInternal(SQL_C_CHAR, data.data(), static_cast<SQLLEN>(data.size()), it, whole) != KA_OK) return KA_FAIL;
            data = whole;
        }
    } else if (it == itBinary && ip->cType == SQL_C_CHAR) {
        // character data for a binary column is hexadecimal text
        std::string text;
        if (convertCToInternal(ip, value, length, itChar, text) != KA_OK) return KA_FAIL;
        // An odd length or a non-hex digit is reported as an invalid cast with the text.
        if (!hexToBytes(text, data)) {
            addOdbcError(kaErrInvalidCast) << text;
            return KA_FAIL;
        }
    } else if (convertCToInternal(ip, value, length, it, data) != KA_OK) {
        return KA_FAIL;
    }
    // a character column's size counts characters (every byte that does not continue a UTF-8 sequence), a byte
    // column's bytes
    std::size_t measured = data.size();
    if (type == INGRT_VARCHAR)
        measured = static_cast<std::size_t>(
            std::count_if(data.begin(), data.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    // A column size of 0 skips this check. A value that is too long is refused rather than cut.
    if ((type == INGRT_VARCHAR || type == INGRT_BYTE || type == INGRT_VBYTE) && columnSize > 0 && measured > columnSize) {
        addOdbcError(kaErrRightTruncation);
        return KA_FAIL;
    }
    // This test counts bytes, not the characters measured above.
    if ((type == INGRT_VARCHAR || type == INGRT_VBYTE) && data.size() > 32000) {
        // longer than a descriptor entry can carry (a 16-bit length): sent as a long value
        sqlType = type == INGRT_VBYTE ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
        type = INGRT_HANDLER;
    }
    // Procedures take no handler values, including text made long by the test above.
    if (type == INGRT_HANDLER && procedure) {
        addOdbcError(kaErrGeneral, 1211);
        return KA_FAIL;
    }
    switch (type) {
    case INGRT_INT: case INGRT_FLOAT:
        // At most entryLength bytes of the converted value are copied.
        std::memcpy(parameterArea_.allocData(i, static_cast<std::size_t>(entryLength)), data.data(),
                    std::min<std::size_t>(data.size(), static_cast<std::size_t>(entryLength)));
        break;
    case INGRT_DECIMAL: {
        int p = (entryLength >> 8) & 0xFF, s = entryLength & 0xFF;
        // A value that does not fit the precision and scale is reported as out of range, with the
        // value.
        if (!zv::base::packed::pack(data, p, s, std::span<char>(parameterArea_.allocData(i, bytes), bytes))) {
            addOdbcError(kaErrOutOfRange) << data;
            return KA_FAIL;
        }
        break;
    }
    case INGRT_CHAR: {
        // The converted timestamp bytes fill the struct, up to its size. The text made in the
        // connection's date format is cut to 25 characters, and the entry length is the length
        // actually used.
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, data.data(), std::min(sizeof ts, data.size()));
        std::string text = oingTimestampText(ts, conn().dateFormat, kOingSecondFlavour);
        std::memcpy(parameterArea_.allocData(i, 26), text.data(), std::min<std::size_t>(text.size(), 25));
        entryLength = static_cast<int>(std::min<std::size_t>(text.size(), 25));
        break;
    }
    case INGRT_VARCHAR: case INGRT_VBYTE: {
        // The data is at most 32000 bytes here, so its length fits the 2-byte prefix. The entry
        // length counts that prefix.
        char* d = parameterArea_.allocData(i, data.size() + 2);
        auto n = static_cast<int16_t>(data.size());
        std::memcpy(d, &n, 2);
        std::memcpy(d + 2, data.data(), data.size());
        entryLength = static_cast<int>(data.size()) + 2;
        break;
    }
    case INGRT_BYTE:
        std::memcpy(parameterArea_.allocData(i, data.size()), data.data(), data.size());
        entryLength = static_cast<int>(data.size());
        break;
    case INGRT_HANDLER: {
        // The value moves into the record's info, which Oingputdatafunc sends in segments. The
        // handler in the area points at that info, so the parameter record has to live until the
        // statement runs.
        ip->info.connection = &conn();
        ip->info.data = std::move(data);
        IIDATAHANDLER h{&ip->info, &Oingputdatafunc};
        std::memcpy(parameterArea_.allocData(i, sizeof h), &h, sizeof h);
        entryLength = sqlType == SQL_LONGVARBINARY ? INGRT_LBYTE : INGRT_LVCH;
        break;
    }
    }
    // Every sent value is declared nullable (a negative type) with indicator 0.
    v.sqltype = static_cast<int16_t>(-type);
    v.sqllen = static_cast<int16_t>(entryLength);
    parameterArea_.indicator(i) = 0;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- execute

KaStatus OingStatement::openCursor(bool readonly, IISQLDA* input) {
    // A read-only cursor is opened with " for readonly " after the statement name.
    std::string query = names_.statement + (readonly ? " for readonly " : "");
    if constexpr (kOingSecondFlavour) {
        ingrt_open_named(names_.cursor.c_str(), names_.id1, names_.id2, query.c_str(), input);
    } else {
        makeNamesCurrent();
        ingrt_open(query.c_str(), input);
    }
    if (oingSqlca().sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    // cursorOpen_ is set before the description is followed, so that closeCursor closes the cursor
    // even if following it fails.
    cursorOpen_ = true;
    return followDescription(false);
}

KaStatus OingStatement::followDescription(bool prepareAgain) {
    // The description is changed only when the runtime raises the description warning.
    if (oingSqlca().sqlwarn[INGRT_WARN_DESCRIPTION] != 'W') return KA_OK;
    OingArea now;
    // At most two passes. The first pass prepares again (or describes), and if more columns are
    // used than there is room for, the second describes into a larger area. For example, 3
    // described columns and a table that now has 5 lead to reset(5) and a second describe.
    now.reset(std::max(describedArea_.used(), 1));
    for (int pass = 0; pass < 2; ++pass) {
        // the statement prepared again answers its columns; a second pass with more room describes them
        if (prepareAgain && pass == 0) ingrt_prepare(names_.statement.c_str(), text_.c_str(), now.get());
        else ingrt_describe(names_.statement.c_str(), now.get());
        if (oingSqlca().sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        if (now.used() <= now.allocated()) break;
        now.reset(now.used());
    }
    resultArea_ = now;
    // With resultsSetUp_ cleared, setUpResultRecords saves this area as the new described area.
    resultsSetUp_ = false;
    return setUpResultRecords();
}

KaStatus OingStatement::repeatedLoop() {
    OingArea literals;
    IISQLDA* input = parameterArea_.used() > 0 ? parameterArea_.get() : nullptr;
    // When literals were taken out of the text, they form the input in place of the bound
    // parameters.
    if (!literals_.empty()) {
        literals.reset(static_cast<int>(literals_.size()));
        literals.setUsed(static_cast<int>(literals_.size()));
        for (std::size_t k = 0; k < literals_.size(); ++k) {
            int i = static_cast<int>(k);
            const OingLiteral& l = literals_[k];
            IISQLVAR& v = literals.var(i);
            // A NULL literal is sent as a VARCHAR with indicator -1.
            if (l.kind == OingLiteral::null) {
                literals.allocData(i, 2);
                v.sqltype = -INGRT_VARCHAR;
                literals.indicator(i) = -1;
            } else if (l.kind == OingLiteral::text || l.value.size() > 30) {
                char* d = literals.allocData(i, l.value.size() + 2);
                auto n = static_cast<int16_t>(std::min<std::size_t>(l.value.size(), 32000));
                std::memcpy(d, &n, 2);
                std::memcpy(d + 2, l.value.data(), static_cast<std::size_t>(n));
                v.sqltype = -INGRT_VARCHAR, v.sqllen = static_cast<int16_t>(n + 2);
            } else if (l.value.find_first_of(".eE") == std::string::npos) {
                // an integer stays exact: 8 bytes
                long long x = std::strtoll(l.value.c_str(), nullptr, 10);
                std::memcpy(literals.allocData(i, 8), &x, 8);
                v.sqltype = -INGRT_INT, v.sqllen = 8;
            } else {
                // A number with a point or an exponent is sent as an 8-byte double.
                double x = std::strtod(l.value.c_str(), nullptr);
                std::memcpy(literals.allocData(i, 8), &x, 8);
                v.sqltype = -INGRT_FLOAT, v.sqllen = 8;
            }
        }
        input = literals.get();
    }
    IISQLCA& ca = oingSqlca();
    // A result of 0 means the server does not know the query yet. The query is then defined and
    // executed once more, so a first execution defines it.
    int known = ingrt_repeat_exec(names_.cursor.c_str(), names_.id1, names_.id2, input);
    if (ca.sqlcode >= 0 && known == 0) {
        ingrt_repeat_define(names_.cursor.c_str(), names_.id1, names_.id2, text_.c_str());
        if (ca.sqlcode >= 0) ingrt_repeat_exec(names_.cursor.c_str(), names_.id1, names_.id2, input);
    }
    if (ca.sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    if (verb_ != BaseSqlString::verbSelect) return KA_OK;
    // A select's rows are read as a select loop.
    cursorOpen_ = selectLoop_ = true;
    OingConnection& c = conn();
    // On the description warning, the statement is prepared again, every entry of its text takes
    // the new columns, and the shared counter moves on so that other statements follow.
    if (ca.sqlwarn[INGRT_WARN_DESCRIPTION] == 'W') {
        if (followDescription(true) != KA_OK) return KA_FAIL;
        // The statements that share this text's names take its columns from the repeated cache: the runtime
        // warns no more, since the statement it compares with is described anew.
        for (OingRepeatedEntry& e : c.repeatedCache)
            if (e.text == text_) e.resultArea = std::make_unique<OingArea>(describedArea_);
        repeatedRedescribedSeen_ = ++c.repeatedRedescribed;
        return KA_OK;
    }
    // If no statement has been re-described since this one last looked, nothing changes.
    if (repeatedRedescribedSeen_ == c.repeatedRedescribed) return KA_OK;
    // Another statement was described again since: this one follows its entry when it is of this text.
    repeatedRedescribedSeen_ = c.repeatedRedescribed;
    for (OingRepeatedEntry& e : c.repeatedCache) {
        // Only an entry of this text whose description differs from this statement's replaces it.
        if (e.text != text_ || !e.resultArea || e.resultArea->sameDescription(describedArea_)) continue;
        resultArea_ = *e.resultArea;
        resultsSetUp_ = false;
        return setUpResultRecords();
    }
    return KA_OK;
}

KaStatus OingStatement::dispatch() {
    OingConnection& c = conn();
    // A select loop (a repeated select, or any select with EnableSelectLoop) holds the session until its last
    // row: whatever another statement sent meanwhile would end it, and its remaining rows would be the other
    // statement's. The second statement is refused while the loop is open, as SQL_MAX_CONCURRENT_ACTIVITIES
    // (1 in those modes) tells the application.
    for (OingStatement* s : c.statements)
        if (s != this && s->loopIsOpen()) {
            // The error is the same one assignNames reports when no number is left.
            addOdbcError(kaErrGeneral, 1203);
            return KA_FAIL;
        }
    // Names are made current and the session selected before the timeout and any request.
    makeNamesCurrent();
    if (c.selectSession() != KA_OK) return KA_FAIL;
    ingrt_timeout(static_cast<int>(std::min<SQLULEN>(queryTimeout, 4000000)));  // 0: no limit
    if (kindFlags & (oingKindCreateProc | oingKindDropProc | oingKindExecProc | oingKindExecFunc))
        return procedureStatement();
    IISQLCA& ca = oingSqlca();
    if (kindFlags & oingKindSet) {
        // SET is refused in manual commit. Otherwise the open work is committed first and the text
        // runs immediately.
        if (c.autoCommit == SQL_AUTOCOMMIT_OFF) {
            addOdbcError(kaErrGeneral, 1204);
            return KA_FAIL;
        }
        if (c.commitWork() != KA_OK) return KA_FAIL;
        return c.execImmediate(text_);
    }
    if (parseFlags & 2u) return repeatedLoop();
    // A cursor left from an earlier execution is closed before the statement runs again.
    closeCursor(false);
    IISQLDA* input = parameterArea_.used() > 0 ? parameterArea_.get() : nullptr;
    bool readonly = !(kindFlags & oingKindUpdatable);
    // Statements without result columns are executed by name, with no cursor.
    if (resultColumns() == 0) {
        ingrt_execute(names_.statement.c_str(), input);
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        return KA_OK;
    }
    // The select loop is used only without parameters, for read-only queries, and when bit 2 of
    // the connection flags is set. It sends executeText_ directly.
    if (!input && readonly && (c.connectFlags & 2u)) {
        ingrt_loop_start(executeText_.c_str(), nullptr);
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        cursorOpen_ = selectLoop_ = true;
        return followDescription(true);
    }
    return openCursor(readonly, input);
}


void OingStatement::cancelServerOp() {
    // not the connection's lock: the request being broken off holds it
    if (int id = conn().sessionId) ingrt_break(id);
}

void OingStatement::endServerCancel() {
    // A session id of 0 means no session, so there is nothing to reset.
    if (int id = conn().sessionId) ingrt_break_reset(id);
}

KaStatus OingStatement::executePreparedStmt() {
    std::lock_guard g(conn().lock);
    OingConnection& c = conn();
    KaStatus st = dispatch();
    // The row count is set even when dispatch failed: the server's count for statements without
    // result columns, and -1 for those with them.
    lastRowCount_ = resultColumns() == 0 ? oingSqlca().sqlerrd[2] : -1;
    if (st != KA_OK) return KA_FAIL;
    // In auto-commit, statements without a result set are committed here. SET was committed before
    // it ran.
    if (resultColumns() == 0 && c.autoCommit == SQL_AUTOCOMMIT_ON && !(kindFlags & oingKindSet) &&
        c.commitWork() != KA_OK)
        return KA_FAIL;
    // A repeated query's first successful execution adds an entry. When the cache is full, the
    // oldest entry is dropped first; with a size of 2 and 2 entries, the first is erased before
    // the push.
    if ((parseFlags & 2u) && !(parseFlags & 4u) && c.repeatedCacheSize > 0) {
        if (static_cast<int>(c.repeatedCache.size()) >= c.repeatedCacheSize) c.repeatedCache.erase(c.repeatedCache.begin());
        OingRepeatedEntry e;
        e.text = text_, e.verb = verb_;
        if (describedArea_.used() > 0) e.resultArea = std::make_unique<OingArea>(describedArea_);
        e.cursorName = names_.cursor, e.statementName = names_.statement;
        e.number = names_.number, e.id1 = names_.id1, e.id2 = names_.id2;
        c.repeatedCache.push_back(std::move(e));
        parseFlags |= 4u;
    } else if (!(parseFlags & 2u) && c.describeCacheSize > 0 && verb_ == BaseSqlString::verbSelect && !(parseFlags & 8u)) {
        // one entry a key: another statement of the same key may have put its own in since this one looked
        auto& cache = c.describeCache;
        // Entries of the same key are removed, and when the cache is still full, the oldest goes
        // before the new entry is added.
        cache.erase(std::remove_if(cache.begin(), cache.end(), [&](const OingDescribeEntry& e) { return e.text == describeKey_; }),
                    cache.end());
        if (static_cast<int>(cache.size()) >= c.describeCacheSize) cache.erase(cache.begin());
        cache.push_back({describeKey_, std::make_unique<OingArea>(describedArea_)});
        parseFlags |= 8u;
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- fetch

KaStatus OingStatement::fetchRow(bool& found) {
    // With no open cursor, it reports no row and succeeds.
    std::lock_guard g(conn().lock);
    found = false;
    if (!cursorOpen_) return KA_OK;
    OingConnection& c = conn();
    makeNamesCurrent();
    if (c.selectSession() != KA_OK) return KA_FAIL;
    // Long values belong to one row; the data handler fills them again during the fetch.
    for (int col = 1; col <= resultColumns(); ++col)
        if (auto* r = dynamic_cast<OingIRDRecord*>(getColumn(col))) r->longData.clear(), r->longTruncated = false;
    IISQLCA& ca = oingSqlca();
    if (selectLoop_) {
        // A zero row ends the loop, and its state is cleared with no flush.
        int row = ingrt_loop_next(resultArea_.get());
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        found = row != 0;
        if (!found) cursorOpen_ = selectLoop_ = false;
    } else {
        if constexpr (kOingSecondFlavour) ingrt_fetch_named(names_.cursor.c_str(), names_.id1, names_.id2, resultArea_.get());
        else ingrt_fetch(resultArea_.get());
        if (ca.sqlcode < 0) {
            mapIngresError();
            return KA_FAIL;
        }
        found = ca.sqlcode != INGRT_NOT_FOUND;
        // The end of the rows closes the cursor but keeps the names for the next execution.
        if (!found) closeCursor(false);
    }
    // In auto-commit on a server that is not Ingres, the end of rows commits when fewer than two
    // statements still have result cursors open. One other open cursor still allows the commit.
    if (!found && !c.ingresServer() && c.autoCommit == SQL_AUTOCOMMIT_ON) {
        int open = 0;
        for (OingStatement* s : c.statements)
            if (s->cursorIsOpen() && s->resultColumns() > 0) ++open;
        if (open < 2 && c.commitWork() != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingStatement::convertTimestamp(std::string_view text, SQL_TIMESTAMP_STRUCT& out) {
    OingConnection& c = conn();
    int format = c.dateFormat;
    // format is passed by reference. When the connection's format is still 0, it takes the format
    // this conversion reports.
    if (!oingConvertTimestamp(text, format, c.centuryBoundary, out)) {
        addOdbcError(kaErrGeneral, 1209);
        return KA_FAIL;
    }
    if (c.dateFormat == 0) c.dateFormat = format;
    return KA_OK;
}

KaStatus OingStatement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    auto* r = dynamic_cast<OingIRDRecord*>(getColumn(col));
    // Columns past the area are refused, as are records that are not OingIRDRecords.
    if (!r || col > resultArea_.used()) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    int i = col - 1;
    if (resultArea_.indicator(i) < 0) return out.setNull();
    const char* d = resultArea_.var(i).sqldata;
    int len = r->ingresLength;
    switch (r->ingresType) {
    case INGRT_DATE: {
        SQL_TIMESTAMP_STRUCT ts{};
        // A date is read from its fixed 25-character text.
        if (convertTimestamp(std::string_view(d, 25), ts) != KA_OK) return KA_FAIL;
        return convertInternalToC(col, cType, out, &ts, sizeof ts, itTimestamp);
    }
    case INGRT_MONEY: return convertInternalToC(col, cType, out, d, 8, itDouble);
    case INGRT_DECIMAL: {
        // The packed size comes from the precision in the high byte; the scale in the low byte
        // places the point. A value that cannot be unpacked is an error.
        auto text = zv::base::packed::unpack(
            std::span<const char>(d, static_cast<std::size_t>(zv::base::packed::bytesFor(len >> 8 & 0xFF))), len & 0xFF);
        if (!text) {
            addOdbcError(kaErrGeneral, 1213);
            return KA_FAIL;
        }
        return convertInternalToC(col, cType, out, text->data(), static_cast<SQLLEN>(text->size()), itNumericText);
    }
    // a char value ends at the entry's end or at its first zero byte (the runtime pads it to its characters)
    case INGRT_CHAR: return convertInternalToC(col, cType, out, d, static_cast<SQLLEN>(strnlen(d, static_cast<std::size_t>(len))), itChar);
    case INGRT_VARCHAR: {
        // The length prefix is trusted only up to the declared length.
        std::string s = prefixed(d, len);
        return convertInternalToC(col, cType, out, s.data(), static_cast<SQLLEN>(s.size()), itChar);
    }
    case INGRT_VBYTE: {
        std::string s = prefixed(d, len);
        return convertInternalToC(col, cType, out, s.data(), static_cast<SQLLEN>(s.size()), itBinary);
    }
    // A BYTE value is always its full declared length.
    case INGRT_BYTE: return convertInternalToC(col, cType, out, d, len, itBinary);
    case INGRT_LVCH:
    case INGRT_LBYTE: {
        // the value was read while the row was fetched, up to what the application can take
        return convertInternalToC(col, cType, out, r->longData.data(), static_cast<SQLLEN>(r->longData.size()),
                                  r->ingresType == INGRT_LVCH ? itChar : itBinary);
    }
    case INGRT_INT: {
        std::int64_t v = 0;
        // Every integer width is widened to a signed 64-bit value; a 1-byte value is taken as
        // signed.
        if (len == 1) v = static_cast<int8_t>(*d);
        else if (len == 2) { int16_t x; std::memcpy(&x, d, 2); v = x; }
        else if (len == 4) { int32_t x; std::memcpy(&x, d, 4); v = x; }
        else std::memcpy(&v, d, 8);
        return convertInternalToC(col, cType, out, &v, sizeof v, itBigInt);
    }
    case INGRT_FLOAT:
        return convertInternalToC(col, cType, out, d, len == 4 ? 4 : 8, len == 4 ? itFloat : itDouble);
    }
    // Types reported as VARCHAR in set-up are passed on as their raw bytes, for the declared
    // length.
    return convertInternalToC(col, cType, out, d, len, itChar);
}

// ---------------------------------------------------------------------------------------------- long data

void OingStatement::readLongColumn(int column) {
    // Runs while the row is fetched, through Oinggetdatafunc. The value is kept in longData for
    // getData.
    auto* r = dynamic_cast<OingIRDRecord*>(getColumn(column));
    if (!r) return;
    OingConnection& c = conn();
    // A column read with SQLGetData is read up to DefaultLongDataBuffLen. A bound column is read as far as its
    // buffer shows it (one byte more, to tell a cut), in the C type it is bound as (SQL_C_DEFAULT: its type's
    // default): wide text takes up to three bytes for each of its units.
    SQLLEN size = c.defaultLongDataBuffLen;
    if (BaseRecord* bound = ard() ? ard()->getRecord(column, false) : nullptr; bound && bound->dataPtr) {
        SQLSMALLINT t = bound->conciseType == SQL_C_DEFAULT ? kaDefaultCType(r->conciseType) : bound->conciseType;
        // For example, a SQL_C_WCHAR buffer of 200 bytes reads up to 301 bytes, a SQL_C_CHAR
        // buffer of 100 reads 101, and other types read 80.
        size = t == SQL_C_WCHAR                      ? bound->octetLength / 2 * 3 + 1
               : t == SQL_C_CHAR || t == SQL_C_BINARY ? bound->octetLength + 1
                                                      : 80;
    }
    r->longData.clear();
    r->longTruncated = false;
    // The segment buffer has at least one byte.
    std::vector<char> piece(static_cast<std::size_t>(std::max<std::int32_t>(c.longDataSegmentSize, 1)));
    std::int32_t got = 0, ended = 0;
    // Segments are requested up to the size still missing. The loop stops on an error, at the
    // value's end, or when nothing more comes.
    while (static_cast<SQLLEN>(r->longData.size()) < size) {
        auto want = static_cast<std::int32_t>(std::min<SQLLEN>(c.longDataSegmentSize, size - static_cast<SQLLEN>(r->longData.size())));
        ingrt_lo_get(piece.data(), want, &got, &ended);
        if (oingSqlca().sqlcode < 0) {
            mapIngresError();
            break;
        }
        r->longData.append(piece.data(), static_cast<std::size_t>(std::max(got, 0)));
        if (ended || got == 0) break;
    }
    // For example, a 500-byte value read into 101 bytes with 64-byte segments reads 64 and then 37
    // and does not reach the end, so it is marked truncated. An error or an empty read that did
    // not end is marked the same way.
    r->longTruncated = !ended;
    // a longer value is reported as cut when the row is fetched, rather than silently shortened
    if (r->longTruncated) addOdbcWarning(kaErrTruncated);
    // The get is always ended, so the runtime can go on with the row even when the value was cut.
    ingrt_lo_get_end();
}

extern "C" int Oinggetdatafunc(void* record) {
    // The pointer is the LongContext that setUpResultRecords stored in the handler; 0 is returned
    // whatever happened.
    auto* ctx = static_cast<OingIRDRecord::LongContext*>(record);
    if (ctx && ctx->statement) ctx->statement->readLongColumn(ctx->column);
    return 0;
}

extern "C" int Oingputdatafunc(void* record) {
    auto* info = static_cast<OingParamInfo*>(record);
    if (!info || !info->connection) return 0;
    // For example, 10000 bytes with a 4096-byte segment are sent as 4096, 4096 and 1808. An empty
    // value sends no segment, only the end.
    std::size_t segment = static_cast<std::size_t>(std::max<std::int32_t>(info->connection->longDataSegmentSize, 1));
    for (std::size_t at = 0; at < info->data.size(); at += segment) {
        std::size_t n = std::min(segment, info->data.size() - at);
        ingrt_lo_put(info->data.data() + at, static_cast<std::int32_t>(n));
        // The first error stops the segments, but the put is always ended.
        if (oingSqlca().sqlcode < 0) break;
    }
    ingrt_lo_put_end();
    return 0;
}
