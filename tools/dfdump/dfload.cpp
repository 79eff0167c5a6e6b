// dfload: writes the lines of its standard input as the records of a new data file, through the data-file
// classes (the companion of dfdump for demonstrations and tests).
//
//   dfload --org line|seq|rel|idx --max N [--min N] [--variable] [--key OFF:LEN[:dup]]... [--ebcdic] FILE
//
// Fixed-length records are padded with blanks to the maximum length; a longer line is refused. Indexed files take their keys from --key
// (the first is the prime key). A record the file refuses (a duplicate key, a bad length) is reported with its
// line number and status and skipped. Exit codes: 0 every line written, 1 some refused or a failure, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "recordkit/cdatafile.h"

using namespace zv::recordkit;

namespace {

struct Key {
    std::uint32_t offset = 0, length = 0;
    bool dup = false;
};

int usage() {
    std::fprintf(stderr, "usage: dfload --org line|seq|rel|idx --max N [--min N] [--variable] "
                         "[--key OFF:LEN[:dup]]... [--ebcdic] FILE\n");
    return 2;
}

bool parse_key(const std::string& text, Key& k) {
    unsigned long off = 0, len = 0;
    char dup[8] = {};
    const int n = std::sscanf(text.c_str(), "%lu:%lu:%7s", &off, &len, dup);
    if (n < 2 || len == 0 || off > 63488 || len > 63488) return false;
    if (n == 3 && std::strcmp(dup, "dup") != 0) return false;
    k = Key{static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(len), n == 3};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int org = -1, min = -1, max = -1;
    bool variable = false, ebcdic = false;
    std::vector<Key> keys;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--variable") variable = true;
        else if (a == "--ebcdic") ebcdic = true;
        else if ((a == "--org" || a == "--max" || a == "--min" || a == "--key") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--org") org = v == "line" ? 0 : v == "seq" ? 1 : v == "idx" ? 2 : v == "rel" ? 3 : -2;
            else if (a == "--max") max = std::atoi(v.c_str());
            else if (a == "--min") min = std::atoi(v.c_str());
            else {
                Key k;
                if (!parse_key(v, k)) return usage();
                keys.push_back(k);
            }
        } else if (a[0] != '-' && file.empty()) file = a;
        else return usage();
    }
    if (file.empty() || org < 0 || max < 1 || max > 63488 || (org == 2 && keys.empty())) return usage();
    if (org == 0) variable = true;

    CDataFile f;
    if (!f.SetFilename(file)) {
        std::fprintf(stderr, "dfload: the name is too long\n");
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
        std::fprintf(stderr, "dfload: create failed, file status %s\n", s.GetFileStatus().c_str());
        return 1;
    }
    CRecord rec(f);
    std::string line;
    long line_no = 0, written = 0, refused = 0;
    while (std::getline(std::cin, line)) {
        ++line_no;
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
            std::fprintf(stderr, "dfload: line %ld refused, file status %s\n", line_no, s.GetFileStatus().c_str());
        }
    }
    s = f.Close();
    std::printf("%s: %ld record%s written", file.c_str(), written, written == 1 ? "" : "s");
    if (refused) std::printf(", %ld refused", refused);
    std::printf("\n");
    return s.IsOK() && refused == 0 ? 0 : 1;
}
