// Helpers shared by the run-time's own sources (not exported).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace langrt {

// The folder that holds this library (the build's lib/ folder), or "." when it cannot be told.
std::string self_folder();

// Splits a ':'-separated list of folders, skipping empty parts.
std::vector<std::string> split_path_list(std::string_view list);

// Upper-cases a-z.
std::string ascii_upper(std::string_view text);

// The registered routine of that name that is visible now (never a library group's answer), or null.
void* find_routine(std::string_view name);

// Runs the run-unit handlers registered with rtRegisterHandler, each once (the end of the run unit).
void run_unit_handlers_run();

}  // namespace langrt
