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
#include <base/cli.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

constexpr zv::base::cli::Program kProgram{
    "fwwin",
    "/NS /PID=n /ShMem=n\n/PB TARGET-FOLDER SCREENSET",
    "The screen designer stand-in, started by the screenset wizard. /NS takes over a new screenset from the\n"
    "wizard's shared block (the wizard's process id and mapping value); /PB opens an existing one. What it\n"
    "received is reported to the file ZV_DESIGNER_REPORT names, or to standard output.",
    {},
    "2   also: the hand-off block could not be read or was not sound\n",
};

int Run(zv::base::cli::Args& args) {
    std::vector<std::string> a;
    while (args.next()) {
        if (args.is_option()) args.unexpected();
        a.push_back(args.arg());
    }
    if (a.size() == 3 && a[0] == "/NS") {
        const auto pid = Number(a[1].c_str(), "/PID=");
        const auto mapping = Number(a[2].c_str(), "/ShMem=");
        if (pid && mapping) return TakeOver(*pid, *mapping);
        zv::base::cli::usage_error("/NS needs /PID=n and /ShMem=n, not '" + a[1] + "' '" + a[2] + "'");
    }
    if (a.size() == 3 && a[0] == "/PB") {
        Report("open " + a[2] + "\ntarget " + a[1] + "\n");
        return 0;
    }
    zv::base::cli::usage_error("/NS /PID=n /ShMem=n or /PB TARGET-FOLDER SCREENSET");
}

}  // namespace

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, Run); }
