// basedemo: a short tour of the kernel-service stand-ins of platform/base. Run with a scratch folder; the
// registry and the profiles of the tour are kept there (ZV_REGISTRY_DIR and ZV_PROFILE_DIR point to it).
#include <unistd.h>

#include <base/byteorder.h>
#include <base/cli.h>
#include <base/handles.h>
#include <base/module.h>
#include <base/process.h>
#include <base/profile.h>
#include <base/registry.h>
#include <base/resources.h>
#include <base/sync.h>
#include <base/tempfile.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "basedemo_res.h"

namespace {

using namespace zv::base;
using namespace std::chrono_literals;

// Prints a blank line and a heading before each step of the tour.
void title(const char* text) {
    std::printf("\n-- %s\n", text);
}

void byte_order() {
    title("byte order: one 12-byte record, fields at fixed offsets");
    std::array<std::uint8_t, 12> record{};
    // The three fields fill offsets 0 to 9; offsets 10 and 11 stay zero.
    put_be16(record, 0, 0x3039);
    put_le32(record, 2, 0x01020304);
    put_be32(record, 6, 4096);
    std::printf("   bytes:");
    for (std::uint8_t b : record) std::printf(" %02x", b);
    std::printf("\n   be16@0=%u le32@2=0x%08x be32@6=%u\n", get_be16(record, 0), get_le32(record, 2),
                get_be32(record, 6));
    // A 4-byte read at offset 10 would end at byte 14, past the 12-byte record.
    std::printf("   a 4-byte field at offset 10 of 12: %s\n",
                try_get_be32(record, 10) ? "read" : "refused, it does not fit");
}

void handles() {
    title("handle table: 32-bit handles for pointers, stale ones detected");
    int object = 42;
    // The last argument, 1, is passed again to resolve_handle below and must match the one given
    // here.
    const Handle h = register_handle(&object, sizeof object, 1);
    std::printf("   handle 0x%08x (slot %u, generation %u) resolves to %d\n", h, HandleTable::index_of(h),
                HandleTable::generation_of(h), *static_cast<int*>(resolve_handle(h, 1)));
    release_handle(h);
    int other = 7;
    // The released slot is used again with a new generation, so the old handle h no longer matches
    // it and resolve_handle gives nullptr.
    const Handle h2 = register_handle(&other, sizeof other, 1);
    std::printf("   after release the slot is reused as 0x%08x; the old handle resolves to %s\n", h2,
                resolve_handle(h) == nullptr ? "nothing (stale)" : "SOMETHING (fault)");
    release_handle(h2);
}

void profiles(const std::string& dir) {
    title("profiles: WLK.INI written and read with the private-profile calls");
    // The section and key are written in lower case and read back below in upper case.
    WritePrivateProfileString("wlk", "errlog_path", dir.c_str(), "WLK.INI");
    WritePrivateProfileString("wlk", "trace", "  \"fn\"  ", "WLK.INI");
    WritePrivateProfileString("Options", "Level", "3", "WLK.INI");
    char buf[128];
    // The value was stored with spaces and quotes around it; it is read back trimmed and without
    // the quotes.
    GetPrivateProfileString("WLK", "TRACE", "", buf, sizeof buf, "WLK.INI");
    std::printf("   [WLK] TRACE (any case, trimmed, unquoted) = \"%s\"\n", buf);
    std::printf("   [options] level as a number = %u; a missing key gives its default: %u\n",
                GetPrivateProfileInt("options", "level", 0, "WLK.INI"),
                GetPrivateProfileInt("options", "missing", 9, "WLK.INI"));
    // With a null section the call lists the section names. Each name ends in a NUL and an empty
    // name ends the list, which is where the loop below stops.
    const std::uint32_t n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, "WLK.INI");
    std::printf("   sections (NUL-separated, %u characters):", n);
    for (const char* p = buf; *p != '\0'; p += std::strlen(p) + 1) std::printf(" [%s]", p);
    // A line break inside a value could start a new section in the file, so the write must return
    // false.
    std::printf("\n   a value with a line break is refused: %s\n",
                WritePrivateProfileString("wlk", "x", "1\n[evil]", "WLK.INI") ? "ACCEPTED (fault)" : "yes");
}

void registry() {
    title("registry: a tool list under HKEY_CURRENT_USER");
    UniqueHKey key;
    std::uint32_t disposition = 0;
    // disposition shows whether the key was created or was already there from an earlier run in
    // the same folder.
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Harbrook\\Workbench\\Tools", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.out(), &disposition);
    // The length counts the terminating NUL, so the stored REG_SZ data ends in one.
    const auto set_text = [&](const char* name, const char* text) {
        RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text),
                       static_cast<std::uint32_t>(std::strlen(text) + 1));
    };
    set_text("Menu01", "&Editor");
    set_text("Exe_01", "vi");
    set_text("Arg_01", "$(FilePath)");
    // A REG_DWORD is stored as four bytes, lowest first; the print below rebuilds it with shifts,
    // so {1, 0, 0, 0} reads as 1.
    const std::uint8_t one[4] = {1, 0, 0, 0};
    RegSetValueExA(key.get(), "Type02", 0, REG_DWORD, one, 4);
    std::uint32_t values = 0;
    RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    std::printf("   key %s, %u values:\n", disposition == REG_CREATED_NEW_KEY ? "created" : "opened", values);
    for (std::uint32_t i = 0; i < values; ++i) {
        char name[64];
        std::uint8_t data[256];
        // name_len and size are in-out lengths, so they are set again before each call.
        std::uint32_t name_len = sizeof name, type = 0, size = sizeof data;
        RegEnumValueA(key.get(), i, name, &name_len, nullptr, &type, data, &size);
        if (type == REG_SZ)
            std::printf("     %-8s REG_SZ    \"%s\"\n", name, reinterpret_cast<char*>(data));
        else
            std::printf("     %-8s REG_DWORD %u\n", name, data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
    }
    UniqueHKey read_only;
    // The same path in other letter case opens the same key. KEY_READ is asked for, so the write
    // below must fail, and its error is printed.
    RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\harbrook\\WORKBENCH\\tools", 0, KEY_READ, read_only.out());
    const LSTATUS denied =
        RegSetValueExA(read_only.get(), "Menu02", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>("x"), 2);
    std::printf("   the same key opened read-only (names in any case) refuses a change: error %d\n", denied);
    std::printf("   stored in %s/HKEY_CURRENT_USER.reg\n", registry_folder().c_str());
}

void processes() {
    title("processes: a command line split by the platform's rules, started without a shell");
    // split_command_line must keep "two words" as one argument, turn each \" into a plain quote
    // and leave $(word) unchanged. No shell is involved, so nothing expands it.
    const char* line = "printf \"[%s] [%s]\\n\" \"two words\" \"a \\\"quoted\\\" $(word)\"";
    std::printf("   command line: %s\n   arguments:", line);
    const auto argv = split_command_line(line);
    for (const auto& a : argv) std::printf(" <%s>", a.c_str());
    std::printf("\n   output: ");
    // The child writes to the same stdout, so the buffered "output: " is flushed first to come out
    // before the child's text.
    std::fflush(stdout);
    std::error_code ec;
    Process p = Process::start(argv, {}, ec);
    const auto code = p.wait();
    std::printf("   exit code %d\n", code.value_or(-1));
    Process slow = Process::start({"sleep", "10"}, {}, ec);
    // wait(50ms) gives an empty result while the child still runs.
    std::printf("   sleep 10, waited 50 ms: %s;", slow.wait(50ms) ? "ended" : "still running");
    slow.kill();
    std::printf(" killed: exit code %d (128 + SIGKILL)\n", slow.wait().value_or(-1));
    // Starting a program that does not exist sets ec; only its message is shown.
    Process missing = Process::start({"no-such-tool"}, {}, ec);
    std::printf("   a missing program: %s\n", ec.message().c_str());
}

void events() {
    title("events and timers on a fake clock: long time-outs pass at once");
    FakeClock clock;
    Event done(Event::Reset::Manual, false, clock);
    // The event is manual-reset, starts unset and is never set, so only the fake clock can end the
    // wait.
    auto waiter = std::async(std::launch::async, [&] { return done.wait(120000ms); });
    while (clock.waiters() == 0) std::this_thread::sleep_for(1ms);
    // The loop above waits until the waiter is registered with the clock; an earlier advance would
    // pass before the wait began and never end it.
    clock.advance(120000ms);
    std::printf("   a 120000 ms wait on an event nobody sets: %s\n", waiter.get() ? "signalled" : "timed out");
    TimerService timers(TimerService::Mode::Polled, clock);
    int ticks = 0;
    timers.start(10ms, [&] { ++ticks; });
    // Five steps of 10 ms, each followed by a poll, should run the 10 ms timer five times.
    for (int i = 0; i < 5; ++i) {
        clock.advance(10ms);
        timers.poll();
    }
    std::printf("   a 10 ms timer over 50 ms of fake time ran %d times\n", ticks);
}

void files_and_modules() {
    title("temporary files, modules and strings");
    std::error_code ec;
    std::string path;
    {
        // Without a folder argument the file goes to the temporary folder. On failure the error
        // message is kept in path and printed instead.
        auto t = TempFile::create(ec, "basedemo-", ".tmp");
        path = t ? t->path() : ec.message();
        std::printf("   temporary file (0600, exclusive): %s\n", path.c_str());
    }
    // t was destroyed at the end of the block above, so its file should be gone.
    std::printf("   removed when its owner went: %s\n", std::filesystem::exists(path) ? "NO (fault)" : "yes");
    const void* lib = module_handle(reinterpret_cast<const void*>(&HandleTable::process));
    std::printf("   the handle table lives in %s\n", file_name_of(module_path(lib)).c_str());
    char buf[kResourceStringBuffer];
    LoadString(main_module(), IDS_GREETING, buf, sizeof buf);
    std::printf("   string %d: %s\n", IDS_GREETING, buf);
    char small[24];
    // The long string is cut to fit 24 bytes; n is the count LoadString returns.
    const int n = LoadString(main_module(), IDS_LONG, small, sizeof small);
    std::printf("   string %d in a %zu-byte buffer: \"%s\" (%d bytes)\n", IDS_LONG, sizeof small, small, n);
}

// The program's name, the synopsis of its argument and the help text that cli::run works with.
constexpr zv::base::cli::Program kProgram{
    "basedemo",
    "SCRATCH-FOLDER",
    "A short tour of the kernel-service stand-ins: byte order, handles, profiles, the registry, processes,\n"
    "events and timers, temporary files, modules and resource strings. The tour's registry and profiles are\n"
    "kept in SCRATCH-FOLDER, an existing folder.",
};

int tour(zv::base::cli::Args& args) {
    std::string dir;
    while (args.next()) {
        // Exactly one non-option argument is allowed; an option or a second folder is rejected.
        if (args.is_option() || !dir.empty()) args.unexpected();
        dir = args.arg();
    }
    if (dir.empty()) zv::base::cli::usage_error("a SCRATCH-FOLDER is needed");
    std::error_code ec;
    // An error from is_directory is reported with its own message; if there is none, the path
    // exists but is not a folder.
    if (!std::filesystem::is_directory(dir, ec))
        return zv::base::cli::fail("basedemo", dir + ": " + (ec ? ec.message() : "not an existing folder"));
    // The tour writes its profile and registry there: a folder it may not write in would show empty results.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return zv::base::cli::fail("basedemo", dir + ": cannot write in it: " + std::strerror(errno));
    ::setenv("ZV_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    ::setenv("ZV_PROFILE_DIR", dir.c_str(), 1);
    // The environment variables above are set before any step runs, so the profile and registry
    // calls use the scratch folder.
    byte_order();
    handles();
    profiles(dir);
    registry();
    processes();
    events();
    files_and_modules();
    return 0;
}

}  // namespace

// cli::run parses the arguments and hands them to tour, whose return value becomes the exit code.
int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, tour); }
