// A file's identity: whether two names reach one file on disk.
//
// Two names are one file when both exist and stat() gives the same device and inode number: a second spelling
// ("./a.dat", "dir/../a.dat"), a symbolic link or a hard link all reach the same file, while two different files
// that happen to be spelled alike on a case-insensitive volume do not. A name that does not exist is no file,
// so it is never the same file as another.
#pragma once

#include <string>

namespace zv::base {

[[gnu::visibility("default")]] bool same_file(const std::string& a, const std::string& b);

// Whether `name` still reaches the file open on descriptor `fd` (false when it names none, or another one since).
[[gnu::visibility("default")]] bool same_file(const std::string& name, int fd);

}  // namespace zv::base
