// Fuzz target: any bytes as a data file (and, for an indexed file, its index file) read through the data-file
// class on the real file handler. A file with a header describes itself; one without is described by the input's
// first bytes, as its user would in the File definition dialog. Whatever the bytes, every read either answers a
// status or delivers a record no longer than the file's maximum, and nothing reads outside its buffers.
//
// Input: byte 0 options (bits 0-2 the organisation of a file without a header, bit 3 variable length, bit 4 open
// for input-output, which may index and cut a damaged indexed file), byte 1 the maximum record length of a file
// without a header, bytes 2-3 (big-endian) the length of the data file's bytes, then those bytes, then the
// index file's bytes (none: no index file).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "recordkit/cdatafile.h"
#include "temp_dir.h"

namespace {

using zv::recordkit::CDataFile;
using zv::recordkit::CFStatus;

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check_record(const CDataFile& f, const CFStatus& s, int length) {
    if (s.IsOK() && (length < 0 || length > f.GetMaxRecLen())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static const zv::recordkit::test::TempDir dir;
    static const std::string path = dir.file("fuzz.dat");
    static const std::string index = dir.file("fuzz.idx");
    const std::uint8_t options = data[0];
    const int max = data[1] == 0 ? 1 : data[1];
    const std::size_t split = std::min<std::size_t>(static_cast<std::size_t>((data[2] << 8) | data[3]), size - 4);
    write_file(path, data + 4, split);
    std::filesystem::remove(index);
    if (size - 4 > split) write_file(index, data + 4 + split, size - 4 - split);

    CDataFile f;
    if (!f.ReadHeader(path).IsOK()) {
        static const int kOrganisations[] = {0, 1, 3, 2, 1, 3, 254, 252};
        if (!f.SetFilename(path)) return 0;
        const int org = kOrganisations[options & 7];
        f.SetOrganization(org);
        f.SetRecordingMode((options & 8) != 0 && org != 0 ? 1 : 0);
        f.SetMinRecLen((options & 8) != 0 ? 1 : max);
        f.SetMaxRecLen(max);
        f.SetFileFormat(3);
        f.SetCharSet(1);
    }
    if (!f.Open((options & 16) != 0 ? 2 : 0).IsOK()) return 0;
    auto buffer = f.NewRecordBuffer();
    std::uint32_t address = 0;
    int length = 0;
    CFStatus s = f.ReadFirst(address, length, buffer.get());
    check_record(f, s, length);
    // Walk forward, then back, within a bound that a file of this size cannot exceed by much.
    std::size_t steps = 0;
    while (s.IsOK() && ++steps < 4096) {
        s = f.ReadNext(address, length, buffer.get());
        check_record(f, s, length);
    }
    for (int i = 0; i < 64 && f.ReadPrevious(address, length, buffer.get()).IsOK(); ++i)
        if (length < 0 || length > f.GetMaxRecLen()) __builtin_trap();
    // Addresses taken from the input itself: a read at any of them answers a status or a record.
    for (std::size_t i = 0; i + 4 <= std::min<std::size_t>(split, 64); i += 4) {
        const std::uint32_t at = (static_cast<std::uint32_t>(data[4 + i]) << 24) | (data[5 + i] << 16) |
                                 (data[6 + i] << 8) | data[7 + i];
        s = f.ReadAt(at % (static_cast<std::uint32_t>(split) + 256), length, buffer.get());
        check_record(f, s, length);
        std::int32_t number = 0;
        f.GetRelRecNum(at, number);
    }
    f.Close();
    return 0;
}
