// The object run-time binding (see objbridge.h).
#include "objbridge.h"

#include <base/module.h>
#include <langrt/langrt.h>
#include <objrt/objrt.h>

#include <array>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace zv::setbuilder {

namespace {

using CobinvokeFn = int (*)(std::uint32_t object, const char* selector, int count, ...);
using GetClassFn = std::uint32_t (*)(const char* name);
using OopsFn = int (*)(const std::int32_t* option);
using ModuleFn = int (*)();
using NewsetFn = int (*)(void* block);

// The process-wide bindings. Callers copy them out under the mutex (Snapshot) and then call
// without holding it.
struct Bindings {
    CobinvokeFn cobinvoke = nullptr;
    GetClassFn getClassObject = nullptr;
    // Class objects, 0 until LoadObjectRuntime looks them up.
    ObjRef fwcblgen = 0, chararry = 0, ordrdcll = 0, comp5 = 0;
    NewsetFn fwnewss = nullptr;  // bound on first use and kept
};

std::mutex g_mutex;  // guards g_bind and the test hooks
Bindings g_bind;
// When empty, names go to cobgetfuncaddr.
std::function<void*(const char*)> g_lookup;
std::string g_library = "libfwdatagn.so";

void* Routine(const char* name) {
    return g_lookup ? g_lookup(name) : cobgetfuncaddr(0, name);
}

// LoadLibrary("fwdatagn"): by the loader's search, then beside this library. The library stays loaded.
bool LoadGeneratorLibrary() {
    // A plain name is found by the dynamic loader's search. A name containing '/' is a path and
    // gets no second try. RTLD_GLOBAL makes the library's symbols available to libraries loaded
    // later, and the handle is never closed.
    if (dlopen(g_library.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
    if (g_library.find('/') != std::string::npos) return false;
    // The fallback folder is the one holding the module that contains LoadObjectRuntime. For
    // /a/b/libx.so the library is tried as /a/b/ followed by its name.
    const std::string self = base::module_path(reinterpret_cast<const void*>(&LoadObjectRuntime));
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos) return false;
    return dlopen((self.substr(0, slash + 1) + g_library).c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

Bindings Snapshot() {
    std::lock_guard lock(g_mutex);
    return g_bind;
}

// out stays 0 unless the withLengthValue call writes an object into it.
ObjRef MakeText(const Bindings& b, std::string_view bytes) {
    ObjRef out = 0;
    std::int32_t length = static_cast<std::int32_t>(bytes.size());
    b.cobinvoke(b.chararry, "withLengthValue", 3, &out, &length, bytes.data());
    return out;
}

// The 256-byte value of each element, in order.
std::vector<std::array<std::uint8_t, query_column::kSize>> ReadRecords(const Bindings& b, ObjRef collection,
                                                                       std::vector<ObjRef>* elements) {
    std::vector<std::array<std::uint8_t, query_column::kSize>> out;
    // An unbound run-time, a null collection, or a size that fails or is negative each give an
    // empty list.
    if (!b.cobinvoke || !collection) return out;
    std::int32_t count = 0;
    if (b.cobinvoke(collection, "size", 1, &count) != 0 || count < 0) return out;
    // Collection positions count from 1.
    for (std::int32_t i = 1; i <= count; ++i) {
        // An element that cannot be read keeps its position as an unselected column, so positions still match
        // the key page's flags. "getValue" copies the element's whole value: only a 256-byte record fits.
        ObjRef element = 0;
        std::int32_t size = 0;
        std::array<std::uint8_t, query_column::kSize> record = MakeQueryColumn({});
        if (b.cobinvoke(collection, "at", 2, &element, &i) != 0 || b.cobinvoke(element, "size", 1, &size) != 0 ||
            size != static_cast<std::int32_t>(record.size()) ||
            b.cobinvoke(element, "getValue", 1, record.data()) != 0) {
            element = 0;
            record = MakeQueryColumn({});
        }
        out.push_back(record);
        if (elements) elements->push_back(element);
    }
    return out;
}

}  // namespace

// The whole binding runs under the mutex. Each step needs the one before it, and a failure returns
// its message id at once, leaving later fields as they were.
unsigned LoadObjectRuntime() {
    std::lock_guard lock(g_mutex);
    auto oopsEntry = reinterpret_cast<OopsFn>(Routine("oops"));
    auto moduleEntry = reinterpret_cast<ModuleFn>(Routine("oopsgetmodulehandle"));
    if (!oopsEntry || !moduleEntry) return 6659;
    const std::int32_t option = -1;
    oopsEntry(&option);
    const auto module = static_cast<std::uint32_t>(moduleEntry());
    if (!module) return 6659;
    // GetProcAddress on the run-time's module.
    g_bind.cobinvoke = reinterpret_cast<CobinvokeFn>(objrt_module_symbol(module, "cobinvoke"));
    g_bind.getClassObject = reinterpret_cast<GetClassFn>(objrt_module_symbol(module, "oopsgetclassobject"));
    if (!g_bind.cobinvoke || !g_bind.getClassObject) return 6659;
    if (!LoadGeneratorLibrary()) return 6661;
    // The class objects are looked up only after the generator library has loaded.
    g_bind.fwcblgen = g_bind.getClassObject("fwcblgen");
    g_bind.chararry = g_bind.getClassObject("chararry");
    g_bind.ordrdcll = g_bind.getClassObject("ordrdcll");
    g_bind.comp5 = g_bind.getClassObject("comp5");
    return 0;
}

std::vector<QueryColumn> ReadColumns(ObjRef collection) {
    std::vector<QueryColumn> out;
    for (const auto& record : ReadRecords(Snapshot(), collection, nullptr)) out.push_back(ParseQueryColumn(record));
    return out;
}

int ForceKeyColumns(ObjRef collection) {
    const Bindings b = Snapshot();
    std::vector<ObjRef> elements;
    auto records = ReadRecords(b, collection, &elements);
    int added = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const QueryColumn c = ParseQueryColumn(records[i]);
        // Skipped: non-key columns, columns already selected, and unreadable elements (element 0),
        // which cannot be written back.
        if (!c.key || c.selected || !elements[i]) continue;
        records[i][query_column::kSelected] = 'Y';
        // Only writes that succeed are counted.
        if (b.cobinvoke(elements[i], "setValue", 1, records[i].data()) == 0) ++added;
    }
    return added;
}

bool CallNewScreenset(std::vector<std::uint8_t>& block) {
    NewsetFn fn = nullptr;
    {
        std::lock_guard lock(g_mutex);
        // fwnewss is looked up on first use and kept, and a lookup that finds nothing is tried
        // again on the next call. The call itself runs outside the lock.
        if (!g_bind.fwnewss) g_bind.fwnewss = reinterpret_cast<NewsetFn>(Routine("fwnewss"));
        fn = g_bind.fwnewss;
    }
    if (!fn) return false;
    fn(block.data());
    return true;
}

int CallProgramGenerator(const GeneratorCall& call) {
    const Bindings b = Snapshot();
    // The text objects need chararry, and the call needs fwcblgen.
    if (!b.cobinvoke || !b.fwcblgen || !b.chararry) return -1;
    std::array<std::uint8_t, generation::kCredentialsSize> credentials{};
    BuildCredentials(call.connectString, credentials);

    GenerationRefs refs;
    refs.programName = MakeText(b, call.programName);
    refs.baseName = MakeText(b, call.baseName);
    refs.connectString = MakeText(b, call.connectString);
    refs.credentials =
        MakeText(b, std::string_view(reinterpret_cast<const char*>(credentials.data()), credentials.size()));
    refs.table = call.table;
    refs.columns = call.columns;
    refs.kind4 = call.kind4;
    refs.kind5 = call.kind5;
    refs.interfaceType = static_cast<std::uint32_t>(call.interfaceType);
    refs.progressWindow = call.progressWindow;
    std::array<std::uint8_t, generation::kSize> params = BuildGenerationParams(refs, call.screensetPath);
    // The return code is kept, and the clean-up below runs whatever its value.
    const int rc = b.cobinvoke(b.fwcblgen, "FragmentEntry", 2, nullptr, params.data());

    // The objects made for the call are the wizard's: the credentials are overwritten before they go.
    credentials.fill(0);
    // The zeroed bytes are written into the credentials object before it is finalized.
    b.cobinvoke(refs.credentials, "setValue", 1, credentials.data());
    // Objects MakeText could not make (0) are skipped.
    for (ObjRef r : {refs.programName, refs.baseName, refs.connectString, refs.credentials})
        if (r) b.cobinvoke(r, "finalize", 0);
    // The local parameter block is cleared as well before it goes out of scope.
    std::memset(params.data(), 0, params.size());
    return rc;
}

void SetRuntimeLookupForTesting(std::function<void*(const char*)> routine, std::string library) {
    std::lock_guard lock(g_mutex);
    g_lookup = std::move(routine);
    // Clearing g_bind makes the next LoadObjectRuntime and CallNewScreenset bind again through the
    // new lookup.
    g_library = library.empty() ? "libfwdatagn.so" : std::move(library);
    g_bind = Bindings{};
}

}  // namespace zv::setbuilder
