// uihelp: name forms at their limits, fixed-width fields, the last-character test, message boxes.
#include <uihelp/uihelp.h>

#include <ui/script.h>

#include <gtest/gtest.h>

#include "uihelp_tests_res.h"

namespace uh = zv::uihelp;
namespace ui = zv::ui;



namespace {

TEST(UihelpTest, ExternalNamesFitOrAreRefused) {
    char buf[uh::kExternalNameSize + 1];
    buf[uh::kExternalNameSize] = 'X';  // a guard byte that must survive
    ASSERT_TRUE(uh::MakeExternalFileName("/data/a.dat", buf, uh::kExternalNameSize));
    // Twelve bytes: the 11-character name followed by the first blank of the fill.
    EXPECT_EQ(std::string(buf, 12), "/data/a.dat ");
    EXPECT_EQ(buf[uh::kExternalNameSize - 1], ' ');
    EXPECT_EQ(buf[uh::kExternalNameSize], 'X');
    EXPECT_EQ(uh::MakeInternalFileName(buf, uh::kExternalNameSize), "/data/a.dat");

    // A name of exactly 260 bytes fills the field with no blank and still comes back unchanged.
    std::string exact(uh::kExternalNameSize, 'n');
    ASSERT_TRUE(uh::MakeExternalFileName(exact, buf, uh::kExternalNameSize));
    EXPECT_EQ(uh::MakeInternalFileName(buf, uh::kExternalNameSize), exact);
    // One byte too long, or a NUL inside: refused, and the field is left blank rather than holding a cut name.
    EXPECT_FALSE(uh::MakeExternalFileName(exact + "x", buf, uh::kExternalNameSize));
    // The refusal blanked the field, so it now reads as an empty name rather than the earlier one.
    EXPECT_EQ(uh::MakeInternalFileName(buf, uh::kExternalNameSize), "");
    EXPECT_FALSE(uh::MakeExternalFileName(std::string("a\0b", 3), buf, uh::kExternalNameSize));
    // The size is 5, but reading stops at the NUL.
    EXPECT_EQ(uh::MakeInternalFileName("ab\0cd", 5), "ab");
}

TEST(UihelpTest, FieldsAndLastCharacter) {
    // Only 4 bytes are the field; the fifth byte 'G' must survive every write.
    char field[5] = {'?', '?', '?', '?', 'G'};
    EXPECT_EQ(uh::SpaceTerminateBuffer(field, 4, "FB"), 2u);
    EXPECT_EQ(std::string(field, 5), "FB  G");
    // The 5-character text is cut to the width of 4, and 'G' is untouched.
    EXPECT_EQ(uh::SpaceTerminateBuffer(field, 4, "LSEQX"), 4u);
    EXPECT_EQ(std::string(field, 5), "LSEQG");

    // The closing quote is the last character before the terminator.
    EXPECT_EQ(uh::TestLastChar("run \"x\"", 260), '"');
    EXPECT_EQ(uh::TestLastChar("", 260), 0);
    const char unterminated[3] = {'a', 'b', 'c'};
    // No terminator within 3 bytes, so the result is 0 rather than a read past the array.
    EXPECT_EQ(uh::TestLastChar(unterminated, 3), 0);
}

TEST(UihelpTest, MessageBoxesByTextAndById) {
    // Becomes the caption of any box called without one.
    ui::SetAppTitle("Workbench");
    ui::ScriptedDriver d;
    // Answers are used in order; the first box's text, taken from IDS_SAVE_FAILED, must contain
    // "Try again?".
    d.Answer(ui::IDNO, "Try again?").Answer(ui::IDOK, "plain");
    {
        ui::ModalDriverScope scope(d);
        EXPECT_EQ(uh::AppMessageBox(uihelp_tests_resources(), IDS_SAVE_FAILED, ui::MB_YESNO), ui::IDNO);
        EXPECT_EQ(uh::AppMessageBox("plain", ui::MB_OK, "Mine"), ui::IDOK);
    }
    ASSERT_TRUE(d.Finish()) << d.Report();
    ASSERT_EQ(d.Messages().size(), 2u);
    EXPECT_EQ(d.Messages()[0].caption, "Workbench");
    EXPECT_EQ(d.Messages()[1].caption, "Mine");
    // The scope has ended, so with no driver the box returns 0.
    EXPECT_EQ(uh::AppMessageBox("no driver"), 0);
}

}  // namespace
