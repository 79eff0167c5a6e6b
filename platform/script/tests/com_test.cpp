// Class ids, text conversions, the test engine's steps, and what every engine does once closed.
#include <script/engines.h>
#include <script/test_engine.h>

#include "engine_test.h"

#include <gtest/gtest.h>

namespace zv::script {
namespace {

// Braces are optional and hex digits of either case are read, while GuidToString writes the
// braced, upper-case form. The bad forms below are an empty text, a missing closing brace, a wrong
// separator, a non-hex digit and text after the closing brace.
TEST(Guid, ParsesAndFormatsTheBracedForm) {
    GUID g;
    ASSERT_TRUE(ParseGuid("{b54f3741-5b07-11cf-a4b0-00aa004a55e8}", g));
    EXPECT_EQ(g, CLSID_VBScript);
    EXPECT_EQ(GuidToString(g), "{B54F3741-5B07-11CF-A4B0-00AA004A55E8}");
    ASSERT_TRUE(ParseGuid("B54F3741-5B07-11CF-A4B0-00AA004A55E8", g));
    for (const char* bad : {"", "{B54F3741-5B07-11CF-A4B0-00AA004A55E8", "{B54F3741+5B07-11CF-A4B0-00AA004A55E8}",
                            "{B54F3741-5B07-11CF-A4B0-00AA004A55EG}", "{B54F3741-5B07-11CF-A4B0-00AA004A55E8}x"}) {
        EXPECT_FALSE(ParseGuid(bad, g)) << bad;
    }
}

TEST(Text, ConversionsRoundTripAndReplaceBadSequences) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // a, e-acute, euro, an emoji, z
    std::u16string wide = Widen(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600z");
    EXPECT_EQ(Narrow(wide), text);
    // Each byte that cannot start or finish a sequence becomes one U+FFFD. The stray lead byte and
    // the unfinished two-byte sequence at the end give two, and the "a" between them is kept.
    EXPECT_EQ(Widen("\xff" "a\xc3"), u"\uFFFDa\uFFFD");
    EXPECT_EQ(Widen("\xc0\xaf"), u"\uFFFD\uFFFD") << "an overlong form is refused";
    // A lone surrogate has no UTF-8 form, so Narrow writes the replacement character in its place.
    EXPECT_EQ(Narrow(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

// The behaviour scripts the engine: it asks the site for each name in askItems, makes each call,
// then reports runtimeError. "Nobody" is not among the site's objects, so TestSite answers
// E_UNEXPECTED. Fail answers DISP_E_EXCEPTION (0x80020009), which the record writes as text.
TEST(TestEngine, FailsAtTheStepItIsToldAndRecordsTheRest) {
    TestScriptEngine::Register();
    auto site = ComPtr<testing::TestSite>::Attach(new testing::TestSite);
    site->objects["Host"] = ComPtr<testing::HostObject>::Attach(new testing::HostObject);

    TestEngineBehaviour b;
    b.askItems = {"Host", "Nobody"};
    b.calls = {{"Host", "Echo", {"x"}}, {"Host", "Fail", {}}};
    b.runtimeError = TestEngineBehaviour::Error{2, 4, "boom"};
    TestScriptEngine::Configure(b);
    {
        ComPtr<IActiveScript> engine;
        ASSERT_EQ(CoCreateInstance(CLSID_TestScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                   engine.out_void()),
                  S_OK);
        ComPtr<IActiveScriptParse> parse;
        ASSERT_EQ(engine->SetScriptSite(site.get()), S_OK);
        ASSERT_EQ(engine->QueryInterface(IID_IActiveScriptParse, parse.out_void()), S_OK);
        ASSERT_EQ(parse->InitNew(), S_OK);
        // 6 is SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE, which the record keeps after the name
        // as "Host/6".
        ASSERT_EQ(engine->AddNamedItem(u"Host", 6), S_OK);
        ASSERT_EQ(parse->ParseScriptText(u"text", u"", nullptr, u"", 0, 0, 0, nullptr, nullptr), S_OK);
        ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
        // Close here and the release of the last reference at the closing brace are what the
        // record's closed and released show below.
        engine->Close();
    }
    TestEngineRecord r = TestScriptEngine::LastRecord();
    EXPECT_EQ(r.parsed, std::vector<std::string>{"text"});
    EXPECT_EQ(r.namedItems, std::vector<std::string>{"Host/6"});
    EXPECT_EQ(r.itemResults, (std::vector<HRESULT>{S_OK, E_UNEXPECTED}));
    EXPECT_EQ(r.callResults, (std::vector<std::string>{"x", "error 0x80020009"}));
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.released);
    ASSERT_EQ(site->errors.size(), 1u);
    // The error's line and column are those given in runtimeError (2, 4), passed through
    // unchanged.
    EXPECT_EQ(site->errors[0].line, 2u);
    EXPECT_EQ(site->errors[0].column, 4);

    // Resetting the behaviour keeps the first part's items, calls and error out of the second
    // engine, which only refuses the parse interface.
    b = {};
    b.failAt = TestEngineBehaviour::FailAt::QueryParse;
    TestScriptEngine::Configure(b);
    ComPtr<IActiveScript> engine;
    ASSERT_EQ(CoCreateInstance(CLSID_TestScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                               engine.out_void()),
              S_OK);
    ComPtr<IActiveScriptParse> parse;
    EXPECT_EQ(engine->QueryInterface(IID_IActiveScriptParse, parse.out_void()), E_NOINTERFACE);
    // Once unregistered, the test engine's class id fails creation like any id never registered.
    TestScriptEngine::Unregister();
    EXPECT_EQ(CoCreateInstance(CLSID_TestScriptEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                               engine.out_void()),
              REGDB_E_CLASSNOTREG);
}

class EveryEngine : public testing::EngineTest, public ::testing::WithParamInterface<CLSID> {
protected:
    EveryEngine() : EngineTest(GetParam()) {}
};

// Close moves the engine to SCRIPTSTATE_CLOSED, which the site is told of. Each later call that
// needs an open engine answers E_UNEXPECTED instead of reopening it.
TEST_P(EveryEngine, ClosedEngineRefusesEverything) {
    ASSERT_EQ(engine->Close(), S_OK);
    EXPECT_EQ(Parse("x = 1"), E_UNEXPECTED);
    EXPECT_EQ(engine->AddNamedItem(u"Host", 0), E_UNEXPECTED);
    EXPECT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), E_UNEXPECTED);
    EXPECT_EQ(parse->InitNew(), E_UNEXPECTED);
    EXPECT_EQ(site->states.back(), SCRIPTSTATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Engines, EveryEngine, ::testing::Values(CLSID_JScript, CLSID_VBScript),
                         [](const ::testing::TestParamInfo<CLSID>& info) {
                             // Any class id other than JScript's is named VBScript, which holds
                             // for the two values given.
                             return std::string(info.param == CLSID_JScript ? "JScript" : "VBScript");
                         });

}  // namespace
}  // namespace zv::script
