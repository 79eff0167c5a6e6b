// Points unixODBC at a test's own scratch folder: the data sources at <folder>/odbc.ini, the installed drivers and
// translators at <folder>/odbcinst.ini, with nothing kept of an earlier test's files. Shared by the drivers' tests.
//
// unixODBC reads ODBCSYSINI once, the first time a process looks at odbcinst.ini, and keeps that folder for the
// life of the process; and it keeps each value it read of either file (by the file's name, not its path) until
// something writes through it. A test that only set ODBCSYSINI and ODBCINI read, after another test in the same
// process, the files of the folder the first test named (removed by then) or values cached from them. So
// ODBCSYSINI names one folder per process whose odbcinst.ini is a link to the current test's file, and every
// switch (and every direct write to either file) ends with a write through unixODBC, which drops its cache.
#pragma once

#include <odbcinst.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv::testing {

namespace detail {

// The folder ODBCSYSINI names for the whole process (/tmp/zv-odbcsysini-<pid>), removed when the process ends.
// A process that ends without running destructors leaves its folder behind; the next one removes the folders
// whose process is gone.
class ProcessSysIni {
public:
    ProcessSysIni() {
        const std::string prefix = "zv-odbcsysini-";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            std::error_code rmEc;
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), rmEc);
        }
        const std::string folder = "/tmp/" + prefix + std::to_string(getpid());
        std::filesystem::remove_all(folder, ec);
        if (std::filesystem::create_directory(folder, ec)) folder_ = folder;
    }
    ~ProcessSysIni() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    ProcessSysIni(const ProcessSysIni&) = delete;
    ProcessSysIni& operator=(const ProcessSysIni&) = delete;
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

inline const std::string& processSysIniFolder() {
    static ProcessSysIni sysIni;
    return sysIni.folder();
}

}  // namespace detail

// Makes unixODBC forget the values it has read of odbc.ini and odbcinst.ini: call after writing either directly.
inline void dropOdbcIniCache() {
    // Any write through unixODBC empties its cache; this one goes to a file of the process's own folder, so the
    // test's files are left as the test wrote them.
    SQLWritePrivateProfileString("zv-no-such-section", nullptr, nullptr,
                                 (detail::processSysIniFolder() + "/cache-drop.ini").c_str());
}

// Makes <folder>/odbc.ini and <folder>/odbcinst.ini the files unixODBC reads and writes from now on (either may be
// written before or after the call, or not at all). Returns false if the link could not be made.
inline bool useScratchOdbcIni(const std::string& folder) {
    const std::string& sysIni = detail::processSysIniFolder();
    if (sysIni.empty()) return false;
    const std::filesystem::path link = sysIni + "/odbcinst.ini";
    const std::filesystem::path next = sysIni + "/odbcinst.ini.next";
    std::error_code ec;
    std::filesystem::remove(next, ec);
    std::filesystem::create_symlink(folder + "/odbcinst.ini", next, ec);
    if (ec) return false;
    std::filesystem::rename(next, link, ec);  // replaces the previous test's link in one step
    if (ec) return false;
    setenv("ODBCSYSINI", sysIni.c_str(), 1);
    setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
    dropOdbcIniCache();
    return true;
}

}  // namespace zv::testing
