// Or8ScrollStatement: the part of scrollable cursors both Oracle drivers share. The keys of a keyset cursor, the
// rows it found deleted (SQL_ROW_DELETED in a row set's status, SQLGetData refused), positioned statements by
// the current row's ROWID, and the choice of the cursor type.
#include "or8.h"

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
    return BaseStatement::setStmtOption(option, value, extra);
}

bool Or8ScrollStatement::chooseKeyset(const Or8Rewritten& prepared, int markers) {
    // A hierarchical query's rows cannot be read again one by one by their ROWIDs.
    const std::string& hierarchical = connection()->hierarchicalKeyword;
    bool keyset = cursorType != SQL_CURSOR_STATIC && markers == 0 && prepared.literals.empty() &&
                  or8KeysetCheck(prepared.text) &&
                  (hierarchical.empty() || !isTokenWithinCi(prepared.text, hierarchical));
    if (!keyset && cursorType != SQL_CURSOR_STATIC) {
        cursorType = SQL_CURSOR_STATIC;
        addOdbcWarning(kaErrOptionChanged);
    }
    return keyset;
}

bool Or8ScrollStatement::settleCurrentRow(KaStatus& st) {
    st = KA_OK;
    if (!filling_) {
        auto want = static_cast<SQLLEN>(currentRowNumber());
        if (want > 0 && want != position_) {
            bool found = false;
            if (fetchRandomRow(want, found, SQL_FETCH_ABSOLUTE) != KA_OK) {
                st = KA_FAIL;
                return true;
            }
            if (!found) {
                addOdbcError(kaErrCursorPosition);
                st = KA_FAIL;
                return true;
            }
        }
    }
    if (!onDeletedRow_) return false;
    // A deleted row has no values: the bound buffers are left as they are, and SQLGetData is refused.
    if (!filling_) {
        addOdbcError(kaErrCursorPosition);
        st = KA_FAIL;
    }
    return true;
}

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

void Or8ScrollStatement::clearKeys() {
    keys_.clear();
    deletedInSet_.clear();
    currentKey_ = 0, position_ = 0, onDeletedRow_ = false;
}

std::string Or8ScrollStatement::currentRowid() const {
    if (!keysetOpen() || currentKey_ < 1 || static_cast<std::size_t>(currentKey_) > keys_.size()) return {};
    return keys_[static_cast<std::size_t>(currentKey_ - 1)];
}

KaStatus Or8ScrollStatement::replaceCOfCClause(BaseStatement* owner, BaseSqlString& sql) {
    auto* cursor = dynamic_cast<Or8ScrollStatement*>(owner);
    std::string rowid = cursor ? cursor->currentRowid() : std::string();
    if (rowid.empty()) return BaseStatement::replaceCOfCClause(owner, sql);
    auto [at, name] = or8CurrentOfName(sql.text());
    if (at == std::string::npos) {
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    std::string& t = sql.text();
    std::size_t end = t.find(name, at) + name.size();
    t.replace(at, end - at, "ROWID = '" + rowid + "'");
    return KA_OK;
}

// The framework's row-set fetch reports every row it is handed as fetched; a keyset cursor's deleted rows are
// then marked SQL_ROW_DELETED in the row status. The rows fetched are counted through a local when the
// application asked for no count.
template <class Fetch>
SQLRETURN Or8ScrollStatement::markingDeleted(Fetch fetch, SQLULEN* rowCount, SQLUSMALLINT* rowStatus) {
    SQLULEN count = 0;
    deletedInSet_.clear(), filling_ = true;
    SQLRETURN rc = fetch(rowCount ? rowCount : &count);
    filling_ = false;
    if (!SQL_SUCCEEDED(rc) || !rowStatus) return rc;
    SQLULEN fetched = rowCount ? *rowCount : count;
    for (std::size_t r = 0; r < deletedInSet_.size() && r < fetched; ++r)
        if (deletedInSet_[r]) rowStatus[r] = SQL_ROW_DELETED;
    return rc;
}

SQLRETURN Or8ScrollStatement::SQLFetch() {
    if (!keysetOpen()) return BaseStatement::SQLFetch();
    BaseDescriptor* d = ird();
    return markingDeleted([&](SQLULEN* count) {
        SQLULEN* given = d->rowsProcessedPtr;
        d->rowsProcessedPtr = count;
        SQLRETURN rc = BaseStatement::SQLFetch();
        d->rowsProcessedPtr = given;
        return rc;
    }, d->rowsProcessedPtr, d->arrayStatusPtr);
}

SQLRETURN Or8ScrollStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
    if (!keysetOpen()) return BaseStatement::SQLFetchScroll(orientation, offset);
    BaseDescriptor* d = ird();
    return markingDeleted([&](SQLULEN* count) {
        SQLULEN* given = d->rowsProcessedPtr;
        d->rowsProcessedPtr = count;
        SQLRETURN rc = BaseStatement::SQLFetchScroll(orientation, offset);
        d->rowsProcessedPtr = given;
        return rc;
    }, d->rowsProcessedPtr, d->arrayStatusPtr);
}

SQLRETURN Or8ScrollStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                               SQLUSMALLINT* rowStatus) {
    if (!keysetOpen()) return BaseStatement::SQLExtendedFetch(orientation, offset, rowCount, rowStatus);
    return markingDeleted([&](SQLULEN* count) {
        return BaseStatement::SQLExtendedFetch(orientation, offset, count, rowStatus);
    }, rowCount, rowStatus);
}

// ---------------------------------------------------------------------------------------------- static cursors

Or8ScrollStatement::~Or8ScrollStatement() { closeSpill(); }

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

KaStatus Or8ScrollStatement::spillResult(const SpillBatch* held, const std::function<KaStatus(SpillBatch&)>& next) {
    closeSpill();
    std::FILE* f = std::tmpfile();  // created 0600 and already unlinked
    if (!f) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    spillRowSize_ = or8SpillRowSize(*this);
    SpillBatch batch = held ? *held : SpillBatch{};
    for (bool have = held != nullptr;; have = false) {
        if (!have) {
            if (next(batch) != KA_OK) {
                std::fclose(f);
                spilled_ = 0;
                return KA_FAIL;
            }
            if (batch.rows == 0) break;
        }
        for (std::uint32_t row = 0; row < batch.rows; ++row, ++spilled_) or8SpillRow(*this, f, row);
        if (batch.last) break;
    }
    if (std::fflush(f) != 0) {
        std::fclose(f);
        spilled_ = 0;
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    spill_ = f;
    return KA_OK;
}

KaStatus Or8ScrollStatement::readSpilled(SQLLEN row, bool& found) {
    found = false;
    if (!spill_ || row < 1 || row > spilled_) return KA_OK;
    if (!or8ReadSpilledRow(*this, spill_, spillRowSize_, row)) {
        addOdbcError(kaErrGeneral);
        return KA_FAIL;
    }
    found = true;
    position_ = row;
    return KA_OK;
}

void Or8ScrollStatement::closeSpill() {
    if (spill_) std::fclose(spill_);
    spill_ = nullptr;
    spilled_ = position_ = 0;
}
