// The IDE side of the page classes: the open web project, the web server the IDE names, and the project file.
//
// The project file (docs/objrt.md) is <project folder>/project.web, a text file of lines "page NAME",
// "program NAME" and "startup URL" (names relative to the project folder), written atomically by cgigen's
// addpagetoproject / updateproject and viside's assignstartuptrigger. The project folder is the one set here,
// else $ZV_PROJECT_DIR, else the current folder. The server is the one set here, else $ZV_WEB_SERVER, else
// "localhost"; the CGI share name likewise ($ZV_CGI_SHARE, else "cgi-bin").
#pragma once

#include <optional>
#include <string>
#include <vector>

#define OBJRT_IDE_API [[gnu::visibility("default")]]

namespace zv::objrt::ide {

struct Project {
    std::vector<std::string> pages;
    std::vector<std::string> programs;
    std::string startup;
};

OBJRT_IDE_API void set_project_folder(const std::string& folder);
OBJRT_IDE_API std::string project_folder();
OBJRT_IDE_API void set_server(const std::string& server, const std::string& cgi_share);
// The project file of a folder, or std::nullopt when it is missing or malformed.
OBJRT_IDE_API std::optional<Project> read_project(const std::string& folder);
// How often the application manager was told the system is busy (setsystembusy).
OBJRT_IDE_API unsigned long busy_calls();

}  // namespace zv::objrt::ide
