// Temporary files, created exclusively under unpredictable names.
//
// create() makes a new file (mode 0600, close-on-exec) whose name no existing file had, in the given folder or
// the temporary folder ($TMPDIR, else /tmp). The TempFile owns it: the descriptor is closed and the file removed
// when the object goes, unless keep() was called (then only the descriptor is closed). Not thread-safe per object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zv::base {

// The folder for temporary files: $TMPDIR when set, else /tmp.
[[gnu::visibility("default")]] std::string temp_folder();

class [[gnu::visibility("default")]] TempFile {
public:
    // A new file named <folder>/<prefix><six random characters><suffix>. The prefix and suffix must not contain
    // '/'. An empty folder means temp_folder(). On failure returns nullopt and sets `error`.
    static std::optional<TempFile> create(std::error_code & error, std::string_view prefix = "zv",
                                          std::string_view suffix = "", const std::string& folder = "");

    ~TempFile();
    TempFile(TempFile && other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const {
        return path_;
    }
    int fd() const {
        return fd_;
    }

    // Closes the descriptor early (the file stays until the object goes, unless kept).
    void close();
    // Leaves the file in place when the object goes.
    void keep() {
        keep_ = true;
    }

private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    void release();

    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

}  // namespace zv::base
