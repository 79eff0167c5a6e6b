// dfconvert: converts a data file into a new one through the run-time's conversion program CONVSUB2, batch by
// batch, as the convert plug-in's progress dialog drives it (a start, then batches of 1, 10 and 100 records).
//
//   dfconvert [--in-org line|seq|rel|report|print --in-max N [--in-variable]] [--in-ebcdic]
//             --org line|seq|rel|idx|report|print --max N [--min N] [--variable] [--key OFF:LEN[:dup]]...
//             [--ebcdic] [--layouts FILE [--flpt]] INPUT OUTPUT
//
// The input describes itself when it has a header; otherwise --in-org and --in-max describe it. The control
// block is filled as the conversion job fills it: the code-set conversion from the two files' character sets
// and whether layouts were loaded, the floating-point conversion only with layouts, and the report codes from
// the input's organisation. Exit codes: 0 converted, 1 the conversion failed (its message is printed), 2 usage
// (base/cli.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/cli.h"
#include "base/status_words.h"
#include "fileprogs/layout.h"
#include "key_option.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"
#include "recordkit/reclayouts.h"

using namespace zv::recordkit;
namespace L = zv::layout;
namespace cli = zv::base::cli;
using zv::base::file_status_text;

namespace {

using Key = zv::dftools::KeySpec;

// Holds the parsed command line; -1 in a number field means the option was not given, and an empty
// input or output means that name is still missing.
struct Options {
    int in_org = -1, in_max = -1;
    bool in_variable = false, in_ebcdic = false;
    int org = -1, min = -1, max = -1;
    bool variable = false, ebcdic = false, flpt = false;
    std::vector<Key> keys;
    std::string layouts, input, output;
};

// Each entry gives an option's name, the placeholder for its value and its help text.
constexpr cli::Option kOptions[] = {
    {"--in-org", "ORG", "an input without a header: its organisation, line, seq, rel, report or print"},
    {"--in-max", "N", "an input without a header: its longest record, 1 to 63488"},
    {"--in-variable", "", "an input without a header: variable-length records"},
    {"--in-ebcdic", "", "the input's records are in EBCDIC (code page 037)"},
    {"--org", "ORG", "the new file's organisation: line, seq, rel, idx (with --key), report or print"},
    {"--max", "N", "the new file's longest record, 1 to 63488"},
    {"--min", "N", "the new file's shortest record, 0 to 63488"},
    {"--variable", "", "the new file has variable-length records"},
    {"--key", "OFF:LEN[:dup]", "a key of a new indexed file: offset and length, dup if it allows duplicates;\n"
                               "the first --key is the prime key"},
    {"--ebcdic", "", "the new file's records are in EBCDIC (code page 037)"},
    {"--layouts", "FILE", "a record-layout file: converts each field by its layout"},
    {"--flpt", "", "with --layouts: converts floating-point fields between the two character sets"},
};

constexpr cli::Program kProgram{
    "dfconvert",
    "[--in-org ORG --in-max N [--in-variable]] [--in-ebcdic] --org ORG --max N [--min N] [--variable]\n"
    "[--key OFF:LEN[:dup]]... [--ebcdic] [--layouts FILE [--flpt]] INPUT OUTPUT",
    "Converts the data file INPUT into the new file OUTPUT (created; INPUT is only read) through the run-time's\n"
    "conversion program, batch by batch: into another organisation, record length, key set or character set.\n"
    "The input describes itself when it has a header; otherwise --in-org and --in-max describe it. A record the\n"
    "new file refuses as a duplicate key is counted and left out.",
    kOptions,
    {},
    "docs/dfconvert.md describes the options and the messages; a file status is printed with its meaning.",
};

void parse(cli::Args& args, Options& o) {
    static constexpr int kOrgCodes[] = {0, 1, 2, 3, 252, 254};
    auto org = [&] { return kOrgCodes[args.choice({"line", "seq", "idx", "rel", "report", "print"})]; };
    while (args.next()) {
        if (args.is("--in-variable")) o.in_variable = true;
        else if (args.is("--in-ebcdic")) o.in_ebcdic = true;
        else if (args.is("--variable")) o.variable = true;
        else if (args.is("--ebcdic")) o.ebcdic = true;
        else if (args.is("--flpt")) o.flpt = true;
        else if (args.is("--in-org")) {
            o.in_org = org();
            if (o.in_org == 2) cli::usage_error("bad value 'idx' for --in-org: an indexed file has a header");
        } else if (args.is("--org")) o.org = org();
        else if (args.is("--in-max")) o.in_max = static_cast<int>(args.number(1, 63488));
        else if (args.is("--max")) o.max = static_cast<int>(args.number(1, 63488));
        else if (args.is("--min")) o.min = static_cast<int>(args.number(0, 63488));
        else if (args.is("--layouts")) o.layouts = args.value();
        else if (args.is("--key")) {
            Key k;
            if (!zv::dftools::parse_key(args.value(), k))
                cli::usage_error("bad value '" + args.value() + "' for --key: OFF:LEN or OFF:LEN:dup, LEN at least 1");
            o.keys.push_back(k);
        } else if (!args.is_option() && o.input.empty()) o.input = args.arg();
        else if (!args.is_option() && o.output.empty()) o.output = args.arg();
        else args.unexpected();
    }
    // Only OUTPUT needs checking, since it is filled only after INPUT.
    if (o.output.empty()) cli::usage_error("an INPUT and an OUTPUT file are needed");
    if (o.org < 0) cli::usage_error("--org is needed");
    if (o.max < 0) cli::usage_error("--max is needed");
    if (o.org == 2 && o.keys.empty()) cli::usage_error("an indexed file (--org idx) needs a --key");
    // key_past_record returns a message when a key runs past --max, and an empty string when all
    // keys fit.
    if (const std::string past = zv::dftools::key_past_record(o.keys, o.max); !past.empty()) cli::usage_error(past);
    if (o.flpt && o.layouts.empty()) cli::usage_error("--flpt needs --layouts");
}

void describe_new(CDataFile& f, const Options& o) {
    // Line sequential (0) and print (254) files always get variable-length records, whatever
    // --variable says.
    const bool variable = o.variable || o.org == 0 || o.org == 254;
    f.SetOrganization(o.org);
    f.SetRecordingMode(variable ? 1 : 0);
    f.SetMaxRecLen(o.max);
    // --min wins when given; otherwise a variable line or print file may hold empty records (0),
    // any other variable file needs at least 1 byte, and a fixed file's records are all --max
    // long.
    f.SetMinRecLen(o.min >= 0 ? o.min : (variable ? (o.org == 0 || o.org == 254 ? 0 : 1) : o.max));
    f.SetFileFormat(3);
    // Character set 2 is used with --ebcdic and 1 otherwise; charset_code compares these numbers.
    f.SetCharSet(o.ebcdic ? 2 : 1);
    if (o.keys.empty()) return;
    const int n = static_cast<int>(o.keys.size());
    // The key definition takes 14 + 26 bytes per key, and each key's block starts after 14 + 16n
    // bytes, 10 apart: with two keys the size is 66, key 0 sits at 46 and key 1 at 56, so the last
    // block ends exactly at the size.
    f.SetKeyDefSize(14 + 26 * n);
    f.SetNumKeys(n);
    for (int k = 0; k < n; ++k) {
        TEMP_KEY_DEF_BLOCK temp;
        // Each key gets one component, the offset and length from --key; dup sets kKeyDuplicates.
        temp.numComponents = 1;
        temp.flags = o.keys[k].dup ? kKeyDuplicates : 0;
        f.SetKey(k, temp, 14 + 16 * n + 10 * k);
        COMPONENT_DEFINITION_AREA comp;
        comp.offset = o.keys[k].offset;
        comp.length = o.keys[k].length;
        f.SetComponent(k, 0, comp);
    }
}

// The code-set conversion code of the control block (input, new, layouts loaded).
std::uint8_t charset_code(int in, int out, bool layouts) {
    // Traced: input 1 to new 2 gives 2 with layouts and 6 without, 2 to 1 gives 1 or 5, 1 to 1
    // gives 0, and 2 to 2 gives 9.
    if (in == 1 && out == 2) return layouts ? 2 : 6;
    if (in == 2 && out == 1) return layouts ? 1 : 5;
    if (in == 1) return 0;
    return 9;
}

// Gives the convert dialogs' text for a few binary file statuses and null for any other, which
// leaves print_error to fall back on the status words.
const char* explanation(int status) {
    switch (status) {
        case 0x3904: return "Illegal file name.";
        case 0x3907: return "Disk space exhausted.";
        case 0x390D: return "File not found.";
        case 0x3925: return "File access denied.";
        case 0x3929: return "Corrupt index file.";
        case 0x3941: return "File locked.";
        case 0x398B: return "Record length or key data inconsistency.";
        default: return nullptr;
    }
}

void print_error(int result, const FILE_CONTROL_BLOCK& in, const FILE_CONTROL_BLOCK& out) {
    // Indexed by CONVSUB2's result; entry 0 is never printed, because a zero result means success.
    static const char* const kTexts[] = {
        nullptr,
        "No memory available to allocate record buffers.",
        "Open of input file failed.\nFile status %s",
        "Error during read of input file.\nFile status %s",
        "Open of new file failed.\nFile status %s",
        "Error during write to new file.\nFile status %s",
        "File defined as Mainframe Print contains invalid carriage control characters.\nProbably PC Print file.",
    };
    if (result < 1 || result > 6) {
        std::fprintf(stderr, "Error %d during record convertion.\nFile create abandoned.\n", result);
        return;
    }
    // Results 1 and 6 carry no file status, so their text is printed as it stands.
    if (result == 1 || result == 6) {
        std::fprintf(stderr, "%s\n", kTexts[result]);
        return;
    }
    // Results 2 and 3 concern the input, so its FCB's status is read, while 4 and 5 read the new
    // file's; the FCBs passed are the copies CONVSUB2 worked on.
    const CFStatus s = CFStatus::FromBytes((result <= 3 ? in : out).bytes + fcb::kFcd);
    std::fprintf(stderr, kTexts[result], s.GetFileStatus().c_str());
    // The convert dialogs' explanation where they have one, else the status's meaning in the tools' words.
    const char* why = explanation(s.GetBinFileStatus());
    const std::string words(zv::base::file_status_words(s.GetFileStatus()));
    if (why) std::fprintf(stderr, " - %s\n", why);
    else if (!words.empty()) std::fprintf(stderr, " (%s).\n", words.c_str());
    else std::fprintf(stderr, ".\n");
}

int convert(const Options& o) {
    // The two libraries are requested before CONVSUB2 is looked up; their results are not checked,
    // and only a missing CONVSUB2 stops the run with exit 1.
    cobgetfuncaddr(0, "UTILS.LBR");
    cobgetfuncaddr(0, "RECORDKIT.LBR");
    auto convsub2 = reinterpret_cast<int (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*)>(cobgetfuncaddr(0, "CONVSUB2"));
    if (!convsub2) {
        std::fprintf(stderr, "dfconvert: the conversion program CONVSUB2 is not available\n");
        return 1;
    }

    for (const std::string* path : {&o.input, &o.output})
        if (zv::dftools::is_folder(*path)) return cli::fail("dfconvert", *path + ": a folder, not a data file");
    CDataFile in, out;
    // A readable header describes the input fully; only --in-ebcdic then overrides its character
    // set.
    CFStatus s = in.ReadHeader(o.input);
    if (!s.IsOK()) {
        // Status 9/161 means the input has no header, as the message shows; the input is described
        // from the options only when both --in-org and --in-max were given, and otherwise the run
        // ends with exit 1.
        if (s.GetFileStatus() != "9/161" || o.in_org < 0 || o.in_max < 0) {
            std::fprintf(stderr, "dfconvert: %s: %s%s\n", o.input.c_str(), file_status_text(s.GetFileStatus()).c_str(),
                         s.GetFileStatus() == "9/161" ? " (no header: describe it with --in-org and --in-max)" : "");
            return 1;
        }
        const bool variable = o.in_variable || o.in_org == 0 || o.in_org == 254;
        in.SetOrganization(o.in_org);
        in.SetRecordingMode(variable ? 1 : 0);
        in.SetMaxRecLen(o.in_max);
        // Unlike the new file, a variable input's shortest record is always 0.
        in.SetMinRecLen(variable ? 0 : o.in_max);
        in.SetCharSet(o.in_ebcdic ? 2 : 1);
    } else if (o.in_ebcdic) {
        in.SetCharSet(2);
    }
    // A name that does not fit is reported with exit code 2, naming whichever of the two names was
    // refused.
    if (!in.SetFilename(o.input) || !out.SetFilename(o.output)) {
        std::fprintf(stderr, "dfconvert: a file name is too long: %s\n",
                     in.SetFilename(o.input) ? o.output.c_str() : o.input.c_str());
        return 2;
    }
    describe_new(out, o);

    // The control block starts all zero, so the first call's function byte is 0, the start; later
    // calls set it to 1.
    std::uint8_t control[L::kControlSize] = {};
    CRecLayouts layouts;
    bool loaded = false;
    if (!o.layouts.empty()) {
        if (zv::dftools::is_folder(o.layouts))
            return cli::fail("dfconvert", o.layouts + ": a folder, not a record-layout file");
        s = layouts.Open(o.layouts);
        if (!s.IsOK()) {
            std::fprintf(stderr, "dfconvert: %s: %s %s\n", o.layouts.c_str(), file_status_text(s.GetFileStatus()).c_str(),
                         layouts.GetLoadMessage().c_str());
            return 1;
        }
        loaded = true;
        // Only a loaded layout file puts its heap id into the block, stored little-endian like the
        // other control fields.
        zv::base::store_le16(control + L::kCtHeapId, static_cast<std::uint16_t>(layouts.GetHeapID()));
    }
    const int in_org = in.GetOrganization();
    // The print class and report kind come from the input's organisation: 252 gives 0x10 and 1,
    // 253 gives 0x10 and 2, 254 gives 0x11 and 1, and any other gives 0 and 0.
    control[L::kCtPrintClass] = in_org == 252 || in_org == 253 ? 0x10 : in_org == 254 ? 0x11 : 0;
    control[L::kCtReportKind] = in_org == 252 || in_org == 254 ? 1 : in_org == 253 ? 2 : 0;
    control[L::kCtCharSet] = charset_code(in.GetCharSet(), out.GetCharSet(), loaded);
    // The floating-point conversion is set only with --flpt and loaded layouts: 1 when the input
    // is in character set 2, otherwise 2.
    if (o.flpt && loaded) control[L::kCtFlpt] = in.GetCharSet() == 2 ? 1 : 2;

    // The same two FCB copies are passed on every call and are later read for error statuses and
    // the incomplete count.
    FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
    std::uint32_t batch = 1;
    zv::base::store_le32(control + L::kCtBatch, batch);
    convsub2(control, a.bytes, b.bytes);
    auto result = [&] { return zv::base::load_le16(control + L::kCtResult); };
    auto more = [&] { return zv::base::load_le32(control + L::kCtBatch); };
    auto read = [&] { return zv::base::load_le32(control + L::kCtRead); };
    // A nonzero result stops the loop, and so does a zero batch field left by a call. The batch
    // grows from 1 to 10 once 10 records are read and to 100 once 100 are, and it never shrinks:
    // after 57 records read, the next batch is 10.
    while (result() == 0 && more() != 0) {
        if (read() >= 100) batch = 100;
        else if (read() >= 10) batch = 10;
        control[L::kCtFunction] = 1;
        zv::base::store_le32(control + L::kCtBatch, batch);
        convsub2(control, a.bytes, b.bytes);
    }
    const std::uint32_t written = zv::base::load_le32(control + L::kCtWritten);
    if (result() != 0) {
        std::printf("records read %u, written %u\n", read(), written);
        std::fflush(stdout);  // the counts come before the failure's words, also when both go to one pipe
        print_error(result(), a, b);
        return 1;
    }
    // Every record read but not written counts as a rejected duplicate: 120 read and 117 written
    // prints 3.
    std::printf("records read %u, written %u, duplicates rejected %u\n", read(), written, read() - written);
    std::printf("Data file convert complete.\n");
    // The input FCB's count of incompletely read records is stored big-endian, unlike the control
    // block's fields.
    const std::uint32_t incomplete = zv::base::load_be32(a.bytes + fcb::kFcd + zv::fcd::kIncompleteCount);
    if (incomplete)
        std::printf("%u record(s) of the input could not be read whole (longer than its maximum record length, or "
                    "torn off at its end); they were converted as far as they go.\n", incomplete);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Bad arguments end the run in parse through cli::usage_error; otherwise convert's value is
    // the exit code.
    return cli::run(kProgram, argc, argv, [](cli::Args& args) {
        Options o;
        parse(args, o);
        return convert(o);
    });
}
