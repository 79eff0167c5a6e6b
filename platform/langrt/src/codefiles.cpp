// Code files: program file names split into their parts, segment file names, and the streams the loader reads.
//
// A code-file record owns its texts; the record handed out is the first member of the owning object, so
// rtCloseCodeFile can free it. Streams are a small read/seek/size/release interface over a file descriptor or
// over bytes in memory; the loader reads only through it.
#include "langrt/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Overlay segment files of a program whose file has no extension take this letter.
constexpr char kDefaultSegmentLetter = 'i';

// Holds the texts the published record points into; the object lives on the heap, so those
// pointers stay valid until rtCloseCodeFile deletes it.
struct CodeFile {
    RtCodeFile record{};  // first member: its address is the object's
    std::string directory;
    std::string name;
    std::string requested;
    std::string extension;

    // Copies each string's pointer and length into the record; call it again after changing any
    // string, since a changed string may move its buffer.
    void publish() {
        record.directory = directory.c_str();
        record.directory_length = static_cast<uint32_t>(directory.size());
        record.program_name = name.c_str();
        record.program_name_length = static_cast<uint32_t>(name.size());
        record.requested_name = requested.c_str();
        record.requested_name_length = static_cast<uint32_t>(requested.size());
        record.extension = extension.c_str();
        record.extension_length = static_cast<uint32_t>(extension.size());
    }
};
// Makes the record's address equal to the object's, which the cast in rtCloseCodeFile relies on.
static_assert(offsetof(CodeFile, record) == 0);

// Splits at the last slash or backslash, then at the last dot of the rest: "lib/app.v1.x" gives
// directory "lib", name "app.v1", extension "x"; "/app" gives directory "/"; with no separator the
// directory stays empty.
std::unique_ptr<CodeFile> split_name(std::string_view path) {
    auto file = std::make_unique<CodeFile>();
    const size_t slash = path.find_last_of("/\\");
    std::string_view base = path;
    if (slash != std::string_view::npos) {
        file->directory.assign(path.substr(0, slash));
        if (file->directory.empty()) file->directory = "/";
        base = path.substr(slash + 1);
    }
    const size_t dot = base.rfind('.');
    // A dot in first place is not an extension, so ".rc" keeps ".rc" as its name.
    if (dot != std::string_view::npos && dot > 0) {
        file->name.assign(base.substr(0, dot));
        file->extension.assign(base.substr(dot + 1));
    } else {
        file->name.assign(base);
    }
    file->requested = file->name;
    file->publish();
    return file;
}

// ---- Streams ----

struct FileStream {
    RtStream stream;  // first member
    int fd;
};

// Loops because read may return fewer bytes than asked; returns the count read before end of file,
// or -1 on a read error even after some bytes arrived.
int64_t file_read(RtStream* s, void* buffer, int64_t length) {
    auto* f = reinterpret_cast<FileStream*>(s);
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, static_cast<size_t>(length - done));
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}
// Only absolute positions are used; lseek returns the resulting offset, so success means it
// matches the request.
int file_seek(RtStream* s, int64_t position, int, int, int) {
    auto* f = reinterpret_cast<FileStream*>(s);
    if (position < 0) return -1;
    return ::lseek(f->fd, position, SEEK_SET) == position ? 0 : -1;
}
void file_release(RtStream* s) {
    auto* f = reinterpret_cast<FileStream*>(s);
    ::close(f->fd);
    delete f;
}
int64_t file_size(RtStream* s) {
    struct stat st {};
    return ::fstat(reinterpret_cast<FileStream*>(s)->fd, &st) == 0 ? st.st_size : -1;
}
constexpr RtStreamOps kFileOps{file_read, file_seek, file_release, file_size};

// Owns a copy of the caller's bytes, so the source may be freed once the stream exists.
struct MemoryStream {
    RtStream stream;  // first member
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// A position past the end, which memory_seek allows, reads zero bytes rather than failing.
int64_t memory_read(RtStream* s, void* buffer, int64_t length) {
    auto* m = reinterpret_cast<MemoryStream*>(s);
    if (length < 0) return -1;
    const size_t left = m->position < m->bytes.size() ? m->bytes.size() - m->position : 0;
    const size_t n = std::min(left, static_cast<size_t>(length));
    if (n) std::memcpy(buffer, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<int64_t>(n);
}
int memory_seek(RtStream* s, int64_t position, int, int, int) {
    if (position < 0) return -1;
    reinterpret_cast<MemoryStream*>(s)->position = static_cast<size_t>(position);
    return 0;
}
void memory_release(RtStream* s) {
    delete reinterpret_cast<MemoryStream*>(s);
}
int64_t memory_size(RtStream* s) {
    return static_cast<int64_t>(reinterpret_cast<MemoryStream*>(s)->bytes.size());
}
constexpr RtStreamOps kMemoryOps{memory_read, memory_seek, memory_release, memory_size};

// A signature no intermediate-code file of ours begins with: the other code-file kind the loader answers -1 for.
constexpr char kOtherKindSignature[26] = "ZOLVM GENERATED CODE FILE";
static_assert(sizeof kOtherKindSignature == 26);

}  // namespace

extern "C" {

// Only checks and splits the name; no file is opened. status is cleared first, and 105 marks a
// null, empty or over-long name.
LANGRT_API RtCodeFile* rtOpenCodeFile(const char* name, int, int32_t status[3], int) {
    if (status) status[0] = status[1] = status[2] = 0;
    // strnlen stops at PATH_MAX, so a name of PATH_MAX characters or more is refused without
    // scanning beyond that bound.
    if (!name || !*name || strnlen(name, PATH_MAX) >= PATH_MAX) {
        if (status) status[0] = 105;
        return nullptr;
    }
    // The caller owns the object through the record pointer and gives it back with
    // rtCloseCodeFile.
    return &split_name(name).release()->record;
}

// Only valid for records from rtOpenCodeFile or rtEntry799; deleting a null pointer does nothing.
LANGRT_API void rtCloseCodeFile(RtCodeFile* file) {
    delete reinterpret_cast<CodeFile*>(file);
}

// Accepts regular files only, closing the descriptor on each failure; O_CLOEXEC keeps it out of
// executed child programs.
LANGRT_API RtStream* langrt_file_stream(const char* path) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new FileStream{RtStream{&kFileOps}, fd};
    return &f->stream;
}

LANGRT_API RtStream* langrt_memory_stream(const void* data, size_t size) {
    auto* m = new MemoryStream{RtStream{&kMemoryOps}, {}, 0};
    if (size) m->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return &m->stream;
}

// Builds directory, name, a dot, the extension's first letter or the default letter, and the
// segment as two digits: "lib/app.x" with segment 57 gives "lib/app.x57". The 50..99 range
// guarantees exactly two digits.
LANGRT_API RtCodeFile* rtEntry799(const RtCodeFile* program, int segment) {
    if (!program || segment < 50 || segment > 99) return nullptr;
    const char letter = program->extension_length ? program->extension[0] : kDefaultSegmentLetter;
    std::string path;
    if (program->directory_length) {
        path.assign(program->directory, program->directory_length);
        if (path.back() != '/') path += '/';
    }
    path.append(program->program_name, program->program_name_length);
    path += '.';
    path += letter;
    path += static_cast<char>('0' + segment / 10);
    path += static_cast<char>('0' + segment % 10);
    if (path.size() >= PATH_MAX) return nullptr;
    // In the new record the extension is the letter plus digits, "x57" in that example.
    auto file = split_name(path);
    return &file.release()->record;
}

// Rejoins directory, name and extension and opens that path as a file stream; the requested name
// plays no part.
LANGRT_API RtStream* rtEntry800(const RtCodeFile* file, int) {
    if (!file) return nullptr;
    std::string path;
    if (file->directory_length) {
        path.assign(file->directory, file->directory_length);
        if (path.back() != '/') path += '/';
    }
    path.append(file->program_name, file->program_name_length);
    if (file->extension_length) {
        path += '.';
        path.append(file->extension, file->extension_length);
    }
    return langrt_file_stream(path.c_str());
}

// Passes the call to the entry's load_segment call-back; if the entry or call-back is missing it
// reports 198 through hBt_execerr and returns null.
LANGRT_API void* rtEntry734(RtContext* ctx, RtEntryHead* entry, int segment) {
    if (!entry || !entry->callbacks || !entry->callbacks->load_segment) {
        hBt_execerr(198);
        return nullptr;
    }
    return entry->callbacks->load_segment(ctx, entry, segment);
}

// Returns the 25-character signature with its terminating zero, as the static_assert above checks.
LANGRT_API const uint8_t* rtEntry2079(void) {
    return reinterpret_cast<const uint8_t*>(kOtherKindSignature);
}

}  // extern "C"
