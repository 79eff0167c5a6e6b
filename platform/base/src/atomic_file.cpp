// Atomic saves: temporary file in the same folder, fsync, rename, fsync of the folder.
#include <base/atomic_file.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

namespace zv::base {
namespace {

// The step a test asked to fail, as set by inject_save_failure; injected() swaps it back to 0 when
// it matches, so an armed failure fires once and is then gone.
std::atomic<int> g_fail_step{0};

// True (once) when a test asked for this step to fail.
bool injected(SaveStep step) {
    // compare_exchange_strong clears the flag only when it holds this step, so of several checks
    // of the same step at most one sees true.
    int want = static_cast<int>(step);
    return g_fail_step.compare_exchange_strong(want, 0);
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Closes its descriptor on every early return; release() hands it over so the caller can close it
// itself and see the error from close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// write may write fewer bytes than asked, so the loop writes until nothing is left; EINTR retries,
// and the injected Write failure is checked on each pass.
std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        if (injected(SaveStep::Write)) return {EIO, std::generic_category()};
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

// "a.txt" gives ".", "/a" gives "/", "x/y/a" gives "x/y"; a path ending in '/' gives the path
// without that slash.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// out is cleared first, but a read error after some data leaves what was read so far in it;
// anything but a regular file, a FIFO or device included, is refused with EISDIR.
std::error_code read_whole_file(const std::string& path, std::string& out) {
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return {EISDIR, std::generic_category()};
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code write_file_atomically(const std::string& path, std::string_view contents, unsigned new_mode) {
    const std::string folder = folder_of(path);
    const auto slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in '/', such as "dir/", has no file name to save under.
    if (base.empty()) return {EISDIR, std::generic_category()};

    mode_t mode;
    struct stat st {};
    // An existing file keeps its permission bits, special bits included; a new one gets new_mode
    // less the umask, which can only be read by setting it, hence the set and restore.
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = static_cast<mode_t>(new_mode) & ~mask;
    }

    // The temporary file sits in the target's own folder so the rename stays within one file
    // system; "/d/f.txt" gives "/d/.f.txt.XXXXXX", whose X's mkostemp replaces.
    std::string tmpl = folder + "/." + base + ".XXXXXX";
    // mkostemp writes the chosen name into its argument, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (injected(SaveStep::Create)) return {EIO, std::generic_category()};
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    const std::string tmp(name.data());

    // Every failure after the file exists removes it, so a failed save leaves the old file as it
    // was and no temporary behind.
    auto fail = [&](std::error_code ec) {
        ::unlink(tmp.c_str());
        return ec;
    };
    // mkostemp creates the file with mode 0600, so the intended mode is set before any content is
    // written.
    if (::fchmod(fd.get(), mode) != 0) return fail(last_error());
    if (auto ec = write_all(fd.get(), contents)) return fail(ec);
    if (injected(SaveStep::Sync)) return fail({EIO, std::generic_category()});
    // The contents reach the disk before the rename, so the name never points at data that a crash
    // could lose.
    if (::fsync(fd.get()) != 0) return fail(last_error());
    // Closed through release() so an error from close is reported and Fd does not close the
    // descriptor a second time.
    if (::close(fd.release()) != 0) return fail(last_error());
    if (injected(SaveStep::Rename)) return fail({EIO, std::generic_category()});
    // rename replaces the target in one step: readers see either the old contents or the new,
    // never a mix.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());

    // Make the rename itself durable; a failure here no longer affects which contents readers see.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

// Arms one failure of `step`, replacing any step armed before.
void inject_save_failure(SaveStep step) {
    g_fail_step.store(static_cast<int>(step));
}

// Takes an exclusive flock on the folder of `path`, blocking until it is held and retrying on
// EINTR; when the folder cannot be opened, fd_ stays negative and no lock is taken.
FolderLock::FolderLock(const std::string& path) {
    fd_ = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace zv::base
