// Fuzz target: the files the IDE host reads from a project's folder. The first byte picks the file, the rest is
// its bytes:
//   even  the data-set catalog (a profile of one section per DS name): a catalog that loads is saved and loads
//         again to the same records, so nothing a user stored is lost or changed on the way through the file;
//   odd   the project's file list, one file per line: it opens, and a file added to it reads back.
#include <workbench/workbench.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zv::workbench;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "zvwb-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

bool same(const CatalogRecord& a, const CatalogRecord& b) {
    return a.dsName == b.dsName && a.pcFilename == b.pcFilename && a.layoutFilename == b.layoutFilename &&
           a.dsorg == b.dsorg && a.recfm == b.recfm && a.lrecl == b.lrecl && a.minLength == b.minLength &&
           a.maxLength == b.maxLength && a.charSetFlag == b.charSetFlag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Folder folder;
    const fs::path file = folder.path / ((data[0] & 1) ? "project.lst" : "catalog.ini");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    if ((data[0] & 1) == 0) {
        Catalog first;
        std::string error;
        if (first.Load(file.string(), error)) {
            if (!error.empty()) std::abort();
            // Saved where it was read, then read again.
            if (first.Save(error)) {
                Catalog again;
                if (!again.Load(file.string(), error)) std::abort();
                if (again.Records().size() != first.Records().size()) std::abort();
                for (std::size_t i = 0; i < first.Records().size(); ++i)
                    if (!same(first.Records()[i], again.Records()[i])) std::abort();
            }
        } else if (error.empty()) {
            std::abort();  // a refusal says why
        }
    } else {
        Project project;
        if (!project.Open(folder.path.string(), file.string())) std::abort();
        const std::vector<std::string> before = project.Files();
        long added = 0;
        const HRESULT hr = project.AddFile("added.cbl", &added);
        if (hr != S_OK && hr != S_FALSE) std::abort();
        Project reopened;
        reopened.Open(folder.path.string(), file.string());
        std::vector<std::string> expected = before;
        if (added != 0) expected.push_back("added.cbl");
        if (reopened.Files() != expected) std::abort();  // the list as it was, and the added file after it
    }
    return 0;
}
