// magicbit: the page content writer. generateproplist writes into a page's meta-data one property list per
// selected table, per criterion and per column (copied from the models of the wizard template), and adapts the
// page's form: COBOL properties of the buttons and status fields, links between the list and form pages, the
// filter fields, the buttons the user did not allow, and one labelled, absolutely positioned field per column.
//
// State: one class storage per process (the class objects) and the working state of the current
// generateproplist call (Work), which does not outlive it except its application manager.
//
// Where the sound behaviour departs from a literal reading (docs/pagegen.md):
//  - a column whose cut name (22 characters) equals an earlier column's gets a suffix "_2", "_3", ... so it is
//    neither dropped from the page nor merged into the other's property list;
//  - a NUMERIC or DECIMAL column with no integer digits left gets "SV9(s) COMP-3" (never "S9(0)"), and digit
//    counts never go below 0 (or 1 for a length);
//  - a LONGVARCHAR column's length is capped at 250 before its picture is made, on every page.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "classprog.h"
#include "pagegen.h"
#include "records.h"

namespace zv::pagegen {
namespace {

// Filled once by initialise_magicbit: initialise_class looks each name up and stores the class
// object through its ClassObject slot, so every member stays kNull until the first entry has run.
struct Classes {
    ObjRef magicbit = kNull, p2emgr = kNull, chararry = kNull, ordrdcll = kNull, proplist = kNull, comp5 = kNull,
           scomp5 = kNull, hlpbase = kNull, hlphlp = kNull, hlpinput = kNull, hlpimage = kNull, hlpspan = kNull,
           hlpspanwithpara = kNull, hlpdtxtwithpara = kNull, hlphr = kNull, hlpslect = kNull, hlptable = kNull,
           hlptr = kNull, hlpa = kNull, viside = kNull, base = kNull;
};

// Rebuilt at the start of every generateproplist call (w = Work{}); only appmgr is carried across,
// to be finalized by the next call.
struct Work {
    ObjRef appmgr = kNull, caller = kNull, wiz = kNull, db = kNull, main = kNull;
    std::int32_t kind = 0;
    WizardOptions options;
    std::string stem, share;
    ObjRef table_list = kNull, column_list = kNull, criteria_list = kNull, query = kNull;  // the caller's
    ObjRef formbody = kNull, tables = kNull, columns = kNull, criteria = kNull;               // property lists
    ObjRef model_table = kNull, model_column = kNull, model_criteria = kNull;
    ObjRef used = kNull, data_header = kNull, data_table = kNull;
    // All three start at 19; on form-like pages top grows by row_height + 7 for each placed
    // column, giving each field's vertical position.
    std::int32_t top = 0, left = 0, row_height = 0;
    std::array<std::int32_t, 3> counters{};
    // Length of the longest trimmed original column name, computed before any column is written;
    // label widths and input offsets are multiples of it.
    std::int32_t widest = 0;
    // Running number for columns made keys through the wizard options; each such column takes the
    // next value, 1, 2, 3 and so on.
    std::int32_t key_count = 0;
    // Every element found through element() is kept here and released at the end of
    // generateproplist; delete_element drops an element from it so the deleted element is not
    // released.
    std::vector<ObjRef> held;  // elements released at the end
};

// One class storage, one working state and one initialisation switch per process; each
// generateproplist call overwrites w.
Classes c;
Work w;
ClassInit g_init;

// Kinds 0 and 2 lay fields out absolutely inside FORMBODY; kind 1 builds table rows in DataHeader
// and DataTable instead.
bool form_like() {
    return w.kind == 0 || w.kind == 2;
}

// Copies the view into a std::string so the run-time gets a NUL-terminated text, and answers a new
// chararry holding it.
ObjRef text(std::string_view t) {
    std::string z(t);
    ObjRef out = kNull;
    SEND(c.chararry, "withvalue", &out, z.c_str());
    return out;
}

// Signed values go through scomp5 and unsigned ones through comp5; the value is passed by address.
ObjRef number(std::int32_t n, bool sign = false) {
    ObjRef out = kNull;
    if (sign) SEND(c.scomp5, "withvalue", &out, &n);
    else SEND(c.comp5, "withvalue", &out, &n);
    return out;
}

void set_prop(ObjRef list, const char* name, ObjRef value) {
    SEND(list, "setproperty", nullptr, name, &value);
}

// Looks the id up in the main document; a found element is recorded in held, a missing one (kNull)
// is not. Looking the same id up twice records it twice.
ObjRef element(const char* id) {
    ObjRef out = kNull;
    SEND(w.main, "elementfromid", &out, id);
    if (out != kNull) w.held.push_back(out);
    return out;
}

// The value object is finalized right after being set, so callers pass a fresh object from text()
// or number(); the helper's result is not checked.
void cobol(ObjRef el, const char* name, ObjRef value) {
    std::int32_t result = 0;
    SEND(c.hlphlp, "setcobolpropertyz", &result, &el, name, &value);
    SEND(value, "finalize", nullptr);
}

void html_prop(ObjRef el, const char* name, ObjRef value) {
    std::int32_t result = 0;
    SEND(c.hlphlp, "sethtmlpropertyz", &result, &el, name, &value);
    SEND(value, "finalize", nullptr);
}

// Builds the text object itself and finalizes it after the style property is set.
void style(ObjRef el, const char* name, const char* value) {
    ObjRef v = text(value);
    std::int32_t result = 0;
    SEND(c.hlpbase, "setstylepropertyz", &result, &el, name, &v);
    SEND(v, "finalize", nullptr);
}

// Goes through this class's own setpxstylepropertyz method, which turns the signed number into
// text with "px" appended, e.g. 45 becomes "45px".
void px(ObjRef el, const char* name, std::int32_t pixels) {
    ObjRef n = number(pixels, true);
    std::int32_t result = 0;
    SELF(c.magicbit, "setpxstylepropertyz", nullptr, &el, name, &n, &result);
    SEND(n, "finalize", nullptr);
}

// A null element is ignored. Erasing every copy from held matters because element() may have
// recorded the same element more than once.
void delete_element(ObjRef el) {
    if (el == kNull) return;
    SEND(c.hlphlp, "deleteelement", nullptr, &el);
    w.held.erase(std::remove(w.held.begin(), w.held.end(), el), w.held.end());
}

// Creates a new element of class cls inside parent through the given helper (hlphlp or hlptr). It
// is not recorded in held, so callers finalize it themselves.
ObjRef insert_into(ObjRef helper, ObjRef cls, ObjRef parent) {
    ObjRef out = kNull;
    SEND(helper, "insertelementinto", &out, &cls, &parent);
    return out;
}

// Reads the value of element i of a collection into a record (room for the element's own length).
template <std::size_t N>
ObjRef read_record(ObjRef collection, std::int32_t i, Record<N>& into) {
    // Positions are 1-based here: every caller loops from 1 to size.
    ObjRef el = kNull;
    SEND(collection, "at", &el, &i);
    // The buffer holds at least N bytes and at least the element's whole text, so getvalue can
    // write the full value; only the first N bytes reach the record.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(N, objrt::text_of(el).value_or("").size()));
    SEND(el, "getvalue", buffer.data());
    std::memcpy(into.bytes.data(), buffer.data(), N);
    // The element is answered so a caller can write a changed record back into it.
    return el;
}

std::int32_t size_of(ObjRef collection) {
    std::int32_t n = 0;
    SEND(collection, "size", &n);
    return n;
}

// The URL of another page's program: "/" share "/" stem page ".exe" and a query, within 260 characters.
std::string program_url(std::string_view page, std::string_view query) {
    std::string url;
    for (std::string_view part : {std::string_view("/"), std::string_view(w.share), std::string_view("/"),
                                  std::string_view(w.stem), page, std::string_view(".exe"), query}) {
        // The URL never exceeds 259 characters, so room cannot underflow. Example: share "cgi",
        // stem "cust", page "form" and query "?x" give "/cgi/custform.exe?x". The first part that
        // does not fit whole is cut, and nothing after it is added.
        const std::size_t room = 259 - url.size();
        url.append(part.substr(0, room));
        if (part.size() > room) break;
    }
    return url;
}

// ---- Column types ----------------------------------------------------------------------------------------------

struct ColumnType {
    // The COBOL type code written as COBOLDataType; for some SQL types the caller's code is kept
    // unchanged.
    std::int32_t code;
    std::string picture;
    // The display length written as Length and used for MAXLENGTH and SIZE on form pages.
    std::int32_t display;
};

int fn_mod(int value, int divisor) {
    const int r = value % divisor;  // CBL_FN_MOD
    // Keeps the result in [0, divisor) for a positive divisor even when value is negative:
    // fn_mod(-3, 2) gives -1 + 2 = 1.
    return r < 0 ? r + divisor : r;
}

ColumnType column_type(std::int16_t sql, std::int32_t precision, std::int16_t scale_in, std::int32_t code) {
    // An odd incoming code picks the odd member of each code pair (453 rather than 452, and so
    // on).
    const bool odd = fn_mod(code, 2) == 1;
    auto n = [](std::int32_t v) { return std::to_string(v); };
    switch (sql) {
        // Character types: the length is at least 1, and type -1 is capped at 250, so precision
        // 300 gives "X(250)" with display 250.
        case -1: case 1: case 12: case 9: case 10: case 11: {
            std::int32_t length = std::max<std::int32_t>(precision, 1);
            if (sql == -1) length = std::min<std::int32_t>(length, 250);
            return {odd ? 453 : 452, "X(" + n(length) + ")", length};
        }
        // Example: p 7, s 2 gives "S9(5)v9(2) COMP-3" and display 7 + 1 + 1 = 9; p 5, s 0 gives
        // "S9(5) COMP-3" and display 6; p 3, s 5 leaves 0 integer digits, giving "SV9(5) COMP-3"
        // and display 5.
        case 2: case 3: {
            const std::int32_t p = std::clamp<std::int32_t>(precision, 1, 18);
            const std::int32_t s = std::clamp<std::int32_t>(scale_in, 0, 18);
            const std::int32_t digits = std::max<std::int32_t>(p - s, 0);
            std::string picture = s == 0        ? "S9(" + n(p) + ") COMP-3"
                                  : digits == 0 ? "SV9(" + n(s) + ") COMP-3"
                                                : "S9(" + n(digits) + ")v9(" + n(s) + ") COMP-3";
            return {code, picture, p + 1 + (s > 0 ? 1 : 0)};
        }
        // These types use fixed pictures. The display is fixed for 6, 7, 8, -5 and -7, and is
        // precision + 1 for -6, 5 and 4.
        case 6: case 7: case 8: return {odd ? 485 : 484, "S9(14)v9(4) COMP-3", 20};
        case -5: return {odd ? 485 : 484, "S9(18) COMP-3", 19};
        case -7: return {odd ? 501 : 500, "S9(4) COMP-5", 1};
        case -6: return {odd ? 501 : 500, "S9(4) COMP-5", precision + 1};
        case 5: return {code, "S9(4) COMP-5", precision + 1};
        case 4: return {code, "S9(9) COMP-5", precision + 1};
        // Any other SQL type is treated as characters but keeps the caller's code.
        default: {
            const std::int32_t length = std::max<std::int32_t>(precision, 1);
            return {code, "X(" + n(length) + ")", length};
        }
    }
}

// ---- Methods ---------------------------------------------------------------------------------------------------

// setpxstylepropertyz (element, style name, number, result)
int setpxstylepropertyz(objrt::Call& call) {
    // The element and style name come from the call (the name is read up to 64 characters). The
    // number object is turned into a character array, "px" is appended, and hlpbase's result goes
    // straight to the caller's fourth argument. The answer is always 0.
    ObjRef el = call.ref(0);
    const std::string name = call.text(1, 64);
    ObjRef digits = kNull, unit = kNull, joined = kNull;
    SEND(call.ref(2), "ascharacterarray", &digits);
    SEND(c.chararry, "withvalue", &unit, "px");
    SEND(digits, "concat", &joined, &unit);
    SEND(c.hlpbase, "setstylepropertyz", call.arg(3), &el, name.c_str(), &joined);
    for (ObjRef t : {digits, unit, joined}) SEND(t, "finalize", nullptr);
    return 0;
}

// The cut name of a column (step 1), made unique among the names already in "Columns".
std::string column_list_name(const ColumnRecord& col) {
    // Dots become underscores, the name is trimmed to 22 characters, spaces become underscores,
    // and an empty result becomes "COLUMN".
    std::string name(col.field(column::kName, 32));
    std::replace(name.begin(), name.end(), '.', '_');
    name = trimmed_text(name, 22);
    std::replace(name.begin(), name.end(), ' ', '_');
    if (name.empty()) name = "COLUMN";
    std::string unique = name;
    // Probes the Columns list for the name. Because this runs before the column's own list is
    // copied in, only earlier columns can clash.
    for (int n = 2;; ++n) {
        ObjRef existing = kNull;
        SEND(w.columns, "getproperty", &existing, unique.c_str());
        if (existing == kNull) break;
        SEND(existing, "finalize", nullptr);
        std::string suffix(1, '_');
        suffix += std::to_string(n);
        // The base is cut so the suffix still fits in 22 characters: "CUSTOMER_ADDRESS_LINE1" (22
        // characters) becomes "CUSTOMER_ADDRESS_LIN_2", while "ID" becomes "ID_2".
        unique = name.substr(0, 22 - std::min<std::size_t>(suffix.size(), 22)) + suffix;
    }
    return unique;
}

// writecolumntoproplist (&position, column record, &widest)
int writecolumntoproplist(objrt::Call& call) {
    // Position and widest are passed by address but read once by value. With no record, nothing is
    // written and the answer is 0.
    const std::int32_t position = call.int32(0);
    const std::int32_t widest = call.int32(2);
    if (!call.arg(1)) return 0;
    ColumnRecord col;
    std::memcpy(col.bytes.data(), call.arg(1), col.bytes.size());
    // The record is the caller's: a key column not selected is marked selected in it.
    struct WriteBack {
        ColumnRecord& col;
        void* to;
        ~WriteBack() { std::memcpy(to, col.bytes.data(), col.bytes.size()); }
    } write_back{col, call.arg(1)};

    const std::string name = column_list_name(col);
    ObjRef name_obj = kNull;
    std::int32_t name_length = static_cast<std::int32_t>(name.size());
    // A chararry of the exact name length, used to test and record membership in the used-names
    // collection.
    SEND(c.chararry, "withlengthvalue", &name_obj, &name_length, name.data());

    ObjRef list = kNull;
    std::int32_t zero = 0;
    // Copies the template's DBColumn model into the Columns list under the unique name, and
    // answers the new list.
    SEND(w.model_column, "copyproplist", &list, &w.columns, name.c_str(), &zero);
    set_prop(list, "OriginalName", text(trimmed_text(col.field(column::kOriginalName, 32), 22)));

    // A column is placed only when it is selected and its name is not yet in the used-names
    // collection. A key column that is not selected is marked selected in the record but is not
    // placed in this call.
    bool placed = false;
    const bool selected = col.ch(column::kSelected) == 'Y';
    if (selected) {
        std::int32_t found = 0;
        SEND(w.used, "includes", &found, &name_obj);
        if (!found) {
            SEND(w.used, "addlast", nullptr, &name_obj);
            std::int32_t replaced = 0;
            SEND(name_obj, "replaceall", &replaced, " ", "_");
            placed = true;
        }
    } else if (col.u16(column::kKeySequence) != 0) {
        col.put_ch(column::kSelected, 'Y');
    }
    if (!placed) SEND(name_obj, "finalize", nullptr);  // a placed name lives in the used-names collection

    std::string id = name;
    std::replace(id.begin(), id.end(), ' ', '_');

    // The label.
    ObjRef label = kNull;
    // Only placed columns get a label: an absolutely positioned span in FORMBODY on form-like
    // pages, or a span in a new DataHeader cell on list pages. The label's ID is the column id
    // followed by "Text".
    if (placed) {
        if (form_like()) {
            label = insert_into(c.hlphlp, c.hlpspanwithpara, w.formbody);
            style(label, "Position", "absolute");
        } else {
            ObjRef cell = kNull;
            SEND(c.hlptr, "addcell", &cell, &w.data_header);
            label = insert_into(c.hlptr, c.hlpspanwithpara, cell);
            SEND(cell, "finalize", nullptr);
        }
        html_prop(label, "ID", text(id + "Text"));
        SEND(c.hlpbase, "setinnertextz", nullptr, &label, trimmed_text(col.field(column::kOriginalName, 32), 32).c_str());
    }

    // The column's properties.
    std::int32_t precision = col.i32(column::kPrecision);
    // List pages cap the precision at 50 before the type is made, so an 80-character column
    // becomes "X(50)".
    if (w.kind == 1) precision = std::min<std::int32_t>(precision, 50);
    std::int32_t key = col.u16(column::kKeySequence);
    // Options can mark positions 1 to 32 as keys; columns at later positions take a key only from
    // their own record.
    if (key == 0 && position >= 1 && position <= 32 && w.options.ch(wizard::kKeyColumns + position - 1) == 'Y')
        key = ++w.key_count;
    const char nullable_mark = col.ch(column::kNullable);
    // A space or NUL nullable mark counts as not nullable. Otherwise Nullable and SpacesasNull
    // keep the model's values.
    const bool not_nullable = nullable_mark == ' ' || nullable_mark == '\0';
    set_prop(list, "ColumnSequence", number(position));
    set_prop(list, "PrimaryKey", number(key));
    set_prop(list, "HostVariable", text(trimmed_text(col.field(column::kHostVariable, 32), 32)));
    if (not_nullable) {
        set_prop(list, "Nullable", number(0));
        set_prop(list, "SpacesasNull", number(0));
    }
    set_prop(list, "DataType", number(col.i16(column::kSqlType), true));
    set_prop(list, "Precision", number(precision, true));
    set_prop(list, "Scale", number(col.i16(column::kScale), true));
    // Selected and Displayable follow whether the column was placed, not the record's flag; only
    // non-key columns are updateable.
    set_prop(list, "ColumnSelected", number(placed ? 1 : 0));
    set_prop(list, "ColumnRequired", number(not_nullable ? 1 : 0));
    set_prop(list, "Searchable", number(1));
    set_prop(list, "Displayable", number(placed ? 1 : 0));
    set_prop(list, "Updateable", number(key == 0 ? 1 : 0));
    set_prop(list, "TableIndex", number(col.i16(column::kTableIndex), true));

    const ColumnType type =
        column_type(col.i16(column::kSqlType), precision, col.i16(column::kScale), col.u16(column::kCobolType));
    set_prop(list, "COBOLDataType", number(type.code));
    set_prop(list, "Length", number(type.display));
    set_prop(list, "COBOLPicture", text(type.picture));
    SEND(list, "finalize", nullptr);

    // Unplaced columns end here with their property list written; WriteBack still copies the
    // record back.
    if (!placed) return 0;
    ObjRef value = kNull;
    if (form_like()) {
        // Each placed row moves down by row_height + 7 = 26, so the first field sits at 45 and the
        // next at 71. With widest 10, the label is 120 wide at left 50, and the input starts at
        // 180.
        w.top += w.row_height + 7;
        px(label, "Top", w.top);
        px(label, "Left", 50);
        px(label, "Width", widest * 12);
        value = insert_into(c.hlphlp, c.hlpinput, w.formbody);
        html_prop(value, "TYPE", text("TEXT"));
        html_prop(value, "ID", text(id));
        style(value, "Position", "absolute");
        px(value, "Top", w.top);
        px(value, "Left", widest * 12 + 60);
    } else {
        ObjRef cell = kNull;
        SEND(c.hlptr, "addcell", &cell, &w.data_table);
        ObjRef parent = cell;
        // When linking is enabled and a form page exists, the column with key 1 is wrapped in a
        // link to the form page's program, carrying the row id and state in its query.
        if (w.options.i32(wizard::kLinkListToForm) == 1 && w.options.i32(wizard::kFormPage) == 1 && key == 1) {
            parent = insert_into(c.hlptr, c.hlpa, cell);
            html_prop(parent, "HREF", text(program_url("form", "?Action=:HB-ROW-ID&frmehState=:frmehState")));
        }
        value = insert_into(c.hlptr, c.hlpdtxtwithpara, parent);
        html_prop(value, "ID", text(id));
        if (parent != cell) SEND(parent, "finalize", nullptr);
        SEND(cell, "finalize", nullptr);
    }
    // Every value element gets the column's picture, on list pages as well as form pages.
    cobol(value, "COBOLPicture", text(type.picture));
    if (form_like()) {
        // MAXLENGTH is the display length up to 250. SIZE is the display length + 1, or 50 once
        // the display length exceeds 50: display 9 gives 10, display 60 gives 50.
        html_prop(value, "MAXLENGTH", number(std::min<std::int32_t>(type.display, 250)));
        html_prop(value, "SIZE", number(type.display > 50 ? 50 : type.display + 1));
        // The initial value is the column id prefixed with a colon, e.g. ":NAME".
        html_prop(value, "VALUE", text(":" + id));
        SEND(c.hlpbase, "setinnertextz", nullptr, &value, "");
    }
    SEND(label, "finalize", nullptr);
    SEND(value, "finalize", nullptr);
    return 0;
}

void clear_children(ObjRef el) {
    // Each round fetches the children, takes the first and deep-finalizes it. The loop ends when
    // no first child is found or the children call fails, and never runs more than 100000 rounds.
    for (int guard = 0; guard < 100000; ++guard) {
        ObjRef children = kNull, first = kNull;
        if (SEND(c.hlpbase, "children", &children, &el) != 0) return;
        SEND(children, "first", &first);
        SEND(children, "finalize", nullptr);
        if (first == kNull) return;
        SEND(first, "deepfinalize", nullptr);
    }
}

// Step 6: one list per selected table.
void write_tables() {
    // Only tables marked 'Y' get a list, copied from the DBTable model under the trimmed table
    // name. Its properties are set through the name reference, and a table with no reference is
    // skipped.
    const std::int32_t n = size_of(w.table_list);
    for (std::int32_t i = 1; i <= n; ++i) {
        TableRecord t;
        read_record(w.table_list, i, t);
        if (t.ch(table::kSelected) != 'Y') continue;
        const std::string name = trimmed_text(t.field(table::kName, 32), 32);
        ObjRef list = kNull, ref = kNull;
        std::int32_t zero = 0;
        SEND(w.model_table, "copyproplist", &list, &w.tables, name.c_str(), &zero);
        SEND(list, "getpropertylistnameref", &ref);
        if (ref == kNull) continue;
        set_prop(ref, "TableSelected", number(1));
        // Schema is written only when the schema field does not start with a space.
        if (t.ch(table::kSchema) != ' ') set_prop(ref, "Schema", text(word_text(t.field(table::kSchema, 20), 20)));
        set_prop(ref, "Correlation", text(word_text(t.field(table::kCorrelation, 18), 18)));
        set_prop(ref, "FirstColumnIndex", number(t.i32(table::kFirstColumnIndex)));
        set_prop(ref, "TableIndex", number(t.i32(table::kTableIndex)));
        SEND(ref, "finalize", nullptr);
        SEND(list, "finalize", nullptr);
    }
}

// Step 7: one list per criterion, "Criteria" followed by its position.
void write_criteria() {
    // Every criterion gets a list, named by its 1-based position: Criteria1, Criteria2 and so on.
    // The left and right texts are read from 64-byte fields but cut to 20 characters.
    const std::int32_t n = size_of(w.criteria_list);
    for (std::int32_t i = 1; i <= n; ++i) {
        CriterionRecord r;
        read_record(w.criteria_list, i, r);
        const std::string name = "Criteria" + std::to_string(i);
        ObjRef list = kNull;
        std::int32_t zero = 0;
        SEND(w.model_criteria, "copyproplist", &list, &w.criteria, name.c_str(), &zero);
        if (list == kNull) continue;
        set_prop(list, "Connect", text(word_text(r.field(criterion::kConnect, 4), 4)));
        set_prop(list, "LeftParmType", number(r.i32(criterion::kLeftType), true));
        set_prop(list, "LeftParm", text(word_text(r.field(criterion::kLeftText, 64), 20)));
        set_prop(list, "Operator", text(word_text(r.field(criterion::kOperator, 4), 4)));
        set_prop(list, "RightParmType", number(r.i32(criterion::kRightType), true));
        set_prop(list, "RightParm", text(word_text(r.field(criterion::kRightText, 64), 20)));
        SEND(list, "finalize", nullptr);
    }
}

// The caption becomes the COBOL value of a 32-character field. The element comes from element(),
// so it is released at the end.
void button(const char* id, const char* value) {
    ObjRef el = element(id);
    cobol(el, "COBOLPicture", text("X(32)"));
    cobol(el, "COBOLValue", text(value));
}

// Sets the occurs count and picture, and gives the element a SIZE of 1.
void occurs(ObjRef el, std::int32_t n, const char* picture) {
    cobol(el, "COBOLOccurs", number(n));
    cobol(el, "COBOLPicture", text(picture));
    html_prop(el, "SIZE", number(1));
}

// Step 11: the widest label, then every column.
void write_columns() {
    // The first pass finds the widest label before any column is written, because each label's
    // width and each input's offset depend on it.
    const std::int32_t n = size_of(w.column_list);
    w.widest = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        ColumnRecord col;
        read_record(w.column_list, i, col);
        w.widest = std::max<std::int32_t>(w.widest, static_cast<std::int32_t>(word_text(col.field(column::kOriginalName, 32), 32).size()));
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        ColumnRecord col;
        ObjRef el = read_record(w.column_list, i, col);
        const char flag = col.ch(column::kSelected);
        // The position is 1-based. The record is passed by address, so WriteBack may change its
        // selected flag; when it does, the collection element is updated with the changed record.
        SELF(c.magicbit, "writecolumntoproplist", nullptr, &i, col.bytes.data(), &w.widest);
        if (col.ch(column::kSelected) != flag) SEND(el, "setvalue", nullptr, col.bytes.data());
    }
}

// generateproplist (caller, template, main document, "DataBase" list, TableList, ColumnList, CriteriaList,
//                   query, kind, WizardOptions)
int generateproplist(objrt::Call& call) {
    // The previous call's manager is held until the new one exists, then finalized, so exactly one
    // manager outlives each call.
    const ObjRef appmgr = w.appmgr;
    w = Work{};
    SEND(c.p2emgr, "new", &w.appmgr);
    SEND(appmgr, "finalize", nullptr);  // the previous call's manager
    SEND(w.appmgr, "setsystembusy", nullptr);
    w.caller = call.ref(0);
    w.wiz = call.ref(1);
    w.main = call.ref(2);
    w.db = call.ref(3);
    w.table_list = call.ref(4);
    w.column_list = call.ref(5);
    w.criteria_list = call.ref(6);
    w.query = call.ref(7);
    w.kind = call.int32(8);
    // Without a tenth argument the options stay zeroed.
    if (const void* options = call.arg(9)) std::memcpy(w.options.bytes.data(), options, w.options.bytes.size());
    w.stem = zero_text(w.options.field(wizard::kNameStem, 50));

    // The CGI-bin share name is read as a NUL-terminated text into a 261-byte buffer, and later
    // prefixes every program URL.
    ObjRef share = kNull;
    char share_text[261] = {};
    std::int32_t share_size = sizeof share_text;
    SEND(c.viside, "getcgibinsharename", &share);
    SEND(share, "getvaluez", share_text, &share_size);
    SEND(share, "finalize", nullptr);
    w.share = share_text;

    w.formbody = element("FORMBODY");
    SEND(w.db, "getproperty", &w.tables, "Tables");
    SEND(w.db, "getproperty", &w.columns, "Columns");
    SEND(w.db, "getproperty", &w.criteria, "Criteria");
    ObjRef query = kNull;
    SEND(w.query, "copy", &query);
    // A copy of the caller's query, not the query itself, is stored as QueryString.
    set_prop(w.db, "QueryString", query);
    SEND(w.wiz, "withname", &w.model_table, "DBTable");
    SEND(w.wiz, "withname", &w.model_column, "DBColumn");
    SEND(w.wiz, "withname", &w.model_criteria, "DBCriteria");
    w.top = w.left = w.row_height = 19;
    w.counters = {0, 0, 0};
    // An ordered collection of the placed column names; its size later sets the OrderBy and
    // FilterBy occurs counts.
    SEND(c.ordrdcll, "ofreferences", &w.used);

    write_tables();
    write_criteria();

    // The status field becomes an 80-character COBOL field; its children are removed before its
    // text is set.
    ObjRef status = element("frmesStatus");
    cobol(status, "COBOLPicture", text("X(80)"));
    clear_children(status);
    SEND(c.hlpbase, "setinnertextz", nullptr, &status, "frmesStatus");

    // The record-editing buttons exist only on kind 0 pages, while the four navigation buttons are
    // set on every kind.
    if (w.kind == 0) {
        button("Query", "Query");
        button("Insert", "Insert record");
        button("Save", "Update record");
        button("Delete", "Delete record");
        button("Clear", "Clear screen");
    }
    button("MoveRecFirst", "First");
    button("MoveRecPrev", "Previous");
    button("MoveRecNext", "Next");
    button("MoveRecLast", "Last");

    // DataHeader and DataTable must be found before write_columns, which adds a cell to each for
    // every placed column.
    if (w.kind == 1) {
        w.data_header = element("DataHeader");
        w.data_table = element("DataTable");
        cobol(w.data_table, "COBOLOccurs", number(1));
        cobol(w.data_table, "COBOLTableType", number(3));
        const std::int32_t link = w.options.i32(wizard::kLinkListToForm);
        set_prop(w.db, "_LinkToForm", number(link));
        if (link == 1) set_prop(w.db, "_LinkTo", text(w.stem + "form" + ".exe"));
        set_prop(w.db, "_PageSize", number(w.options.i32(wizard::kPageSize)));
        set_prop(w.db, "_Paging", number(w.options.i32(wizard::kPaging)));
        set_prop(w.db, "_ShowAtMost", number(w.options.i32(wizard::kShowAtMost)));
        set_prop(w.db, "_ShowAtMostSize", number(w.options.i32(wizard::kShowAtMostSize)));
    }

    write_columns();

    if (form_like()) {
        // The form body's height is the last field's top plus one more row step of 26.
        w.top += w.row_height + 7;
        px(w.formbody, "Height", w.top);
    }

    // The form page links to the list page and the list page to the form page, each only when the
    // wizard chose that page; otherwise the link element is deleted.
    if (w.kind == 0) {
        ObjRef view = element("TableView");
        if (w.options.i32(wizard::kListPage) == 1) html_prop(view, "HREF", text(program_url("list", "?frmehState=:frmehState")));
        else delete_element(view);
    } else if (w.kind == 1) {
        ObjRef view = element("RecordView");
        if (w.options.i32(wizard::kFormPage) == 1) html_prop(view, "HREF", text(program_url("form", "?frmehState=:frmehState")));
        else delete_element(view);
    }

    if (w.kind == 0) {
        const std::int32_t names = size_of(w.used);
        // Example: 3 placed columns give OrderBy 3 and FilterBy 5; a single one gives OrderBy 2
        // (the minimum) and FilterBy 3.
        occurs(element("OrderBy"), std::max<std::int32_t>(names, 2), "X(26)");
        occurs(element("FilterType"), 6, "X(2)");
        occurs(element("FilterBy"), names + 2, "X(26)");
        // Buttons the user did not allow are deleted; a browse-only page loses the whole
        // FORMUPDATE element instead.
        if (w.options.i32(wizard::kNotBrowseOnly) == 1) {
            if (w.options.i32(wizard::kCanInsert) != 1) delete_element(element("Insert"));
            if (w.options.i32(wizard::kCanUpdate) != 1) delete_element(element("Save"));
            if (w.options.i32(wizard::kCanDelete) != 1) delete_element(element("Delete"));
        } else {
            delete_element(element("FORMUPDATE"));
        }
    }

    cobol(element("frmehState"), "COBOLPicture", text("X(15)"));

    // Held elements are released first, then the used names, which deepfinalize removes together
    // with the collection, then the property lists. The new application manager is kept until the
    // next call.
    for (ObjRef el : w.held) SEND(c.hlphlp, "release", nullptr, &el);
    w.held.clear();
    SEND(w.used, "deepfinalize", nullptr);
    for (ObjRef list : {w.tables, w.columns, w.criteria, w.model_table, w.model_column, w.model_criteria})
        SEND(list, "finalize", nullptr);
    return 0;
}

// Names are looked up in this order after the class is registered. Each method is given with its
// argument count, 10, 3 and 4, matching the call shapes above.
void initialise_magicbit() {
    const ClassObject objects[] = {
        {&c.magicbit, "magicbit"}, {&c.p2emgr, "p2emgr"},     {&c.chararry, "chararry"},
        {&c.ordrdcll, "ordrdcll"}, {&c.proplist, "proplist"}, {&c.comp5, "comp5"},
        {&c.scomp5, "scomp5"},     {&c.hlpbase, "hlpbase"},   {&c.hlphlp, "hlphlp"},
        {&c.hlpinput, "hlpinput"}, {&c.hlpimage, "hlpimage"}, {&c.hlpspan, "hlpspan"},
        {&c.hlpspanwithpara, "hlpspanwithpara"}, {&c.hlpdtxtwithpara, "hlpdtxtwithpara"},
        {&c.hlphr, "hlphr"},       {&c.hlpslect, "hlpslect"}, {&c.hlptable, "hlptable"},
        {&c.hlptr, "hlptr"},       {&c.hlpa, "hlpa"},         {&c.viside, "viside"},
        {&c.base, "base"}};
    initialise_class(g_init, "magicbit",
                     {{"generateproplist", 10, true, generateproplist},
                      {"writecolumntoproplist", 3, true, writecolumntoproplist},
                      {"setpxstylepropertyz", 4, true, setpxstylepropertyz}},
                     objects);
}

}  // namespace

// Every entry runs the initialisation; after the first, initialise_class only sees the switch set
// and does nothing. The answer is always 0.
int magicbit_entry() {
    initialise_magicbit();
    return 0;
}

void magicbit_reset() {
    // magicbit's methods set their working state up afresh on every call (Work), so no first entry has anything
    // left to redo: the class stays initialised and nothing else is kept.
}

}  // namespace zv::pagegen
