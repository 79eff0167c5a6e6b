// The hand-off channel over POSIX shared memory and a named semaphore, and the designer launch.
#include "handoff.h"

#include <designer/handoff.h>

#include <base/process.h>
#include <base/registry.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zv::setbuilder {

namespace {

// Handle values are counted per process; with the process id in every name they never meet another's.
std::atomic<std::uint32_t> g_nextHandle{1};

// semaphore_ is stored as void* in the header; this turns it back into the sem_t* it holds.
sem_t* Sem(void* p) {
    return static_cast<sem_t*>(p);
}

// 0 means no injected failure. A positive n makes the n-th call to MappingFails from now return
// true.
std::atomic<int> g_mappingFault{0};

// Whether this mapping is the one a test asked to fail (counting down to it).
bool MappingFails() {
    // Each call lowers a positive count and reports whether the value it took down was 1. With n =
    // 3, calls one and two see 3 and 2, call three sees 1 and fails, and the count rests at 0.
    int n = g_mappingFault.load();
    while (n > 0 && !g_mappingFault.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

}  // namespace

void FailHandoffMappingForTesting(int nth) { g_mappingFault.store(nth); }

std::unique_ptr<HandoffChannel> HandoffChannel::Create(
    std::size_t size, const std::function<std::vector<std::uint8_t>(std::uint32_t)>& fill) {
    std::unique_ptr<HandoffChannel> ch(new HandoffChannel);
    const auto pid = static_cast<std::uint32_t>(getpid());
    // Names left behind by a dead process that had this process id are skipped, never reused or removed.
    sem_t* sem = SEM_FAILED;
    // Each try takes a fresh value from the shared counter, so the event and mapping values
    // differ. A name that already exists (EEXIST) moves on to the next value, for up to 64 tries.
    for (int attempt = 0; attempt < 64 && sem == SEM_FAILED; ++attempt) {
        ch->event_ = g_nextHandle.fetch_add(1);
        sem = sem_open(designer::HandoffEventName(pid, ch->event_).c_str(), O_CREAT | O_EXCL, 0600, 0);
        // Any other error gives up at once.
        if (sem == SEM_FAILED && errno != EEXIST) return nullptr;
    }
    if (sem == SEM_FAILED) return nullptr;
    ch->semaphore_ = sem;

    if (MappingFails()) return nullptr;  // the destructor removes the event
    for (int attempt = 0; attempt < 64 && ch->fd_ < 0; ++attempt) {
        ch->mapping_ = g_nextHandle.fetch_add(1);
        ch->fd_ = shm_open(designer::HandoffMappingName(pid, ch->mapping_).c_str(),
                           O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (ch->fd_ < 0 && errno != EEXIST) return nullptr;  // the destructor removes the event
    }
    if (ch->fd_ < 0) return nullptr;
    // Growing the object zero-fills it, so bytes past what fill returns stay zero, and a longer
    // block is cut to size.
    if (ftruncate(ch->fd_, static_cast<off_t>(size)) != 0) return nullptr;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ch->fd_, 0);
    if (view == MAP_FAILED) return nullptr;
    // The block goes in through a temporary view. Only the descriptor stays open, until the
    // destructor.
    const std::vector<std::uint8_t> block = fill(ch->event_);
    std::memcpy(view, block.data(), std::min(block.size(), size));
    munmap(view, size);
    return ch;
}

// Each part is removed only if Create got that far, so a partly made channel cleans up just what
// it made.
HandoffChannel::~HandoffChannel() {
    const auto pid = static_cast<std::uint32_t>(getpid());
    if (fd_ >= 0) {
        close(fd_);
        shm_unlink(designer::HandoffMappingName(pid, mapping_).c_str());
    }
    if (semaphore_) {
        sem_close(Sem(semaphore_));
        sem_unlink(designer::HandoffEventName(pid, event_).c_str());
    }
}

void HandoffChannel::Signal() {
    sem_post(Sem(semaphore_));
}

// Takes every pending post without blocking, so a later Wait sees only posts made after this.
void HandoffChannel::Reset() {
    while (sem_trywait(Sem(semaphore_)) == 0) {
    }
}

bool HandoffChannel::Wait(base::Millis timeout) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // A negative timeout becomes 0, which checks once without waiting. For 1500 ms at tv_nsec
    // 700000000 the sum 1200000000 carries into one more second and 200000000 ns.
    const long long ms = timeout.count() < 0 ? 0 : timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        // The deadline is absolute, so a retry after EINTR does not lengthen the total wait. A
        // timeout or any other error gives false.
        if (sem_clockwait(Sem(semaphore_), CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::string GetDesignerBinDir() {
    base::HKEY key = nullptr;
    if (base::RegOpenKeyExA(base::HKEY_LOCAL_MACHINE, "SOFTWARE\\Harbrook\\Loomwork\\3.0\\Formwright\\3.0\\Setup", 0,
                            base::KEY_READ, &key) != base::ERROR_SUCCESS)
        return {};
    base::UniqueHKey owner(key);
    // The first query reads only the value's type and the size it needs.
    std::uint32_t type = 0, size = 0;
    if (base::RegQueryValueExA(key, "RootDir", nullptr, &type, nullptr, &size) != base::ERROR_SUCCESS ||
        type != base::REG_SZ || size == 0)
        return {};
    std::string value(size, '\0');
    if (base::RegQueryValueExA(key, "RootDir", nullptr, &type, reinterpret_cast<std::uint8_t*>(value.data()), &size) !=
        base::ERROR_SUCCESS)
        return {};
    // The value is cut at its first NUL, dropping the terminator the size included.
    value.resize(strnlen(value.c_str(), value.size()));
    if (value.empty()) return {};
    // "/opt/fw" and "/opt/fw/" both become "/opt/fw/bin/".
    if (value.back() != '/' && value.back() != '\\') value += '/';
    return value + "bin/";
}

bool LaunchDesigner(const std::vector<std::string>& words) {
    const std::string dir = GetDesignerBinDir();
    if (dir.empty()) return false;
    // The program's path is the first argument, followed by the words in order.
    std::vector<std::string> argv{dir + kDesignerProgram};
    argv.insert(argv.end(), words.begin(), words.end());
    std::error_code error;
    base::Process child = base::Process::start(argv, {}, error);
    if (!child) return false;
    child.detach();
    return true;
}

}  // namespace zv::setbuilder
