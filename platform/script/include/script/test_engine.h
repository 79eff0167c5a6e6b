// The test engine: a script engine that runs no language but does what a test tells it, and records what its
// host did. It lets host code be tested at every step an engine can fail or call back.
//
// A test sets the behaviour of the engines created next (Configure), registers the engine under a class id
// (Register), runs the host code, and reads the record of the last engine (LastRecord). The behaviour and the
// record are per thread.
#pragma once

#include <script/activscp.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::script {

ZV_SCRIPT_API extern const CLSID CLSID_TestScriptEngine;

struct TestEngineBehaviour {
    enum class FailAt { Nothing, Create, SetScriptSite, QueryParse, InitNew, Parse, AddNamedItem, SetState };
    FailAt failAt = FailAt::Nothing;
    HRESULT failure = E_FAIL;
    // Parse: report a syntax error to the site at this position and fail with OLESCRIPT_E_SYNTAX.
    std::optional<std::pair<ULONG, LONG>> syntaxErrorAt;
    // Started: ask the site for these items (SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO), in order.
    std::vector<std::string> askItems;
    // Started: for each named item whose object answers IDispatch, call these (member, text arguments).
    struct Call {
        std::string item, member;
        std::vector<std::string> args;
    };
    std::vector<Call> calls;
    // Started: after the calls, report this error to the site (0-based line and column, description).
    struct Error {
        ULONG line = 0;
        LONG column = 0;
        std::string description;
    };
    std::optional<Error> runtimeError;
};

struct TestEngineRecord {
    std::vector<std::string> parsed;       // each text given to ParseScriptText
    std::vector<std::string> namedItems;   // in the order added, with their flags as "name/flags"
    std::vector<SCRIPTSTATE> states;       // each state asked for
    std::vector<HRESULT> itemResults;      // GetItemInfo's answer for each of askItems
    std::vector<std::string> callResults;  // result of each call: the text returned, or "error 0x..."
    bool siteSet = false;
    bool initialised = false;
    bool closed = false;
    bool released = false;                 // the last reference went away
};

class ZV_SCRIPT_API TestScriptEngine {
public:
    static void Configure(TestEngineBehaviour behaviour);
    // Registers the test engine under clsid (CLSID_TestScriptEngine by default); Unregister removes it and puts
    // back the engine it replaced, if any.
    static void Register(const CLSID& clsid = CLSID_TestScriptEngine);
    static void Unregister(const CLSID& clsid = CLSID_TestScriptEngine);
    // The record of the engine created last on this thread (empty when none was).
    static TestEngineRecord LastRecord();
    static int CreatedCount();
};

}  // namespace zv::script
