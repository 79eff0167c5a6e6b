// Interface ids, class ids, the engine registry and the text conversions shared by the engines and their hosts.
#include <script/engines.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace zv::script {

namespace {

// Builds a GUID from its registry-form fields: a 32-bit and two 16-bit values, then the last eight
// bytes in order, so each id below reads like its text form.
constexpr GUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t b0, std::uint8_t b1,
                        std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6,
                        std::uint8_t b7) {
    return GUID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

// Value of one hex digit in either case; -1 for any other character, which ParseGuid takes as a
// malformed id.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Orders ids by their fixed-width text form; each id has exactly one such text, so the order is
// strict and consistent, at the cost of formatting both ids on every comparison.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return GuidToString(a) < GuidToString(b); }
};

// The class-id table; every read or change holds `lock`.
struct Registry {
    std::mutex lock;
    std::map<GUID, EngineFactory, GuidLess> factories;
};

// Built on first use with the two standard engines already present, and never destroyed, so
// registrations and lookups stay usable at any point of program exit.
Registry& EngineRegistry() {
    static Registry* registry = [] {
        auto* r = new Registry;
        r->factories[CLSID_JScript] = [] { return static_cast<IUnknown*>(CreateJScriptEngine()); };
        r->factories[CLSID_VBScript] = [] { return static_cast<IUnknown*>(CreateVBScriptEngine()); };
        return r;
    }();
    return *registry;
}

}  // namespace

const IID IID_IUnknown = MakeGuid(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IDispatch = MakeGuid(0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IActiveScript = MakeGuid(0xBB1A2AE1, 0xA4F9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptParse =
    MakeGuid(0xC7EF7658, 0xE1EE, 0x480E, 0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17);
const IID IID_IActiveScriptSite = MakeGuid(0xDB01A1E3, 0xA42B, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptSiteWindow =
    MakeGuid(0xD10F6761, 0x83E9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptError =
    MakeGuid(0xEAE1BA61, 0xA4ED, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IProvideClassInfo = MakeGuid(0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_ITypeInfo = MakeGuid(0x00020401, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

const CLSID CLSID_VBScript = MakeGuid(0xB54F3741, 0x5B07, 0x11CF, 0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8);
const CLSID CLSID_JScript = MakeGuid(0xF414C260, 0x6AC0, 0x11CF, 0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58);

// Accepts the 36-character form, with or without enclosing braces, dashes required after the 8th,
// 12th, 16th and 20th hex digit. `out` is written only on success.
bool ParseGuid(std::string_view text, GUID& out) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    std::uint8_t bytes[16];
    std::size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Text offsets 8, 13, 18 and 23 are where the dashes fall once 4, 6, 8 and 10 bytes (two
        // digits each) have been read; the last byte ends at offset 36.
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-') return false;
            ++at;
        }
        int hi = HexValue(text[at]), lo = HexValue(text[at + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        at += 2;
    }
    // The first three fields are read most significant byte first, as written; the last eight
    // bytes are kept in text order.
    out.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                bytes[3];
    out.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    return true;
}

std::string GuidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// The old entry is erased before the new one is inserted, so an empty factory only removes, and
// the caller gets back whatever was there (empty if nothing).
EngineFactory RegisterScriptEngine(const CLSID& clsid, EngineFactory factory) {
    Registry& r = EngineRegistry();
    std::lock_guard lock(r.lock);
    EngineFactory previous;
    if (auto it = r.factories.find(clsid); it != r.factories.end()) {
        previous = std::move(it->second);
        r.factories.erase(it);
    }
    if (factory) r.factories[clsid] = std::move(factory);
    return previous;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return E_INVALIDARG;
    EngineFactory factory;
    {
        Registry& r = EngineRegistry();
        std::lock_guard lock(r.lock);
        auto it = r.factories.find(clsid);
        if (it == r.factories.end()) return REGDB_E_CLASSNOTREG;
        // The factory is copied and run after the lock is released, so a factory that itself
        // registers or creates engines does not block on the non-recursive mutex.
        factory = it->second;
    }
    IUnknown* created = factory();
    // A factory that returns nothing is reported as out of memory.
    if (created == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = created->QueryInterface(iid, object);
    // The factory's reference is dropped whatever QueryInterface answered: on success the caller
    // holds the reference QueryInterface added, on failure this frees the object.
    created->Release();
    return hr;
}

// Decodes UTF-8 into UTF-16. A byte that does not start a valid sequence becomes U+FFFD and only
// that one byte is consumed, so decoding resumes at the next byte.
std::u16string Widen(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
            len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            // The lead byte keeps 5, 4 or 3 payload bits; each continuation byte adds 6. Example:
            // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            char32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            // A sequence cut off by the end of the text fails this check and is replaced like any
            // other bad byte.
            bool ok = i + len <= s.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                unsigned char t = static_cast<unsigned char>(s[i + k]);
                if ((t >> 6) != 0x2) ok = false;
                v = (v << 6) | (t & 0x3F);
            }
            static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum for two bytes),
            // values past U+10FFFF and encoded surrogates.
            if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
            } else {
                len = 1;
            }
        }
        i += len;
        // Code points above the basic plane become a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Encodes UTF-16 as UTF-8. A high surrogate followed by a low one is joined; any other surrogate
// becomes U+FFFD, written as its three UTF-8 bytes.
std::string Narrow(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace zv::script
