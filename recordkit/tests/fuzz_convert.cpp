// Fuzz target: any bytes as the input of the conversion program CONVSUB2, converted batch by batch into a new file
// of another shape, with the conversions of the control block the input picks. Whatever the input holds, each
// call answers one of the documented results; a finished conversion leaves a new file that reads back with as
// many records as were written, and no conversion leaves a temporary file behind.
//
// Input: byte 0 the input's shape when it has no header (bits 0-2, bit 3 variable length) and the new file's
// (bits 4-6); byte 1 the input's maximum record length; byte 2 the code-set conversion (bits 0-2), the
// floating-point conversion (bits 3-4) and the print class (bits 5-6); byte 3 the batch size; bytes 4-5
// (big-endian) the length of the input's bytes, then those bytes, then its index file's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/byteorder.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"
#include "temp_dir.h"

namespace {

using zv::recordkit::CDataFile;
using zv::recordkit::CRecord;
namespace L = zv::layout;
using Convsub2Fn = int (*)(std::uint8_t*, std::uint8_t*, std::uint8_t*);

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Shape {
    int org, recording;
};
constexpr Shape kShapes[] = {{0, 1}, {1, 0}, {1, 1}, {3, 0}, {3, 1}, {2, 1}, {254, 1}, {252, 0}};

void describe(CDataFile& f, const std::string& path, Shape s, int max) {
    f.SetFilename(path);
    f.SetOrganization(s.org);
    f.SetRecordingMode(s.recording);
    f.SetMinRecLen(s.recording ? 1 : max);
    f.SetMaxRecLen(max);
    f.SetFileFormat(3);
    f.SetCharSet(1);
    if (s.org == 2) {  // one key: the first bytes of the record
        f.SetKeyDefSize(14 + 16 + 10);
        f.SetNumKeys(1);
        zv::recordkit::TEMP_KEY_DEF_BLOCK temp;
        temp.numComponents = 1;
        temp.flags = 0;
        f.SetKey(0, temp, 14 + 16);
        zv::recordkit::COMPONENT_DEFINITION_AREA comp;
        comp.offset = 0;
        comp.length = static_cast<std::uint32_t>(max < 4 ? max : 4);
        f.SetComponent(0, 0, comp);
    }
}

bool leftovers(const std::filesystem::path& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".zvcv", 0) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    static const zv::recordkit::test::TempDir dir;
    static const std::string input = dir.file("in.dat"), index = dir.file("in.idx"), output = dir.file("out.dat");
    static const Convsub2Fn convsub2 = [] {
        cobgetfuncaddr(0, "UTILS.LBR");
        cobgetfuncaddr(0, "RECORDKIT.LBR");
        return reinterpret_cast<Convsub2Fn>(cobgetfuncaddr(0, "CONVSUB2"));
    }();
    if (convsub2 == nullptr) __builtin_trap();
    const int max = data[1] == 0 ? 1 : data[1];
    const std::size_t split = std::min<std::size_t>(static_cast<std::size_t>((data[4] << 8) | data[5]), size - 6);
    write_bytes(input, data + 6, split);
    std::filesystem::remove(index);
    if (size - 6 > split) write_bytes(index, data + 6 + split, size - 6 - split);
    for (const char* name : {"out.dat", "out.idx"}) std::filesystem::remove(dir.file(name));

    CDataFile in, out;
    if (!in.ReadHeader(input).IsOK()) describe(in, input, kShapes[data[0] & 7], max);
    if (in.GetOrganization() == 255) describe(in, input, kShapes[data[0] & 7], max);
    const Shape target = kShapes[(data[0] >> 4) & 7];
    describe(out, output, target, in.GetMaxRecLen() > 0 ? in.GetMaxRecLen() : max);

    static const std::uint8_t kCharSets[] = {0, 9, 5, 6, 1, 2, 0, 0};
    static const std::uint8_t kPrintClasses[] = {0, 0x10, 0x11, 0};
    std::uint8_t control[L::kControlSize] = {};
    control[L::kCtCharSet] = kCharSets[data[2] & 7];
    control[L::kCtFlpt] = static_cast<std::uint8_t>((data[2] >> 3) & 3);
    control[L::kCtPrintClass] = kPrintClasses[(data[2] >> 5) & 3];
    const std::uint32_t batch = data[3];
    zv::recordkit::FILE_CONTROL_BLOCK a = in.GetFCB(), b = out.GetFCB();
    auto result = [&] { return zv::base::load_le16(control + L::kCtResult); };
    auto more = [&] { return zv::base::load_le32(control + L::kCtBatch); };
    control[L::kCtFunction] = 0;
    zv::base::store_le32(control + L::kCtBatch, batch);
    convsub2(control, a.bytes, b.bytes);
    for (int calls = 0; result() == 0 && more() != 0 && calls < 100000; ++calls) {
        control[L::kCtFunction] = 1;
        zv::base::store_le32(control + L::kCtBatch, batch);
        convsub2(control, a.bytes, b.bytes);
    }
    if (result() > 8) __builtin_trap();  // not one of the documented results
    if (result() == 0 && more() != 0) {  // still going after every call: stop it
        control[L::kCtFunction] = 2;
        convsub2(control, a.bytes, b.bytes);
    }
    const bool finished = result() == 0 && more() == 0;
    const std::uint32_t written = zv::base::load_le32(control + L::kCtWritten);
    if (zv::base::load_le32(control + L::kCtRead) < written) __builtin_trap();
    if (leftovers(std::filesystem::path(output).parent_path())) __builtin_trap();
    if (finished) {
        // What was written reads back: as many records as the conversion wrote.
        CDataFile back;
        if (!back.ReadHeader(output).IsOK()) describe(back, output, target, out.GetMaxRecLen());
        if (!back.Open(0).IsOK()) __builtin_trap();
        auto buffer = back.NewRecordBuffer();
        std::uint32_t address = 0, count = 0;
        int length = 0;
        for (auto s = back.ReadFirst(address, length, buffer.get()); s.IsOK();
             s = back.ReadNext(address, length, buffer.get()))
            if (++count > written) break;
        back.Close();
        if (count != written) __builtin_trap();
    }
    return 0;
}
