// Waits for a file that another process writes: told by the kernel (inotify) when a file of that name is closed
// after writing or renamed into place, never by looking again and again. Watch before the writer may start;
// each wait() then waits for the next such write and returns the file's content once it is whole.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv::base::testing {

class FileArrival {
public:
    // The limit is only a safety net for a writer that never comes: a test that meets it fails.
    explicit FileArrival(std::string path, std::chrono::milliseconds limit = std::chrono::minutes(2))
        : path_(std::move(path)), name_(std::filesystem::path(path_).filename().string()), limit_(limit) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0) {
            const std::string folder = std::filesystem::path(path_).parent_path().string();
            if (::inotify_add_watch(fd_, folder.empty() ? "." : folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FileArrival() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileArrival(const FileArrival&) = delete;
    FileArrival& operator=(const FileArrival&) = delete;

    // True once a file of the name has been written and closed, or renamed into place, since the watch began,
    // beyond the arrivals that earlier calls took; takes it. False when the limit passed first or the watch could
    // not be set.
    bool arrived() {
        const auto until = std::chrono::steady_clock::now() + limit_;
        while (seen_ == taken_ && fd_ >= 0) {
            alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + 256)];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got > 0) {
                for (ssize_t at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    if (e->len > 0 && name_ == e->name) ++seen_;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        if (seen_ == taken_) return false;
        ++taken_;
        return true;
    }

    // The file's content once it has arrived (again); "" when it has not.
    std::string wait() {
        if (!arrived()) return {};
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_, name_;
    std::chrono::milliseconds limit_;
    int fd_ = -1;
    int seen_ = 0, taken_ = 0;  // arrivals told by the kernel, and taken by arrived()
};

}  // namespace zv::base::testing
