// fwwin: the screen designer stand-in. It takes over a new screenset from the wizard ("/NS", "/PID=", "/ShMem=")
// or opens an existing one ("/PB" target-folder path), and reports what it received.
//
// The hand-off: the shared block named from the wizard's process id and the mapping value is opened read-only
// and mapped, its layout checked (marker byte, text fields terminated, the column entries exactly filling it),
// and the wizard's completion event, named from the value at offset 8, is posted, whether or not the block was
// sound. The report (docs/setbuilder.md) goes to the file named by ZV_DESIGNER_REPORT, written atomically, or to
// standard output. Exit code 0 when the hand-off was read and sound, 2 otherwise.
#include <designer/handoff.h>

#include <base/atomic_file.h>
#include <base/byteorder.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Report(const std::string& text) {
    if (const char* file = std::getenv("ZV_DESIGNER_REPORT"); file && *file) {
        if (zv::base::write_file_atomically(file, text, 0644)) std::fprintf(stderr, "fwwin: cannot write %s\n", file);
        return;
    }
    std::fputs(text.c_str(), stdout);
}

std::optional<std::uint32_t> Number(const char* arg, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(arg + n, &end, 10);
    if (*end || end == arg + n || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

int TakeOver(std::uint32_t pid, std::uint32_t mapping) {
    const std::string name = zv::designer::HandoffMappingName(pid, mapping);
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        Report("error no hand-off " + name + "\n");
        return 2;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        Report("error empty hand-off\n");
        return 2;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        Report("error cannot map the hand-off\n");
        return 2;
    }
    const auto* b = static_cast<const std::uint8_t*>(view);
    std::string why;
    const std::string text = size >= 12 ? zv::designer::DescribeHandoff(b, size, why) : std::string();
    // The wizard may let go of its handle now: this process holds its own mapping.
    if (size >= 12) {
        const std::uint32_t event = zv::base::load_le32(b + 8);
        if (sem_t* sem = sem_open(zv::designer::HandoffEventName(pid, event).c_str(), 0); sem != SEM_FAILED) {
            sem_post(sem);
            sem_close(sem);
        }
    }
    munmap(view, size);
    if (text.empty()) {
        Report("error " + (why.empty() ? std::string("block too short") : why) + "\n");
        return 2;
    }
    Report(text);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "/NS") == 0) {
        const auto pid = Number(argv[2], "/PID=");
        const auto mapping = Number(argv[3], "/ShMem=");
        if (pid && mapping) return TakeOver(*pid, *mapping);
    }
    if (argc == 4 && std::strcmp(argv[1], "/PB") == 0) {
        Report(std::string("open ") + argv[3] + "\ntarget " + argv[2] + "\n");
        return 0;
    }
    std::fprintf(stderr, "usage: fwwin /NS /PID=n /ShMem=n | fwwin /PB target-folder screenset\n");
    return 2;
}
