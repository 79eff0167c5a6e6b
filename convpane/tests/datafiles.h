// Data files for the convert plug-in's tests, written through the data-file classes and the run-time's file
// handler, as a user's program would write them.
#pragma once

#include <recordkit/cbinstr.h>
#include <recordkit/cdatafile.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace convpane_test {

namespace rk = zv::recordkit;

struct FileSpec {
    int org = 1;
    bool variable = false;
    int min = 0, max = 20;
    std::vector<std::pair<int, int>> keys;  // offset, length
    int format = 3;
};

inline void MakeFile(const std::string& path, const FileSpec& spec, const std::vector<std::string>& records) {
    rk::CDataFile f;
    ASSERT_TRUE(f.SetFilename(path));
    f.SetOrganization(spec.org);
    f.SetRecordingMode(spec.variable ? 1 : 0);
    f.SetMaxRecLen(spec.max);
    f.SetMinRecLen(spec.variable ? spec.min : spec.max);
    f.SetFileFormat(spec.format);
    f.SetCharSet(1);
    if (!spec.keys.empty()) {
        const int n = static_cast<int>(spec.keys.size());
        f.SetKeyDefSize(14 + 26 * n);
        f.SetNumKeys(n);
        for (int k = 0; k < n; ++k) {
            rk::TEMP_KEY_DEF_BLOCK temp;
            temp.numComponents = 1;
            f.SetKey(k, temp, 14 + 16 * n + 10 * k);
            rk::COMPONENT_DEFINITION_AREA comp;
            comp.offset = static_cast<std::uint32_t>(spec.keys[static_cast<std::size_t>(k)].first);
            comp.length = static_cast<std::uint32_t>(spec.keys[static_cast<std::size_t>(k)].second);
            f.SetComponent(k, 0, comp);
        }
    }
    ASSERT_TRUE(f.Create(1).IsOK());
    rk::CRecord rec(f);
    for (std::string r : records) {
        if (!spec.variable) r.resize(static_cast<std::size_t>(spec.max), ' ');
        rec.Init(r.data(), static_cast<int>(r.size()));
        std::uint32_t addr = 0;
        ASSERT_TRUE((spec.org == 3 ? f.WriteRelativeRecord(0, addr, rec) : f.Write(addr, rec)).IsOK());
    }
    ASSERT_TRUE(f.Close().IsOK());
}

// The records of a file in its reading order: as its header describes it, or (a file without one) as `spec`.
inline std::vector<std::string> ReadAll(const std::string& path, rk::CDataFile& f, const FileSpec* spec = nullptr) {
    std::vector<std::string> out;
    f.SetFilename(path);
    if (spec) {
        EXPECT_FALSE(f.ReadHeader(path).IsOK());  // a file of this kind has no header
        f.SetFilename(path);
        f.SetOrganization(spec->org);
        f.SetRecordingMode(spec->variable ? 1 : 0);
        f.SetMaxRecLen(spec->max);
        f.SetMinRecLen(spec->variable ? spec->min : spec->max);
        f.SetFileFormat(spec->format);
    } else if (!f.ReadHeader(path).IsOK()) {
        return out;
    }
    if (!f.Open(0).IsOK()) return out;
    rk::CRecord rec(f);
    std::uint32_t addr = 0;
    for (auto s = f.ReadFirst(addr, rec); s.IsOK(); s = f.ReadNext(addr, rec))
        out.emplace_back(rec.view());
    f.Close();
    return out;
}

}  // namespace convpane_test
