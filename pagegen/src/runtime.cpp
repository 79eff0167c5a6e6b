// The run-time services of the class programs (classprog.h). langrt offers programs and entries by name through
// cobgetfuncaddr; the file routines here work on the file system directly.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "classprog.h"
#include "langrt/langrt.h"
#include "ui/window.h"

namespace zv::pagegen {
namespace {

// Name of an entry field: the text before the first zero, with trailing spaces dropped; "ABC  \0x"
// gives "ABC".
std::string name_of(std::string_view field) {
    std::string name(field.substr(0, std::min(field.size(), field.find('\0'))));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::mutex g_posted_lock;
// Deque push_back leaves earlier strings in place, so text pointers handed to posted messages stay
// valid until forget_posted.
std::deque<std::string> g_posted;  // texts of the messages posted in this run

}  // namespace

ObjRef initialise_class(ClassInit& init, const char* name, std::vector<objrt::MethodSpec> methods,
                        std::span<const ClassObject> objects) {
    std::int32_t two = 2;
    oops(&two);
    // Double-checked start: once 255 is stored, the acquire load skips the lock. The second check
    // under the lock keeps a waiting thread from registering again. A class already set up returns
    // kNull.
    if (init.done.load(std::memory_order_acquire) == 255) return kNull;
    std::lock_guard guard(init.lock);
    if (init.done.load(std::memory_order_relaxed) == 255) return kNull;
    const ObjRef cls = objrt::register_class(objrt::ClassSpec{name, std::move(methods), {}});
    objrt::register_class(objrt::ClassSpec{name, {}, {}});
    for (const ClassObject& o : objects) *o.slot = oopsgetclassobject(o.name);
    // Stored last with release, so a thread that reads 255 also sees the filled object slots.
    init.done.store(255, std::memory_order_release);
    return cls;
}

void* locate_entry(std::string_view field) {
    const std::string name = name_of(field);
    // An empty or all-blank field gives nullptr without any lookup.
    return name.empty() ? nullptr : cobgetfuncaddr(0, name.c_str());
}

void* find_program(std::string_view field) {
    return locate_entry(field);
}

int filename_convert(char* name, std::size_t size) {
    const void* end = std::memchr(name, '\0', size);
    // Answers 1 when no zero lies within size or the name is empty; otherwise it turns backslashes
    // into slashes in place and answers 0.
    if (!end || end == name) return 1;
    for (char* p = name; *p; ++p)
        if (*p == '\\') *p = '/';
    return 0;
}

int copy_file(const char* from, const char* to) {
    std::string contents;
    if (auto ec = base::read_whole_file(from, contents)) return ec.value();
    return base::write_file_atomically(to, contents).value();
}

int delete_file(const char* path) {
    // A file that is already missing counts as deleted.
    if (::unlink(path) == 0 || errno == ENOENT) return 0;
    return errno;
}

int post_progress(std::uint32_t window, int flag, std::string_view text) {
    // The text is cut or space-padded to exactly 80 characters.
    std::string padded(text.substr(0, std::min<std::size_t>(text.size(), 80)));
    padded.resize(80, ' ');
    const char* kept;
    {
        std::lock_guard guard(g_posted_lock);
        g_posted.push_back(padded);
        kept = g_posted.back().c_str();
    }
    return ui::PostMessage(ui::ULongToHandle(window), kProgressMessage, static_cast<ui::WPARAM>(flag),
                           reinterpret_cast<ui::LPARAM>(kept));
}

// Pointers from earlier post_progress calls stop being valid here.
void forget_posted() {
    std::lock_guard guard(g_posted_lock);
    g_posted.clear();
}

}  // namespace zv::pagegen
