// Whole-file reads and atomic replacement of small settings files (profiles, registry hives).
//
// A save writes the new contents to a temporary file created exclusively in the target's own folder, flushes it
// to disk, renames it over the target and flushes the folder. Readers therefore see the old file or the new one,
// never a mixture, and a save that fails at any step leaves the old file untouched and no temporary file behind.
// FolderLock serialises read-modify-write cycles of cooperating processes on one folder (an advisory lock on
// the folder itself, so no lock files are left around).
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace zv::base {

// Reads the whole file into `out`. Returns an empty error code on success; a missing file gives
// std::errc::no_such_file_or_directory.
[[gnu::visibility("default")]] std::error_code read_whole_file(const std::string& path, std::string& out);

// Replaces `path` with `contents` atomically. An existing file keeps its permission bits; a new one gets
// `new_mode` (less the umask).
[[gnu::visibility("default")]] std::error_code write_file_atomically(const std::string& path, std::string_view contents,
                                                                     unsigned new_mode = 0666);

// The steps of a save, for fault injection in tests.
enum class SaveStep { Create = 1, Write, Sync, Rename };

// Test hook: makes the next save fail at `step` with EIO (once); SaveStep{} clears it.
[[gnu::visibility("default")]] void inject_save_failure(SaveStep step);

// An exclusive advisory lock on the folder that holds `path`, held for the object's lifetime. Taken by every
// writer of this library before it reads, changes and saves a file; a folder that cannot be opened is simply
// not locked (the save then reports the real error).
class [[gnu::visibility("default")]] FolderLock {
public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// The folder part of a path ("." when it has none).
[[gnu::visibility("default")]] std::string folder_of(const std::string& path);

}  // namespace zv::base
