// GupStatement: the statement path on a borrowed SQLBase cursor. Prepare rewrites the text (union operands,
// ALTER ... ADD (...), parameter markers, stored commands, the ADJUSTING cursor), compiles it (moving string
// literals the server finds too long into long bind variables), describes the result columns and names the
// cursor; parameters are bound by number, long values in pieces; execute runs the statement (or stores, erases
// a command); fetch fills the driver's select buffers, and getData converts them or reads long values.
#include "gup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Compares two strings without regard to case through strCompareCi; prepareCompile uses it to
// match keyword tokens such as ADJUSTING, CURSOR, EXECUTE, STORE and ERASE.
bool ieq(std::string_view a, std::string_view b) { return strCompareCi(a, b) == 0; }

// Client program type and buffer size of a select buffer by external type (packed decimal: precision).
struct SelectType {
    // The SQLP* program type that sqlssb is told to fetch the column as.
    std::uint8_t programType;
    // Bytes of the driver's own fetch buffer for the column; bindSelectBuffersNow allocates
    // fetchBuffer with this size.
    std::size_t size;
};
// Maps a column's external type to the program type and buffer size the driver fetches it with. A
// packed decimal of precision 15 takes (15 + 2) / 2 = 8 bytes, and a character column of length 10
// takes 11 bytes, the extra one for the terminator.
SelectType selectTypeOf(int externalType, int length, int precision) {
    switch (externalType) {
    case 1: return {SQLPSIN, 4};
    case 2:
    case 19: return {SQLPSSH, 2};
    // External type 3 of length 8 is fetched as an 8-byte double; any other length is fetched as a
    // 4-byte float.
    case 3: return {static_cast<std::uint8_t>(length == 8 ? SQLPDOU : SQLPFLT), static_cast<std::size_t>(length == 8 ? 8 : 4)};
    case 7:
    case 11: return {SQLPDEC, static_cast<std::size_t>((precision + 2) / 2)};
    case 8: return {SQLPDAT, sizeof(SQLTDTI)};
    case 9: return {SQLPTIM, sizeof(SQLTDTI)};
    case 10: return {SQLPDTM, sizeof(SQLTDTI)};
    case 12: return {SQLPDOU, 8};
    case 16:
    // Binary columns get exactly their length with no terminator, and at least one byte so a
    // length of 0 still yields a buffer.
    case 17: return {SQLPBUF, static_cast<std::size_t>(std::max(length, 1))};
    // Every type not listed, including the character types, is fetched as terminated text; a
    // length of 0 gives a 2-byte buffer.
    default: return {SQLPSTR, static_cast<std::size_t>(std::max(length, 1)) + 1};
    }
}

// The SQL type of a column by its external type (for the translation of fetched data).
SQLSMALLINT sqlTypeOfExternal(int type, int length) {
    // getData passes this SQL type to the translator for text the client wrote straight into the
    // application's buffer.
    switch (type) {
    case 1: return SQL_INTEGER;
    case 2:
    case 19: return SQL_SMALLINT;
    case 3:
    // Only a length of 4 counts as REAL; every other length is reported as DOUBLE.
    case 12: return length == 4 ? SQL_REAL : SQL_DOUBLE;
    case 4:
    case 5: return SQL_VARCHAR;
    case 6: return SQL_LONGVARCHAR;
    case 7:
    case 11: return SQL_DECIMAL;
    case 8: return SQL_TYPE_DATE;
    case 9: return SQL_TYPE_TIME;
    case 10: return SQL_TYPE_TIMESTAMP;
    case 16: return SQL_BINARY;
    case 17: return SQL_VARBINARY;
    case 18: return SQL_LONGVARBINARY;
    // An unknown external type yields -32768 rather than an error; the caller passes it on
    // unchanged.
    default: return -32768;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------- records

std::size_t GupIRDRecord::bufferSize() const {
    // Uses the same sizing as bindSelectBuffersNow, so a copied record's buffer matches what a
    // bind of the source would allocate.
    return selectTypeOf(sqlbaseType, sqlbaseLength, precision).size;
}

// The base fields are copied first. The driver fields are copied only when the source is itself a
// GupIRDRecord; otherwise they keep their current values.
KaStatus GupIRDRecord::copy(const BaseRecord& source) {
    if (BaseIRDRecord::copy(source) != KA_OK) return KA_FAIL;
    if (const auto* s = dynamic_cast<const GupIRDRecord*>(&source)) {
        sqlbaseType = s->sqlbaseType, sqlbaseLength = s->sqlbaseLength, internalType = s->internalType;
        // Bit 0x2 marks a column fetched into the application's buffer. directBuffer is not
        // copied, so the copy must not carry the bit.
        programType = s->programType, fetchStatus = s->fetchStatus, recordBits = s->recordBits & ~0x2u;
        fetchedLength = 0;
        // Only the buffer's size is copied, zero-filled, never its contents. A source without a
        // buffer leaves the copy without one, and the next bind then allocates it.
        fetchBuffer.assign(s->fetchBuffer.empty() ? 0 : s->bufferSize(), 0);
    }
    return KA_OK;
}

// A copied parameter record starts with no bound buffer and no gathered pieces, so nothing from
// the source's last bind reaches the client.
KaStatus GupIPDRecord::copy(const BaseRecord& source) {
    if (BaseIPDRecord::copy(source) != KA_OK) return KA_FAIL;
    paramBuffer.clear();
    pieces.clear();
    return KA_OK;
}

// Creates a record of the driver's own type so that column() can treat every IRD record as a
// GupIRDRecord; the new record is returned through out.
KaStatus GupIRD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    auto* r = new GupIRDRecord;
    r->owner = owner;
    r->number = recNo;
    *out = r;
    return KA_OK;
}
// The IPD counterpart: records are GupIPDRecord, so bindParam's dynamic_cast finds paramBuffer and
// pieces.
KaStatus GupIPD::allocRecord(BaseDescriptor* owner, int recNo, BaseRecord** out) {
    auto* r = new GupIPDRecord;
    r->owner = owner;
    r->number = recNo;
    *out = r;
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- statement

GupStatement::GupStatement(BaseConnection* c) : BaseStatement(c) { conn().statements.push_back(this); }

// The statement is brought back to the allocated state while it is still in the connection's list.
// Its cursor and long read are released first, and only then is it taken out of the list.
GupStatement::~GupStatement() {
    setToAllocatedState(0);
    auto& list = conn().statements;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Returns the driver's IRD type, whose allocRecord creates GupIRDRecord entries.
KaStatus GupStatement::allocIRD(BaseDescriptor** out) {
    *out = new GupIRD(connection());
    return KA_OK;
}
// Returns the driver's IPD type, whose allocRecord creates GupIPDRecord entries.
KaStatus GupStatement::allocIPD(BaseDescriptor** out) {
    *out = new GupIPD(connection());
    return KA_OK;
}

// The cached long value and the current long column are always dropped. sqlelo is called only when
// a client long read is open or bytes remain, and only when a cursor exists.
KaStatus GupStatement::endLongRead() {
    longCache_.clear();
    longCached_ = false;
    longColumn_ = 0;
    // With nothing open, the client is not called, so this can run freely before every fetch and
    // column switch.
    if (!(statementBits & longReadOpen) && longRemaining == 0) return KA_OK;
    statementBits &= ~longReadOpen;
    longRemaining = 0;
    return cursor ? mapSqlBaseError(sqlelo(cursor->cursorHandle)) : KA_OK;
}

// Ends any long read before handing out the name. Returns nullptr when there is no cursor or the
// cursor has no name; prepareCompile treats both as an unusable ADJUSTING target.
const char* GupStatement::getDriverCursorName() {
    endLongRead();
    return cursor && !cursor->cursorName.empty() ? cursor->cursorName.c_str() : nullptr;
}

// Keeps the compiled cursor but drops the long read and the kept block rows. When there are
// parameters it also clears the client's bind variables, so the next execute binds afresh.
KaStatus GupStatement::setToPreparedState() {
    GupClientLock lock(conn());
    endLongRead();
    forgetBlock();
    if (cursor && getNumParams() > 0) {
        sqlcbv(cursor->cursorHandle);
        cursor->stateBits &= ~GupCursor::bindVariables;
    }
    return KA_OK;
}

// Undoes a prepare completely: long read, kept rows, literal bind values, description, cursor,
// stored-command state and the select-buffer bindings.
KaStatus GupStatement::setToAllocatedState(int) {
    GupClientLock lock(conn());
    endLongRead();
    forgetBlock();
    literalList.clear();
    // This statement holds no prepared result any more when its cursor goes back (the gateway's commit at
    // give-back looks at the other statements).
    prepared_ = false;
    // Zeroing the column count makes fetch and describe loops do nothing until the next prepare
    // describes the result again.
    resultColumnCount = 0;
    described_.clear();
    // The member is cleared before the release so that releaseCursor sees this statement without a
    // cursor.
    GupCursor* c = cursor;
    cursor = nullptr;
    KaStatus st = releaseCursor(conn(), c);
    // All statement bits are dropped, including storedCommand, longReadOpen and bindSelectBuffers.
    statementBits = 0;
    storedCommandName.reset();
    catalogFunction = 0;
    returnsValue = procedureCall = false;
    // The select buffers belonged to the cursor's compile; a new compile binds new ones.
    for (int i = 1; i <= numResultCols(); ++i)
        if (GupIRDRecord* r = column(i)) {
            // Clearing both buffers makes the next bindSelectBuffersNow bind every column anew
            // instead of skipping it as already bound.
            r->fetchBuffer.clear();
            r->directBuffer = nullptr;
            r->recordBits &= ~0x2u;
        }
    return st;
}

// Clears the client's bound variables, then frees every parameter's converted buffer. The client
// then holds no pointer into memory the driver has released.
KaStatus GupStatement::unbindParams(int) {
    GupClientLock lock(conn());
    if (cursor && getNumParams() > 0) sqlcbv(cursor->cursorHandle);
    for (int p = 1; p <= getNumParams(); ++p)
        if (auto* ip = dynamic_cast<GupIPDRecord*>(getParam(p))) ip->paramBuffer.clear();
    return KA_OK;
}

// Only marks the select buffers for binding. bindSelectBuffersNow, which runs before every fetch,
// does the binding and clears the mark.
KaStatus GupStatement::unbindFlds() {
    statementBits |= bindSelectBuffers;
    return KA_OK;
}

// Nothing is computed here: describeResult set resultColumnCount when the statement was compiled.
KaStatus GupStatement::calcNumResultCols() { return KA_OK; }  // described when compiled

// ---------------------------------------------------------------------------------------------- prepare

// The run of a client call on the statement's cursor: the statement's query time-out bounds it (0: no limit), and
// SQLCancel from another thread breaks it off, also one made before the call began in the same function.
struct GupStatement::Running {
    // The call registered with calls_ for the cursor, for as long as this object lives;
    // cancelServerOp breaks off through calls_.
    decltype(calls_)::Call call;
    // The outcome of setting the time-out is reported through status because a constructor cannot
    // return it. Callers must check it before issuing the client call.
    Running(GupStatement& s, SQLTCUR cur, KaStatus& status) : call(s.calls_, cur) {
        // The query time-out is clamped so it fits the 32-bit value SQLPTMO takes; 5000000 becomes
        // 4000000, and 0 stays 0.
        std::int32_t timeout = static_cast<std::int32_t>(std::min<SQLULEN>(s.queryTimeout, 4000000));
        status = mapSqlBaseError(sqlset(cur, SQLPTMO, &timeout, sizeof timeout));
    }
    // Not copyable, so the call stays registered only once and ends exactly when the single object
    // goes out of scope.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// Requires a cursor. The text is passed by reference because long literals are replaced inside it,
// and the caller keeps the rewritten text as text_.
KaStatus GupStatement::compileText(std::string& text) {
    SQLTCUR cur = cursor->cursorHandle;
    // compiling describes a query, which may read its first row
    KaStatus set = KA_OK;
    // The time-out and cancel cover every sqlcom below, including the recompiles after each
    // literal is moved out.
    Running running(*this, cur, set);
    if (set != KA_OK) return KA_FAIL;
    SQLTRCD rc = sqlcom(cur, text.c_str(), static_cast<std::int32_t>(text.size()));
    // String literals the server finds too long become long bind variables :S001, :S002, ...
    while (rc == 1602 || rc == 919) {
        std::int16_t position = 0;
        // sqlepo gives the offset in the text where the client stopped, which gupExtractLiteral
        // uses to find the literal.
        sqlepo(cur, &position);
        std::string value;
        // A negative position or a failed extraction ends the loop, and the last rc is mapped
        // below as an ordinary error.
        if (position < 0 || !gupExtractLiteral(text, static_cast<std::size_t>(position),
                                               static_cast<int>(literalList.size()) + 1, value))
            break;
        // executePreparedStmt binds each kept value by name, in this order, before every execute.
        literalList.push_back(std::move(value));
        rc = sqlcom(cur, text.c_str(), static_cast<std::int32_t>(text.size()));
    }
    if (rc == 0) return KA_OK;
    // This return code is posted as a syntax error carrying the position from sqlepo.
    // mapSqlBaseError posts the client's own error first, so both reach the application.
    if (rc == 909) {
        std::int16_t position = 0;
        sqlepo(cur, &position);
        mapSqlBaseError(rc);
        addOdbcError(kaErrSyntax, 1201) << static_cast<int>(position);
        return KA_FAIL;
    }
    return mapSqlBaseError(rc);
}

// The prepare path: release any old cursor, rewrite the text, take a cursor, handle stored-command
// verbs or compile, then describe the result and name the cursor. prepared_ becomes true only
// after the description succeeds.
KaStatus GupStatement::prepareCompile(BaseSqlString& sql) {
    GupClientLock lock(conn());
    GupConnection& c = conn();
    // Preparing again on the same statement first gives back the cursor and every binding of the
    // last prepare.
    if (cursor) setToAllocatedState(0);
    std::string text = sql.makeCopy();
    gupStripUnionParens(text);
    if (acquireCursor(c, &cursor) != KA_OK) return KA_FAIL;
    // Result-set mode is used for any scrollable cursor, and for forward-only ones when the
    // connection's locking option is on and the version number is below 50103.
    if (cursorType != SQL_CURSOR_FORWARD_ONLY ||
        ((c.optionBits & GupConnection::lockingBugWorkaround) && c.versionNumber() < 50103))
        if (startResultSetMode(*cursor) != KA_OK) return KA_FAIL;
    // Stored-command statements are read before the markers change ("EXECUTE ? = name").
    std::vector<GupToken> t0 = gupTokens(text);
    BaseSqlString marked(text);
    if (marked.countParams() > 0) {
        std::string out;
        int count = 0;
        // Every marker is replaced by the text gupFormatParameter produces, and count receives how
        // many were replaced.
        marked.paramSubstFmtCnt(out, gupFormatParameter, count);
        text = out;
    }
    // The tokens are taken again from the rewritten text, so their positions index the text that
    // is compiled.
    std::vector<GupToken> t = gupTokens(text);
    // Returns false past the end of the tokens, so the checks below need no separate bounds test.
    auto word = [&](std::size_t i, const char* w) { return i < t.size() && t[i].kind == GupToken::word && ieq(t[i].text, w); };
    int verb = BaseSqlString(text).getVerb();
    SQLTCUR cur = cursor->cursorHandle;
    bool compile = true;
    // In an INSERT ... ADJUSTING [CURSOR] name, the name the application gave is replaced by the
    // driver's cursor name of that statement. Only the first ADJUSTING is rewritten.
    if (verb == BaseSqlString::verbInsert && (c.optionBits & GupConnection::adjusting)) {
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (!word(i, "ADJUSTING")) continue;
            std::size_t n = word(i + 1, "CURSOR") ? i + 2 : i + 1;
            // ADJUSTING at the end of the text has no name to replace, so the text is left for the
            // server to reject.
            if (n >= t.size()) break;
            // The named cursor must belong to another statement on this connection; otherwise the
            // prepare fails with error 6036.
            BaseStatement* other = c.findStmtByCursorName(t[n].text);
            if (!other) {
                addOdbcError(kaErrCursorName, 6036) << t[n].text;
                return KA_FAIL;
            }
            const char* driverName = other->getDriverCursorName();
            if (!driverName || !*driverName) {
                addOdbcError(kaErrCursorName, 6077) << t[n].text;
                return KA_FAIL;
            }
            // The token's pos indexes the rewritten text, so the replacement lands on the name
            // even when markers before it changed length.
            text.replace(t[n].pos, t[n].text.size(), driverName);
            break;
        }
    } else if (verb == BaseSqlString::verbAlter) {
        gupSplitAlterAdd(text);
    } else if (verb == BaseSqlString::verbOther && !t0.empty()) {
        // From here on, word() reads the tokens of the text before the markers were rewritten.
        t = std::move(t0);
        // Every malformed stored-command statement posts the same syntax error with the whole text
        // and fails the prepare.
        auto syntax = [&] {
            addOdbcError(kaErrSyntax, 1209) << text;
            return KA_FAIL;
        };
        // EXECUTE name, EXECUTE owner.name and EXECUTE ? = name each fetch the stored command onto
        // the cursor with sqlret instead of compiling it. The ? form marks that a value is
        // returned.
        if (word(0, "EXECUTE")) {
            std::size_t i = 1;
            if (i >= t.size()) return syntax();
            if (t[i].kind == GupToken::parameter) {
                // After the marker, an '=' and a name must both follow, or the statement is a
                // syntax error.
                if (!(i + 1 < t.size() && t[i + 1].text == "=") || i + 2 >= t.size()) return syntax();
                returnsValue = true;
                i += 2;
            }
            std::string name = t[i].text;
            // A dot after the name joins the next token, so EXECUTE owner.name looks up
            // "owner.name".
            if (i + 2 < t.size() && t[i + 1].text == ".") name += "." + t[i + 2].text;
            if (mapSqlBaseError(sqlret(cur, name.c_str(), static_cast<std::int16_t>(name.size()))) != KA_OK) return KA_FAIL;
            statementBits |= storedCommand;
            procedureCall = true;
            compile = false;
        } else if (word(0, "STORE")) {
            if (t.size() < 2) return syntax();
            storedCommandName = t[1].text;
            if (t.size() < 3) return syntax();
            text.erase(0, t[2].pos);
        } else if (word(0, "ERASE")) {
            if (t.size() < 2) return syntax();
            storedCommandName = t[1].text;
            statementBits |= storedCommand;
            if (mapSqlBaseError(sqlret(cur, t[1].text.c_str(), static_cast<std::int16_t>(t[1].text.size()))) != KA_OK)
                return KA_FAIL;
            compile = false;
        }
    }
    // EXECUTE and ERASE skip the compile; their cursor already holds the stored command.
    if (compile && compileText(text) != KA_OK) return KA_FAIL;
    text_ = text;
    if (describeResult() != KA_OK) return KA_FAIL;
    prepared_ = true;
    // Only a statement with result columns gets a cursor name, as ADJUSTING and positioned
    // statements need one.
    if (resultColumnCount != 0 && setCursorName(*cursor) != KA_OK) return KA_FAIL;
    return KA_OK;
}

// Sets resultColumnCount and the IRD records from the compiled cursor. A STORE or ERASE keeps the
// count at 0, so it has no result columns.
KaStatus GupStatement::describeResult() {
    SQLTCUR cur = cursor->cursorHandle;
    std::int16_t count = 0;
    if (!storedCommandName) {
        if (mapSqlBaseError(sqlnsi(cur, &count)) != KA_OK) return KA_FAIL;
    }
    resultColumnCount = static_cast<std::uint16_t>(std::max<std::int16_t>(count, 0));
    // The old records are dropped first, so a changed result never keeps records of columns it no
    // longer has.
    ird()->truncate(0);
    described_.clear();
    if (resultColumnCount != 0) {
        if (allocArrays(resultColumnCount, 1) != KA_OK) return KA_FAIL;
        for (int i = 1; i <= resultColumnCount; ++i)
            if (describeColumn(i) != KA_OK) return KA_FAIL;
        // The snapshot of the client's description is not taken for stored commands. With an empty
        // snapshot, executePreparedStmt never re-describes them.
        if (!(statementBits & storedCommand) && readDescription(described_) != KA_OK) return KA_FAIL;
    }
    // Marks that select buffers must be bound before the next fetch.
    statementBits |= bindSelectBuffers;
    return KA_OK;
}

// Reads type, length, precision, scale and heading of every column with sqldsc.
// executePreparedStmt compares two such lists to detect a result whose columns changed.
KaStatus GupStatement::readDescription(std::vector<DescribedColumn>& columns) {
    SQLTCUR cur = cursor->cursorHandle;
    std::int16_t count = 0;
    if (mapSqlBaseError(sqlnsi(cur, &count)) != KA_OK) return KA_FAIL;
    columns.resize(static_cast<std::size_t>(std::max<std::int16_t>(count, 0)));
    char buf[256];
    for (std::int16_t i = 1; i <= count; ++i) {
        DescribedColumn& d = columns[static_cast<std::size_t>(i - 1)];
        std::int16_t len = sizeof buf;
        if (mapSqlBaseError(sqldsc(cur, i, &d.type, &d.length, buf, &len, &d.precision, &d.scale)) != KA_OK)
            return KA_FAIL;
        // The reported length is clamped to 0..255, so a negative or too-large length never reads
        // outside buf.
        d.name.assign(buf, static_cast<std::size_t>(std::clamp<int>(len, 0, sizeof buf - 1)));
    }
    return KA_OK;
}

// Fills one IRD record. Names come from sqlfqn and the heading of sqldsc, type data from sqlgdi or
// sqldsc. Both the stored-command and gateway cases and the connection's option bits choose which
// calls are made.
KaStatus GupStatement::describeColumn(int n) {
    GupConnection& c = conn();
    GupIRDRecord* r = column(n);
    if (!r) return KA_FAIL;
    SQLTCUR cur = cursor->cursorHandle;
    bool stored = (statementBits & storedCommand) != 0;
    bool label = (c.optionBits & GupConnection::labelBugWorkaround) != 0;
    bool expressions = (c.optionBits & GupConnection::columnExpressions) != 0;
    r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
    r->name.clear(), r->baseColumnName.clear(), r->schemaName.clear(), r->tableName.clear(), r->baseTableName.clear();
    char buf[256];
    std::int16_t len = 0;
    // The qualified name and the heading are asked for only for compiled, non-gateway statements
    // without the label option. Otherwise the names are taken below from sqlgdi or sqldsc.
    if (!stored && !c.isGateway() && !label) {
        len = sizeof buf;
        if (mapSqlBaseError(sqlfqn(cur, static_cast<std::int16_t>(n), buf, &len)) != KA_OK) return KA_FAIL;
        std::string fq(buf, static_cast<std::size_t>(std::clamp<int>(len, 0, sizeof buf - 1)));
        // A name of the form OWNER.T.C splits into schema OWNER, table T and base column C. A name
        // with fewer than two dots, as an expression gives, marks the column read-only.
        std::size_t a = fq.find('.'), b = a == std::string::npos ? a : fq.find('.', a + 1);
        if (b != std::string::npos) {
            r->schemaName = fq.substr(0, a);
            r->tableName = r->baseTableName = fq.substr(a + 1, b - a - 1);
            r->baseColumnName = fq.substr(b + 1);
        } else {
            r->updatable = SQL_ATTR_READONLY;
        }
        std::uint8_t type = 0;
        std::int16_t length = 0, prec = 0, scale = 0;
        len = sizeof buf;
        if (mapSqlBaseError(sqldsc(cur, static_cast<std::int16_t>(n), &type, &length, buf, &len, &prec, &scale)) != KA_OK)
            return KA_FAIL;
        std::string heading(buf, static_cast<std::size_t>(std::clamp<int>(len, 0, sizeof buf - 1)));
        // When the heading holds a double-quoted part, only the text between the first two quotes
        // becomes the name; otherwise the whole heading does.
        std::size_t q1 = heading.find('"'), q2 = q1 == std::string::npos ? q1 : heading.find('"', q1 + 1);
        r->name = q2 != std::string::npos ? heading.substr(q1 + 1, q2 - q1 - 1) : heading;
    }
    int type = 0, length = 0, precision = 0, scale = 0;
    // sqlgdi is used only above major version 4, and not for stored commands or with the
    // column-expressions option. The other case falls back to sqldsc and leaves nullability
    // unknown.
    if (!stored && c.versionMajor > 4 && !expressions) {
        SQLTGDI gdi{};
        gdi.gdicol = static_cast<std::int16_t>(n);
        if (mapSqlBaseError(sqlgdi(cur, &gdi)) != KA_OK) return KA_FAIL;
        // The name field is terminated by force, so a full field is never read past its end.
        gdi.gdinam[sizeof gdi.gdinam - 1] = 0;
        if ((c.isGateway() || label) && gdi.gdinam[0]) r->name = r->baseColumnName = gdi.gdinam;
        type = gdi.gdiddt, length = gdi.gdiddl, precision = gdi.gdipre, scale = gdi.gdisca;
        // Except for brand 2, an external type 2 of precision 11 is described as type 1, which the
        // switch below reports as INTEGER.
        if (type == 2 && precision == 11 && c.brand != 2) type = 1;
        // Nullability from sqlgdi is trusted only when one of these three conditions holds.
        // Otherwise SQL_NULLABLE_UNKNOWN is reported rather than a value that may be wrong.
        bool reliable = c.versionNumber() >= 50104 || c.inputMessageSize == 5600 || c.brand == 2;
        r->nullable = reliable ? (gdi.gdinul == -1 ? SQL_NULLABLE : SQL_NO_NULLS) : SQL_NULLABLE_UNKNOWN;
    } else {
        std::uint8_t t8 = 0;
        std::int16_t l16 = 0, p16 = 0, s16 = 0;
        len = sizeof buf;
        if (mapSqlBaseError(sqldsc(cur, static_cast<std::int16_t>(n), &t8, &l16, buf, &len, &p16, &s16)) != KA_OK)
            return KA_FAIL;
        type = t8, length = l16, precision = p16, scale = s16;
        if ((stored || c.isGateway() || expressions || label) && len > 0)
            r->name = r->baseColumnName = std::string(buf, static_cast<std::size_t>(std::min<int>(len, sizeof buf - 1)));
        r->nullable = SQL_NULLABLE_UNKNOWN;
    }
    // The name is converted in place to the driver's character set before it is copied into the
    // label.
    c.toDriver(1, r->name.data(), static_cast<SQLLEN>(r->name.size()));
    r->label = r->name;
    r->unnamed = r->name.empty() ? SQL_UNNAMED : SQL_NAMED;
    r->sqlbaseType = static_cast<std::uint8_t>(type);
    r->sqlbaseLength = length;
    // Clearing the bits and buffers makes the next bindSelectBuffersNow bind this column freshly
    // for its new type.
    r->recordBits = 0;
    r->fetchBuffer.clear();
    r->directBuffer = nullptr;
    // Sets the fields every type shares: precision and scale 0, display size equal to the length
    // capped at INT32 max, and searchable. The cases below then override what differs.
    auto set = [&](SQLSMALLINT sqlType, InternalType it, const char* typeName, SQLULEN size) {
        r->setConciseType(sqlType);
        r->internalType = it;
        r->typeName = r->localTypeName = typeName;
        r->length = size;
        r->octetLength = static_cast<SQLLEN>(size);
        r->precision = 0;
        r->scale = 0;
        r->displaySize = static_cast<SQLINTEGER>(std::min<SQLULEN>(size, 2147483647));
        r->searchable = SQL_PRED_SEARCHABLE;
    };
    switch (type) {
    // INTEGER: 10 digits, 4 bytes, and a display size of 11 to leave room for the sign.
    case 1: set(SQL_INTEGER, itLong, "INTEGER", 10), r->octetLength = 4, r->displaySize = 11, r->numPrecRadix = 10, r->precision = 10; break;
    case 2: set(SQL_SMALLINT, itShort, "SMALLINT", 5), r->octetLength = 2, r->displaySize = 6, r->numPrecRadix = 10, r->precision = 5; break;
    case 3:
    case 12:
        if (length == 4) set(SQL_REAL, itFloat, "REAL", 7), r->octetLength = 4, r->displaySize = 13, r->precision = 7;
        else set(SQL_DOUBLE, itDouble, "DOUBLE PRECISION", 15), r->octetLength = 8, r->displaySize = 22, r->precision = 15;
        r->numPrecRadix = 10;
        break;
    case 4:
    case 5: set(SQL_VARCHAR, itChar, type == 4 ? "CHAR" : "VARCHAR", static_cast<SQLULEN>(std::max(length, 1))); break;
    // Bit 0x1 marks a long column. Such columns are never bound as select buffers and are read
    // with sqlgls and sqlrlo; their size is reported as 2147483647.
    case 6: set(SQL_LONGVARCHAR, itChar, "LONG VARCHAR", 2147483647), r->recordBits |= 0x1, r->searchable = SQL_PRED_NONE; break;
    case 7:
    case 11:
        set(SQL_DECIMAL, itNumericText, type == 11 ? "MONEY" : "DECIMAL", static_cast<SQLULEN>(precision));
        r->precision = static_cast<SQLSMALLINT>(precision), r->scale = static_cast<SQLSMALLINT>(scale);
        r->octetLength = precision + 2, r->displaySize = precision + 2, r->numPrecRadix = 10;
        break;
    case 8: set(SQL_TYPE_DATE, itChar, "DATE", 10), r->octetLength = 6; break;
    case 9: set(SQL_TYPE_TIME, itChar, "TIME", 8), r->octetLength = 6; break;
    // TIMESTAMP is reported with 26 characters, a scale of 6 for the fraction, and a 16-byte octet
    // length.
    case 10: set(SQL_TYPE_TIMESTAMP, itChar, "TIMESTAMP", 26), r->scale = 6, r->precision = 6, r->octetLength = 16; break;
    case 16: set(SQL_BINARY, itBinary, "BINARY", static_cast<SQLULEN>(std::max(length, 1))); break;
    case 17: set(SQL_VARBINARY, itBinary, "VAR BINARY", static_cast<SQLULEN>(std::max(length, 1))); break;
    case 18: set(SQL_LONGVARBINARY, itBinary, "LONG BINARY", 2147483647), r->recordBits |= 0x1, r->searchable = SQL_PRED_NONE; break;
    // External type 19 is reported as a SMALLINT of precision 1 named BOOLEAN.
    case 19: set(SQL_SMALLINT, itShort, "BOOLEAN", 1), r->precision = 1, r->octetLength = 2; break;
    default:
        // An external type the switch does not know fails the describe, and with it the prepare.
        addOdbcError(kaErrGeneral, 1205);
        return KA_FAIL;
    }
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- parameters

KaStatus GupStatement::bindParam(int param, const void* value, SQLLEN length, ParamBindChunkType chunk) {
    // Binds one parameter to the cursor. Long text is streamed with sqlbln and sqlwlo; every other
    // type is converted and bound with sqlbnn.
    GupClientLock lock(conn());
    // A parameter number with no IPD record, or a statement with no cursor, is posted as a
    // count-field error.
    auto* ip = dynamic_cast<GupIPDRecord*>(getParam(param));
    if (!ip || !cursor) {
        addOdbcError(kaErrCountField);
        return KA_FAIL;
    }
    SQLTCUR cur = cursor->cursorHandle;
    SQLSMALLINT sqlType = ip->conciseType;
    // Long text and wide long text are streamed piece by piece; every other type is bound from one
    // whole buffer.
    const bool longText = sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR;
    // A value of another type sent in pieces is bound once whole: its pieces are gathered as the application gave
    // them and converted together, so that no piece stands for the value (and hexadecimal pairs or characters
    // split between pieces are read whole).
    std::string whole;
    // Pieces "AB", "CD" and "EF" sent first, middle and last are gathered in ip->pieces and bound
    // once as "ABCDEF".
    if (!longText && chunk != chunkWhole) {
        if (chunk == chunkFirst) ip->pieces.clear();
        if (value != nullptr && length > 0) ip->pieces.append(static_cast<const char*>(value), static_cast<std::size_t>(length));
        // A first or middle piece only adds to the gathered text; nothing reaches the client until
        // the last piece arrives.
        if (chunk != chunkLast) return KA_OK;
        whole = std::move(ip->pieces);
        ip->pieces.clear();
        value = whole.data();
        length = static_cast<SQLLEN>(whole.size());
    }
    // Nullness is judged after gathering, so a value sent in pieces is null only when the final
    // value pointer is null.
    bool isNull = value == nullptr || length == SQL_NULL_DATA;
    if (longText) {
        // The long bind starts with the first or only piece; later pieces continue writing to it.
        if (chunk == chunkWhole || chunk == chunkFirst) {
            cursor->stateBits |= GupCursor::bindVariables;
            if (mapSqlBaseError(sqlbln(cur, static_cast<std::int16_t>(param))) != KA_OK) return KA_FAIL;
        }
        SQLTRCD rc = 0;
        if (!isNull && length != SQL_DEFAULT_PARAM) {
            std::string text;
            // Character and binary data go over unconverted. SQL_NTS takes the length from strlen,
            // and a negative length counts as empty.
            if (ip->getCType() == SQL_C_CHAR || ip->getCType() == SQL_C_BINARY) {
                std::size_t n = length == SQL_NTS ? std::strlen(static_cast<const char*>(value)) : static_cast<std::size_t>(std::max<SQLLEN>(length, 0));
                text.assign(static_cast<const char*>(value), n);
            } else if (convertCToInternal(ip, value, length, itChar, text) != KA_OK) {
                return KA_FAIL;
            }
            // Only text from SQL_C_CHAR goes through the connection's translation into the data
            // source's character set.
            if (ip->getCType() == SQL_C_CHAR && conn().toDataSource(sqlType, text.data(), static_cast<SQLLEN>(text.size())) != KA_OK)
                return KA_FAIL;
            // The client receives at most 65535 bytes a call: 150000 bytes go as 65535, 65535 and
            // 18930. The first nonzero rc stops the loop.
            for (std::size_t off = 0; off < text.size() && rc == 0; off += 65535) {
                std::size_t piece = std::min<std::size_t>(65535, text.size() - off);
                rc = sqlwlo(cur, text.data() + off, static_cast<std::int32_t>(piece));
            }
        }
        // The long write is closed only with the whole value or the last piece; a middle piece
        // leaves it open for the next call.
        if (rc == 0 && (chunk == chunkWhole || chunk == chunkLast)) rc = sqlelo(cur);
        return mapSqlBaseError(rc);
    }
    struct ParamType {
        std::uint8_t programType;
        InternalType internal;
    };
    ParamType pt{};
    bool gateway2 = conn().brand == 2;
    // Chooses the client program type and the internal form the value is converted to. Dates and
    // times go as text.
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP: pt = {SQLPSTR, itChar}; break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT: pt = {SQLPDEC, itNumericText}; break;  // a 64-bit integer fits a packed decimal of 19 digits
    case SQL_FLOAT:
    case SQL_DOUBLE: pt = {SQLPDOU, itDouble}; break;
    case SQL_REAL: pt = {SQLPFLT, itFloat}; break;
    case SQL_BIT:
    case SQL_TINYINT:
    // For brand 2, BIT, TINYINT and SMALLINT are sent as 4-byte integers instead of 2-byte shorts.
    case SQL_SMALLINT: pt = gateway2 ? ParamType{SQLPSIN, itLong} : ParamType{SQLPSSH, itShort}; break;
    case SQL_INTEGER: pt = {SQLPSIN, itLong}; break;
    case SQL_BINARY:
    case SQL_VARBINARY: pt = {SQLPBUF, itBinary}; break;
    default:
        addOdbcError(kaErrNotImplemented, 1210) << static_cast<int>(sqlType);
        return KA_FAIL;
    }
    cursor->stateBits |= GupCursor::bindVariables;
    // A null or default value binds no buffer at all, with a null pointer and length 0.
    if (isNull || length == SQL_DEFAULT_PARAM)
        return mapSqlBaseError(sqlbnn(cur, static_cast<std::int16_t>(param), nullptr, 0, 0, SQLPBUF));
    // The value is converted into a buffer made for it each time, so that a longer value never overruns one made
    // for an earlier, shorter one.
    std::string converted;
    if (convertCToInternal(ip, value, length, pt.internal, converted) != KA_OK) return KA_FAIL;
    std::int32_t bindLength = static_cast<std::int32_t>(std::min<std::size_t>(converted.size(), INT32_MAX));
    std::int16_t scale = 0;
    if (pt.programType == SQLPDEC) {
        // The packed precision is the parameter length, 15 when that is 0, clamped to 1..38, or 19
        // for BIGINT. DECIMAL of length 10 and scale 2 gets (10 + 2) / 2 = 6 bytes and is bound
        // with length 10.
        int precision = sqlType == SQL_BIGINT ? 19 : std::clamp<int>(static_cast<int>(ip->length ? ip->length : 15), 1, 38);
        scale = static_cast<std::int16_t>(std::clamp<int>(ip->scale, 0, precision));
        ip->paramBuffer.assign(static_cast<std::size_t>((precision + 2) / 2), 0);
        // A value that does not fit the precision and scale fails with out-of-range, showing the
        // converted text.
        if (!sqlbase_packed::encode(converted, precision, scale, ip->paramBuffer.data(), ip->paramBuffer.size())) {
            addOdbcError(kaErrOutOfRange) << converted;
            return KA_FAIL;
        }
        bindLength = precision;
    } else {
        // For brand 2 timestamps of 19 characters or more, characters 10, 13 and 16 become '-',
        // '.' and '.'. In the text form YYYY-MM-DD HH:MM:SS these are the space and the two
        // colons.
        if (gateway2 && (sqlType == SQL_TYPE_TIMESTAMP || sqlType == SQL_TIMESTAMP) && converted.size() >= 19) {
            converted[10] = '-', converted[13] = '.', converted[16] = '.';
        }
        ip->paramBuffer.assign(converted.begin(), converted.end());
        // A terminator is added after the value, but bindLength still counts only the converted
        // bytes.
        ip->paramBuffer.push_back(0);
    }
    // The client keeps a pointer into paramBuffer, so the buffer must stay unchanged until the
    // next bind or unbindParams.
    return mapSqlBaseError(sqlbnn(cur, static_cast<std::int16_t>(param), ip->paramBuffer.data(), bindLength, scale,
                                  pt.programType));
}

// ---------------------------------------------------------------------------------------------- execute

void GupStatement::cancelServerOp() {
    // not the client lock: the call being broken off holds it
    calls_.cancel();
}

// Ends the current function on calls_, so a cancel made during it does not break off calls of the
// next function.
void GupStatement::endServerCancel() { calls_.endFunction(); }

// Executes the prepared statement. It binds the moved literals, runs the statement, or stores or
// erases a command, and re-describes a result whose columns changed.
KaStatus GupStatement::executePreparedStmt() {
    GupClientLock lock(conn());
    GupConnection& c = conn();
    if (!cursor) {
        addOdbcError(kaErrSequence);
        return KA_FAIL;
    }
    SQLTCUR cur = cursor->cursorHandle;
    // The connection's autocommit setting is applied to the cursor on each execute, except on a
    // gateway, which commits below instead.
    if (!c.isGateway() && setAutoCommit(*cursor, c.autoCommit == SQL_AUTOCOMMIT_ON) != KA_OK) return KA_FAIL;
    // Each literal moved out at compile is bound by its name and written in pieces of at most
    // 65535 bytes, then closed with sqlelo.
    for (std::size_t i = 0; i < literalList.size(); ++i) {
        std::string name = gupLiteralName(static_cast<int>(i + 1));
        cursor->stateBits |= GupCursor::bindVariables;
        if (mapSqlBaseError(sqlbld(cur, name.c_str(), 4)) != KA_OK) return KA_FAIL;
        const std::string& v = literalList[i];
        SQLTRCD rc = 0;
        for (std::size_t off = 0; off < v.size() && rc == 0; off += 65535)
            rc = sqlwlo(cur, v.data() + off, static_cast<std::int32_t>(std::min<std::size_t>(65535, v.size() - off)));
        if (rc == 0) rc = sqlelo(cur);
        if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    }
    KaStatus set = KA_OK;
    // The time-out and the cancel window start here, so they cover only the execute itself, not
    // the literal binds.
    Running running(*this, cur, set);
    if (set != KA_OK) return KA_FAIL;
    SQLTRCD rc;
    // Plain statements and EXECUTE of a stored command run with sqlexe. STORE, which has a name
    // but no storedCommand bit, saves text_. ERASE deletes the named command.
    if (!storedCommandName) {
        rc = sqlexe(cur);
        // For brand 2 this return code counts as success.
        if (c.brand == 2 && rc == 6100) rc = 0;
    } else if (!(statementBits & storedCommand)) {
        rc = sqlsto(cur, storedCommandName->c_str(), 0, text_.c_str(), static_cast<std::int32_t>(text_.size()));
    } else {
        rc = sqldst(cur, storedCommandName->c_str(), 0);
    }
    if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    // Only compiled statements with a description snapshot are checked. An unchanged result keeps
    // its records and buffers, so bindSelectBuffersNow skips them.
    if (!storedCommandName && !described_.empty()) {
        // A statement executed again after its table changed gets a result of other columns: the client describes
        // them anew, and the records follow. An unchanged result keeps its records and the buffers bound to them.
        std::vector<DescribedColumn> now;
        if (readDescription(now) != KA_OK) return KA_FAIL;
        if (now != described_ && describeResult() != KA_OK) return KA_FAIL;
    }
    // A new execute drops any synthetic row, the cached long value and the kept rows of the
    // previous result.
    statementBits &= ~(syntheticRow | syntheticFetched);
    longCache_.clear();
    longCached_ = false;
    longColumn_ = 0;
    forgetBlock();
    // On a gateway with autocommit on, a statement without result columns is committed right after
    // it runs.
    if (resultColumnCount == 0 && c.isGateway() && c.autoCommit == SQL_AUTOCOMMIT_ON)
        return mapSqlBaseError(sqlcmt(cur));
    return KA_OK;
}

// Reports -1 when there is no cursor or the statement returns rows; otherwise it reports the
// client's count of affected rows.
KaStatus GupStatement::rowCount(SQLLEN& count) {
    GupClientLock lock(conn());
    if (!cursor || resultColumnCount != 0) {
        count = -1;
        return KA_OK;
    }
    std::int32_t rows = 0;
    if (mapSqlBaseError(sqlrow(cursor->cursorHandle, &rows)) != KA_OK) return KA_FAIL;
    count = rows;
    return KA_OK;
}

// Fails when there is no cursor, or when sqlnrr reports an error.
KaStatus GupStatement::getNumRows(SQLLEN& rows) {
    GupClientLock lock(conn());
    std::int32_t n = 0;
    if (!cursor || mapSqlBaseError(sqlnrr(cursor->cursorHandle, &n)) != KA_OK) return KA_FAIL;
    rows = n;
    return KA_OK;
}

// Only field 1901 is answered: it returns the column's fully qualified name from sqlfqn, clamped
// to 255 bytes and copied out with the usual truncation rules.
KaStatus GupStatement::nonStdColAttributes(SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufLen,
                                           SQLSMALLINT* outLen, SQLLEN*) {
    if (field != 1901 || !cursor) {
        addOdbcError(kaErrAttrIdentifier);
        return KA_FAIL;
    }
    GupClientLock lock(conn());
    char buf[256];
    std::int16_t len = sizeof buf;
    if (mapSqlBaseError(sqlfqn(cursor->cursorHandle, static_cast<std::int16_t>(col), buf, &len)) != KA_OK) return KA_FAIL;
    kaCopyOut(std::string_view(buf, static_cast<std::size_t>(std::clamp<int>(len, 0, sizeof buf - 1))),
              static_cast<SQLCHAR*>(text), bufLen, outLen);
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- fetch

void* GupStatement::directTarget(int n, GupIRDRecord& r, std::uint8_t& programType, std::int32_t& length) {
    // Direct fetch is possible only when rows are fetched one at a time, the column is not long,
    // and the application has bound a buffer for it.
    BaseDescriptor* a = ard();
    if (!a || a->arraySize != 1 || (r.recordBits & 0x1)) return nullptr;
    BaseRecord* b = n <= a->count ? a->getRecord(n, false) : nullptr;
    if (!b || !b->dataPtr) return nullptr;
    // SQL_C_DEFAULT is resolved to the default C type of the column's SQL type before the checks.
    SQLSMALLINT cType = b->conciseType == SQL_C_DEFAULT ? kaDefaultCType(r.conciseType) : b->conciseType;
    SQLSMALLINT sqlType = r.conciseType;
    bool real = sqlType == SQL_REAL || sqlType == SQL_DOUBLE;
    // Text goes direct only when the buffer holds the whole column and a terminator. A column of
    // length 20 needs an octet length of at least 21.
    if (cType == SQL_C_CHAR && (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR) && b->octetLength - 1 >= r.sqlbaseLength &&
        b->octetLength <= INT32_MAX)
        programType = SQLPSTR, length = static_cast<std::int32_t>(b->octetLength);
    else if ((cType == SQL_C_LONG || cType == SQL_C_SLONG) && sqlType == SQL_INTEGER && r.sqlbaseType == 1)
        programType = SQLPSIN, length = 4;
    else if ((cType == SQL_C_SHORT || cType == SQL_C_SSHORT) && sqlType == SQL_SMALLINT)
        programType = SQLPSSH, length = 2;
    else if (cType == SQL_C_FLOAT && real)
        programType = SQLPFLT, length = 4;
    else if (cType == SQL_C_DOUBLE && real)
        programType = SQLPDOU, length = 8;
    else
        return nullptr;
    // The descriptor's bind offset is added, as the application sees its bound address.
    SQLLEN offset = a->bindOffsetPtr ? *a->bindOffsetPtr : 0;
    return static_cast<char*>(b->dataPtr) + offset;
}

// Binds each non-long column with sqlssb, either to the application's buffer or to the driver's
// fetchBuffer. The fetched length and status go into the record.
KaStatus GupStatement::bindSelectBuffersNow() {
    // Columns whose application buffer fits are fetched by the client straight into it; the others into the
    // driver's buffers. Bindings are looked at before every fetch: the application may rebind between fetches,
    // and a buffer shorter than the column is never handed to the client.
    SQLTCUR cur = cursor->cursorHandle;
    for (int i = 1; i <= resultColumnCount; ++i) {
        GupIRDRecord* r = column(i);
        // Long columns are never bound; readLong and keepFetchedRow read them after the fetch.
        if (!r || (r->recordBits & 0x1)) continue;
        std::uint8_t programType = 0;
        std::int32_t length = 0;
        void* direct = directTarget(i, *r, programType, length);
        if (direct) {
            // The same buffer with the same program type is already bound, so the client is not
            // called again.
            if (direct == r->directBuffer && programType == r->programType) continue;
            if (mapSqlBaseError(sqlssb(cur, static_cast<std::int16_t>(i), programType, direct, length, r->scale,
                                       &r->fetchedLength, &r->fetchStatus)) != KA_OK)
                return KA_FAIL;
            r->directBuffer = direct;
            r->programType = programType;
            // Bit 0x2 tells getData and keepFetchedRow that the value sits in the application's
            // buffer, not in fetchBuffer.
            r->recordBits |= 0x2;
            continue;
        }
        // A column already bound to its own fetchBuffer stays bound. Only one coming back from a
        // direct binding, or with no buffer yet, is rebound.
        if (!r->directBuffer && !r->fetchBuffer.empty()) continue;
        SelectType st = selectTypeOf(r->sqlbaseType, r->sqlbaseLength, r->precision);
        r->programType = st.programType;
        // An existing buffer is reused, so a rebind after a direct binding keeps the buffer's
        // address.
        if (r->fetchBuffer.empty()) r->fetchBuffer.assign(st.size, 0);
        // Packed decimals are bound with the precision as their length; every other type with the
        // buffer size.
        std::int32_t len = st.programType == SQLPDEC ? r->precision : static_cast<std::int32_t>(st.size);
        if (mapSqlBaseError(sqlssb(cur, static_cast<std::int16_t>(i), st.programType, r->fetchBuffer.data(), len,
                                   r->scale, &r->fetchedLength, &r->fetchStatus)) != KA_OK)
            return KA_FAIL;
        r->directBuffer = nullptr;
        r->recordBits &= ~0x2u;
    }
    // The binding mark is cleared only when every column bound; a failure leaves it set.
    statementBits &= ~bindSelectBuffers;
    return KA_OK;
}

// Every fetch path runs this first. It binds select buffers against the current application
// bindings and ends any open long read.
KaStatus GupStatement::prepareFetch() {
    if (!cursor) {
        addOdbcError(kaErrSequence);
        return KA_FAIL;
    }
    if (bindSelectBuffersNow() != KA_OK) return KA_FAIL;
    return endLongRead();
}

// Fetches the next row with sqlfet and keeps a copy of it when the row set is larger than one row.
KaStatus GupStatement::fetchRow(bool& found) {
    GupClientLock lock(conn());
    // A synthetic row is answered once as found, then as not found, without calling the client.
    if (statementBits & syntheticRow) {
        found = !(statementBits & syntheticFetched);
        statementBits |= syntheticFetched;
        return KA_OK;
    }
    if (prepareFetch() != KA_OK) return KA_FAIL;
    SQLTRCD rc = sqlfet(cursor->cursorHandle);
    // The end of the result counts no row and keeps nothing.
    if (rc == FETEOF) {
        found = false;
        return KA_OK;
    }
    ++rowsRead_;  // a row the framework counts in the row set, read or in error
    // Return codes 102 and 105 count as a fetched row without being mapped to an error.
    if (rc != 0 && rc != 102 && rc != 105 && mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    found = true;
    return keepFetchedRow();
}

// Restarts the row count and drops the kept rows; called when buffers are released, on prepare
// state changes and on every execute.
void GupStatement::forgetBlock() {
    rowsRead_ = 0;
    block_.clear();
}

// Finds a kept row by its number in the fetch sequence; nullptr when it has been dropped or was
// never kept.
const GupStatement::KeptRow* GupStatement::keptRow(SQLULEN number) const {
    for (const KeptRow& k : block_)
        if (k.number == number) return &k;
    return nullptr;
}

// Copies the values of the row just fetched into block_, so that earlier rows of the same block
// can still be read.
KaStatus GupStatement::keepFetchedRow() {
    // The client holds one row: the rows of a block before its last are kept here, or they would be lost to
    // SQLSetPos and SQLGetData. A row set of one row reads the client's row as it is.
    BaseDescriptor* a = ard();
    // The block is the larger of the ARD array size and the row-set size. With both at 1, nothing
    // is kept and getData reads the client's buffers.
    SQLULEN blockRows = std::max<SQLULEN>(a ? a->arraySize : 1, rowsetSize);
    if (blockRows <= 1) {
        block_.clear();
        return KA_OK;
    }
    while (!block_.empty() && block_.front().number + blockRows <= rowsRead_) block_.pop_front();
    KeptRow row;
    row.number = rowsRead_;
    row.columns.resize(resultColumnCount);
    for (int i = 1; i <= resultColumnCount; ++i) {
        GupIRDRecord* r = column(i);
        if (!r) continue;
        KeptColumn& k = row.columns[static_cast<std::size_t>(i - 1)];
        // Long values are read whole for each kept row and the read is closed. An empty value
        // keeps fetchedLength 0, which getData answers as null.
        if (r->recordBits & 0x1) {
            std::int32_t size = 0;
            if (mapSqlBaseError(sqlgls(cursor->cursorHandle, static_cast<std::int16_t>(i), &size)) != KA_OK)
                return KA_FAIL;
            if (size > 0 && readLongBytes(i, static_cast<std::size_t>(size), k.bytes) != KA_OK) return KA_FAIL;
            k.fetchedLength = static_cast<SQLTCDL>(k.bytes.size());
            if (mapSqlBaseError(sqlelo(cursor->cursorHandle)) != KA_OK) return KA_FAIL;
            continue;
        }
        k.fetchedLength = r->fetchedLength;
        k.fetchStatus = r->fetchStatus;
        // A value the client wrote into the application's buffer is copied by its program type's
        // size; text uses the fetched length, capped at the column length.
        if (r->recordBits & 0x2) {
            // Fetched into the application's buffer, which the next row overwrites.
            std::size_t size = r->programType == SQLPSTR  ? std::min<std::size_t>(r->fetchedLength, r->sqlbaseLength)
                               : r->programType == SQLPSIN ? 4
                               : r->programType == SQLPSSH ? 2
                               : r->programType == SQLPFLT ? 4
                                                           : 8;
            k.bytes.assign(static_cast<const char*>(r->directBuffer), size);
        } else {
            // A value in the driver's buffer is copied whole, with its length and status kept
            // alongside for convertFetched.
            k.bytes.assign(r->fetchBuffer.begin(), r->fetchBuffer.end());
        }
    }
    block_.push_back(std::move(row));
    return KA_OK;
}

// For forward-only cursors, positioning within kept rows succeeds without the base class. Row 0
// means the set's first row.
KaStatus GupStatement::setPosition(SQLSETPOSIROW row) {
    if (cursorType == SQL_CURSOR_FORWARD_ONLY && !block_.empty()) {
        // With currentRowNumber 12 and currentRowInSet 2, the set starts at row 11, so position 3
        // looks for kept row 13.
        SQLULEN first = currentRowNumber() - currentRowInSet + 1;  // the row set's first row
        if (keptRow(first + (row == 0 ? 1 : row) - 1) != nullptr) return KA_OK;
    }
    return BaseStatement::setPosition(row);
}

// Fetches one row by number in result-set mode. A row below 1, or a row that does not exist,
// leaves found false and still succeeds.
KaStatus GupStatement::fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) {
    GupClientLock lock(conn());
    found = false;
    if (prepareFetch() != KA_OK) return KA_FAIL;
    if (row < 1) return KA_OK;
    // sqlprs counts rows from 0, so row 1 is position 0; positions are capped at INT32 max.
    SQLTRCD rc = sqlprs(cursor->cursorHandle, static_cast<std::int32_t>(std::min<SQLLEN>(row - 1, INT32_MAX)));
    // This return code means there is no such row, which is not an error.
    if (rc == 144) return KA_OK;  // no such row
    if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    rc = sqlfet(cursor->cursorHandle);
    if (rc == FETEOF) return KA_OK;
    found = true;
    // A deleted row is found but reports SQL_ROW_DELETED and converts no values.
    if (rc == FETDEL) {
        // Deleted since the result was read: the row keeps its place in the row set but has no values.
        reportRowState(SQL_ROW_DELETED);
        return KA_OK;
    }
    // An updated row is read with its current values and reported as SQL_ROW_UPDATED.
    if (rc == FETUPD) reportRowState(SQL_ROW_UPDATED);  // its values as they are now
    else if (rc != 0 && mapSqlBaseError(rc) != KA_OK) {
        found = false;
        return KA_FAIL;
    }
    return KA_OK;
}

// Returns a long column's value, either streamed into the application's buffer across calls or
// read whole into longCache_ and converted.
KaStatus GupStatement::readLong(int col, GupIRDRecord& r, SQLSMALLINT cType, BaseOutString& out) {
    SQLLEN offset = out.pieceOffset ? *out.pieceOffset : 0;
    // Offset 0 or a different column restarts the value: its size is read again and the cache is
    // emptied.
    if (offset == 0 || longColumn_ != col) {
        // A value from its start: a read begun before (of this column or another) is ended first.
        if (endLongRead() != KA_OK) return KA_FAIL;
        std::int32_t size = 0;
        if (mapSqlBaseError(sqlgls(cursor->cursorHandle, static_cast<std::int16_t>(col), &size)) != KA_OK) return KA_FAIL;
        longColumn_ = col;
        // A negative reported size is treated as 0, which the next check answers as null.
        longSize_ = longRemaining = std::max(size, 0);
        longCached_ = false;
        longCache_.clear();
    }
    // A long value of size 0 is reported as null.
    if (longSize_ == 0) return out.setNull();
    bool binary = r.sqlbaseType == 18;
    // Text of a character column and bytes of a binary one are read into the application's buffer, as much as
    // it takes a call: a value larger than the buffer is never held whole by the driver.
    if (!longCached_ && out.buffer != nullptr && (binary ? cType == SQL_C_BINARY : cType == SQL_C_CHAR))
        return readLongPiece(col, out, binary);
    // Any other conversion needs the whole value.
    if (!longCached_ && readWholeLong(col, binary) != KA_OK) return KA_FAIL;
    return convertInternalToC(col, cType, out, longCache_.data(), static_cast<SQLLEN>(longCache_.size()),
                              binary ? itBinary : itChar);
}

// Reads the next part of a long value into the application's buffer. The total reported is what
// remains from the offset, and truncation is signalled until the value is read to its end.
KaStatus GupStatement::readLongPiece(int col, BaseOutString& out, bool binary) {
    SQLLEN offset = out.pieceOffset ? *out.pieceOffset : 0;
    auto size = static_cast<std::size_t>(longSize_);
    // An offset at or past the size means the value was fully returned, so the call answers no
    // data.
    if (static_cast<std::size_t>(offset) >= size) {
        out.noData = true;
        return KA_OK;
    }
    std::size_t remaining = size - static_cast<std::size_t>(offset);
    std::size_t room = out.bufferLength > 0 ? static_cast<std::size_t>(out.bufferLength) : 0;
    // With a 40001-byte buffer and 100000 bytes left, 40000 are read. The length reported is
    // 100000, the offset becomes 40000 and 60000 remain.
    if (!binary && room > 0) --room;  // the terminator
    std::size_t want = std::min(room, remaining), done = 0;
    auto* dst = static_cast<char*>(out.buffer);
    statementBits |= longReadOpen;
    SQLTRCD rc = 0;
    while (done < want) {
        std::int32_t got = 0;
        auto piece = static_cast<std::int32_t>(std::min<std::size_t>(65535, want - done));
        rc = sqlrlo(cursor->cursorHandle, static_cast<std::int16_t>(col), dst + done, piece, &got);
        if (rc != 0 || got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    // When the client stops early, the reported length shrinks to what was actually read, so no
    // truncation is signalled.
    if (done < want) remaining = done;  // the value ended before its reported size
    out.setLength(static_cast<SQLLEN>(remaining));
    if (!binary) {
        // The terminator goes right after the bytes read, which the smaller room left space for.
        if (out.bufferLength > 0) dst[done] = '\0';
        // The text read is converted in place from the data source's character set.
        if (conn().toDriver(1, dst, static_cast<SQLLEN>(done)) != KA_OK) return KA_FAIL;
    }
    if (out.pieceOffset) *out.pieceOffset = offset + static_cast<SQLLEN>(done);
    longRemaining = static_cast<std::int32_t>(remaining - done);
    if (done < remaining) {
        out.truncated = true;
        addOdbcWarning(kaErrTruncated, 6008) << col;
        return KA_OK;
    }
    // Read whole: the client's read ends (the column stays current, so a further call answers SQL_NO_DATA).
    statementBits &= ~longReadOpen;
    longRemaining = 0;
    return mapSqlBaseError(sqlelo(cursor->cursorHandle));
}

// Reads the whole long value into longCache_ and closes the read. An open read is ended first, so
// the value is read from its start.
KaStatus GupStatement::readWholeLong(int col, bool binary) {
    SQLTCUR cur = cursor->cursorHandle;
    if ((statementBits & longReadOpen) && mapSqlBaseError(sqlelo(cur)) != KA_OK) return KA_FAIL;  // back to its start
    statementBits |= longReadOpen;
    if (readLongBytes(col, static_cast<std::size_t>(longSize_), longCache_) != KA_OK) return KA_FAIL;
    longCached_ = true;
    statementBits &= ~longReadOpen;
    longRemaining = 0;
    return mapSqlBaseError(sqlelo(cur));
}

// Reads up to size bytes in pieces of at most 65535. The string shrinks to what was read when the
// value ends early.
KaStatus GupStatement::readLongBytes(int col, std::size_t size, std::string& into) {
    into.assign(size, '\0');
    std::size_t done = 0;
    SQLTRCD rc = 0;
    while (done < into.size()) {
        std::int32_t got = 0;
        std::size_t piece = std::min<std::size_t>(65535, into.size() - done);
        rc = sqlrlo(cursor->cursorHandle, static_cast<std::int16_t>(col), into.data() + done,
                    static_cast<std::int32_t>(piece), &got);
        if (rc != 0 || got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (mapSqlBaseError(rc) != KA_OK) return KA_FAIL;
    into.resize(done);
    return KA_OK;
}

// Answers SQLGetData for a column. Its value comes from a kept block row, a long read, the
// application's own buffer, or the driver's fetch buffer, in that order of checks.
KaStatus GupStatement::getData(int col, SQLSMALLINT cType, BaseOutString& out) {
    GupClientLock lock(conn());
    GupIRDRecord* r = column(col);
    if (!r || !cursor) {
        addOdbcError(kaErrDescriptorIndex);
        return KA_FAIL;
    }
    // When rows are kept, the current row's copy is used, because the client's buffers hold only
    // the block's last row.
    if (const KeptRow* kept = block_.empty() ? nullptr : keptRow(currentRowNumber())) {
        // A row of a block, as it was fetched.
        const KeptColumn& k = kept->columns[static_cast<std::size_t>(col - 1)];
        const auto* data = reinterpret_cast<const unsigned char*>(k.bytes.data());
        if (r->recordBits & 0x1) {
            // A kept long column with no bytes is null; otherwise its bytes are converted as text
            // or binary by the column's type.
            if (k.fetchedLength == 0) return out.setNull();
            return convertInternalToC(col, cType, out, data, static_cast<SQLLEN>(k.bytes.size()),
                                      r->sqlbaseType == 18 ? itBinary : itChar);
        }
        return convertFetched(col, *r, cType, out, data, k.bytes.size(), k.fetchedLength, k.fetchStatus);
    }
    SQLLEN offset = out.pieceOffset ? *out.pieceOffset : 0;
    // Starting another column from its beginning ends the long read of the previous one.
    if (offset == 0 && longColumn_ != 0 && longColumn_ != col && endLongRead() != KA_OK) return KA_FAIL;
    if (r->recordBits & 0x1) return readLong(col, *r, cType, out);
    if (r->recordBits & 0x2) {
        // Fetched by the client into the application's buffer: only the lengths and the status are left to give.
        if (r->fetchStatus == SQLSTCONV) {
            addOdbcError(kaErrOutOfRange, 6009) << col;
            return KA_FAIL;
        }
        if (r->fetchedLength == 0) return out.setNull();
        // Reading back into the very buffer the data was fetched into needs no conversion; only
        // the truncation warning, translation and length are added.
        if (out.buffer == r->directBuffer && !out.pieceOffset) {
            if (r->fetchStatus == SQLSTTRUNC) addOdbcWarning(kaErrTruncated, 6008) << col;
            // Text reports its fetched length; the other types report the size of the C type.
            SQLLEN n = r->programType == SQLPSTR ? static_cast<SQLLEN>(r->fetchedLength) : kaCTypeSize(cType);
            // Text the client wrote into the application's buffer is the data source's: it is translated there.
            if (r->programType == SQLPSTR && cType == SQL_C_CHAR && conn().hasTranslator() &&
                conn().toDriver(sqlTypeOfExternal(r->sqlbaseType, r->sqlbaseLength), static_cast<char*>(out.buffer),
                                std::min<SQLLEN>(n, out.bufferLength > 0 ? out.bufferLength - 1 : 0)) != KA_OK)
                return KA_FAIL;
            out.setLength(n);
            return KA_OK;
        }
        // Any other buffer is treated as a fresh conversion from the directly fetched bytes, by
        // their program type.
        const auto* data = static_cast<const char*>(r->directBuffer);  // SQLGetData of a bound column
        switch (r->programType) {
        case SQLPSTR: return convertInternalToC(col, cType, out, data, static_cast<SQLLEN>(r->fetchedLength), itChar);
        case SQLPSIN: return convertInternalToC(col, cType, out, data, 4, itLong);
        case SQLPSSH: return convertInternalToC(col, cType, out, data, 2, itShort);
        case SQLPFLT: return convertInternalToC(col, cType, out, data, 4, itFloat);
        default: return convertInternalToC(col, cType, out, data, 8, itDouble);
        }
    }
    // A column with no fetch buffer has never been bound by a fetch, so there is nothing to read.
    if (r->fetchBuffer.empty()) {
        addOdbcError(kaErrNullPointer, 1204);
        return KA_FAIL;
    }
    return convertFetched(col, *r, cType, out, r->fetchBuffer.data(), r->fetchBuffer.size(), r->fetchedLength,
                          r->fetchStatus);
}

// Converts the fetched bytes of one column to the requested C type. The check order is: conversion
// error, then null, then truncation warning, then conversion by program type.
KaStatus GupStatement::convertFetched(int col, const GupIRDRecord& r, SQLSMALLINT cType, BaseOutString& out,
                                      const unsigned char* buf, std::size_t size, SQLTCDL fetchedLength,
                                      std::uint8_t fetchStatus) {
    // The conversion status is checked before nullness, so a failed conversion is never reported
    // as null.
    if (fetchStatus == SQLSTCONV) {
        addOdbcError(kaErrOutOfRange, 6009) << col;
        return KA_FAIL;
    }
    if (fetchedLength == 0) return out.setNull();
    if (fetchStatus == SQLSTTRUNC) addOdbcWarning(kaErrTruncated, 6008) << col;
    // The length is capped at the buffer size, so a fetched length larger than the buffer never
    // reads past it.
    auto length = static_cast<SQLLEN>(std::min<std::size_t>(fetchedLength, size));
    char text[32];
    switch (r.programType) {
    case SQLPBUF: return convertInternalToC(col, cType, out, buf, length, itBinary);
    case SQLPSTR: return convertInternalToC(col, cType, out, buf, length, itChar);
    case SQLPSIN: return convertInternalToC(col, cType, out, buf, 4, itLong);
    case SQLPFLT: return convertInternalToC(col, cType, out, buf, 4, itFloat);
    case SQLPDOU: return convertInternalToC(col, cType, out, buf, 8, itDouble);
    case SQLPSSH: return convertInternalToC(col, cType, out, buf, 2, itShort);
    case SQLPDEC: {
        std::string number;
        // Packed decimals are unpacked to text with the column's precision and scale; bytes that
        // cannot be decoded are reported as out-of-range.
        if (!sqlbase_packed::decode(buf, r.precision, r.scale, number)) {
            addOdbcError(kaErrOutOfRange, 6009) << col;
            return KA_FAIL;
        }
        return convertInternalToC(col, cType, out, number.data(), static_cast<SQLLEN>(number.size()), itNumericText);
    }
    case SQLPDTM:
    case SQLPDAT:
    case SQLPTIM: {
        // Dates and times are formatted by sqlxdp with these pictures into text, then converted as
        // character data.
        const char* picture = r.programType == SQLPDTM ? "YYYY-MM-DD HH:MI:SS.999999"
                              : r.programType == SQLPDAT ? "YYYY-MM-DD" : "HH:MI:SS";
        if (mapSqlBaseError(sqlxdp(text, sizeof text, buf, static_cast<std::int16_t>(size), picture, 0)) != KA_OK)
            return KA_FAIL;
        return convertInternalToC(col, cType, out, text, static_cast<SQLLEN>(std::strlen(text)), itChar);
    }
    // A program type with no case here posts a general error.
    default:
        addOdbcError(kaErrGeneral, 1204);
        return KA_FAIL;
    }
}
