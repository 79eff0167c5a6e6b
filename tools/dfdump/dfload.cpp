// dfload: writes the lines of its standard input as the records of a new data file, through the data-file
// classes (the companion of dfdump for demonstrations and tests).
//
//   dfload --org line|seq|rel|idx --max N [--min N] [--variable] [--key OFF:LEN[:dup]]... [--ebcdic] FILE < LINES
//
// Fixed-length records are padded with blanks to the maximum length; a longer line is refused. Indexed files take
// their keys from --key (the first is the prime key). A record the file refuses (a duplicate key, a bad length) is
// reported with its line number and file status and skipped. The input is read in blocks and split at each
// newline; a last line without one is a record too, and every other byte (a carriage return included) is the
// record's own. Exit codes: 0 every line written, 1 some refused or a failure, 2 usage (base/cli.h).
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/cli.h"
#include "base/status_words.h"
#include "key_option.h"
#include "recordkit/cdatafile.h"

using namespace zv::recordkit;
namespace cli = zv::base::cli;
using zv::base::file_status_text;

namespace {

using Key = zv::dftools::KeySpec;
using zv::dftools::parse_key;

constexpr cli::Option kOptions[] = {
    {"--org", "ORG", "the new file's organisation: line (line sequential), seq (sequential), rel (relative)\n"
                     "or idx (indexed, with at least one --key)"},
    {"--max", "N", "the longest record, 1 to 63488 (fixed-length records are padded to it with blanks)"},
    {"--min", "N", "the shortest record, 0 to 63488 (default: N of --max for fixed-length records,\n"
                   "0 for line sequential, 1 for other variable-length records)"},
    {"--variable", "", "variable-length records (line sequential files always have them)"},
    {"--key", "OFF:LEN[:dup]", "a key of an indexed file: its offset and length in the record, dup if it allows\n"
                               "duplicates; the first --key is the prime key, the others alternate keys"},
    {"--ebcdic", "", "store the records in EBCDIC (code page 037); the input is ISO-8859-1"},
};

constexpr cli::Program kProgram{
    "dfload",
    "--org line|seq|rel|idx --max N [--min N] [--variable] [--key OFF:LEN[:dup]]... [--ebcdic] FILE < LINES",
    "Creates the data file FILE (replacing one of that name) and writes each line of the standard input as one\n"
    "record, in order. A line longer than --max is refused, never cut; a record the file refuses (a duplicate\n"
    "key, a bad length) is reported with its line number and file status and skipped; the others are written.",
    kOptions,
    {},
    "Example: printf '0001ANN\\n0002BOB\\n' | dfload --org idx --max 20 --key 0:4 people.dat\n"
    "docs/dfload.md describes the options and the messages.",
};

// Reads a stream in blocks and hands each line (without its newline) to a callback; a last line without a
// newline is a line too. The callback's view holds until the next call.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(kBlock) {}

    // Gives the next line; false at the end of the input. A read error is an exception naming it.
    bool next(std::string_view& line) {
        while (true) {
            const char* begin = buffer_.data() + start_;
            const char* end = buffer_.data() + filled_;
            if (const void* nl = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin))) {
                const char* stop = static_cast<const char*>(nl);
                line = std::string_view(begin, static_cast<std::size_t>(stop - begin));
                start_ = static_cast<std::size_t>(stop + 1 - buffer_.data());
                return true;
            }
            if (eof_) {
                if (start_ == filled_) return false;
                line = std::string_view(begin, filled_ - start_);
                start_ = filled_;
                return true;
            }
            fill();
        }
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;

    // Moves the unfinished line to the front and reads another block behind it, growing for a long line.
    void fill() {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
            filled_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() - filled_ < kBlock / 2) buffer_.resize(buffer_.size() * 2);
        ssize_t n;
        do n = ::read(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
        while (n < 0 && errno == EINTR);
        if (n < 0) throw std::system_error(errno, std::generic_category(), "reading the standard input");
        if (n == 0) eof_ = true;
        filled_ += static_cast<std::size_t>(n);
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0, filled_ = 0;
    bool eof_ = false;
};

struct Request {
    int org = -1, min = -1, max = -1;
    bool variable = false, ebcdic = false;
    std::vector<Key> keys;
    std::string file;
};

Request parse(cli::Args& args) {
    Request r;
    while (args.next()) {
        if (args.is("--variable")) r.variable = true;
        else if (args.is("--ebcdic")) r.ebcdic = true;
        else if (args.is("--org")) r.org = std::array{0, 1, 3, 2}[args.choice({"line", "seq", "rel", "idx"})];
        else if (args.is("--max")) r.max = static_cast<int>(args.number(1, 63488));
        else if (args.is("--min")) r.min = static_cast<int>(args.number(0, 63488));
        else if (args.is("--key")) {
            Key k;
            if (!parse_key(args.value(), k))
                cli::usage_error("bad value '" + args.value() + "' for --key: OFF:LEN or OFF:LEN:dup, LEN at least 1");
            r.keys.push_back(k);
        } else if (!args.is_option() && r.file.empty()) r.file = args.arg();
        else args.unexpected();
    }
    if (r.file.empty()) cli::usage_error("the FILE to create is needed");
    if (r.org < 0) cli::usage_error("--org is needed");
    if (r.max < 0) cli::usage_error("--max is needed");
    if (r.org == 2 && r.keys.empty()) cli::usage_error("an indexed file (--org idx) needs a --key");
    if (const std::string past = zv::dftools::key_past_record(r.keys, r.max); !past.empty()) cli::usage_error(past);
    return r;
}

int load(Request r) {
    const int org = r.org, min = r.min, max = r.max;
    const bool ebcdic = r.ebcdic;
    const std::vector<Key>& keys = r.keys;
    const std::string& file = r.file;
    bool variable = r.variable;
    if (org == 0) variable = true;

    if (zv::dftools::is_folder(file)) return cli::fail("dfload", file + ": a folder, not a data file");
    CDataFile f;
    if (!f.SetFilename(file)) {
        std::fprintf(stderr, "dfload: %s: the name is too long\n", file.c_str());
        return 2;
    }
    f.SetOrganization(org);
    f.SetRecordingMode(variable ? 1 : 0);
    f.SetMaxRecLen(max);
    f.SetMinRecLen(min >= 0 ? min : (variable ? (org == 0 ? 0 : 1) : max));
    f.SetFileFormat(3);
    f.SetCharSet(ebcdic ? 2 : 1);
    if (!keys.empty()) {
        const int n = static_cast<int>(keys.size());
        f.SetKeyDefSize(14 + 26 * n);
        f.SetNumKeys(n);
        for (int k = 0; k < n; ++k) {
            TEMP_KEY_DEF_BLOCK temp;
            temp.numComponents = 1;
            temp.flags = keys[k].dup ? kKeyDuplicates : 0;
            f.SetKey(k, temp, 14 + 16 * n + 10 * k);
            COMPONENT_DEFINITION_AREA comp;
            comp.offset = keys[k].offset;
            comp.length = keys[k].length;
            f.SetComponent(k, 0, comp);
        }
    }
    CFStatus s = f.Create(1);
    if (!s.IsOK()) {
        std::fprintf(stderr, "dfload: %s: create failed, %s\n", file.c_str(), file_status_text(s.GetFileStatus()).c_str());
        return 1;
    }
    CRecord rec(f);
    LineReader input(0);
    std::string line;
    std::string_view text;
    long line_no = 0, written = 0, refused = 0;
    while (input.next(text)) {
        ++line_no;
        line.assign(text);
        if (line.size() > static_cast<std::size_t>(max)) {
            // Cutting the line would store a record the input never had.
            ++refused;
            std::fprintf(stderr, "dfload: line %ld refused, longer than %d bytes\n", line_no, max);
            continue;
        }
        if (!variable) line.resize(static_cast<std::size_t>(max), ' ');
        rec.Init(line.data(), static_cast<int>(line.size()));
        if (ebcdic) rec.ToEBCDIC();
        std::uint32_t addr = 0;
        s = org == 3 ? f.WriteRelativeRecord(0, addr, rec) : f.Write(addr, rec);
        if (s.IsOK()) {
            ++written;
        } else {
            ++refused;
            std::fprintf(stderr, "dfload: line %ld refused, %s\n", line_no, file_status_text(s.GetFileStatus()).c_str());
        }
    }
    s = f.Close();
    if (!s.IsOK())
        std::fprintf(stderr, "dfload: %s: close failed, %s\n", file.c_str(), file_status_text(s.GetFileStatus()).c_str());
    std::printf("%s: %ld record%s written", file.c_str(), written, written == 1 ? "" : "s");
    if (refused) std::printf(", %ld refused", refused);
    std::printf("\n");
    return s.IsOK() && refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return cli::run(kProgram, argc, argv, [](cli::Args& args) { return load(parse(args)); });
}
