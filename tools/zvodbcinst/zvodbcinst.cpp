// zvodbcinst: adds the suite's ODBC drivers to unixODBC's list of drivers (odbcinst.ini), or takes them out.
//
//   zvodbcinst [--template FILE] register|unregister|list
//
// The drivers are the sections of an odbcinst.ini template; by default the one installed with the tool
// (<prefix>/share/zolvm/odbcinst.ini, its Driver and Setup paths pointing into the installed library folder).
// Registering goes through the installer library as `odbcinst -i -d` does: each driver's usage count goes up by
// one, and unregistering takes it down again, the driver's entry leaving the list at zero, so a package
// installed and removed leaves the list as it found it. unixODBC's ODBCSYSINI picks the folder of the list.
#include "base/cli.h"

#include <odbcinst.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cli = zv::base::cli;

namespace {

constexpr cli::Option kOptions[] = {
    {"--template", "FILE", "the odbcinst.ini template of the drivers\n"
                           "(default: share/zolvm/odbcinst.ini of the installed folder)"},
};

constexpr cli::Program kProgram{
    "zvodbcinst",
    "[--template FILE] register|unregister|list",
    "Registers the suite's eight ODBC drivers with unixODBC (its odbcinst.ini), or unregisters them.\n"
    "register    adds each driver of the template (its usage count goes up by one)\n"
    "unregister  takes each one out again (its entry leaves the list when its count reaches zero)\n"
    "list        prints the drivers of the template and the library each one loads\n"
    "unixODBC's ODBCSYSINI names the folder of the list (odbcinst -j shows it).",
    kOptions,
};

struct Driver {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

// The template installed beside the tool: <prefix>/bin/zvodbcinst -> <prefix>/share/zolvm/odbcinst.ini.
std::string installed_template() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "odbcinst.ini";
    return (self.parent_path().parent_path() / "share" / "zolvm" / "odbcinst.ini").string();
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The sections of an odbcinst.ini file, in order; a line that is neither a section, a key nor a comment is an
// error naming its number.
bool read_template(const std::string& path, std::vector<Driver>& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            out.push_back({trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || out.empty() || out.back().name.empty()) {
            error = path + ":" + std::to_string(number) + ": not a section or a KEY = value line";
            return false;
        }
        out.back().keys.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    if (in.bad()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (out.empty()) {
        error = path + ": no driver in the template";
        return false;
    }
    return true;
}

// The installer's errors of the last call, each with its number and words.
void print_installer_errors(const std::string& driver) {
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
        std::fprintf(stderr, "zvodbcinst: %s: installer error %lu: %s\n", driver.c_str(),
                     static_cast<unsigned long>(code), message);
    }
}

int register_drivers(const std::vector<Driver>& drivers) {
    int failed = 0;
    for (const Driver& d : drivers) {
        // "Name\0Key=value\0...\0\0", as odbcinst -i -d hands a file's section to the installer.
        std::string attributes = d.name;
        attributes += '\0';
        for (const auto& [key, value] : d.keys) attributes += key + "=" + value + '\0';
        attributes += '\0';
        char path_out[4096] = "";
        WORD path_length = 0;
        DWORD usage = 0;
        if (!SQLInstallDriverEx(attributes.c_str(), nullptr, path_out, sizeof path_out, &path_length,
                                ODBC_INSTALL_COMPLETE, &usage)) {
            print_installer_errors(d.name);
            ++failed;
            continue;
        }
        std::printf("registered %s (usage count %lu)\n", d.name.c_str(), static_cast<unsigned long>(usage));
    }
    return failed ? cli::kExitFailed : cli::kExitDone;
}

int unregister_drivers(const std::vector<Driver>& drivers) {
    int failed = 0;
    for (const Driver& d : drivers) {
        // A driver that is not in the list is said so, not reported as removed.
        char value[16] = "";
        if (SQLGetPrivateProfileString(d.name.c_str(), nullptr, "", value, sizeof value, "ODBCINST.INI") <= 0) {
            std::fprintf(stderr, "zvodbcinst: %s is not registered\n", d.name.c_str());
            ++failed;
            continue;
        }
        DWORD usage = 0;
        if (!SQLRemoveDriver(d.name.c_str(), 0, &usage)) {
            print_installer_errors(d.name);
            ++failed;
            continue;
        }
        if (usage == 0) std::printf("unregistered %s\n", d.name.c_str());
        else std::printf("unregistered %s once (usage count %lu left)\n", d.name.c_str(), static_cast<unsigned long>(usage));
    }
    return failed ? cli::kExitFailed : cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    return cli::run(kProgram, argc, argv, [](cli::Args& args) {
        std::string template_path, request;
        while (args.next()) {
            if (args.is("--template")) template_path = args.value();
            else if (!args.is_option() && request.empty()) request = args.arg();
            else args.unexpected();
        }
        if (request.empty()) cli::usage_error("say register, unregister or list");
        if (request != "register" && request != "unregister" && request != "list")
            cli::usage_error("unknown request '" + request + "': register, unregister or list");
        if (template_path.empty()) template_path = installed_template();
        std::vector<Driver> drivers;
        std::string error;
        if (!read_template(template_path, drivers, error)) return cli::fail("zvodbcinst", error);
        if (request == "register") return register_drivers(drivers);
        if (request == "unregister") return unregister_drivers(drivers);
        for (const Driver& d : drivers) {
            std::string library;
            for (const auto& [key, value] : d.keys)
                if (key == "Driver") library = value;
            std::printf("%-28s %s\n", d.name.c_str(), library.c_str());
        }
        return cli::kExitDone;
    });
}
