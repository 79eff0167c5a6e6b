// The generator library stand-in: fwnewss and the class fwcblgen (see fwdatagn.h).
#include <designer/fwdatagn.h>

#include <base/atomic_file.h>
#include <base/byteorder.h>
#include <langrt/langrt.h>
#include <objrt/objrt.h>

#include <cstring>
#include <mutex>
#include <sstream>

namespace zv::designer {

namespace {

// Every read and write of the two record vectors below takes this lock, and the Recorded functions
// return copies made while holding it.
std::mutex g_mutex;  // guards the records
std::vector<std::vector<std::uint8_t>> g_newset;
std::vector<GeneratorRecord> g_generator;

// Offsets of the blocks, as the wizard writes them.
constexpr std::size_t kNewsetSize = 800;
// Each text field of the new-screenset block is 256 bytes wide, and Field searches only that span
// for its NUL.
constexpr std::size_t kTextWidth = 256;
// A column entry's fixed part is 8 bytes: byte 0 the key flag, bytes 1-2 the kind, bytes 3-6 the
// size data, byte 7 the name length, with the name following.
constexpr std::size_t kColumnHead = 8;

// A text field: the bytes before its NUL; nullopt when it has none (a malformed block).
std::optional<std::string> Field(const std::uint8_t* block, std::size_t offset) {
    // The search stops after 256 bytes, so a field that fills its whole width without a NUL is
    // rejected instead of being read past.
    const void* nul = std::memchr(block + offset, 0, kTextWidth);
    if (!nul) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(block + offset),
                       static_cast<const std::uint8_t*>(nul) - (block + offset));
}

// Strips the directory (after either slash kind) and the last extension, but keeps a leading dot:
// "c:\x\set.gs" gives "set", while ".cfg" stays ".cfg".
std::string Base(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The trailing separator is kept so a file name can be appended directly; a bare name gives "",
// which puts the support files in the current directory.
std::string Dir(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True only for a non-empty path whose atomic write returns zero, which is its success value here;
// the file gets mode 0644.
bool Write(const std::string& path, const std::string& text) {
    return !path.empty() && !base::write_file_atomically(path, text, 0644);
}

// The screenset file: one "key value" line each (docs/setbuilder.md).
std::string ScreensetText(const std::uint8_t* b, const std::string& path, std::size_t n, const std::string& columns) {
    std::ostringstream out;
    out << "screenset " << Base(path) << "\n";
    // The path field spans bytes 1-256, so the single bytes start right after it: MDI at 257 and
    // the window count at 258.
    out << "mdi " << int(b[257]) << "\nwindows " << int(b[258]) << "\n";
    static const char* const features[] = {"activex", "spin-button", "status-bar", "tool-bar", "tree-view"};
    // Five feature flags at 260-264, then eleven extension bytes at 265-275 and seven run-time
    // options at 276-282; the skeleton switch at 284 and the skeleton field at 285 follow.
    for (int i = 0; i < 5; ++i) out << features[i] << " " << int(b[260 + i]) << "\n";
    out << "extensions";
    for (int i = 0; i < 11; ++i) out << " " << int(b[265 + i]);
    out << "\nruntime-options";
    for (int i = 0; i < 7; ++i) out << " " << int(b[276 + i]);
    // The sql and grid bytes at 797 and 798 sit just before the column count at 799, and each
    // column line already ends in its own newline.
    out << "\nsql " << int(b[797]) << "\ngrid " << int(b[798]) << "\ncolumns " << n << "\n" << columns;
    return out.str();
}

}  // namespace

std::vector<std::vector<std::uint8_t>> RecordedNewsetBlocks() {
    std::lock_guard lock(g_mutex);
    return g_newset;
}

std::vector<GeneratorRecord> RecordedGeneratorCalls() {
    std::lock_guard lock(g_mutex);
    return g_generator;
}

void ClearRecords() {
    std::lock_guard lock(g_mutex);
    g_newset.clear();
    g_generator.clear();
}

namespace {

// Every rejection returns 1 and leaves the status byte alone. Byte 0 changes from 1 to 0 only at
// the end, so a second call on the same block fails this check.
int NewScreenset(std::uint8_t* b) {
    if (!b || b[0] != 1) return 1;
    // The entries: N at 799, each 8 bytes and a NUL-terminated name of the announced length.
    const std::size_t n = b[799];
    // size walks past each variable-length entry and ends as the block's total length; names of 4
    // and 6 bytes (NULs included) give 800 + 12 + 14 = 826.
    std::size_t size = kNewsetSize;
    std::ostringstream columns;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = b + size;
        const std::size_t nameSize = e[7];
        // The name length counts its NUL, so the name's last byte must be 0, and a zero length
        // leaves no room for one.
        if (nameSize == 0 || e[kColumnHead + nameSize - 1] != 0) return 1;
        const auto kind = base::load_le16(e + 1);
        columns << "column " << reinterpret_cast<const char*>(e + kColumnHead) << " key " << int(e[0]);
        // Kind 6 is written as numeric with two 16-bit values at offsets 3 and 5; every other kind
        // is written as text with one 32-bit length at offset 3.
        if (kind == 6)
            columns << " numeric " << base::load_le16(e + 3) << " " << base::load_le16(e + 5) << "\n";
        else
            columns << " text " << base::load_le32(e + 3) << "\n";
        size += kColumnHead + nameSize;
    }
    {
        std::lock_guard lock(g_mutex);
        // The block is recorded as soon as its entries parse, before the paths are checked or
        // files written, so a later failure still leaves a record.
        g_newset.emplace_back(b, b + size);
    }
    const auto path = Field(b, 1);
    const auto skeleton = Field(b, 285);
    // An empty screenset path is rejected, but an empty skeleton name only skips the skeleton
    // program.
    if (!path || !skeleton || path->empty()) return 1;
    if (!Write(*path, ScreensetText(b, *path, n, columns.str()))) return 1;
    // The skeleton is written only when byte 284 asks for it, and only after the screenset file
    // was written successfully.
    if (b[284] && !skeleton->empty()) {
        const std::string program = "      * Skeleton program of the screenset " + Base(*path) +
                                    ".\n       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + Base(*skeleton) +
                                    ".\n       PROCEDURE DIVISION.\n           STOP RUN.\n";
        if (!Write(*skeleton, program)) return 1;
    }
    b[0] = 0;
    return 0;
}

// The column records of the collection (256-byte chararry elements).
std::vector<GeneratorColumn> Columns(objrt::ObjRef collection) {
    std::vector<GeneratorColumn> out;
    for (objrt::ObjRef item : objrt::items_of(collection)) {
        const std::string r = objrt::text_of(item).value_or("");
        // Elements that are not exactly 256 characters are skipped without error.
        if (r.size() != 256) continue;
        GeneratorColumn c;
        c.selected = r[6] == 'Y';
        // The name is at most 31 characters from offset 40, cut at its first NUL and then stripped
        // of trailing spaces.
        c.name = r.substr(40, 31);
        c.name.resize(strnlen(c.name.c_str(), c.name.size()));
        while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
        // The type is read as a signed 16-bit value so that negative codes keep their sign; a
        // nonzero 16-bit value at 254 marks a key column.
        c.sqlType = static_cast<std::int16_t>(base::load_le16(r.data() + 250));
        c.key = base::load_le16(r.data() + 254) != 0;
        out.push_back(c);
    }
    return out;
}

int FragmentEntry(objrt::Call& call) {
    const auto* p = static_cast<const std::uint8_t*>(call.arg(0));
    // A null argument fails with 1 and records nothing.
    if (!p) return 1;
    GeneratorRecord rec;
    rec.params.assign(p, p + 296);
    // Offsets 0 to 20 hold object references 4 bytes apart; any text that cannot be read becomes
    // empty instead of failing the call.
    rec.programName = objrt::text_of(objrt::ref_at(p, 0)).value_or("");
    rec.baseName = objrt::text_of(objrt::ref_at(p, 4)).value_or("");
    rec.connectString = objrt::text_of(objrt::ref_at(p, 8)).value_or("");
    const std::string credentials = objrt::text_of(objrt::ref_at(p, 12)).value_or("");
    rec.credentials.assign(credentials.begin(), credentials.end());
    rec.table = objrt::text_of(objrt::ref_at(p, 16)).value_or("");
    rec.columns = Columns(objrt::ref_at(p, 20));
    rec.interfaceType = base::load_le32(p + 32);
    rec.progressWindow = base::load_le32(p + 36);
    // The screenset path is a 256-byte field at offset 40 (40 + 256 = 296, the block's end), taken
    // up to its NUL or the full width.
    rec.screensetPath =
        std::string(reinterpret_cast<const char*>(p + 40), strnlen(reinterpret_cast<const char*>(p + 40), 256));

    // The data-access program: the selected columns of the table, read with embedded SQL. The connection's
    // user and password stay out of the source; the program connects to the data source by name only.
    std::string dsn(reinterpret_cast<const char*>(rec.credentials.data()),
                    strnlen(reinterpret_cast<const char*>(rec.credentials.data()),
                            std::min<std::size_t>(50, rec.credentials.size())));
    // The data source name above is cut at the first NUL within 50 bytes, so only that leading
    // part of the credentials area reaches the source.
    std::ostringstream prog;
    prog << "      * Data access program of the screenset " << rec.baseName << " ("
         << (rec.interfaceType ? "grid" : "list box") << ").\n";
    prog << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " << Base(rec.programName) << ".\n";
    prog << "       PROCEDURE DIVISION.\n           EXEC SQL CONNECT TO '" << dsn << "' END-EXEC\n";
    prog << "           EXEC SQL DECLARE CSR CURSOR FOR SELECT";
    // first puts a space before the first selected column and commas before the rest: columns A, B
    // and C give " A, B, C".
    bool first = true;
    for (const GeneratorColumn& c : rec.columns)
        if (c.selected) {
            prog << (first ? " " : ", ") << c.name;
            first = false;
        }
    prog << " FROM " << rec.table << " END-EXEC\n           EXIT PROGRAM.\n";
    // Only files actually written are listed; a failed write does not fail the call, which still
    // returns 0.
    if (Write(rec.programName, prog.str())) rec.written.push_back(rec.programName);
    // rowclln.cbl is always generated, and interface type 0 (list box) adds two more, all placed
    // in the program's directory.
    std::vector<std::string> support{"rowclln.cbl"};
    if (rec.interfaceType == 0) support.insert(support.end(), {"dalistbx.cbl", "dawindow.cbl"});
    for (const std::string& name : support) {
        const std::string path = Dir(rec.programName) + name;
        if (Write(path, "      * Support program " + name + " of the data access program.\n"))
            rec.written.push_back(path);
    }
    // The record is appended only after every write, so it lists the final set of files.
    std::lock_guard lock(g_mutex);
    g_generator.push_back(std::move(rec));
    return 0;
}

// Runs when the library is loaded, before any caller can look up fwnewss or fwcblgen.
[[gnu::constructor]] void RegisterGenerator() {
    static const LangrtRoutine routines[] = {{"fwnewss", reinterpret_cast<void*>(&fwnewss)}};
    langrt_register_library(nullptr, routines, 1);
    objrt::ClassSpec generator{"fwcblgen", {}, {}};
    // Registered with one parameter, matching the single call.arg(0) that FragmentEntry reads.
    generator.class_methods.push_back({"FragmentEntry", 1, true, [](objrt::Call& call) {
                                           try {
                                               return FragmentEntry(call);
                                           } catch (...) {
                                               return 1;  // no exception leaves the method
                                           }
                                       }});
    objrt::register_class(std::move(generator));
}

}  // namespace
}  // namespace zv::designer

// No exception leaves the entry: a failure (memory) leaves the status byte as it was.
extern "C" ZV_FWDATAGN_API int fwnewss(void* block) {
    try {
        return zv::designer::NewScreenset(static_cast<std::uint8_t*>(block));
    } catch (...) {
        return 1;
    }
}
