/*
 * Tells whether two paths, or a path and an open descriptor, name the same file by comparing the
 * device and inode numbers from stat and fstat; an empty name, a negative descriptor or any failed
 * stat gives false.
 */
#include "base/file_identity.h"

#include <sys/stat.h>

namespace zv::base {

namespace {
bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_identity(sa, sb);
}

bool same_file(const std::string& name, int fd) {
    if (name.empty() || fd < 0) return false;
    struct stat sa{}, sb{};
    return ::stat(name.c_str(), &sa) == 0 && ::fstat(fd, &sb) == 0 && same_identity(sa, sb);
}

}  // namespace zv::base
