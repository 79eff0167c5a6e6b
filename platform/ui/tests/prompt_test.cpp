// The text prompt answered from an answers file, as a command-line host answers it: the ids a file names, the
// text typed coming back on Enter, and a cancelled prompt leaving the caller's text alone.
#include "test_util.h"

#include <ui/answers.h>
#include <ui/prompt.h>

namespace zv::ui {
namespace {

TEST(TextPrompt, AnAnswersFileTypesIntoItAndCancelsIt) {
    static_assert(IDD_TEXT_PROMPT == 32544 && IDC_PROMPT_TEXT == 32545 && IDC_PROMPT_EDIT == 32546,
                  "answers files name the prompt by these numbers");
    std::string error;
    auto steps = ParseAnswers("dialog 32544\n"
                              "  expect-text 32545 \"Rows per page?\"\n"
                              "  expect-text 32546 \"20\"\n"
                              "  set 32546 \"40\"\n"
                              "  enter\n"
                              "dialog 32544\n"
                              "  set 32546 \"typed, then abandoned\"\n"
                              "  escape\n",
                              error);
    ASSERT_TRUE(steps) << error;
    ScriptedDriver d(std::move(*steps));
    ModalDriverScope scope(d);
    PromptRequest request;
    request.prompt = "Rows per page?";
    request.title = "Report";
    request.defaultText = "20";
    std::string text = "before";
    EXPECT_TRUE(PromptForText(request, text));
    EXPECT_EQ(text, "40");
    EXPECT_FALSE(PromptForText(request, text));
    EXPECT_EQ(text, "40") << "a cancelled prompt leaves the caller's text as it was";
    EXPECT_TRUE(d.Finish()) << d.Report();
}

}  // namespace
}  // namespace zv::ui
