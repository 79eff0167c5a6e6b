// Or8ScrollStatement: the part of scrollable cursors both Oracle drivers share. The keys of a keyset cursor, the
// rows it found deleted (reported to the framework), positioned statements by the current row's ROWID, and the
// choice of the cursor type.
#include "or8.h"

// Only a non-forward-only cursor type is changed. With scrollable cursors off for the data source,
// any such request becomes forward only. Otherwise a dynamic request becomes keyset driven, with
// the same warning. Static and keyset requests pass unchanged.
KaStatus Or8ScrollStatement::setStmtOption(SQLINTEGER option, SQLULEN value, SQLINTEGER extra) {
    if (option == SQL_ATTR_CURSOR_TYPE && value != SQL_CURSOR_FORWARD_ONLY) {
        if (scrollableLevel() == 0) {
            // Scrollable cursors are off for this data source: forward only, and the application is told.
            addOdbcWarning(kaErrOptionChanged);
            value = SQL_CURSOR_FORWARD_ONLY;
        } else if (value == SQL_CURSOR_DYNAMIC) {
            addOdbcWarning(kaErrOptionChanged);
            value = SQL_CURSOR_KEYSET_DRIVEN;
        }
    }
    // The base class receives the possibly lowered value, not the one the application asked for.
    return BaseStatement::setStmtOption(option, value, extra);
}

// A keyset cursor needs all of these: no marker in the select list, no literals lifted out as
// parameters, the text passing or8KeysetCheck, and no hierarchical keyword from the connection.
// Any other non-static request falls back to static; the return value tells the caller which
// cursor to build.
bool Or8ScrollStatement::chooseKeyset(const Or8Rewritten& prepared, int markers) {
    // A hierarchical query's rows cannot be read again one by one by their ROWIDs.
    const std::string& hierarchical = connection()->hierarchicalKeyword;
    // With no markers at all the select list is not scanned for one.
    bool keyset = cursorType != SQL_CURSOR_STATIC && (markers == 0 || !or8SelectListHasMarker(prepared.text)) &&
                  prepared.literals.empty() &&
                  or8KeysetCheck(prepared.text) &&
                  (hierarchical.empty() || !isTokenWithinCi(prepared.text, hierarchical));
    // A cursor already static is left alone, so it gets no warning.
    if (!keyset && cursorType != SQL_CURSOR_STATIC) {
        cursorType = SQL_CURSOR_STATIC;
        addOdbcWarning(kaErrOptionChanged);
    }
    return keyset;
}

// Moves to the row the framework counts as current only when it differs from position_. A row
// number of 0 or below means no row, which is not an error.
KaStatus Or8ScrollStatement::settleCurrentRow() {
    auto want = static_cast<SQLLEN>(currentRowNumber());
    if (want <= 0 || want == position_) return KA_OK;
    bool found = false;
    if (fetchRandomRow(want, found, SQL_FETCH_ABSOLUTE) != KA_OK) return KA_FAIL;
    // A row deleted since the row set was read has no values.
    if (!found || (keysetOpen() && currentKey_ == 0)) {
        addOdbcError(kaErrCursorPosition);
        return KA_FAIL;
    }
    return KA_OK;
}

// A positioned statement naming another statement's cursor has its CURRENT OF clause rewritten in
// place. Text with no clause, an unknown cursor name, or its own cursor comes back unchanged.
KaStatus Or8ScrollStatement::positionedByRowid(std::string& text) {
    auto [at, name] = or8CurrentOfName(text);
    if (at == std::string::npos) return KA_OK;
    Or8ScrollStatement* cursor = cursorNamed(name);
    if (!cursor || cursor == this) return KA_OK;
    BaseSqlString positioned(text);
    if (replaceCOfCClause(cursor, positioned) != KA_OK) return KA_FAIL;
    text = positioned.text();
    return KA_OK;
}

// position_ is reset with the keys, so the next read cannot count as already positioned.
void Or8ScrollStatement::clearKeys() {
    keys_.clear();
    currentKey_ = 0, position_ = 0;
}

// currentKey_ is a 1-based index into keys_; for example, 3 gives keys_[2]. Any value outside
// 1..size, or a closed keyset, gives an empty string.
std::string Or8ScrollStatement::currentRowid() const {
    if (!keysetOpen() || currentKey_ < 1 || static_cast<std::size_t>(currentKey_) > keys_.size()) return {};
    return keys_[static_cast<std::size_t>(currentKey_ - 1)];
}

KaStatus Or8ScrollStatement::replaceCOfCClause(BaseStatement* owner, BaseSqlString& sql) {
    auto* cursor = dynamic_cast<Or8ScrollStatement*>(owner);
    std::string rowid = cursor ? cursor->currentRowid() : std::string();
    // A cursor that is not of this class, or that has no current key, leaves the clause to the
    // base class.
    if (rowid.empty()) return BaseStatement::replaceCOfCClause(owner, sql);
    auto [at, name] = or8CurrentOfName(sql.text());
    if (at == std::string::npos) {
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    std::string& t = sql.text();
    // The span from `at` through the end of the cursor name becomes a ROWID comparison with the
    // current row's ROWID in quotes.
    std::size_t end = t.find(name, at) + name.size();
    t.replace(at, end - at, "ROWID = '" + rowid + "'");
    return KA_OK;
}

// ---------------------------------------------------------------------------------------------- static cursors

Or8ScrollStatement::~Or8ScrollStatement() { closeSpill(); }

// The first result column of a LONG, LONG RAW, CLOB, BLOB or BFILE type makes the cursor forward
// only. A true result tells the caller to skip spilling the rows.
bool Or8ScrollStatement::forwardOnlyForLongColumns() {
    for (int c = 1; c <= numResultCols(); ++c)
        if (auto* r = dynamic_cast<Or8IRDRecord*>(getColumn(c));
            r && (r->oracleType == SQLT_LNG || r->oracleType == SQLT_LBI || r->oracleType == SQLT_CLOB ||
                  r->oracleType == SQLT_BLOB || r->oracleType == SQLT_BFILEE)) {
            cursorType = SQL_CURSOR_FORWARD_ONLY;
            addOdbcWarning(kaErrOptionChanged);
            return true;
        }
    return false;
}

// `held`, when given, is a batch already fetched; its rows are written first without calling
// `next`. On any failure the file is closed, spilled_ is zeroed and spill_ stays null.
KaStatus Or8ScrollStatement::spillResult(const SpillBatch* held, const std::function<KaStatus(SpillBatch&)>& next) {
    closeSpill();
    std::FILE* f = std::tmpfile();  // created 0600 and already unlinked
    if (!f) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    spillRowSize_ = or8SpillRowSize(*this);
    SpillBatch batch = held ? *held : SpillBatch{};
    // `have` is true only on the first pass, and only when a held batch exists; every later pass
    // fetches.
    for (bool have = held != nullptr;; have = false) {
        if (!have) {
            if (next(batch) != KA_OK) {
                std::fclose(f);
                spilled_ = 0;
                return KA_FAIL;
            }
            // A batch of zero rows ends the result even without the last flag.
            if (batch.rows == 0) break;
        }
        for (std::uint32_t row = 0; row < batch.rows; ++row, ++spilled_) or8SpillRow(*this, f, row);
        // A batch marked last ends the loop without another call to `next`.
        if (batch.last) break;
    }
    // Buffered rows are flushed before the file is kept, so a failed write is reported here rather
    // than on a later read.
    if (std::fflush(f) != 0) {
        std::fclose(f);
        spilled_ = 0;
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    // spill_ is set only on success, so readSpilled never sees a partly written file.
    spill_ = f;
    return KA_OK;
}

KaStatus Or8ScrollStatement::readSpilled(SQLLEN row, bool& found) {
    found = false;
    // Rows are 1-based; a row outside 1..spilled_, or no file, is "not found" rather than an
    // error.
    if (!spill_ || row < 1 || row > spilled_) return KA_OK;
    if (!or8ReadSpilledRow(*this, spill_, spillRowSize_, row)) {
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    found = true;
    position_ = row;
    return KA_OK;
}

// With no file open this only zeroes the counters, so it may run again, as the destructor does.
void Or8ScrollStatement::closeSpill() {
    if (spill_) std::fclose(spill_);
    spill_ = nullptr;
    spilled_ = position_ = 0;
}
