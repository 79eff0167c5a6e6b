// The framework's setup and drawing services on their failure paths: the translator choice, storing a page's
// values, owner-drawn lists, the About page's painting, and the recursive lock the handles share.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/script.h>

#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>
#include <odbcfw/setup.h>

#include "odbc_scratch_ini.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const SetupInfo kKeys[] = {
    {"Description", 402, ControlKind::Edit, nullptr, "", 80, nullptr, 0, 1},
    {"ServerName", 300, ControlKind::Edit, nullptr, "", 100, "SRVR", 1, 1},
    {"Password", 302, ControlKind::Edit, nullptr, "", 30, "PWD", 1, 1},
    {"ArraySize", 304, ControlKind::Edit, nullptr, "60000", 5, "AS", 1, 1},
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder whose odbc.ini and odbcinst.ini unixODBC uses for the test.
struct SetupServices : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zv-setup-services-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir.string()));
    }
    void TearDown() override { fs::remove_all(dir); }
    void installTranslator() {
        std::ofstream(dir / "odbcinst.ini") << "[ODBC Translators]\ncp037=Installed\n\n[cp037]\n"
                                               "Translator=/opt/zv/lib/libzvxlat037.so\n";
        zv::testing::dropOdbcIniCache();
    }
    static std::string attribute(const DSNInfoStruct& info, const char* key) {
        const std::string* v = info.attributes().find(key);
        return v != nullptr ? *v : "<unset>";
    }
};

// ---------------------------------------------------------------------------------------------- translator choice

// Nothing to choose from, or no dialog to choose in: the call fails with an error that says which; the data
// source's translator is left as it was.
TEST_F(SetupServices, TheTranslatorChoiceFailsWithItsReasonAndChangesNothing) {
    struct Case {
        const char* what;
        bool installed;
        const char* words;
    };
    const Case cases[] = {
        {"no translator installed", false, "No translator is installed"},
        {"no dialog can be shown", true, "cannot be shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.installed) installTranslator();
        DSNInfoStruct info(nullptr, ODBC_ADD_DSN, "Oracle 8", "DSN=x\0TranslationName=before\0", kKeys, 4);
        BaseErrorList errors;
        KaErrorScope scope(&errors);
        EXPECT_EQ(BaseGetTranslator(nullptr, info), KA_FAIL);
        EXPECT_EQ(errors.count(), 1u);
        if (errors.count() != 1u) continue;
        EXPECT_NE(errors.at(0)->messageText().find(c.words), std::string::npos) << errors.at(0)->messageText();
        EXPECT_EQ(KaErrorKeeper::getLastError(), errors.at(0));
        EXPECT_EQ(attribute(info, "TranslationName"), "before");
    }
}

// The dialog: Cancel keeps the old choice; an option that is no 32-bit number is refused with the box staying open;
// "<No Translator>" clears the library and option with the name.
TEST_F(SetupServices, TheTranslatorDialogRefusesABadOptionAndCancelKeepsTheChoice) {
    installTranslator();
    struct Case {
        const char* what;
        std::function<void(zv::ui::ScriptedDriver&)> play;
        const char *name, *library, *option;
    };
    const Case cases[] = {
        {"cancel",
         [](zv::ui::ScriptedDriver& d) { d.In(kaTranslatorDialog).Choose(kaTranslatorList, "cp037").Click(zv::ui::IDCANCEL); },
         "before", "<unset>", "3"},
        {"a bad option, then a good one",
         [](zv::ui::ScriptedDriver& d) {
             d.In(kaTranslatorDialog).ExpectText(kaTranslatorOption, "3").Choose(kaTranslatorList, "cp037");
             d.In(kaTranslatorDialog).SetText(kaTranslatorOption, "4294967296").Click(zv::ui::IDOK);
             d.Answer(zv::ui::IDOK, "must be a number");
             d.In(kaTranslatorDialog).SetText(kaTranslatorOption, "abc").Click(zv::ui::IDOK);
             d.Answer(zv::ui::IDOK, "must be a number");
             d.In(kaTranslatorDialog).ExpectFocus(kaTranslatorOption).SetText(kaTranslatorOption, "7").Click(zv::ui::IDOK);
         },
         "cp037", "/opt/zv/lib/libzvxlat037.so", "7"},
        {"no translator",
         [](zv::ui::ScriptedDriver& d) {
             d.In(kaTranslatorDialog).Choose(kaTranslatorList, "<No Translator>").Click(zv::ui::IDOK);
         },
         "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DSNInfoStruct info(nullptr, ODBC_ADD_DSN, "Oracle 8", "DSN=x\0TranslationName=before\0TranslationOption=3\0",
                           kKeys, 4);
        zv::ui::ScriptedDriver d;
        c.play(d);
        BaseErrorList errors;
        KaErrorScope scope(&errors);
        {
            zv::ui::ModalDriverScope driver(d);
            EXPECT_EQ(BaseGetTranslator(nullptr, info), KA_OK);
        }
        EXPECT_TRUE(d.Finish()) << d.Report();
        EXPECT_EQ(errors.count(), 0u);
        EXPECT_EQ(attribute(info, "TranslationName"), c.name);
        EXPECT_EQ(attribute(info, "TranslationDLL"), c.library);
        EXPECT_EQ(attribute(info, "TranslationOption"), c.option);
    }
}

// ---------------------------------------------------------------------------------------------- page values

// Only the key table's controls that the page has are read, and never a password's.
TEST(SetupServicesPage, SavingAPageTakesItsKeysControlsButNoPassword) {
    KaDialogModel page;
    page.controls = {{402, ""}, {300, "MAIN"}, {302, "secret"}, {999, "not a key"}};
    KaValueParser out;
    BaseSaveToInfoArray(page, kKeys, 4, out);
    const std::vector<std::pair<std::string, std::string>> want = {{"Description", ""}, {"ServerName", "MAIN"}};
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [key, value] : out.items()) got.emplace_back(key, value);
    EXPECT_EQ(got, want);
    // No rows: nothing, and no read past a table that is not there.
    KaValueParser none;
    BaseSaveToInfoArray(page, nullptr, 0, none);
    EXPECT_TRUE(none.items().empty());
}

// Writing values: a line break anywhere refuses the whole set before anything is written (it would start a key of
// the writer's choosing); a password is never written; a profile that cannot be written is a failure.
TEST_F(SetupServices, WritingValuesIsAllOrNothingAndNeverAPassword) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> values;
        bool ok;
        std::vector<const char*> written, absent;
    };
    const Case cases[] = {
        {"plain values", {{"ServerName", "MAIN"}, {"PWD", "tiger"}, {"Password", "lion"}}, true,
         {"ServerName=MAIN"}, {"tiger", "lion"}},
        {"a line break in a later value", {{"ServerName", "OTHER"}, {"Description", "a\nInjected=1"}}, false, {},
         {"OTHER", "Injected"}},
        {"a line break in a key", {{"ServerName", "THIRD"}, {"Evil\rKey", "1"}}, false, {}, {"THIRD", "Evil"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "odbc.ini");
        zv::testing::dropOdbcIniCache();
        KaValueParser values;
        for (const auto& [k, v] : c.values) values.addAttribute(k, v);
        EXPECT_EQ(BaseWriteValuesToIni("ds", values), c.ok);
        const std::string text = slurp(dir / "odbc.ini");
        for (const char* w : c.written) EXPECT_NE(text.find(w), std::string::npos) << text;
        for (const char* a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << text;
    }
    // odbc.ini is a folder: the profile cannot be written, and the caller hears so.
    fs::remove(dir / "odbc.ini");
    fs::create_directory(dir / "odbc.ini");
    zv::testing::dropOdbcIniCache();
    KaValueParser values;
    values.addAttribute("ServerName", "MAIN");
    EXPECT_FALSE(BaseWriteValuesToIni("ds", values));
}

// ---------------------------------------------------------------------------------------------- drawing

// Measuring gives an item the height asked for; drawing records the text and key (none given: empty) of the last
// 256 items in order; a missing record is left alone. Painting and animating the About page end at once, leaving
// the animation record as it was.
TEST(SetupServicesDrawing, OwnerDrawnItemsAreMeasuredAndRecordedAndTheAboutPageEndsAtOnce) {
    KaMeasureItem measure{304, 1, 0};
    kaMeasureItem(nullptr, &measure, 20);
    EXPECT_EQ(measure.itemHeight, 20u);
    kaMeasureItem(nullptr, nullptr, 20);

    KaDrawItem item{304, 0, 20, {}, {}};
    kaOwnerDrawControl(nullptr, &item, "0 - NoWait", "LockNoTimeOut");
    EXPECT_EQ(item.text, "0 - NoWait");
    EXPECT_EQ(item.key, "LockNoTimeOut");
    KaDrawItem bare{304, 1, 20, "stale", "stale"};
    kaOwnerDrawControl(nullptr, &bare, nullptr, nullptr);
    EXPECT_EQ(bare.text, "");
    EXPECT_EQ(bare.key, "");
    const std::size_t before = kaDrawnItems().size();
    kaOwnerDrawControl(nullptr, nullptr, "lost", "lost");
    EXPECT_EQ(kaDrawnItems().size(), before);

    for (unsigned i = 0; i < 300; ++i) {
        KaDrawItem next{777, i, 20, {}, {}};
        kaOwnerDrawControl(nullptr, &next, std::to_string(i).c_str(), "ReleasePlan");
    }
    const std::vector<KaDrawItem> drawn = kaDrawnItems();
    ASSERT_EQ(drawn.size(), 256u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].itemId, 44 + i);
        EXPECT_EQ(drawn[i].text, std::to_string(44 + i));
    }

    KaAboutDlgAnimate animation;
    int window = 0;
    animation.window = &window;
    kaPerformAnimation(&animation);
    kaAboutDlgPaint(&window);
    kaPerformAnimation(nullptr);
    kaAboutDlgPaint(nullptr);
    EXPECT_EQ(animation.window, &window);
    EXPECT_EQ(animation.frames, 0);
}

// ---------------------------------------------------------------------------------------------- lock

// The handles' lock is recursive: its owner enters it again without waiting, and another thread gets it only when
// the owner has left it as often as it entered. The other thread waits on conditions, never on time.
TEST(SetupServicesLock, TheCriticalSectionIsRecursiveAndHeldUntilLeftAsOftenAsEntered) {
    KaCriticalSection lock;
    std::mutex m;
    std::condition_variable cv;
    int asked = 0, answered = 0;  // the other thread's tries: asked for by this one, and made
    std::vector<bool> tries;
    std::thread other([&] {
        for (int n = 1; n <= 3; ++n) {
            std::unique_lock g(m);
            cv.wait(g, [&] { return asked == n; });
            const bool got = lock.tryEnter();
            if (got) lock.leave();
            tries.push_back(got);
            answered = n;
            cv.notify_all();
        }
    });
    auto tryInOther = [&](int n) {
        std::unique_lock g(m);
        asked = n;
        cv.notify_all();
        cv.wait(g, [&] { return answered == n; });
    };
    lock.enter();
    EXPECT_TRUE(lock.tryEnter());  // the owner again, at once
    tryInOther(1);                 // held twice
    lock.leave();
    tryInOther(2);                 // held once
    lock.leave();
    tryInOther(3);                 // free
    other.join();
    EXPECT_EQ(tries, (std::vector<bool>{false, false, true}));
}

}  // namespace
