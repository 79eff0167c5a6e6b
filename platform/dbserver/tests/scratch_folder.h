// The scratch data folder of a fuzz target's long-lived server: made at first use and removed when the process
// ends. Held in a function-local static made before the session's, so it goes after the session and server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char tmpl[] = "/tmp/dbserver-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no scratch folder");
        path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};
