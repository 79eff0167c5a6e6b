// Property lists: named lists of properties whose values are text, numbers or nested lists, and their text file
// format (docs/objrt.md), read by exactly this code.
//
//     # a comment line
//     _MetaData {
//         DataBase {
//             DataSourceName = "demo"
//             _PageSize = 10
//             Tables {
//             }
//         }
//     }
//
// One entry a line: `Name = "text"`, `Name = number` (an optional "-" and 1 to 18 digits) or `Name {` opening a
// nested list closed by a line `}`. Names are 1 to 64 printable characters other than blanks, "=", "{", "}" and
// '"', not starting with "#" (table names such as "dbo.ORDERS" are names); a name appears once in a list, in any
// case.
// Text is in double quotes with the escapes \\ \" \n \t and \xHH. Blank lines and lines starting with "#" are
// skipped. Limits: 1 MiB of input, 32 levels, 64 KiB per text. The reader refuses anything else with
// "line N: what"; the writer writes what the reader reads back to an equal list.
//
// Lists are shared through std::shared_ptr: a list object of the run-time may stand for a nested list of
// another, and both see the same entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#define OBJRT_PL_API [[gnu::visibility("default")]]

namespace zv::objrt::proplist {

struct List;

struct Entry {
    enum class Kind { Text, Number, List };
    std::string name;
    Kind kind = Kind::Text;
    std::string text;
    std::int64_t number = 0;
    std::shared_ptr<List> list;
};

struct OBJRT_PL_API List {
    std::string name;
    std::vector<Entry> entries;

    const Entry* find(std::string_view name) const;  // any case
    Entry* find(std::string_view name);
    // Sets (replacing an entry of the same name in place, or appending).
    void set_text(std::string_view name, std::string_view text);
    void set_number(std::string_view name, std::int64_t number);
    void set_list(std::string_view name, std::shared_ptr<List> list);
    // The nested list of that name, or null.
    std::shared_ptr<List> sublist(std::string_view name) const;
    // A deep copy.
    std::shared_ptr<List> clone() const;
};

struct ParseResult {
    std::shared_ptr<List> list;  // the unnamed outer list; null on error
    std::string error;
};

OBJRT_PL_API ParseResult parse(std::string_view text);
// The entries of `list` (not its own name) in the file format.
OBJRT_PL_API std::string serialize(const List& list);

OBJRT_PL_API bool valid_name(std::string_view name);

}  // namespace zv::objrt::proplist
