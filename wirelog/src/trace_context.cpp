// The trace context, its options, files, queue and writer, and the library's start-up and shutdown.
#include "trace_context.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include <base/atomic_file.h>
#include <base/module.h>

#include "first_failure.h"
#include "wirelog/wirelog.h"

namespace zv::wirelog {

namespace {

constexpr const char* kFileHandlerName = "libwlkfh.so";

struct Library {
    std::mutex lifecycle_lock;
    std::atomic<TraceContext*> context{nullptr};
    OptionParser options;
    // The run-time's exit procedures, bound at attach.
    void* runtime = nullptr;
    int (*post_exit_proc)(int, void (*)()) = nullptr;
    int (*remove_exit_proc)(int) = nullptr;
    int exit_proc_handle = 0;
};

Library& lib() {
    // Trivially destructible, so it is still intact when detach runs from the library's destructor.
    static Library l;
    return l;
}

bool is_option_introducer(char c) {
    return c == '/' || c == '-';
}

// Whether a word of the option string is an option group ("/ABD", "-d"): an introducer and letters only. Any
// other first word is the trace file name, so an absolute path such as /var/log/t.trc is a name.
bool is_option_group(std::string_view word) {
    if (word.empty() || !is_option_introducer(word[0])) return false;
    for (char c : word.substr(1))
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

// The first word of the string (after leading blanks), empty when there is none.
std::string_view first_word(std::string_view s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string_view::npos) return {};
    std::size_t end = s.find(' ', i);
    return s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

// The option letters: each sets a flag, except F, which starts tracing at once.
struct OptionLetter {
    char letter;
    uint16_t flag;
};
constexpr OptionLetter kOptionLetters[] = {
    {'A', kReplies}, {'B', kRequests}, {'C', kFlagC}, {'D', kDataFile},
    {'N', kNoData},  {'P', kTraceNet}, {'R', kFlagR}, {'F', 0},
};

// Applies one option letter (any case); other letters are ignored.
void apply_letter(char letter, uint16_t& flags, bool& activate) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const OptionLetter& o : kOptionLetters) {
        if (o.letter != upper) continue;
        flags |= o.flag;
        activate = activate || o.letter == 'F';
    }
}

// Where option groups may start: after the file name when the string begins with one. (A path holds '/' and
// '-' characters that are not option groups.)
std::size_t options_start(std::string_view s, int mode) {
    std::string_view word = first_word(s);
    if (mode == 2 || word.empty() || is_option_group(word)) return 0;
    return static_cast<std::size_t>(word.data() - s.data()) + word.size();
}

// The folder that holds this library, where the file handler is looked for.
std::string own_folder() {
    return base::folder_of(base::module_path(reinterpret_cast<const void*>(&get_trace_context)));
}

bool load_file_handler(FileHandler& fh) {
    if (fh.module != nullptr) return true;
    std::string path = own_folder() + "/" + kFileHandlerName;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        report(__LINE__, 20009, {"LoadLibrary()", "hBt_WLK_trace_init", ENOENT, "WLKFH.DLL", why ? why : ""});
        return false;
    }
    FileHandler f;
    f.module = module;
    const char* missing = nullptr;
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(module, name));
        if (entry == nullptr && missing == nullptr) missing = name;
    };
    bind(f.open, "hBt_WLK_ISAM_Open");
    bind(f.write, "hBt_WLK_ISAM_Write");
    bind(f.close, "hBt_WLK_ISAM_Close");
    bind(f.deinit, "hBt_WLK_ISAM_Deinit");
    bind(f.free_handle, "hBt_WLK_ISAM_FreeHandle");
    bind(f.start, "hBt_WLK_ISAM_Start");
    bind(f.read, "hBt_WLK_ISAM_Read");
    if (missing == nullptr)  // optional: a handler without it gets one Write call a record
        f.write_batch = reinterpret_cast<decltype(f.write_batch)>(dlsym(module, "hBt_WLK_ISAM_WriteBatch"));
    if (missing != nullptr) {
        report(__LINE__, 20009,
               {"GetProcAddress()", "hBt_WLK_trace_init", ENOENT, missing, "the file handler lacks this entry"});
        dlclose(module);
        return false;
    }
    fh = f;
    return true;
}

// The data file's name: the trace file's folder and stem with "d.trc" ("wlktrc1.trc" gives "wlktrc1d.trc").
void derive_data_file_name(const char* trace, char* out, std::size_t size) {
    std::string_view t = trace;
    std::size_t slash = t.find_last_of("/\\");
    std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = t.rfind('.');
    std::string_view stem = (dot != std::string_view::npos && dot > base) ? t.substr(0, dot) : t;
    std::string name = std::string(stem) + "d.trc";
    std::snprintf(out, size, "%s", name.c_str());
}

// Closes whichever files are open (no writer may run), returning the last Close result or 1.
int close_files(TraceContext& ctx) {
    int result = 1;
    FileHandler& fh = ctx.file_handler;
    if (fh.module == nullptr) return result;
    if (ctx.trace_handle != 0) result = fh.close(ctx.trace_handle);
    if (ctx.data_handle != 0) result = fh.close(ctx.data_handle);
    fh.deinit();
    fh.free_handle(ctx.trace_handle);
    ctx.trace_handle = 0;
    fh.free_handle(ctx.data_handle);
    ctx.data_handle = 0;
    return result;
}

// Frees a context the library created (no writer runs); unloads the file handler. 0 or the dlclose error.
int destroy_context(TraceContext* ctx) {
    int rc = 0;
    if (ctx->file_handler.module != nullptr && dlclose(ctx->file_handler.module) != 0) rc = EINVAL;
    ctx->file_handler = FileHandler{};
    delete ctx;
    return rc;
}

// Undoes a failed first initialisation: nothing it opened stays open.
void unwind_new_context(TraceContext* ctx) {
    close_files(*ctx);
    destroy_context(ctx);
}

void exit_procedure() {
    terminate_write_thread();
}

}  // namespace

bool OptionParser::parse(const char* options, int mode, uint16_t& flags, bool& activate) {
    if (options == nullptr) return false;
    std::snprintf(copy, sizeof copy, "%s", options);  // cut to 255 characters
    if (parsed) return false;
    std::string_view s = copy;
    for (char introducer : {'/', '-'}) {
        for (std::size_t i = s.find(introducer, options_start(s, mode)); i != std::string_view::npos;
             i = s.find(introducer, i + 1)) {
            for (std::size_t j = i + 1; j < s.size() && s[j] != ' '; ++j) apply_letter(s[j], flags, activate);
        }
    }
    if ((flags & kNoData) && (flags & kDataFile)) flags &= static_cast<uint16_t>(~kDataFile);
    if (flags == 0) flags = kRequests | kReplies;
    if (mode == 2) {
        flags |= kDefaultName;
        return true;
    }
    parsed = true;
    std::string_view word = first_word(s);
    if (word.empty() || is_option_group(word))
        flags |= kDefaultName;
    else
        flags &= static_cast<uint16_t>(~kDefaultName);
    parsed_flags = flags;
    parsed_activate = activate;
    return true;
}

std::string OptionParser::file_name(uint16_t flags) const {
    std::string_view word = first_word(copy);
    if ((flags & kDefaultName) || word.empty() || is_option_group(word)) return kDefaultTraceFile;
    return std::string(word);
}

TraceContext* get_trace_context() {
    return lib().context.load(std::memory_order_acquire);
}

void report(int line, unsigned message, std::initializer_list<Insert> inserts) {
    report_failure(kComponent, kWhatString, line, message, inserts);
}

uint32_t current_thread_id() {
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

uint32_t open_trace_file(TraceContext& ctx) {
    FileHandler& fh = ctx.file_handler;
    if (ctx.trace_handle == 0) {
        int rc = fh.open(&ctx.trace_handle, ctx.trace_file_name, 1, fmt::kHeaderSize, fmt::kRecordBufferSize);
        if (rc != 0) {
            fh.free_handle(ctx.trace_handle);
            ctx.trace_handle = 0;
            report(__LINE__, 20000, {"ISAM_Open()", "open_trace_file", rc});
            return 0;
        }
        std::lock_guard<std::mutex> g(ctx.round_lock);
        ctx.sequence = 0;
    }
    if (!(ctx.flags & kDataFile)) return ctx.trace_handle;
    if (ctx.data_handle == 0) {
        derive_data_file_name(ctx.trace_file_name, ctx.data_file_name, sizeof ctx.data_file_name);
        int rc = fh.open(&ctx.data_handle, ctx.data_file_name, 2, fmt::kDataHeaderSize, fmt::kDataBufferSize);
        if (rc != 0) {
            report(__LINE__, 20000, {"ISAM_Open()", "open_trace_file", rc});
            close_files(ctx);  // the trace file does not stay open behind a failed open
            return 0;
        }
    }
    return ctx.data_handle;
}

int close_trace_files(TraceContext* ctx) {
    if (ctx == nullptr) return -1;
    if (!stop_writer(*ctx)) return -1;
    drain_and_discard(*ctx);
    return close_files(*ctx);
}

bool is_secret_name(const char* name) {
    if (name == nullptr) return false;
    std::string upper;
    for (const char* p = name; *p && upper.size() < 64; ++p) upper += static_cast<char>(std::toupper(*p));
    for (const char* word : {"PASS", "PWD", "SECRET"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

void terminate_write_thread() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lifecycle_lock);
    if (TraceContext* ctx = get_trace_context()) {
        AllCallsLock calls;  // '$' may be stopping the same writer
        stop_writer(*ctx);
    }
    if (l.exit_proc_handle != 0 && l.remove_exit_proc != nullptr) {
        l.remove_exit_proc(l.exit_proc_handle);
        l.exit_proc_handle = 0;
    }
}

int trace_init(const char* options, int mode) {
    if (options == nullptr) return 0;
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lifecycle_lock);
    TraceContext* ctx = get_trace_context();
    const bool created = ctx == nullptr;
    if (created) {
        ctx = injected_alloc_failure() ? nullptr : new (std::nothrow) TraceContext;
        if (ctx == nullptr) {
            report(__LINE__, 20006, {static_cast<int32_t>(sizeof(TraceContext))});
            return 0;
        }
    }
    // Parsing and the file name change what traced calls read: take their locks.
    AllCallsLock calls;
    auto fail = [&] {
        calls.unlock();
        if (created) unwind_new_context(ctx);
        return 0;
    };
    bool activate = false;
    if (!l.options.parse(options, mode, ctx->flags, activate) && created && l.options.parsed) {
        // The process's options were parsed by an initialisation that failed, with the context it made: this
        // new context takes them, as that one would have kept them.
        ctx->flags = l.options.parsed_flags;
        activate = l.options.parsed_activate;
    }
    if (activate) set_active(*ctx, true);
    std::snprintf(ctx->trace_file_name, sizeof ctx->trace_file_name, "%s", l.options.file_name(ctx->flags).c_str());
    if (writer_running(*ctx)) return ctx->status;
    if (ctx->writer_thread.joinable()) ctx->writer_thread.join();  // a writer that was stopped earlier

    if (!load_file_handler(ctx->file_handler)) return fail();
    ctx->process_id = static_cast<uint32_t>(getpid());
    ctx->format = fmt::kRecordFormat;
    ctx->stop = 0;  // a writer stopped before must not stop the new one
    if (open_trace_file(*ctx) == 0) {
        set_active(*ctx, false);
        return fail();
    }
    try {
        start_writer(*ctx);
    } catch (const std::system_error& e) {
        report(__LINE__, 20000, {"_beginthread()", "hBt_WLK_trace_init", e.code().value()});
        if (!created) close_files(*ctx);
        return fail();
    }
    ctx->status = 5;
    calls.unlock();
    if (created) l.context.store(ctx, std::memory_order_release);
    return ctx->status;
}

int trace_deinit(void* context) {
    if (context == nullptr) return 0;
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lifecycle_lock);
    TraceContext* ctx = get_trace_context();
    if (context != ctx) return -1;
    {
        AllCallsLock calls;
        if ((writer_running(*ctx) || ctx->trace_handle != 0 || ctx->data_handle != 0) && close_trace_files(ctx) == -1)
            return -1;  // the writer would go on using the context: keep it
        if (ctx->writer_stuck) return -1;
        l.context.store(nullptr, std::memory_order_release);
    }
    return destroy_context(ctx);
}

void attach_runtime() {
    Library& l = lib();
    void* rt = dlopen("liblangrt_st.so", RTLD_NOLOAD | RTLD_NOW);
    if (rt == nullptr) rt = dlopen("liblangrt_mt.so", RTLD_NOLOAD | RTLD_NOW);
    if (rt == nullptr) {
        report(__LINE__, 20009,
               {"GetModuleHandle()", "WLKDLLEntryPoint", ENOENT, "LANGRT_MT.DLL",
                "the run-time library is not loaded in this process"});
        return;
    }
    l.post_exit_proc = reinterpret_cast<int (*)(int, void (*)())>(dlsym(rt, "cobpostexitproc"));
    l.remove_exit_proc = reinterpret_cast<int (*)(int)>(dlsym(rt, "cobremoveexitproc"));
    if (l.post_exit_proc == nullptr || l.remove_exit_proc == nullptr) {
        const char* why = dlerror();
        report(__LINE__, 20009, {"GetProcAddress()", "WLKDLLEntryPoint", ENOENT, "cob*exit_proc", why ? why : ""});
        l.post_exit_proc = nullptr;
        l.remove_exit_proc = nullptr;
        dlclose(rt);
        return;
    }
    l.runtime = rt;
    int handle = l.post_exit_proc(64, exit_procedure);
    if (handle == 0 || handle == -1) {
        report(__LINE__, 20009,
               {"CBL_exit_proc_add()", "WLKDLLEntryPoint", handle, "terminate_write_thread",
                "the run-time refused the exit procedure"});
        return;
    }
    l.exit_proc_handle = handle;
}

void trace_shutdown() {
    Library& l = lib();
    if (TraceContext* ctx = get_trace_context()) trace_deinit(ctx);  // writes what is queued and closes the files
    std::lock_guard<std::mutex> g(l.lifecycle_lock);
    if (get_trace_context() == nullptr) free_thread_queues();  // a stuck writer may still read them
    if (l.exit_proc_handle != 0 && l.remove_exit_proc != nullptr) l.remove_exit_proc(l.exit_proc_handle);
    l.exit_proc_handle = 0;
    if (l.runtime != nullptr) dlclose(l.runtime);
    l.runtime = nullptr;
}

}  // namespace zv::wirelog

WLK_API int hBt_WLK_trace_init(const char* options, int mode) {
    return zv::wirelog::trace_init(options, mode);
}

WLK_API int hBt_WLK_trace_deinit(void* context) {
    return zv::wirelog::trace_deinit(context);
}

namespace zv::wirelog {
namespace {

std::atomic<int> alloc_countdown{0};
std::atomic<int> thread_countdown{0};

// Counts down an armed fault: true on the call that brings it from 1 to 0.
bool fires(std::atomic<int>& countdown) {
    int n = countdown.load();
    while (n > 0)
        if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
    return false;
}

}  // namespace

bool injected_alloc_failure() {
    return fires(alloc_countdown);
}

bool injected_thread_failure() {
    return fires(thread_countdown);
}

}  // namespace zv::wirelog

// Fault injection for tests: the n-th allocation of a trace context or of a queued record from now fails (0
// disarms), as when memory runs out.
WLK_API void wirelog_fail_alloc(int n) {
    zv::wirelog::alloc_countdown.store(n);
}

// Fault injection for tests: the n-th start of a writer thread from now fails (0 disarms), as when the system
// has no thread left to give.
WLK_API void wirelog_fail_thread(int n) {
    zv::wirelog::thread_countdown.store(n);
}

// How many calls have waited for room (in the backlog or their queue) since the context was made: the sign of a writer that
// cannot keep up (tests and benchmarks read it).
WLK_API uint64_t wirelog_queue_waits() {
    zv::wirelog::TraceContext* ctx = zv::wirelog::get_trace_context();
    if (ctx == nullptr) return 0;
    return ctx->queue_waits.load();
}
