// The strict HTML reader/writer and the property-list format: what they accept, what they refuse (with the
// line), and that what the writer writes reads back the same.
#include <gtest/gtest.h>

#include "objrt/html.h"
#include "objrt/proplist.h"

using namespace zv::objrt;

namespace {

// The page packs in each form the reader must accept: an unquoted value (text), a bare attribute
// (disabled), a self-closed void tag, single and double quotes, named and numeric references, a
// script body with raw "<" and "&", and a comment.
TEST(Html, ReadsQueriesAndWritesBackTheSameTree) {
    const std::string page =
        "<!DOCTYPE html>\n<html><head><script>if (a < b && c) x();</script></head>"
        "<body><form id=\"F\"><input type=text id=\"Name\" disabled><br/>"
        "<span id='s' style=\"position: absolute; top: 26px\">a &amp; b &lt;c&gt; &#65;&#x42;</span>"
        "<!-- kept --></form></body></html>";
    auto parsed = html::parse(page);
    ASSERT_TRUE(parsed.document) << parsed.error;
    html::Node* input = html::find_by_id(*parsed.document, "Name");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->is("INPUT"));
    // Attribute and tag names are matched without case, so "TYPE" finds type and is("INPUT")
    // matches input; a bare attribute reads as the empty string.
    EXPECT_EQ(*input->attr("TYPE"), "text");
    EXPECT_EQ(*input->attr("disabled"), "");
    html::Node* span = html::find_by_id(*parsed.document, "s");
    // inner_text decodes references: &amp; &lt; &gt; give & < >, and &#65; and &#x42; give A and
    // B.
    EXPECT_EQ(span->inner_text(), "a & b <c> AB");
    EXPECT_EQ(html::style_property(*span, "TOP"), "26px");
    // Style names are matched without case: "Top" replaces the existing top in place (26px becomes
    // 52px), and "Left", which is absent, is appended after it; the expected text shows both names
    // written in lower case.
    html::set_style_property(*span, "Top", "52px");
    html::set_style_property(*span, "Left", "50px");
    EXPECT_EQ(*span->attr("style"), "position: absolute; top: 52px; left: 50px");
    EXPECT_EQ(html::find_by_tag(*parsed.document, "form").size(), 1u);
    // The script body is kept as written, not decoded.
    EXPECT_EQ(html::find_by_tag(*parsed.document, "script")[0]->inner_text(), "if (a < b && c) x();");

    // Round trip: the text written, read again and written again must be identical, so the
    // writer's output is a fixed point of the reader.
    const std::string written = html::serialize(*parsed.document);
    auto again = html::parse(written);
    ASSERT_TRUE(again.document) << again.error << "\n" << written;
    EXPECT_EQ(html::serialize(*again.document), written);
    // The writer puts every value in double quotes, a bare attribute included (disabled=""), and
    // writes tag names in lower case.
    EXPECT_NE(written.find("<input type=\"text\" id=\"Name\" disabled=\"\">"), std::string::npos) << written;
    // Numeric references come back as their plain characters, while &, < and > are escaped again.
    EXPECT_NE(written.find("a &amp; b &lt;c&gt; AB"), std::string::npos);
}

TEST(Html, EditingKeepsParentsRight) {
    auto parsed = html::parse("<body><div id=\"a\"><p id=\"b\">x</p></div><div id=\"c\"></div></body>");
    ASSERT_TRUE(parsed.document);
    html::Node* b = html::find_by_id(*parsed.document, "b");
    html::Node* c = html::find_by_id(*parsed.document, "c");
    // detach unlinks b from its parent and hands it back, so the tree no longer finds it; append
    // then makes c its parent.
    auto kept = b->detach();
    EXPECT_EQ(html::find_by_id(*parsed.document, "b"), nullptr);
    c->append(kept);
    EXPECT_EQ(kept->parent, c);
    EXPECT_EQ(html::serialize(*parsed.document),
              "<body><div id=\"a\"></div><div id=\"c\"><p id=\"b\">x</p></div></body>");
}

TEST(Html, RefusesMalformedPagesWithTheLine) {
    struct Case {
        const char* page;
        const char* error;
    };
    const Case cases[] = {
        {"<a><b></a>", "line 1: </a> does not close the open element"},
        {"<body>\n<p>", "line 2: <p> is not closed"},
        {"<p>a & b</p>", "line 1: a bad character reference in text"},
        {"<p>&bogus;</p>", "line 1: a bad character reference in text"},
        {"<p>&#0;</p>", "line 1: a bad character reference in text"},
        {"a < b", "line 1: a bare \"<\" in text"},
        {"<p id=\"1\" id=\"2\"></p>", "line 1: attribute \"id\" given twice"},
        {"<p id=\"1\"class=\"x\"></p>", "line 1: attributes of <p> must be separated by blanks"},
        {"<p id=\"x></p>", "line 1: malformed value of \"id\""},
        {"</p>", "line 1: </p> does not close the open element"},
        {"<input></input>", "line 1: </input> does not close the open element"},
        {"<!-- open", "line 1: comment is not closed"},
        {"<p><!DOCTYPE html></p>", "line 1: unexpected \"<!\""},
        {"<script>x", "line 1: <script> is not closed"},
    };
    for (const Case& c : cases) {
        auto parsed = html::parse(c.page);
        EXPECT_EQ(parsed.document, nullptr) << c.page;
        EXPECT_EQ(parsed.error, c.error) << c.page;
    }
    // Nesting is bounded.
    std::string deep;
    // Three hundred nested divs pass the nesting bound; only the message is checked, not its line.
    for (int i = 0; i < 300; ++i) deep += "<div>";
    EXPECT_EQ(html::parse(deep).error.find("nested too deeply") != std::string::npos, true);
}

TEST(PropList, ReadsWritesAndCopies) {
    const std::string text =
        "# the wizard's models\n"
        "_MetaData {\n"
        "    DataBase {\n"
        "        ConnectionString = \"DSN=demo;UID=\\\"me\\\"\\n\\x01\"\n"
        "        _PageSize = -10\n"
        "        Tables {\n"
        "        }\n"
        "    }\n"
        "}\n"
        "\n"
        "DBColumn {\n"
        "    Nullable = 1\n"
        "}\n";
    auto parsed = proplist::parse(text);
    ASSERT_TRUE(parsed.list) << parsed.error;
    // Sublist names are matched without case: "_metadata" finds _MetaData.
    auto db = parsed.list->sublist("_metadata")->sublist("DataBase");
    ASSERT_TRUE(db);
    // The escapes \", \n and \x01 decode to a quote, a newline and the byte 1.
    EXPECT_EQ(db->find("ConnectionString")->text, "DSN=demo;UID=\"me\"\n\x01");
    EXPECT_EQ(db->find("_PageSize")->number, -10);
    EXPECT_TRUE(db->sublist("Tables"));
    const std::string written = proplist::serialize(*parsed.list);
    auto again = proplist::parse(written);
    ASSERT_TRUE(again.list) << again.error;
    EXPECT_EQ(proplist::serialize(*again.list), written);
    // A clone is deep; set replaces in place.
    auto copy = parsed.list->clone();
    copy->sublist("_MetaData")->sublist("DataBase")->set_number("_PageSize", 5);
    EXPECT_EQ(db->find("_PageSize")->number, -10);
    // Setting an existing name keeps its place (index 1) and changes its kind, here from number to
    // text.
    db->set_text("_PageSize", "x");
    EXPECT_EQ(db->entries[1].name, "_PageSize");
    EXPECT_EQ(db->entries[1].kind, proplist::Entry::Kind::Text);
}

// Duplicates are found without case (A, then a). A value is refused with a leading "+", trailing
// letters, nothing after "=", or nineteen digits; a "\x" escape with only one hex digit is refused
// too.
TEST(PropList, RefusesMalformedListsWithTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"A {\n", "line 1: \"A\" is not closed"},
        {"}\n", "line 1: \"}\" closes no list"},
        {"A = 1\nA = 2\n", "line 2: \"A\" is given twice"},
        {"A = 1\na = 2\n", "line 2: \"a\" is given twice"},
        {"A B = 1\n", "line 1: \"=\" or \"{\" is expected after the name"},
        {"A\"B = 1\n", "line 1: \"=\" or \"{\" is expected after the name"},
        {"= 1\n", "line 1: a property name is expected"},
        {"A = \"open\n", "line 1: a malformed text"},
        {"A = \"a\"b\"\n", "line 1: a malformed text"},
        {"A = \"\\q\"\n", "line 1: a malformed text"},
        {"A = \"\\x4\"\n", "line 1: a malformed text"},
        {"A = 1234567890123456789\n", "line 1: a malformed value"},
        {"A = +1\n", "line 1: a malformed value"},
        {"A = 1x\n", "line 1: a malformed value"},
        {"A =\n", "line 1: a malformed value"},
    };
    for (const Case& c : cases) {
        auto parsed = proplist::parse(c.text);
        EXPECT_EQ(parsed.list, nullptr) << c.text;
        EXPECT_EQ(parsed.error, c.error) << c.text;
    }
    std::string deep;
    // Forty nested lists already pass this format's bound, which is far lower than the HTML
    // reader's.
    for (int i = 0; i < 40; ++i) deep += "L {\n";
    EXPECT_NE(proplist::parse(deep).error.find("nested too deeply"), std::string::npos);
}

}  // namespace
