// The code page 037 translator loaded as a driver loads it (by name, through dlopen): every byte survives a round
// trip in both directions and with both options, the letters land where code page 037 has them, data that is not
// character data is copied unchanged, and a short output buffer or an unknown option is refused with a reason.
#include <odbcfw/translator.h>

#include <gtest/gtest.h>

#include <sqlext.h>

#include <dlfcn.h>

#include <array>
#include <string>

namespace {

class Cp037Test : public ::testing::Test {
protected:
    void SetUp() override {
        lib = dlopen(ZVXLAT037_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        toSource = reinterpret_cast<KaTranslateFunction>(dlsym(lib, kaDriverToDataSourceName));
        toDriver = reinterpret_cast<KaTranslateFunction>(dlsym(lib, kaDataSourceToDriverName));
        ASSERT_NE(toSource, nullptr);
        ASSERT_NE(toDriver, nullptr);
    }
    void TearDown() override {
        if (lib) dlclose(lib);
    }
    // Translates `in` with fn; the output, or "FAILED: reason".
    std::string run(KaTranslateFunction fn, SQLUINTEGER option, SQLSMALLINT type, std::string in, SQLINTEGER outMax = -1) {
        std::string out(outMax < 0 ? in.size() : static_cast<std::size_t>(outMax), '\0');
        SQLINTEGER outLength = -1;
        SQLCHAR message[128] = "";
        SQLSMALLINT messageLength = 0;
        int ok = fn(option, type, in.data(), static_cast<SQLINTEGER>(in.size()), out.data(),
                    static_cast<SQLINTEGER>(out.size()), &outLength, message, sizeof message, &messageLength);
        if (!ok) return "FAILED: " + std::string(reinterpret_cast<char*>(message));
        EXPECT_EQ(outLength, static_cast<SQLINTEGER>(in.size()));
        return out.substr(0, static_cast<std::size_t>(outLength));
    }
    void* lib = nullptr;
    KaTranslateFunction toSource = nullptr, toDriver = nullptr;
};

TEST_F(Cp037Test, EveryByteRoundTripsBothWaysWithBothOptions) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    for (SQLSMALLINT type : {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR})
        for (SQLUINTEGER option : {0u, 1u}) {
            const std::string there = run(toSource, option, type, all);
            EXPECT_NE(there, all);
            EXPECT_EQ(run(toDriver, option, type, there), all) << "type " << type << " option " << option;
            EXPECT_EQ(run(toSource, option, type, run(toDriver, option, type, all)), all);
        }
}

TEST_F(Cp037Test, TheOptionChoosesTheSideThatIsEbcdic) {
    // Option 0: the application's side is EBCDIC ("ABC 1" in code page 037 becomes ISO-8859-1).
    EXPECT_EQ(run(toSource, 0, SQL_CHAR, "\xC1\xC2\xC3\x40\xF1"), "ABC 1");
    EXPECT_EQ(run(toDriver, 0, SQL_CHAR, "ABC 1"), "\xC1\xC2\xC3\x40\xF1");
    // Option 1: the data source holds EBCDIC.
    EXPECT_EQ(run(toSource, 1, SQL_VARCHAR, "ab \xFC"), "\x81\x82\x40\xDC");
    EXPECT_EQ(run(toDriver, 1, SQL_VARCHAR, "\x81\x82\x40\xDC"), "ab \xFC");
}

TEST_F(Cp037Test, OtherDataIsCopiedAndBadCallsAreRefused) {
    const std::string bytes("\x00\xC1\xFF", 3);
    for (SQLSMALLINT type : {SQL_BINARY, SQL_INTEGER, SQL_WVARCHAR}) EXPECT_EQ(run(toSource, 0, type, bytes), bytes);
    EXPECT_EQ(run(toSource, 0, SQL_CHAR, ""), "");
    EXPECT_EQ(run(toSource, 0, SQL_CHAR, "abc", 2), "FAILED: the output buffer is too small");
    EXPECT_EQ(run(toSource, 2, SQL_CHAR, "abc"), "FAILED: the option of the code page 037 translator is 0 or 1");
}

}  // namespace
