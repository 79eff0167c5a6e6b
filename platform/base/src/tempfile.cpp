// Temporary files: mkostemps in the chosen folder, removed by the owner.
#include <base/tempfile.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace zv::base {

// TMPDIR is used only when it is set and non-empty; otherwise /tmp.
std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A '/' in the prefix or suffix is refused, so the file always lands directly in the chosen
// folder. With folder "/tmp", prefix "rec" and suffix ".dat", the template is
// "/tmp/recXXXXXX.dat". mkostemps fills in the six X's and uses the suffix length to find where
// they end. On failure, error takes errno.
std::optional<TempFile> TempFile::create(std::error_code& error, std::string_view prefix, std::string_view suffix,
                                         const std::string& folder) {
    error.clear();
    if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::string dir = folder.empty() ? temp_folder() : folder;
    // dir is never empty here: temp_folder() never returns "" and an empty folder argument was
    // replaced above.
    if (dir.back() != '/') dir += '/';
    const std::string tmpl = dir + std::string(prefix) + "XXXXXX" + std::string(suffix);
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600: an existing file or link is never reused.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return TempFile(std::string(name.data()), fd);
}

TempFile::~TempFile() {
    release();
}

// The source is left with an empty path and fd -1, so its destructor neither closes nor unlinks
// anything.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(other.keep_) {
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
        fd_ = std::exchange(other.fd_, -1);
        keep_ = other.keep_;
    }
    return *this;
}

void TempFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The file is unlinked unless keep_ is set. Clearing path_ makes a second release(), including the
// destructor's, do nothing.
void TempFile::release() {
    close();
    if (!path_.empty() && !keep_) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace zv::base
