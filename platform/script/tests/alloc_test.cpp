// Both engines given a text while memory runs out: the allocation that fails is chosen by number (this test
// binary replaces the global operator new), and every choice from the first allocation of a parse to the last one
// must end as the engine's own answer (E_OUTOFMEMORY with "Out of memory" at the site, or a parse that succeeded
// because the failure fell where the engine does not need memory), never as an exception through the interface.
// The engine stays usable afterwards: a text given with memory to spare parses and runs.
#include <script/engines.h>

#include "engine_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

namespace {

// The number of the allocation that fails (counted from when it is armed), 0 when none does.
thread_local long t_fail_at = 0;
thread_local long t_count = 0;
thread_local long t_failed = 0;

// Out of line, so that the compiler does not pair an inlined free with the new it came from.
[[gnu::noinline]] void* allocate(std::size_t size) {
    if (t_fail_at != 0 && ++t_count == t_fail_at) {
        ++t_failed;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

[[gnu::noinline]] void deallocate(void* p) {
    std::free(p);
}

// Fails allocation number `n` of this thread from now on (only that one), until disarmed.
class FailOne {
public:
    explicit FailOne(long n) {
        t_count = 0;
        t_failed = 0;
        t_fail_at = n;
    }
    ~FailOne() { t_fail_at = 0; }
    FailOne(const FailOne&) = delete;
    FailOne& operator=(const FailOne&) = delete;
    // Whether the chosen allocation was reached (and so failed).
    static bool Reached() { return t_failed != 0; }
};

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }

namespace zv::script {
namespace {

struct Language {
    const char* name;
    CLSID clsid;
    std::string text;      // a text with procedures, nesting, strings and arrays: many allocations to fail
    std::string after;     // a text run once memory is back: it logs "after"
};

void PrintTo(const Language& language, std::ostream* os) {
    *os << language.name;
}

Language VBScriptText() {
    std::string text =
        "Function Twice(x)\n  Twice = x * 2\nEnd Function\n"
        "Dim a(3), s, i\n"
        "For i = 0 To 3\n  a(i) = Twice(i)\nNext\n";
    for (int i = 0; i < 40; ++i)
        text += "If a(1) = 2 Then\n  s = s & \"piece " + std::to_string(i) + "\"\nElse\n  s = Join(a, \",\")\nEnd If\n";
    text += "Host.Log Len(s)\n";
    return {"VBScript", CLSID_VBScript, text, "Host.Log \"after\"\n"};
}

Language JScriptText() {
    std::string text = "function twice(x) { return x * 2; }\nvar a = [0, 1, 2, 3].map(twice), s = '';\n";
    for (int i = 0; i < 40; ++i)
        text += "if (a[1] == 2) { s += 'piece " + std::to_string(i) + "'; } else { s = a.join(','); }\n";
    text += "Host.Log(s.length);\n";
    return {"JScript", CLSID_JScript, text, "Host.Log('after');\n"};
}

class OutOfMemoryTest : public testing::EngineTest, public ::testing::WithParamInterface<Language> {
protected:
    OutOfMemoryTest() : EngineTest(GetParam().clsid) {}

    // A fresh engine with the host's object as a named item.
    void Restart() {
        TearDown();
        SetUp();
        ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE), S_OK);
    }
    // The text is the caller's, already in the engine's form: the parse alone allocates.
    HRESULT Take(const std::u16string& text) {
        return parse->ParseScriptText(text, u"", nullptr, u"", 0, 0, 0, nullptr, nullptr);
    }
};

TEST_P(OutOfMemoryTest, EveryFailedAllocationOfAParseIsTheEnginesOwnError) {
    const Language& language = GetParam();
    const std::u16string text = Widen(language.text), after = Widen(language.after);
    int failures = 0;
    bool reachedTheEnd = false;
    // Allocation n fails, for n = 1, 2, ... until the parse no longer reaches the chosen allocation.
    for (long n = 1; n < 200000 && !reachedTheEnd; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Restart();
        if (HasFatalFailure()) return;
        const std::size_t errorsBefore = site->errors.size();
        HRESULT hr;
        {
            FailOne fail(n);
            hr = Take(text);
            reachedTheEnd = !FailOne::Reached();
        }
        if (reachedTheEnd) {
            EXPECT_EQ(hr, S_OK);
            break;
        }
        // The failure fell somewhere the engine needed memory, or somewhere it could do without.
        if (hr == E_OUTOFMEMORY) {
            ++failures;
            ASSERT_EQ(site->errors.size(), errorsBefore + 1);
            EXPECT_EQ(site->errors.back().description, "Out of memory");
        } else {
            ASSERT_EQ(hr, S_OK);
        }
        // Memory is back: the engine takes another text and runs everything it kept.
        const std::size_t kept = hr == S_OK ? 1 : 0;
        ASSERT_EQ(Take(after), S_OK);
        host->log.clear();
        ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
        ASSERT_EQ(host->log.size(), kept + 1);
        EXPECT_EQ(host->log.back(), "s:after");
    }
    EXPECT_TRUE(reachedTheEnd) << "the parse allocates more than the test tries";
    // The sweep hit allocations the parse cannot do without.
    EXPECT_GT(failures, 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, OutOfMemoryTest, ::testing::Values(VBScriptText(), JScriptText()),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::script
