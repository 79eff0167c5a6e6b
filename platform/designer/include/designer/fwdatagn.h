// The screen designer's generator library stand-in (libfwdatagn.so): the new-screenset entry fwnewss and the
// program generator class fwcblgen.
//
// Loading the library registers fwnewss with the language run-time (cobgetfuncaddr(0, "fwnewss")) and the class
// fwcblgen with the object run-time. fwnewss checks the NEWSET_PARAMS block it is given, writes the screenset
// file and, when asked, the skeleton program, and sets the status byte (0 for success). fwcblgen's class method
// "FragmentEntry" reads the GENERATION_PARAMS block and writes the data-access program and its support programs.
// Both record what they received (Recorder) so that tests can check the bytes; the record keeps the
// credentials area only in memory. The file formats written are in docs/setbuilder.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define ZV_FWDATAGN_API [[gnu::visibility("default")]]

extern "C" {
// The new-screenset entry: `block` is NEWSET_PARAMS followed by its column entries.
ZV_FWDATAGN_API int fwnewss(void* block);
}

namespace zv::designer {

struct GeneratorColumn {
    std::string name;
    bool selected = false;
    bool key = false;
    int sqlType = 0;
};

// What "FragmentEntry" received.
struct GeneratorRecord {
    std::vector<std::uint8_t> params;  // the 296 bytes
    std::string programName, baseName, connectString, table;
    std::vector<std::uint8_t> credentials;  // the 150-byte area
    std::vector<GeneratorColumn> columns;
    std::uint32_t interfaceType = 0;
    std::uint32_t progressWindow = 0;
    std::string screensetPath;
    std::vector<std::string> written;  // files written
};

// fwnewss's calls and FragmentEntry's, in order. Thread-safe.
ZV_FWDATAGN_API std::vector<std::vector<std::uint8_t>> RecordedNewsetBlocks();
ZV_FWDATAGN_API std::vector<GeneratorRecord> RecordedGeneratorCalls();
ZV_FWDATAGN_API void ClearRecords();

}  // namespace zv::designer
