// Strings, the SQL scanner, connection strings and the SQL text helper.
#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>

#include <string>

namespace {

// strCatQuoted appends its argument wrapped in single quotes with each embedded quote doubled;
// strCopyQuoted does the same with a chosen quote character, and strCopyUnquoted strips the outer
// quotes and undoubles.
TEST(Text, QuotingDoublesEmbeddedQuotes) {
    std::string s = "NAME = ";
    strCatQuoted(s, "O'BRIEN");
    EXPECT_EQ(s, "NAME = 'O''BRIEN'");
    EXPECT_EQ(strCopyQuoted("a\"b", '"'), "\"a\"\"b\"");
    EXPECT_EQ(strCopyUnquoted("'O''BRIEN'"), "O'BRIEN");
}

TEST(Text, BoundedCopiesAlwaysTerminate) {
    char buf[6];
    bool cut = false;
    // A 6-byte buffer holds at most 5 characters plus the terminator, so 8 source characters copy
    // as 5 and the cut flag is set.
    EXPECT_EQ(BUTSTCPY(buf, sizeof buf, "abcdefgh", &cut), 5u);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(buf, "abcde");
    BUTSTCPY(buf, sizeof buf, "ab");
    // The result is the total length: "ab" plus the 3 characters of "cdef" that fit gives 5, and
    // 'f' is dropped.
    EXPECT_EQ(BUTSTCAT(buf, sizeof buf, "cdef", &cut), 5u);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(buf, "abcde");
}

TEST(Text, LikeMatchAndHex) {
    struct Case { const char* text; const char* pattern; bool match; };
    // % matches any run including none, _ exactly one character, matching ignores case ("e_p" fits
    // "EMP"), and a backslash makes the following _ literal.
    const Case cases[] = {{"EMP", "E%", true}, {"EMP", "e_p", true}, {"EMP", "E_", false}, {"A_B", "A\\_B", true},
                          {"AXB", "A\\_B", false}, {"", "%", true}, {"abc", "%%c", true}};
    for (const Case& c : cases) EXPECT_EQ(strLikeMatch(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
    EXPECT_EQ(hexify("\x01\xAB", 2), "01AB");
    std::string out;
    EXPECT_TRUE(dehexify("01ab", out));
    EXPECT_EQ(out, "\x01\xAB");
    out.clear();
    EXPECT_TRUE(dehexify("abc", out));  // odd count: the first digit alone
    EXPECT_EQ(out, std::string("\x0A\xBC", 2));
    // Any character outside 0-9, a-f and A-F fails the conversion.
    EXPECT_FALSE(dehexify("zz", out));
    EXPECT_FALSE(isHexString(""));
    // The name after the last separator is returned for both backslash and slash paths.
    EXPECT_EQ(bosParseName("C:\\drivers\\drvamber.dll"), "drvamber.dll");
    EXPECT_EQ(bosParseName("/usr/lib/libdrvtest.so"), "libdrvtest.so");
}

TEST(Text, TokensOutsideQuotes) {
    // Matching ignores case but needs whole words outside quoted literals, so "updated" and 'for
    // update' do not count.
    EXPECT_TRUE(isTokenWithinCi("select * from t for update", "UPDATE"));
    EXPECT_FALSE(isTokenWithinCi("select 'for update' from t", "update"));
    EXPECT_FALSE(isTokenWithinCi("select updated from t", "update"));
    // a phrase: its words in sequence, any blanks between them
    EXPECT_TRUE(isTokenWithinCi("select * from emp start with mgr is null connect  by prior empno = mgr", "CONNECT BY"));
    // The first lone "connect" does not end the search; the phrase is still found at the second
    // one.
    EXPECT_TRUE(isTokenWithinCi("select 1 from t connect connect by x", "CONNECT BY"));
    EXPECT_FALSE(isTokenWithinCi("select 'connect by' from t", "CONNECT BY"));
    // A comma between the words breaks the phrase, though blanks may vary.
    EXPECT_FALSE(isTokenWithinCi("select connect, by from t", "CONNECT BY"));
    EXPECT_FALSE(isTokenWithinCi("select connected by from t", "CONNECT BY"));
    EXPECT_FALSE(isTokenWithinCi("select 1 from t", ""));
}

TEST(Scanner, QuotesNumbersMarkersAndEscapes) {
    KaScanner sc("SELECT 'it''s', \"Q\"\"N\", 1.5e3, ? {fn X()} 'open");
    std::vector<std::pair<KaTokenType, std::string>> got;
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next()) got.emplace_back(t.type, std::string(t.text));
    // Blanks yield no tokens, so the 15 are SELECT, the two quoted items, three commas, the
    // number, the marker, {, fn, X, the two parentheses, } and the unterminated string.
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[1], std::make_pair(KaTokenType::String, std::string("'it''s'")));
    EXPECT_EQ(got[3], std::make_pair(KaTokenType::QuotedName, std::string("\"Q\"\"N\"")));
    EXPECT_EQ(got[5], std::make_pair(KaTokenType::Number, std::string("1.5e3")));
    EXPECT_EQ(got[7].first, KaTokenType::Parameter);
    EXPECT_EQ(got[8].first, KaTokenType::EscapeOpen);
    EXPECT_EQ(got[14].second, "'open");
    KaScanner again("'open");
    // An unclosed string still comes back as one token running to the end of the text, flagged as
    // unterminated.
    EXPECT_TRUE(again.next().unterminated);
    KaScanner args("a, f(b, c), 'x,y'");
    EXPECT_EQ(args.getDelimitedToken(','), "a");
    // Commas inside parentheses or quotes do not split, and leading blanks stay in each piece.
    EXPECT_EQ(args.getDelimitedToken(','), " f(b, c)");
    EXPECT_EQ(args.getDelimitedToken(','), " 'x,y'");
}

TEST(ValueParser, BracesKeysAndRoundTrip) {
    KaValueParser p;
    // The empty pair from ";;" is skipped, "}}" inside braces stands for one }, and the key "Extra
    // " is found without its blank while the value keeps its leading one.
    ASSERT_TRUE(p.parse("DSN=x;PWD={a;b}}c};uid=scott;;Extra = 1"));
    ASSERT_NE(p.find("pwd"), nullptr);
    EXPECT_EQ(*p.find("PWD"), "a;b}c");
    EXPECT_EQ(*p.find("UID"), "scott");
    EXPECT_EQ(*p.find("Extra"), " 1");
    KaValueParser q;
    // toString must brace values holding ; or } again for the reparse to give the same values.
    ASSERT_TRUE(q.parse(p.toString()));
    EXPECT_EQ(*q.find("PWD"), "a;b}c");
    EXPECT_EQ(*q.find("Extra"), " 1");
    p.addAttribute("dsn", "y");  // keys without case: replaces
    EXPECT_EQ(*p.find("DSN"), "y");
    std::size_t bad = 0;
    KaValueParser r;
    EXPECT_FALSE(r.parse("DSN=x;PWD={never closed", &bad));
    // 10 is the offset of the unclosed opening brace.
    EXPECT_EQ(bad, 10u);
}

TEST(SqlString, VerbsAndMarkers) {
    struct Case { const char* sql; int verb; int params; };
    // The verb is found past leading blanks and a parenthesis, and markers inside quoted strings
    // or quoted names are not counted.
    const Case cases[] = {{"select * from t where a = ?", BaseSqlString::verbSelect, 1},
                          {"  (SELECT 1)", BaseSqlString::verbSelect, 0},
                          {"INSERT INTO t VALUES (?, '?', \"?\", ?)", BaseSqlString::verbInsert, 2},
                          {"update t set a = ?", BaseSqlString::verbUpdate, 1},
                          {"DROP TABLE t", BaseSqlString::verbDrop, 0},
                          {"{call p(?)}", BaseSqlString::verbOther, 1}};
    for (const Case& c : cases) {
        BaseSqlString s(c.sql);
        EXPECT_EQ(s.getVerb(), c.verb) << c.sql;
        EXPECT_EQ(s.countParams(), c.params) << c.sql;
    }
    BaseSqlString s("INSERT INTO t VALUES (?, '?', ?)");
    std::string out;
    int n = 0;
    // The callback receives 1-based marker numbers, and n counts the markers it replaced.
    s.paramSubstFmtCnt(out, [](int i) { return ":V" + std::to_string(i); }, n);
    EXPECT_EQ(out, "INSERT INTO t VALUES (:V1, '?', :V2)");
    EXPECT_EQ(n, 2);
}

TEST(Setup, SecretKeysAreThoseThatHoldAPassword) {
    for (const char* key : {"PWD", "pwd", "Password", "PASSWORD", "Passwd", "SRVRPWD", "ServerPassword"})
        EXPECT_TRUE(kaIsSecretKey(key)) << key;
    // Only whole key names count, so keys that merely begin with PWD or Password are not secret.
    for (const char* key : {"PasswordEncryption", "UID", "PWDLength", "Description", ""})
        EXPECT_FALSE(kaIsSecretKey(key)) << key;
}

}  // namespace
