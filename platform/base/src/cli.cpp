// The command-line convention of cli.h: the option table is the one place an option is known, so --help lists
// exactly what the parser accepts.
#include "base/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

// Written at build time (cmake/version.cmake): the project's version and the commit of the source.
extern "C" const char zv_build_version[];
extern "C" const char zv_build_commit[];

namespace zv::base::cli {
namespace {

// Ends a run early with an exit code (--help, --version); caught by run().
struct Finished {
    // The exit code run() returns.
    int code;
};

// Handled by name in Args::next before the program's table is searched; print_help lists them
// after the program's own options.
constexpr Option kHelp{"--help", "", "print this help and exit"};
constexpr Option kVersion{"--version", "", "print the version and the commit it was built from, and exit"};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Prints `text` indented, each '\n' starting a new indented line.
void print_indented(std::FILE* out, std::string_view text, int indent) {
    // Prints each '\n'-separated line and skips empty ones, so "a\n\nb" prints two lines and a
    // trailing '\n' adds nothing.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!line.empty()) std::fprintf(out, "%*s%.*s\n", indent, "", static_cast<int>(line.size()), line.data());
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// The name and its value word form the head; a head of up to 20 characters gets the first help
// line beside it, a longer one gets it on the next line; further help lines start at column 24 (2
// + 20 + 2).
void print_option(std::FILE* out, const Option& o) {
    std::string head(o.name);
    if (!o.value.empty()) head += " " + std::string(o.value);
    const std::string_view help = o.help;
    const std::size_t nl = help.find('\n');
    const std::string_view first = help.substr(0, nl);
    if (head.size() <= 20) {
        std::fprintf(out, "  %-20s  %.*s\n", head.c_str(), static_cast<int>(first.size()), first.data());
    } else {
        std::fprintf(out, "  %s\n%24s%.*s\n", head.c_str(), "", static_cast<int>(first.size()), first.data());
    }
    if (nl != std::string_view::npos) print_indented(out, help.substr(nl + 1), 24);
}

}  // namespace

void usage_error(const std::string& message) { throw UsageError(message); }

std::string_view version() { return zv_build_version; }
std::string_view commit() { return zv_build_commit; }

std::string version_line(std::string_view name) {
    return std::string(name) + " (zolvm suite) " + zv_build_version + ", commit " + zv_build_commit;
}

// Each synopsis line gets the program name: the first after "usage:", the others after six spaces
// so the names line up; an empty synopsis still prints one line.
void print_help(const Program& p, std::FILE* out) {
    std::size_t start = 0;
    const std::string_view syn = p.synopsis;
    bool first = true;
    while (true) {
        const std::size_t end = syn.find('\n', start);
        const std::string_view line = syn.substr(start, end == std::string_view::npos ? syn.npos : end - start);
        std::fprintf(out, "%s %.*s %.*s\n", first ? "usage:" : "      ", static_cast<int>(p.name.size()),
                     p.name.data(), static_cast<int>(line.size()), line.data());
        first = false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::fprintf(out, "\n");
    print_indented(out, p.about, 0);
    std::fprintf(out, "\noptions:\n");
    for (const Option& o : p.options) print_option(out, o);
    print_option(out, kHelp);
    print_option(out, kVersion);
    if (!p.notes.empty()) {
        std::fprintf(out, "\n");
        print_indented(out, p.notes, 0);
    }
    // Codes 0, 1 and 2 come first, then the program's own exits, and 70 comes last.
    std::fprintf(out, "\nexit codes:\n  0   done\n  1   the work failed (the cause is printed)\n  2   a usage error\n");
    print_indented(out, p.exits, 2);
    std::fprintf(out, "  70  an internal error (the cause is printed)\n");
}

// argv[0] is the program itself and is not kept.
Args::Args(const Program& program, int argc, char** argv) : program_(program) {
    for (int i = 1; i < argc; ++i) argv_.emplace_back(argv[i]);
}

// Each call clears the previous option and value; an argument shorter than two characters ("-"
// alone), one not starting with '-', or any argument after "--" is positional, and "--" itself is
// consumed.
bool Args::next() {
    option_ = nullptr;
    value_.clear();
    if (next_ >= argv_.size()) return false;
    arg_ = argv_[next_++];
    if (options_ended_ || arg_.size() < 2 || arg_[0] != '-') return true;
    if (arg_ == "--") {
        options_ended_ = true;
        return next();
    }
    // "--name=value" carries its value; a short form never does.
    std::string name = arg_;
    bool inline_value = false;
    if (arg_.starts_with("--")) {
        const std::size_t eq = arg_.find('=');
        if (eq != std::string::npos) {
            name = arg_.substr(0, eq);
            value_ = arg_.substr(eq + 1);
            inline_value = true;
        }
    }
    // These end the run at once: the output is flushed and Finished unwinds out of the body, so
    // run_body returns kExitDone.
    if (name == "--help" || name == "--version") {
        if (inline_value) usage_error("option " + name + " takes no value");
        if (name == "--help") print_help(program_, stdout);
        else std::printf("%s\n", version_line(program_.name).c_str());
        std::fflush(stdout);
        throw Finished{kExitDone};
    }
    // The loop does not stop at a match, so a name listed twice resolves to its last entry.
    for (const Option& o : program_.options)
        if (o.name == name) option_ = &o;
    if (!option_) usage_error("unknown option " + quoted(name));
    // From here on, arg_ is the option's name without "=value", so messages name the option.
    arg_ = name;
    if (option_->value.empty()) {
        if (inline_value) usage_error("option " + name + " takes no value");
    } else if (!inline_value) {
        // The next argument is taken as the value even when it starts with '-': "--out -x" gives
        // "-x".
        if (next_ >= argv_.size())
            usage_error("option " + name + " needs a value (" + std::string(option_->value) + ")");
        value_ = argv_[next_++];
    }
    return true;
}

bool Args::is(std::string_view name, std::string_view alias) const {
    return option_ && (option_->name == name || (!alias.empty() && option_->name == alias));
}

long Args::number(long lo, long hi) const {
    long v = 0;
    const char* begin = value_.data();
    const char* end = begin + value_.size();
    // The whole value must be a number: "12x" stops at 'x', and a leading blank, an overflow or a
    // value outside [lo, hi] all give the same usage error.
    auto [stop, ec] = std::from_chars(begin, end, v);
    if (value_.empty() || ec != std::errc() || stop != end || v < lo || v > hi)
        usage_error("bad value " + quoted(value_) + " for " + arg_ + ": a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi));
    return v;
}

// Returns the index of the first word equal to the value; on no match the message lists every
// word, as in "one of a, b, c".
std::size_t Args::choice(std::initializer_list<std::string_view> words) const {
    std::size_t i = 0;
    std::string known;
    for (std::string_view w : words) {
        if (w == value_) return i;
        known += (i ? ", " : "") + std::string(w);
        ++i;
    }
    usage_error("bad value " + quoted(value_) + " for " + arg_ + ": one of " + known);
}

std::vector<std::string> Args::rest() {
    // The remaining arguments are returned as they are, with no option parsing, and all of them
    // count as consumed.
    std::vector<std::string> out(argv_.begin() + static_cast<std::ptrdiff_t>(next_), argv_.end());
    next_ = argv_.size();
    return out;
}

void Args::unexpected() const {
    if (option_) usage_error("option " + arg_ + " is not allowed here");
    usage_error("unexpected argument " + quoted(arg_));
}

// An empty result means the file can be opened; a folder is caught by stat first, and O_NONBLOCK
// keeps a FIFO without a writer from blocking the open.
std::string why_unreadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

int fail(std::string_view program, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), message.c_str());
    return kExitFailed;
}

namespace {

// bad_alloc is caught before std::exception, of which it is a kind, so it gets its own message;
// stdout is flushed before each message to stderr so the message comes after what was already
// printed.
int run_body(const Program& program, int argc, char** argv, const std::function<int(Args&)>& body) {
    const std::string name(program.name);
    try {
        Args args(program, argc, argv);
        return body(args);
    } catch (const Finished& f) {
        return f.code;
    } catch (const UsageError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), e.what(), name.c_str());
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        return fail(name, "out of memory");
    } catch (const std::exception& e) {
        // A library's exception (a file system error, an I/O failure) carries its cause and usually the path.
        std::fflush(stdout);
        return fail(name, e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: internal error: an unknown exception\n", name.c_str());
        return kExitInternal;
    }
}

}  // namespace

int run(const Program& program, int argc, char** argv, const std::function<int(Args&)>& body) {
    int code = run_body(program, argc, argv, body);
    // What the program printed must have reached its standard output (a full disk, a closed pipe): a dump or a
    // listing that was lost is a failure, never a success.
    const bool flushed = std::fflush(stdout) == 0;
    // A failed flush leaves errno for the cause; an error flag set by an earlier write leaves no
    // cause, hence the generic text. Only a success code is turned into a failure.
    if (!flushed || std::ferror(stdout)) {
        const std::string why = flushed ? "a write failed" : std::strerror(errno);
        std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n", static_cast<int>(program.name.size()),
                     program.name.data(), why.c_str());
        if (code == kExitDone) code = kExitFailed;
    }
    return code;
}

}  // namespace zv::base::cli
