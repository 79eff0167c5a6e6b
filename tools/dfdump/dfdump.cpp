// dfdump: prints a data file's header, key definitions and records, as text or hex, in the order of a chosen key.
//
//   dfdump [--hex] [--key N] [--header] [--limit N] [--layouts LAYOUTFILE] FILE
//   dfdump --org line|seq|rel [--variable] --max N [--min N] ... FILE    (a file without a header)
//
// With --layouts each record is followed by its layout's name and its fields as the formatted field routines
// show them (a record no layout fits says so).
//
// Everything goes through the data-file classes, so the file is read exactly as a program would read it. A record
// the file gives only in part (status 04: a line longer than the maximum, a record torn off at the end) is
// marked and counted. Exit codes: 0 done, 1 the file could not be read (the file status is printed with its
// meaning), 2 bad arguments (the command-line convention of base/cli.h).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/cli.h"
#include "base/status_words.h"
#include "key_option.h"
#include "recordkit/cdatafile.h"
#include "recordkit/reclayouts.h"

using namespace zv::recordkit;
namespace cli = zv::base::cli;
using zv::base::file_status_text;

namespace {

// The parsed command line. A value of -1 in limit, org, min or max means the option was not given;
// a limit of -1 lets dump read every record.
struct Options {
    bool hex = false;
    bool header_only = false;
    int key = 0;
    long limit = -1;
    int org = -1;
    bool variable = false;
    int min = -1, max = -1;
    std::string file;
    std::string layouts;
};

constexpr cli::Option kOptions[] = {
    {"--hex", "", "show each record in hexadecimal beside its characters"},
    {"--key", "N", "list the records in the order of key N (0, the prime key, by default)"},
    {"--header", "", "print the header and the key definitions only"},
    {"--limit", "N", "print at most N records"},
    {"--layouts", "LAYOUTFILE", "follow each record by its layout's name and its fields (a record-layout file)"},
    {"--org", "ORG", "a file without a header: its organisation, line, seq or rel"},
    {"--variable", "", "a file without a header: variable-length records"},
    {"--max", "N", "a file without a header: the longest record, 1 to 63488"},
    {"--min", "N", "a file without a header: the shortest record, 0 to 63488"},
};

constexpr cli::Program kProgram{
    "dfdump",
    "[--hex] [--key N] [--header] [--limit N] [--layouts LAYOUTFILE] FILE\n"
    "--org line|seq|rel [--variable] --max N [--min N] [options] FILE",
    "Prints a data file's header, its key definitions and its records, as text or in hexadecimal, in the order\n"
    "of a chosen key. The file is only read: a dump needs no right to write to the file or its folder.\n"
    "A record the file gives only in part (file status 0/4) is marked and counted.",
    kOptions,
    {},
    "A file status is printed as the data-file classes write it, with its meaning: \"file status 9/13 (file not\n"
    "found)\". docs/dfdump.md describes the output.",
};

void parse(cli::Args& args, Options& o) {
    while (args.next()) {
        // --org maps line, seq and rel to the organisation numbers 0, 1 and 3. The first argument
        // that is not an option becomes the FILE; a second one, like an unknown option, goes to
        // args.unexpected().
        if (args.is("--hex")) o.hex = true;
        else if (args.is("--header")) o.header_only = true;
        else if (args.is("--variable")) o.variable = true;
        else if (args.is("--layouts")) o.layouts = args.value();
        else if (args.is("--key")) o.key = static_cast<int>(args.number(0, 255));
        else if (args.is("--limit")) o.limit = args.number(0, 1L << 40);
        else if (args.is("--max")) o.max = static_cast<int>(args.number(1, 63488));
        else if (args.is("--min")) o.min = static_cast<int>(args.number(0, 63488));
        else if (args.is("--org")) o.org = std::array{0, 1, 3}[args.choice({"line", "seq", "rel"})];
        else if (!args.is_option() && o.file.empty()) o.file = args.arg();
        else args.unexpected();
    }
    if (o.file.empty()) cli::usage_error("a FILE to dump is needed");
}

// Prints one line "#n @addr len=L", with " rrn=R" only when rrn is positive. dump passes -1 unless
// the file is relative. The characters follow on the same line, or under --hex come rows of 16
// bytes.
void print_record(long n, std::uint32_t addr, std::int32_t rrn, const CRecord& rec, bool hex, bool ebcdic) {
    // The characters are taken from a converted copy, so an EBCDIC record reads as text while the
    // hex column still shows the bytes as stored.
    CBinStr shown(rec);
    if (ebcdic) shown.ToASCII();
    const int len = rec.GetLength();
    std::printf("#%ld @%u", n, addr);
    if (rrn > 0) std::printf(" rrn=%d", rrn);
    std::printf(" len=%d", len);
    if (!hex) {
        std::string text;
        for (int i = 0; i < len; ++i) {
            const unsigned char c = shown.data()[i];
            text += std::isprint(c) ? static_cast<char>(c) : '.';
        }
        std::printf(": %s\n", text.c_str());
        return;
    }
    std::printf("\n");
    // Each row starts with its offset in four hex digits. For len 20 the rows are 0000 with 16
    // bytes and 0010 with 4 bytes plus 12 blank slots, which keeps the character column aligned.
    for (int off = 0; off < len; off += 16) {
        std::printf("  %04x ", off);
        for (int i = off; i < off + 16; ++i) {
            if (i < len) std::printf(" %02x", rec.data()[i]);
            else std::printf("   ");
        }
        std::printf("  ");
        for (int i = off; i < off + 16 && i < len; ++i) {
            const unsigned char c = shown.data()[i];
            std::putchar(std::isprint(c) ? c : '.');
        }
        std::printf("\n");
    }
}

// The record's layout and its elementary fields, one a line.
void print_fields(CRecLayouts& layouts, const CRecord& rec) {
    // Layout number 0 is the starting point for SelectLayout; if it cannot be had, nothing is
    // printed for the record.
    RLPTR rl;
    if (!layouts.GetRLPtrFromLayoutNum(0, &rl)) return;
    // A result of 3 is reported as the record being longer than the layout it failed on; any other
    // nonzero result means no layout fits.
    const int r = layouts.SelectLayout(&rl, static_cast<short>(rec.GetLength()), &rec);
    if (r == 3) {
        std::printf("   (longer than its layout %s)\n", layouts.GetFailedLayoutName().c_str());
        return;
    }
    if (r != 0) {
        std::printf("   (no layout fits)\n");
        return;
    }
    std::printf("   layout %s\n", layouts.GetLayoutName(rl).c_str());
    unsigned pos = 0;
    FIELD f;
    int walked = 0;
    // The walk ends when ReadNextField reports no more fields or after CField::kMaxWalk steps,
    // whichever comes first.
    for (int ok = layouts.ReadFirstField(&pos, &f); ok && walked < CField::kMaxWalk; ok = layouts.ReadNextField(&pos, &f), ++walked) {
        // Group fields are skipped, so only elementary fields get a line.
        if (FieldIsGroup(f)) continue;
        // FieldPosition counts from 1, so start is the 0-based offset in the record.
        const int start = FieldPosition(f) - 1;
        const auto length = static_cast<int>(FieldLength(f));
        std::printf("     %-20s ", FieldName(f).c_str());
        // A text field cut by a short record shows what is there; a number cut short is not shown.
        const int present = std::max(0, std::min(length, rec.GetLength() - start));
        // Take a 10-byte record and a field at position 9 of length 5: start is 8 and present is
        // 2. A category-8 field shows those 2 bytes followed by 3 blanks; any other category is
        // reported as past the end. A present of 0 is always past the end.
        if (present < length && (FieldCategory(f) != 8 || present == 0)) {
            std::printf("(past the record's end)\n");
            continue;
        }
        // The field buffer starts as blanks, so the part a short record lacks reads as spaces when
        // it is formatted.
        std::vector<unsigned char> field(static_cast<std::size_t>(length), ' ');
        std::copy(rec.data() + start, rec.data() + start + present, field.begin());
        // OpenField writes the formatted value into this blank string of the field's display
        // width; a nonzero result means the bytes did not form a valid value.
        std::string display(static_cast<std::size_t>(FieldDisplayWidth(f)), ' ');
        CFrmtdIO io;
        if (io.OpenField(f, field.data(), reinterpret_cast<unsigned char*>(display.data()), 0) != 0) {
            std::printf("(not a valid value)\n");
            continue;
        }
        for (char& c : display)
            if (!std::isprint(static_cast<unsigned char>(c))) c = '.';
        std::printf("%s\n", display.c_str());
    }
}

// Format, character set and creation time are printed only for a file with a header. For a
// headerless file the other values come from the setters dump called with the command-line
// description.
void print_header(CDataFile& f, bool has_header) {
    std::printf("file:          %s\n", f.GetFilename().c_str());
    std::printf("size:          %lld bytes\n", static_cast<long long>(f.GetFileSize()));
    std::printf("header:        %s\n", has_header ? "yes" : "no (described on the command line)");
    std::printf("organisation:  %s (%d)\n", f.OrganizationToString(f.GetOrganization()).c_str(), f.GetOrganization());
    std::printf("recording:     %s\n", f.IsVariableLength() ? "variable" : "fixed");
    std::printf("record length: %d..%d\n", f.GetMinRecLen(), f.GetMaxRecLen());
    if (has_header) {
        std::printf("format:        %s (%d)\n", f.FormatToString(f.GetFileFormat()).c_str(), f.GetFileFormat());
        std::printf("character set: %s\n", f.CharSetToString(f.GetCharSet()).c_str());
        std::printf("created:       %s\n", f.GetDateTimeAsString().c_str());
    }
    // Each key is printed with its name, length, duplicate and sparse flags, and its components as
    // offset+length, e.g. "0+4 10+2".
    for (int k = 0; k < f.GetNumKeys(); ++k) {
        const KEY_DEFINITION_AREA key = f.GetKeyInfo(k);
        std::printf("key %d:         %s, length %d%s%s", k, f.GetShortKeyName(k).c_str(), f.GetKeyLen(k),
                    (key.flags & kKeyDuplicates) ? ", duplicates" : "", (key.flags & kKeySparse) ? ", sparse" : "");
        if (key.flags & kKeySparse) std::printf(" (0x%02x)", key.sparseChar);
        std::printf(", components");
        for (int c = 0; c < key.numComponents; ++c) {
            const COMPONENT_DEFINITION_AREA comp = f.GetCompInfo(k, c);
            std::printf(" %u+%u", comp.offset, comp.length);
        }
        std::printf("\n");
    }
}

}  // namespace

// Reads the header, or takes the command-line description when the file has none. It then prints
// the header, opens any layout file, checks the key, and reads records in that key's order until
// the limit, the end or a failure. Returns 0, 1 or 2 as the program's exit code.
int dump(const Options& o) {
    // A failure's words go after what was already printed, also when both streams go to one pipe.
    auto failure_stream = [] {
        std::fflush(stdout);
        return stderr;
    };
    // A folder is turned away here, before ReadHeader would report it with a file status.
    if (zv::dftools::is_folder(o.file)) return cli::fail("dfdump", o.file + ": a folder, not a data file");
    CDataFile f;
    CFStatus s = f.ReadHeader(o.file);
    const bool has_header = s.IsOK();
    if (!has_header) {
        // Only status 9/161 can be dumped without a header, and only when --org and --max are both
        // given. Any other status, or either option missing, prints the status and returns 1, with
        // the hint added for 9/161.
        if (s.GetFileStatus() != "9/161" || o.org < 0 || o.max < 0) {
            std::fprintf(failure_stream(), "dfdump: %s: %s%s\n", o.file.c_str(),
                         file_status_text(s.GetFileStatus()).c_str(),
                         s.GetFileStatus() == "9/161" ? " (no header: describe it with --org and --max)" : "");
            return 1;
        }
        f.SetOrganization(o.org);
        // Recording mode 1 (variable) is used for line sequential files or with --variable.
        f.SetRecordingMode(o.org == 0 || o.variable ? 1 : 0);
        f.SetMaxRecLen(o.max);
        // Without --min, the minimum is 0 for variable or line sequential records and equals max
        // otherwise. So --org seq --max 80 gives 80..80.
        f.SetMinRecLen(o.min >= 0 ? o.min : (o.variable || o.org == 0 ? 0 : o.max));
    }
    print_header(f, has_header);
    if (o.header_only) return 0;
    CRecLayouts layouts;
    if (!o.layouts.empty()) {
        if (zv::dftools::is_folder(o.layouts)) {
            std::fprintf(failure_stream(), "dfdump: %s: a folder, not a record-layout file\n", o.layouts.c_str());
            return 1;
        }
        s = layouts.Open(o.layouts);
        if (!s.IsOK()) {
            std::fprintf(failure_stream(), "dfdump: %s: %s %s\n", o.layouts.c_str(),
                         file_status_text(s.GetFileStatus()).c_str(), layouts.GetLoadMessage().c_str());
            return 1;
        }
    }
    // A file with no keys still accepts key 0, since max(0, 1) is 1. A file with two keys accepts
    // 0 and 1, and --key 2 returns 2.
    if (o.key >= std::max(f.GetNumKeys(), 1)) {
        std::fprintf(failure_stream(), "dfdump: %s has no key %d\n", o.file.c_str(), o.key);
        return 2;
    }
    // The key of reference is set before Open, so ReadNext returns records in that key's order.
    f.SetKeyOfRef(o.key);
    s = f.Open(0);
    if (!s.IsOK()) {
        std::fprintf(failure_stream(), "dfdump: %s: open failed, %s\n", o.file.c_str(),
                     file_status_text(s.GetFileStatus()).c_str());
        return 1;
    }
    if (f.GetNumKeys() > 0) std::printf("records in the order of %s:\n", f.GetLongKeyName(o.key).c_str());
    else std::printf("records:\n");
    CRecord rec(f);
    std::uint32_t addr = 0;
    long n = 0, incomplete = 0;
    while (o.limit < 0 || n < o.limit) {
        s = f.ReadNext(addr, rec);
        // Any status that is not OK, end of file included, ends the loop. Status 04 passes IsOK,
        // so a partial record is still printed and also counted.
        if (!s.IsOK()) break;
        if (s == "04") ++incomplete;
        std::int32_t rrn = -1;
        // For a relative file (organisation 3), the record number is read from the FCB's FCD area
        // as a big-endian 32-bit value after each read.
        if (f.GetOrganization() == 3) rrn = static_cast<std::int32_t>(zv::base::load_be32(f.GetFCB().bytes + fcb::kFcd + zv::fcd::kRelRecNum));
        // Character set 2 is treated as EBCDIC, and only for the character column.
        print_record(++n, addr, rrn, rec, o.hex, f.GetCharSet() == 2);
        if (s == "04") std::printf("    (not whole: status 04, longer than the maximum or torn off at the end)\n");
        if (!o.layouts.empty()) print_fields(layouts, rec);
    }
    // s still holds the last read's status after Close, and that status decides the outcome.
    f.Close();
    // End of file is the normal end. Any other status returns 1 after the records already printed.
    if (!s.IsOK() && !s.IsEOF()) {
        std::fprintf(failure_stream(), "dfdump: %s: read failed after %ld records, %s\n", o.file.c_str(), n,
                     file_status_text(s.GetFileStatus()).c_str());
        return 1;
    }
    std::printf("%ld record%s\n", n, n == 1 ? "" : "s");
    if (incomplete) std::printf("%ld of them not whole (status 04)\n", incomplete);
    return 0;
}

// cli::run hands the arguments to parse and returns dump's result as the exit code.
int main(int argc, char** argv) {
    return cli::run(kProgram, argc, argv, [](cli::Args& args) {
        Options o;
        parse(args, o);
        return dump(o);
    });
}
