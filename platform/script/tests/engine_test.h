// The fixture of the engine tests: an engine of a class id over the test site and host object.
#pragma once

#include <script/engines.h>

#include "test_site.h"

#include <gtest/gtest.h>

namespace zv::script::testing {

// An engine of the class id, its site set and initialised; the site offers "Host" (the engine does not have it
// as a named item until the test adds it).
class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(const CLSID& clsid) : clsid_(clsid) {}

    void SetUp() override {
        site = ComPtr<TestSite>::Attach(new TestSite);
        host = ComPtr<HostObject>::Attach(new HostObject);
        site->objects["Host"] = host;
        ASSERT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.out_void()), S_OK);
        ASSERT_EQ(engine->SetScriptSite(site.get()), S_OK);
        ASSERT_EQ(engine->QueryInterface(IID_IActiveScriptParse, parse.out_void()), S_OK);
        ASSERT_EQ(parse->InitNew(), S_OK);
    }
    void TearDown() override {
        if (engine) engine->Close();
    }

    HRESULT Parse(std::string_view text, ULONG startLine = 0) {
        return parse->ParseScriptText(Widen(text), u"", nullptr, u"", 0, startLine, 0, nullptr, nullptr);
    }

    ComPtr<TestSite> site;
    ComPtr<HostObject> host;
    ComPtr<IActiveScript> engine;
    ComPtr<IActiveScriptParse> parse;

private:
    CLSID clsid_;
};

}  // namespace zv::script::testing
