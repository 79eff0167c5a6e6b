// The caller's side of the page wizard, as the IDE's wizard pages hand it over: the answers as records and
// objects, and the call of camelot's fragmententry through the object run-time. Used by pagegen_run and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../src/records.h"
#include "langrt/langrt.h"
#include "objrt/objrt.h"

// The class program's entry: referring to it links libpagegen, whose loading registers the classes' entries
// with the run-time (as the run-time's loading of the class program would).
extern "C" int CAMELOT();

namespace zv::pagegen {

// column_list turns each answer into one ColumnRecord. selected becomes 'Y' or 'N', nullable
// becomes 'Y' or a blank, and cobol_type and key_sequence go into 16-bit signed fields.
struct ColumnAnswer {
    std::string name;           // the column name (8) and, unless `label` is given, the label (40)
    std::int16_t sql_type = 12;
    std::int32_t precision = 10;
    std::int16_t scale = 0;
    std::uint16_t key_sequence = 0;
    bool selected = true;
    bool nullable = false;
    std::uint16_t cobol_type = 0;
    std::string label;
    std::string host_variable;
};

// table_list numbers these from 1 in vector order as the table index, and gives every record a
// first column index of 1.
struct TableAnswer {
    std::string name;
    std::string schema;
    std::string correlation;
    bool selected = true;
};

// Each part fills its own blank-padded field: 4 bytes for connect and op, 64 for left and right.
struct CriterionAnswer {
    std::string connect, left, op, right;
};

// run passes options and login as byte objects, the three lists as collections and folder as a
// filename object, in the order fragmententry takes them.
struct WizardInput {
    WizardOptions options;
    LoginDetails login;
    std::string folder;
    std::string connection;
    std::string query;
    std::vector<TableAnswer> tables;
    std::vector<ColumnAnswer> columns;
    std::vector<CriterionAnswer> criteria;

    // Turns on the list page, the form page and their link. Also turns on the update, insert,
    // delete and add-to-project flags, and paging with a page size of 10. Blanks the 32-byte
    // key-column field. Callers change what they need before run.
    WizardInput() {
        using namespace wizard;
        options.put_i32(kListPage, 1);
        options.put_i32(kFormPage, 1);
        options.put_i32(kLinkListToForm, 1);
        options.put_i32(kNotBrowseOnly, 1);
        options.put_i32(kCanUpdate, 1);
        options.put_i32(kCanInsert, 1);
        options.put_i32(kCanDelete, 1);
        options.put_i32(kAddToProject, 1);
        options.put_i32(kPaging, 1);
        options.put_i32(kPageSize, 10);
        options.put_text(kKeyColumns, 32, "", ' ');
    }

    // Called without a pad character, unlike the list fields, which pass ' '.
    void set_stem(const std::string& stem) { options.put_text(wizard::kNameStem, 50, stem); }
    void set_login(const std::string& dsn, const std::string& uid, const std::string& pwd) {
        login.put_text(login::kDataSource, 50, dsn);
        login.put_text(login::kUserId, 50, uid);
        login.put_text(login::kPassword, 50, pwd);
    }

    // The std::string is built with an explicit length, so zero bytes inside a record do not cut
    // it short.
    static objrt::ObjRef bytes(const void* data, std::size_t size) {
        return objrt::make_text(std::string(static_cast<const char*>(data), size));
    }

    objrt::ObjRef table_list() const {
        std::vector<objrt::ObjRef> items;
        std::int32_t index = 0;
        for (const auto& t : tables) {
            TableRecord r;
            r.put_i32(table::kFirstColumnIndex, 1);
            // Indexes run 1, 2, 3 by position, while every column record written by column_list
            // names table index 1.
            r.put_i32(table::kTableIndex, ++index);
            r.put_text(table::kName, 32, t.name, ' ');
            r.put_text(table::kSchema, 20, t.schema, ' ');
            r.put_text(table::kCorrelation, 18, t.correlation, ' ');
            r.put_ch(table::kSelected, t.selected ? 'Y' : 'N');
            items.push_back(bytes(r.bytes.data(), r.bytes.size()));
        }
        return objrt::make_collection(items);
    }

    objrt::ObjRef column_list() const {
        std::vector<objrt::ObjRef> items;
        for (const auto& c : columns) {
            ColumnRecord r;
            r.put_ch(column::kSelected, c.selected ? 'Y' : 'N');
            r.put_text(column::kName, 32, c.name, ' ');
            // An empty label falls back to name: name "CUSTNO" with no label puts CUSTNO, padded
            // to 32, in both fields.
            r.put_text(column::kOriginalName, 32, c.label.empty() ? c.name : c.label, ' ');
            r.put_text(column::kHostVariable, 32, c.host_variable, ' ');
            r.put_ch(column::kNullable, c.nullable ? 'Y' : ' ');
            r.put_i32(column::kPrecision, c.precision);
            r.put_i16(column::kScale, c.scale);
            r.put_i16(column::kTableIndex, 1);
            r.put_i16(column::kSqlType, c.sql_type);
            r.put_i16(column::kCobolType, static_cast<std::int16_t>(c.cobol_type));
            r.put_i16(column::kKeySequence, static_cast<std::int16_t>(c.key_sequence));
            items.push_back(bytes(r.bytes.data(), r.bytes.size()));
        }
        return objrt::make_collection(items);
    }

    objrt::ObjRef criteria_list() const {
        std::vector<objrt::ObjRef> items;
        for (const auto& c : criteria) {
            CriterionRecord r;
            r.put_text(criterion::kConnect, 4, c.connect, ' ');
            r.put_text(criterion::kLeftText, 64, c.left, ' ');
            r.put_text(criterion::kOperator, 4, c.op, ' ');
            r.put_text(criterion::kRightText, 64, c.right, ' ');
            items.push_back(bytes(r.bytes.data(), r.bytes.size()));
        }
        return objrt::make_collection(items);
    }

    // Loads the class and runs fragmententry with the nine arguments; its return code.
    int run(std::uint32_t window) const {
        // Reading CAMELOT through a volatile pointer, and testing it, keeps the reference and so
        // the link of libpagegen, whose loading registers the entries.
        static int (*volatile const entry)() = &CAMELOT;
        // A nonzero result from loading the class program gives -1 before any argument is built.
        if (!entry || cobcall("camelot", 0, nullptr) != 0) return -1;
        const objrt::ObjRef cls = oopsgetclassobject("camelot");
        objrt::ObjRef options_obj = bytes(options.bytes.data(), options.bytes.size());
        // dir starts as the null object and is filled by filename's withvalue. folder is copied so
        // that a writable, NUL-terminated buffer is passed.
        objrt::ObjRef dir = objrt::kNull;
        std::string folder_z = folder;
        void* fn_args[] = {folder_z.data()};
        objrt::invoke(oopsgetclassobject("filename"), "withvalue", &dir, fn_args);
        objrt::ObjRef conn = objrt::make_text(connection);
        objrt::ObjRef login_obj = bytes(login.bytes.data(), login.bytes.size());
        objrt::ObjRef tables_obj = table_list(), columns_obj = column_list(), criteria_obj = criteria_list();
        objrt::ObjRef query_obj = objrt::make_text(query);
        // The window travels as a signed 32-bit value with the same bits open returned.
        std::int32_t hwnd = static_cast<std::int32_t>(window);
        // Each argument goes by address; query comes before criteria, unlike the member order.
        void* args[] = {&options_obj, &dir, &conn, &login_obj, &tables_obj, &columns_obj, &query_obj, &criteria_obj, &hwnd};
        // No result object is requested; invoke's own result is the return code.
        return objrt::invoke(cls, "fragmententry", nullptr, args);
    }
};

}  // namespace zv::pagegen
