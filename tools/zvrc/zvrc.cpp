// zvrc: compiles a deliverable's resource text file into a C++ table and a header of identifiers.
//
//   zvrc <input.rc.txt> <target> <out.h> <out.cpp>
//
// The input format is described in docs/resource-text.md: one entry per line,
//   STRING  <name> <number> "<text>"
//   DIALOG  <name> <number> "<caption>"
//   CONTROL <name> <number> <dialog-name> <kind> "<text>"
// with '#' comments and C escapes (\n \t \" \\ \xHH) inside quotes. Names and numbers must be unique within
// their kind; any malformed line stops the build with its line number.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/cli.h"

namespace cli = zv::base::cli;

namespace {

// One parsed line of the input. The dialog and control_kind fields are filled only for CONTROL
// entries and stay empty for the others, so the generated table gets "" for them.
struct Entry {
    std::string kind;
    std::string name;
    long number = 0;
    std::string dialog;
    std::string control_kind;
    std::string text;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& why) {
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, why.c_str());
    std::exit(1);
}

// The >> skips leading whitespace before the opening quote is required. Returns false when there
// is no opening quote, on an unknown escape, or when the stream ends before the closing quote.
bool read_quoted(std::istream& in, std::string& out) {
    char c;
    if (!(in >> c) || c != '"') return false;
    out.clear();
    while (in.get(c)) {
        if (c == '"') return true;
        if (c != '\\') { out += c; continue; }
        if (!in.get(c)) return false;
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        // Exactly two characters must follow \x, and strtol must consume both. For example, \x41
        // gives 65, which is 'A', while \x4G stops after one character and fails.
        case 'x': {
            char h[3] = {0, 0, 0};
            if (!in.get(h[0]) || !in.get(h[1])) return false;
            char* end = nullptr;
            long v = std::strtol(h, &end, 16);
            if (end != h + 2) return false;
            out += static_cast<char>(v);
            break;
        }
        default: return false;
        }
    }
    return false;
}

// Quotes and backslashes are escaped, and printable ASCII is copied as is. Any other byte becomes
// a three-digit octal escape, so a newline becomes \012; a digit that follows cannot join the
// escape, because C octal escapes stop at three digits.
std::string c_literal(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { r += '\\'; r += static_cast<char>(c); }
        else if (c >= 0x20 && c < 0x7f) r += static_cast<char>(c);
        else { char b[8]; std::snprintf(b, sizeof b, "\\%03o", c); r += b; }
    }
    return r + "\"";
}

// Names become enumerators in the generated header, so they must be letters, digits or underscores
// and must not start with a digit.
bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_') return false;
    return true;
}

constexpr cli::Program kProgram{
    "zvrc",
    "INPUT TARGET OUT.h OUT.cpp",
    "Compiles a resource text file (docs/resource-text.md) into a C++ table of the library TARGET (OUT.cpp) and a\n"
    "header of its identifiers (OUT.h). A malformed line stops it with the file, the line number and the cause.",
};

// The arguments are the input, the target, the header path and the source path. The whole input is
// parsed and checked first, and since fail exits, neither output file is opened when any line is
// bad.
int compile(const std::vector<std::string>& args) {
    const std::string& input = args[0];
    const std::string& target = args[1];
    if (const std::string why = cli::why_unreadable(input); !why.empty()) fail(input, 0, "cannot open: " + why);
    std::ifstream in(input);
    if (!in) fail(input, 0, std::string("cannot open: ") + std::strerror(errno));

    std::vector<Entry> entries;
    std::set<std::string> names;
    std::map<std::string, std::set<long>> numbers;
    std::string line;
    // Blank and comment lines are counted too, so reported numbers match the file's lines.
    for (int lineno = 1; std::getline(in, line); ++lineno) {
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream ls(line);
        Entry e;
        ls >> e.kind >> e.name >> e.number;
        if (!ls) fail(input, lineno, "expected KIND NAME NUMBER");
        if (!is_identifier(e.name)) fail(input, lineno, "bad name '" + e.name + "'");
        if (e.kind == "CONTROL") {
            ls >> e.dialog >> e.control_kind;
            if (!ls) fail(input, lineno, "CONTROL needs a dialog name and a kind");
        } else if (e.kind != "STRING" && e.kind != "DIALOG") {
            fail(input, lineno, "unknown kind '" + e.kind + "'");
        }
        if (!read_quoted(ls, e.text)) fail(input, lineno, "expected a quoted text");
        std::string rest;
        // Only the first word after the quote is inspected, so a trailing '#' comment passes.
        if (ls >> rest && rest[0] != '#') fail(input, lineno, "unexpected text after the quote");
        // There is one set of names across all kinds, because every name becomes an enumerator in
        // the same enum.
        if (!names.insert(e.name).second) fail(input, lineno, "duplicate name " + e.name);
        if (e.number < 0 || e.number > 65535) fail(input, lineno, "number out of 0..65535");
        // Numbers are unique within STRING, within DIALOG, and within each dialog's controls. For
        // example, two controls numbered 5 pass in different dialogs, but the second one fails in
        // the same dialog.
        std::string space = e.kind == "CONTROL" ? "CONTROL:" + e.dialog : e.kind;
        if (!numbers[space].insert(e.number).second)
            fail(input, lineno, "duplicate number " + std::to_string(e.number));
        entries.push_back(e);
    }
    if (in.bad()) fail(input, 0, "read error");
    // The dialog name is looked up only after the whole file is read, so a control may come before
    // its dialog.
    for (const auto& e : entries)
        if (e.kind == "CONTROL" && !names.count(e.dialog)) fail(input, 0, "control " + e.name + " names no dialog");

    std::ofstream h(args[2]);
    h << "// Generated by zvrc from " << input << ": identifiers of " << target << "'s resources.\n"
      << "#pragma once\n#include <base/resources.h>\n\n";
    h << "enum : int {\n";
    for (const auto& e : entries) h << "    " << e.name << " = " << e.number << ",\n";
    h << "};\n\n";
    h << "// The compiled table of this library's resources.\n"
      << "const zv::base::ResourceTable& " << target << "_resources();\n";

    std::ofstream c(args[3]);
    c << "// Generated by zvrc from " << input << ".\n#include \"" << target << "_res.h\"\n\n"
      << "namespace {\n";
    // A C++ array cannot be empty, so an input with no entries gets a null pointer and a count of
    // 0.
    if (entries.empty()) c << "constexpr const zv::base::ResourceEntry* kEntries = nullptr;\nconstexpr unsigned kCount = 0;\n";
    else c << "constexpr zv::base::ResourceEntry kEntries[] = {\n";
    for (const auto& e : entries) {
        const char* kind = e.kind == "STRING" ? "String" : e.kind == "DIALOG" ? "Dialog" : "Control";
        c << "    {zv::base::ResourceKind::" << kind << ", " << e.number << ", " << c_literal(e.name) << ", "
          << c_literal(e.text) << ", " << c_literal(e.dialog) << ", " << c_literal(e.control_kind) << "},\n";
    }
    if (!entries.empty()) c << "};\nconstexpr unsigned kCount = sizeof kEntries / sizeof kEntries[0];\n";
    c << "const zv::base::ResourceTable kTable{\"" << target << "\", kEntries, kCount};\n"
      << "// Registers the table under the module it is linked into, for LoadString by module handle.\n"
      << "const zv::base::ResourceRegistrar kRegistrar(kTable);\n}  // namespace\n\n"
      << "const zv::base::ResourceTable& " << target << "_resources() { return kTable; }\n";
    // Closing flushes the buffered text, so write errors show in the stream state only after
    // close.
    h.close();
    c.close();
    if (!h) return cli::fail("zvrc", "cannot write " + args[2]);
    if (!c) return cli::fail("zvrc", "cannot write " + args[3]);
    return cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    return cli::run(kProgram, argc, argv, [](cli::Args& a) {
        std::vector<std::string> args;
        while (a.next()) {
            // Every argument is positional; any option is rejected.
            if (a.is_option()) a.unexpected();
            args.push_back(a.arg());
        }
        if (args.size() != 4) cli::usage_error("INPUT, TARGET, OUT.h and OUT.cpp are needed");
        return compile(args);
    });
}
