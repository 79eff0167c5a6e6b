// The only road into the PROGRESS SQL client: client-call objects (one per client entry the driver uses), the
// posting of the client's messages as diagnostics, the client statement with its process-wide pool of free
// ids, and the client descriptor area.
#include "pro.h"

#include <algorithm>
#include <cstring>

// Built on first call as a function-local static, so every caller shares one lock. It is
// recursive, so a thread that already holds it can take it again without deadlocking.
std::recursive_mutex& proDriverLock() {
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// Free client statement ids, shared by every connection of the process (guarded by proDriverLock).
std::vector<prosql_stmt*>& statementPool() {
    // Ids go onto the back in drop and forget, and take pops from the back, so the id returned
    // most recently is reused first.
    static std::vector<prosql_stmt*> pool;
    return pool;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- execute

KaStatus ProClientCall::execute(prosql_context* context) {
    // Status is cleared before every call so a code or state left by an earlier call is never read
    // as this call's outcome.
    sqlcode = 0;
    std::memset(sqlstate, 0, sizeof sqlstate);
    if (context) {
        // The context is switched only when another one is current. Registering the status block
        // makes the client write this object's sqlcode and sqlstate while the call runs.
        if (prosql_get_context() != context) prosql_set_context(context);
        prosql_register_status(&sqlcode, sqlstate);
    }
    std::int32_t rc = invoke();
    // A return of 200 is copied into sqlcode. 200 is non-negative and so counts as success below;
    // fetchAbsolute reads it as the deleted-row outcome.
    if (rc == 200) sqlcode = 200;
    // without a context no status block was registered: a negative return is the failure (not only -1)
    if (!context && rc < 0) sqlcode = rc;
    // Everything non-negative succeeds, including 100 (no data) and 200 (deleted row). Callers
    // tell these apart by reading sqlcode after execute.
    if (sqlcode >= 0) return KA_OK;
    bool any = false;
    // Each pending client message is posted as its own native diagnostic, in the order the client
    // returns them.
    while (const char* m = prosql_next_message()) {
        any = true;
        std::string text(m);
        int number = proMessageNumber(text);
        // Message 1253 ends the loop: the remaining messages are drained so they are not read by a
        // later call, and only a sequence error is posted.
        if (number == 1253) {
            while (prosql_next_message()) {
            }
            addOdbcError(kaErrSequence);
            return KA_FAIL;
        }
        // Message 91 turns the failure into success with sqlcode 200, the same outcome as a
        // detected deleted row. Its remaining messages are drained unposted.
        if (number == 91) {
            while (prosql_next_message()) {
            }
            sqlcode = 200;  // the row was deleted
            return KA_OK;
        }
        addNativeError(proErrorIndex(number), number, text);
    }
    // If the call failed with no message at all, general error 1203 is posted with the return
    // code, sqlcode and state as inserts.
    if (!any) addOdbcError(kaErrGeneral, 1203) << static_cast<int>(rc) << static_cast<int>(sqlcode) << sqlstate;
    return KA_FAIL;
}

// ---------------------------------------------------------------------------------------------- calls

namespace {

struct ProCommitCall : ProClientCall {
    std::int32_t invoke() override { return prosql_commit(); }
};
struct ProRollbackCall : ProClientCall {
    std::int32_t invoke() override { return prosql_rollback(); }
};
// The text is held by reference, so the string must outlive the call object. Outer parentheses are
// stripped at each invoke, just before the text is sent.
struct ProPrepareCall : ProClientCall {
    prosql_stmt** id;
    const std::string& text;
    ProPrepareCall(prosql_stmt** i, const std::string& t) : id(i), text(t) {}
    std::int32_t invoke() override {
        std::string sent = proStripOuterParens(text);
        return prosql_prepare(id, sent.c_str(), 0);
    }
};
struct ProOpenCall : ProClientCall {
    prosql_stmt* id;
    prosql_da* params;
    ProOpenCall(prosql_stmt* i, prosql_da* p) : id(i), params(p) {}
    std::int32_t invoke() override { return prosql_open(id, params); }
};
struct ProFetchCall : ProClientCall {
    prosql_stmt* id;
    prosql_da* columns;
    ProFetchCall(prosql_stmt* i, prosql_da* c) : id(i), columns(c) {}
    std::int32_t invoke() override { return prosql_fetch(id, columns); }
};
struct ProCloseCall : ProClientCall {
    prosql_stmt* id;
    // In this file, close passes 2 and drop and forget pass 1.
    int mode;
    ProCloseCall(prosql_stmt* i, int m) : id(i), mode(m) {}
    std::int32_t invoke() override { return prosql_close(id, mode); }
};

// Fetches a row by number. With checking on, the row after it is fetched first into a copy area: when the
// asked row reads exactly like its successor, the server has returned the successor of a deleted row (200).
struct ProFetchAbsoluteCall : ProClientCall {
    prosql_stmt* id;
    ProSqlda& columns;
    std::int32_t row;
    bool check;
    ProFetchAbsoluteCall(prosql_stmt* i, ProSqlda& c, std::int32_t r, bool k) : id(i), columns(c), row(r), check(k) {}
    std::int32_t invoke() override {
        // The position area's single variable points at number. Changing number between the two
        // fetches changes which row is asked for: row+1 for the check, then row.
        std::int32_t number = row;
        std::int32_t ind = 0;
        prosql_var pv{};
        pv.data = &number, pv.indicator = &ind, pv.length = 4, pv.type = PRO_INTEGER;
        prosql_var* pp = &pv;
        // This is a one-variable area (count 1, allocated 1) that carries only the row number.
        prosql_da position{1, 1, &pp};
        std::unique_ptr<ProSqlda> copy;
        std::int32_t first = 0;
        if (check) {
            // The copy takes the descriptions of the real area (type, length, scale, precision,
            // nullability, name) but gets buffers of its own, so the check fetch never overwrites
            // the caller's row.
            copy = std::make_unique<ProSqlda>(static_cast<int>(columns.size()));
            for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
                prosql_var& c = copy->var(i);
                const prosql_var& o = columns.var(i);
                c.type = o.type, c.length = o.length, c.scale = o.scale, c.precision = o.precision, c.nullable = o.nullable;
                std::memcpy(c.name, o.name, sizeof c.name);
            }
            copy->area()->count = columns.area()->count;
            if (!copy->allocBuffers()) return -1;
            number = row + 1;
            std::int32_t code = 0;
            char state[6] = {};
            // While the check fetch runs, its status goes to local variables, so a check result
            // does not become the call's status unless it fails. The call's own block is
            // registered again right after.
            prosql_register_status(&code, state);
            first = prosql_fetch_absolute(id, 5, &position, copy->area());
            prosql_register_status(&sqlcode, sqlstate);
            if (first < 0) {
                // the check's failure is the call's: reported, never taken for a row read
                sqlcode = code < 0 ? code : first;
                std::memcpy(sqlstate, state, sizeof state);
                return first;
            }
            number = row;
        }
        std::int32_t second = prosql_fetch_absolute(id, 5, &position, columns.area());
        // The rows are compared only when checking is on, neither fetch reached the end (100), and
        // the asked-for row was read without error.
        if (!check || first == 100 || second == 100 || second < 0) return second;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            std::size_t n = 0;
            switch (columns.var(i).type) {
            // Compare widths match allocBuffers' sizes, except character, which drops the
            // terminator byte. For example, a character length of 10 means an 11-byte buffer, of
            // which 10 bytes are compared.
            case PRO_CHARACTER: n = static_cast<std::size_t>(std::max(columns.var(i).length, 0)); break;
            case PRO_DECIMAL: n = 53; break;
            case PRO_INTEGER: case PRO_RECID: n = 4; break;
            case PRO_LOGICAL: n = 1; break;
            case PRO_DATE: n = 13; break;
            default: n = 0;
            }
            // Different null indicators mean different rows. When both are -1 (null), the data
            // bytes are not compared.
            if (columns.indicator(i) != copy->indicator(i) ||
                (columns.indicator(i) != -1 && BUTMMCMP(columns.data(i), copy->data(i), n) != 0))
                return second;
        }
        // Every column matched its successor, so the asked-for row reads as the successor of a
        // deleted row. execute keeps 200 as sqlcode.
        return 200;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------- areas

ProSqlda::ProSqlda(int n)
    : vars_(static_cast<std::size_t>(std::max(n, 0))), pointers_(vars_.size()), indicators_(vars_.size()),
      buffers_(vars_.size()) {
    // Each descriptor pointer and indicator pointer points into the member vectors. They hold only
    // as long as vars_ and indicators_ are not resized.
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        pointers_[i] = &vars_[i];
        vars_[i].indicator = &indicators_[i];
    }
    // A negative n gives an empty area with count and allocated both 0.
    da_.count = static_cast<std::int16_t>(vars_.size());
    da_.allocated = static_cast<std::int16_t>(vars_.size());
    da_.var = pointers_.data();
}

void ProSqlda::setBuffer(int i, std::size_t size) {
    auto& b = buffers_[static_cast<std::size_t>(i)];
    // The buffer is zero-filled to the given size. The variable's data pointer is re-aimed at the
    // new storage, so the old buffer is no longer referenced.
    b.assign(size, '\0');
    vars_[static_cast<std::size_t>(i)].data = b.data();
}

bool ProSqlda::allocBuffers() {
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        std::size_t size;
        switch (vars_[i].type) {
        // Character buffers get one extra byte so the text is NUL-terminated. proRunQuery builds
        // its strings from that terminator.
        case PRO_CHARACTER: size = static_cast<std::size_t>(std::max(vars_[i].length, 0)) + 1; break;
        case PRO_DECIMAL: size = 53; break;
        case PRO_INTEGER: case PRO_RECID: size = 4; break;
        case PRO_LOGICAL: size = 1; break;
        case PRO_DATE: size = 13; break;
        default:
            // An unknown type stops allocation with error 1201 and the type as insert. Buffers
            // already set for earlier columns stay in place.
            addOdbcError(kaErrGeneral, 1201) << static_cast<int>(vars_[i].type);
            return false;
        }
        setBuffer(static_cast<int>(i), size);
    }
    return true;
}

void ProSqlda::freeBuffers() {
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        // shrink_to_fit releases the memory as well as emptying the buffer. Nulling data means no
        // variable keeps pointing at released storage.
        buffers_[i].clear();
        buffers_[i].shrink_to_fit();
        vars_[i].data = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------- cursor

void ProCursor::take() {
    // The pool is shared by every connection of the process, so taking from it is done under the
    // driver lock.
    std::lock_guard g(proDriverLock());
    auto& pool = statementPool();
    // An id already held is kept. With an empty pool, id stays null and prepare still hands its
    // address to the client.
    if (id || pool.empty()) return;
    id = pool.back();
    pool.pop_back();
}

KaStatus ProCursor::prepare(const std::string& text) {
    take();
    ProPrepareCall call(&id, text);
    return call.execute(context);
}

KaStatus ProCursor::open(ProSqlda* params, bool hasColumns, bool& noData) {
    ProOpenCall call(id, params ? params->area() : nullptr);
    if (call.execute(context) != KA_OK) return KA_FAIL;
    // isOpen is set only for statements with result columns, so close() sends a client close only
    // for those.
    if (hasColumns) isOpen = true;
    noData = call.sqlcode == 100;
    return KA_OK;
}

KaStatus ProCursor::fetch(ProSqlda& columns, bool& end) {
    ProFetchCall call(id, columns.area());
    if (call.execute(context) != KA_OK) return KA_FAIL;
    end = call.sqlcode == 100;
    return KA_OK;
}

KaStatus ProCursor::fetchAbsolute(ProSqlda& columns, std::int32_t row, int& state, bool check) {
    ProFetchAbsoluteCall call(id, columns, row, check);
    if (call.execute(context) != KA_OK) return KA_FAIL;
    // 200 (deleted row) maps to 1, 100 (no such row) maps to 3, and any other success maps to 0.
    state = call.sqlcode == 200 ? 1 : call.sqlcode == 100 ? 3 : 0;
    return KA_OK;
}

KaStatus ProCursor::close() {
    // Calling close on a cursor that is not open does nothing and succeeds, so repeated closes are
    // harmless.
    if (!isOpen) return KA_OK;
    isOpen = false;
    ProCloseCall call(id, 2);
    return call.execute(context);
}

// The id is returned to the pool even when the close fails; that close status is what gets
// returned.
KaStatus ProCursor::drop() {
    isOpen = false;
    if (!id) return KA_OK;
    ProCloseCall call(id, 1);
    KaStatus st = call.execute(context);
    std::lock_guard g(proDriverLock());
    statementPool().push_back(id);
    id = nullptr;
    return st;
}

void ProCursor::forget() {
    if (id) {
        // the client dropped it with the transaction; the id itself is still the client's and can be reused
        ProCloseCall call(id, 1);
        // The status of this close is ignored. The id is still pooled and the cursor cleared.
        call.execute(context);
        std::lock_guard g(proDriverLock());
        statementPool().push_back(id);
    }
    id = nullptr;
    isOpen = false;
}

// ---------------------------------------------------------------------------------------------- queries

KaStatus proRunQuery(prosql_context* context, const std::string& text, int columns,
                     std::vector<std::vector<std::optional<std::string>>>& rows) {
    ProCursor cursor;
    cursor.context = context;
    // The destructor drops the cursor on every return path below, which puts its id back into the
    // pool.
    struct Dropper {
        ProCursor& c;
        ~Dropper() { c.drop(); }
    } dropper{cursor};
    if (cursor.prepare(text) != KA_OK) return KA_FAIL;
    ProSqlda area(columns);
    struct DescribeCall : ProClientCall {
        prosql_stmt* id;
        prosql_da* da;
        DescribeCall(prosql_stmt* i, prosql_da* d) : id(i), da(d) {}
        std::int32_t invoke() override { return prosql_describe_columns(id, da); }
    } describe(cursor.id, area.area());
    if (describe.execute(context) != KA_OK) return KA_FAIL;
    // The count is clamped to the number of columns asked for, because the area has only that many
    // variables. For example, asking for 1 when describe reports 3 leaves a count of 1.
    area.area()->count = static_cast<std::int16_t>(std::min<int>(area.area()->count, columns));
    // every column is read as text wide enough for it
    for (int i = 0; i < static_cast<int>(area.size()); ++i) {
        prosql_var& v = area.var(i);
        // Short character columns are widened to 255 before allocation, giving a 256-byte buffer
        // that holds the text and its terminator.
        if (v.type == PRO_CHARACTER && v.length < 255) v.length = 255;
    }
    if (!area.allocBuffers()) return KA_FAIL;
    bool noData = false;
    // The query is opened with no parameter area and as a statement that has columns.
    if (cursor.open(nullptr, true, noData) != KA_OK) return KA_FAIL;
    for (;;) {
        bool end = false;
        if (cursor.fetch(area, end) != KA_OK) return KA_FAIL;
        if (end) break;
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < static_cast<int>(area.size()); ++i) {
            // Indicator -1 marks a null column, which becomes an empty optional.
            if (area.indicator(i) == -1) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const prosql_var& v = area.var(i);
            switch (v.type) {
            case PRO_INTEGER: case PRO_RECID: {
                std::int32_t n;
                // The four bytes are copied into an int rather than read through a cast pointer,
                // so alignment of the buffer does not matter.
                std::memcpy(&n, area.data(i), sizeof n);
                row.emplace_back(std::to_string(n));
                break;
            }
            case PRO_LOGICAL: row.emplace_back(area.data(i)[0] ? "1" : "0"); break;
            // Decimal, date and character values are read as NUL-terminated text from their
            // zero-filled buffers.
            default: row.emplace_back(std::string(area.data(i)));
            }
        }
        rows.push_back(std::move(row));
    }
    return KA_OK;
}
