// The JScript engine run for real: host objects called from scripts, errors reported with their lines, and a
// script that has nothing but what its host gives it.
#include <script/engines.h>

#include "engine_test.h"

#include <gtest/gtest.h>

namespace zv::script {
namespace {

using testing::HostObject;
using testing::TestSite;

class JScriptTest : public testing::EngineTest {
protected:
    JScriptTest() : EngineTest(CLSID_JScript) {}
};

// Host is added as both visible and a source item. The texts exercise each VARIANT type that Log
// writes, through a script function and through nested host calls.
TEST_F(JScriptTest, ScriptCallsHostMembersWithEachValueType) {
    ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE), S_OK);
    ASSERT_EQ(Parse("function greet(n) { Host.Log('hello ' + n, 42, 2.5, true, null, undefined); }\n"
                    "greet(Host.Echo('w\u00f6rld'));\n"
                    "Host.Log(Host.Add(40, 2), Host.Echo(7) * 2);\n"),
              S_OK);
    EXPECT_TRUE(host->log.empty()) << "parsed text runs only when the engine is started";
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_TRUE(site->errors.empty()) << site->errors[0].description;
    ASSERT_EQ(host->log.size(), 2u);
    // 2.5 comes out with std::to_string's six decimals, and undefined arrives as a type that Log
    // writes as "empty".
    EXPECT_EQ(host->log[0], "s:hello w\u00f6rld|i:42|d:2.500000|b:true|null|empty");
    // Add returns a Double, yet the test expects 42 to reach Log as an integer. Echo(7) * 2 is
    // expected as the integer 14 as well.
    EXPECT_EQ(host->log[1], "i:42|i:14");
    EXPECT_EQ(site->asked, std::vector<std::string>{"Host"}) << "the object is asked for once";
}

// Texts parsed before the start run in parse order, so second() is declared by the time the third
// text calls it. A text parsed after the start runs within its own ParseScriptText call.
TEST_F(JScriptTest, TextsRunInOrderAndTextParsedWhileRunningRunsAtOnce) {
    ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(Parse("Host.Log('first');"), S_OK);
    ASSERT_EQ(Parse("function second() { Host.Log('second'); }"), S_OK);
    ASSERT_EQ(Parse("second();"), S_OK);
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
    ASSERT_EQ(Parse("Host.Log('late');"), S_OK);
    EXPECT_EQ(host->log, (std::vector<std::string>{"s:first", "s:second", "s:late"}));
    EXPECT_EQ(site->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED}));
}

TEST_F(JScriptTest, SyntaxErrorFailsTheParseWithItsLine) {
    // The bad statement is on the second line (index 1), and the parse itself fails, with no start
    // needed.
    EXPECT_EQ(Parse("var a = 1;\nvar b = ;\n", 10), OLESCRIPT_E_SYNTAX);
    ASSERT_EQ(site->errors.size(), 1u);
    EXPECT_EQ(site->errors[0].line, 11u) << "0-based, counted from the starting line";
    EXPECT_EQ(site->errors[0].column, 0);
    EXPECT_NE(site->errors[0].description.find("SyntaxError"), std::string::npos);
}

TEST_F(JScriptTest, RuntimeErrorIsReportedWithLineAndSourceText) {
    ASSERT_EQ(Parse("var x = 1;\n\n  missing(x);\nx = 2;\n"), S_OK);
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_EQ(site->errors.size(), 1u);
    EXPECT_EQ(site->errors[0].line, 2u);
    EXPECT_EQ(site->errors[0].lineText, "  missing(x);");
    EXPECT_NE(site->errors[0].description.find("ReferenceError"), std::string::npos);
}

TEST_F(JScriptTest, HostFailureBecomesACatchableScriptError) {
    ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(Parse("try { Host.Fail(); } catch (e) { Host.Log(String(e.message)); }\n"
                    "Host.NoSuchMember();\n"),
              S_OK);
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_EQ(host->log.size(), 1u);
    EXPECT_EQ(host->log[0], "s:'Host.Fail' failed: the host refused");
    ASSERT_EQ(site->errors.size(), 1u);
    EXPECT_EQ(site->errors[0].line, 1u);
    EXPECT_NE(site->errors[0].description.find("has no member 'NoSuchMember'"), std::string::npos);
}

// Ghost is added as an item, but the site has no object of that name, so GetItemInfo answers
// E_UNEXPECTED, whose code 0x8000FFFF the message carries.
TEST_F(JScriptTest, ItemTheHostDoesNotKnowIsAnErrorNamingIt) {
    ASSERT_EQ(engine->AddNamedItem(u"Ghost", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(Parse("Ghost.Anything();"), S_OK);
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    EXPECT_EQ(site->asked, std::vector<std::string>{"Ghost"});
    ASSERT_EQ(site->errors.size(), 1u);
    EXPECT_NE(site->errors[0].description.find("object 'Ghost' is not available"), std::string::npos);
    EXPECT_NE(site->errors[0].description.find("0x8000FFFF"), std::string::npos);
}

// Each name is looked up on the global object, which is passed as this to filter. An empty found
// list and a Duktape object with no enumerable keys both join to empty text, hence "s:|s:".
TEST_F(JScriptTest, ScriptHasNoFileProcessOrModuleAccess) {
    ASSERT_EQ(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE), S_OK);
    ASSERT_EQ(Parse("var names = ['require', 'print', 'alert', 'process', 'load', 'readFile', 'system', 'os'];\n"
                    "var found = names.filter(function (n) { return typeof this[n] !== 'undefined'; }, this);\n"
                    "Host.Log(found.join(','), Object.keys(Duktape).join(','));\n"),
              S_OK);
    ASSERT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_TRUE(site->errors.empty()) << site->errors[0].description;
    EXPECT_EQ(host->log, std::vector<std::string>{"s:|s:"});
}

// A class id with no registered engine gives REGDB_E_CLASSNOTREG and leaves the pointer null.
// Asking an engine for an interface it lacks, here the site's, gives E_NOINTERFACE.
TEST(ScriptEngines, CreationByClassId) {
    ComPtr<IActiveScript> engine;
    CLSID unknown;
    ASSERT_TRUE(ParseGuid("{00000000-0000-0000-0000-0000000000AB}", unknown));
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.out_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(engine);
    EXPECT_EQ(CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.out_void()),
              S_OK);
    EXPECT_TRUE(engine);
    ComPtr<IActiveScriptSite> notASite;
    EXPECT_EQ(CoCreateInstance(CLSID_JScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScriptSite,
                               notASite.out_void()),
              E_NOINTERFACE);
    ComPtr<IActiveScriptParse> parse;
    EXPECT_EQ(CoCreateInstance(CLSID_JScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScriptParse,
                               parse.out_void()),
              S_OK);
    EXPECT_EQ(parse->InitNew(), S_OK);
    // InitNew is accepted once; a second call on the same engine answers E_UNEXPECTED.
    EXPECT_EQ(parse->InitNew(), E_UNEXPECTED);
}

}  // namespace
}  // namespace zv::script
