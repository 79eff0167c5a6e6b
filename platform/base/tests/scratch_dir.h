// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::base::testing {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created path.
        // tmpl.data() is writable as C++17 allows.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv-base-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, and a failed removal is
        // ignored.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that only one object removes the folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    void write(const std::string& name, const std::string& text) const {
        // The temporary stream flushes and closes at the end of the statement. It replaces any
        // earlier content and writes the bytes unchanged.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        // A missing or empty file copies nothing and so reads as an empty string.
        s << in.rdbuf();
        return s.str();
    }
    std::size_t entries() const {
        std::size_t n = 0;
        // Counts only the direct entries of the folder, without descending into subfolders.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }

private:
    std::filesystem::path path_;
};

}  // namespace zv::base::testing
