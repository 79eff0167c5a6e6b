// The file-name class (filename) and the run-time's settings: the templates folder.
//
// A filename object keeps a folder, a base name and an extension; its full path is folder "/" base "." extension
// (each part only when present). asparameter writes the full path into a 260-byte item, zero-terminated (a
// longer path is cut at 259 bytes), as the class programs expect.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal.h"
#include "objrt/objrt.h"

namespace zv::objrt {
namespace detail {

std::string template_dir() {
    // A non-empty ZV_TEMPLATE_DIR wins. An empty value falls through to the library-relative
    // folder.
    if (const char* env = std::getenv("ZV_TEMPLATE_DIR"); env && *env) return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&template_dir), &info) && info.dli_fname) {
        std::error_code ec;
        const auto lib = std::filesystem::absolute(info.dli_fname, ec).parent_path();
        // The folder sits beside the library's folder. Example: a library in /opt/x/lib gives
        // /opt/x/share/zv/templates.
        return (lib.parent_path() / "share" / "zv" / "templates").string();
    }
    // Used when the library's path cannot be found. It is relative to the current folder.
    return "templates";
}

bool plain_file_name(std::string_view name) {
    // Accepts only a single path component: no separators of either kind, no NUL, and not "." or
    // "..".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace detail

namespace {

struct FileName final : Native {
    std::string folder, base, extension;

    // Used by copy_object, so a copied filename gets its own folder, base and extension.
    std::unique_ptr<Native> clone() const override { return std::make_unique<FileName>(*this); }

    std::string path() const {
        std::string p = folder;
        // A folder already ending in "/" (the root) gets no second slash. Example: folder "/" and
        // base "a" give "/a". Folder "/tmp", base "a" and extension "txt" give "/tmp/a.txt".
        if (!p.empty() && p.back() != '/') p += '/';
        p += base;
        if (!extension.empty()) p += "." + extension;
        return p;
    }

    void assign(std::string_view text) {
        std::string t(text);
        for (char& c : t)
            if (c == '\\') c = '/';
        const auto slash = t.rfind('/');
        // A slash at position 0 keeps "/" as the folder rather than an empty one. Example:
        // "C:\\x\\rep.out" gives folder "C:/x", base "rep" and extension "out".
        folder = slash == std::string::npos ? std::string() : t.substr(0, slash == 0 ? 1 : slash);
        const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
        const auto dot = name.rfind('.');
        // The last dot splits the name, so "a.b.c" gives base "a.b" and extension "c". A leading
        // dot, as in ".profile", stays part of the base with no extension.
        base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    }

    void set_folder(std::string f) {
        for (char& c : f)
            if (c == '\\') c = '/';
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        folder = std::move(f);
    }
};

FileName* state(const Call& call) {
    // Null when self has no FileName state. Every method then answers kObjrtBadObject.
    return native_of<FileName>(call.self());
}

void register_filename() {
    ClassSpec def{"filename", {}, {}};
    def.class_methods = {
        {"withvalue", 1, true,
         [](Call& call) {
             auto fn = std::make_unique<FileName>();
             // The given text is read up to 4096 bytes and split by assign.
             fn->assign(call.text(0, 4096));
             return detail::give_new(call, make_native(class_object("filename"), std::move(fn)));
         }},
    };
    def.instance_methods = {
        // setpath (&object): the folder becomes the other object's path (a file name's, or a text's).
        {"setpath", 1, true,
         [](Call& call) {
             FileName* fn = state(call);
             if (!fn) return kObjrtBadObject;
             // text_value accepts a filename, taking its full path, or a text object.
             fn->set_folder(detail::text_value(call.ref(0)));
             return kObjrtOk;
         }},
        {"setpathz", 1, true,
         [](Call& call) {
             FileName* fn = state(call);
             if (!fn) return kObjrtBadObject;
             fn->set_folder(call.text(0, 4096));
             return kObjrtOk;
         }},
        {"setextensionz", 1, true,
         [](Call& call) {
             FileName* fn = state(call);
             if (!fn) return kObjrtBadObject;
             fn->extension = call.text(0, 64);
             return kObjrtOk;
         }},
        {"asparameter", 0, true,
         [](Call& call) {
             FileName* fn = state(call);
             if (!fn) return kObjrtBadObject;
             std::string p = fn->path();
             if (p.size() > 259) p.resize(259);
             // At most 259 bytes plus the terminator, so the write never exceeds the 260-byte
             // item.
             if (call.returning()) std::memcpy(call.returning(), p.c_str(), p.size() + 1);
             return kObjrtOk;
         }},
        {"asinternalfilename", 0, true,
         [](Call& call) {
             FileName* fn = state(call);
             if (!fn) return kObjrtBadObject;
             // Returns a new text object holding the full path, with no truncation.
             return detail::give_new(call, make_text(fn->path()));
         }},
    };
    register_class(std::move(def));
}

[[gnu::constructor]] void register_file_classes() {
    // Runs at library load, so filename exists before any class program asks for it.
    register_filename();
}

}  // namespace

namespace detail {

std::string text_value(ObjRef object) {
    // A filename object answers with its path. Any other object gives its text cut at the first
    // zero byte, and a dead handle gives an empty string.
    if (auto* fn = native_of<FileName>(object)) return fn->path();
    std::string t = text_of(object).value_or("");
    t.resize(strnlen(t.c_str(), t.size()));
    return t;
}

}  // namespace detail
}  // namespace zv::objrt
