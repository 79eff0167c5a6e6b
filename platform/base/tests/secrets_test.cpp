// Secrets in connection strings and keyword lists: every form a secret is written in, masked and left out, from
// one table; the attributes as ODBC reads them; the fixed-slot form that traces use.
#include <gtest/gtest.h>

#include <string>

#include <base/secrets.h>

namespace zv::base {
namespace {

using namespace std::string_literals;

TEST(Secrets, EveryFormIsMaskedAndLeftOut) {
    struct Case {
        std::string text;
        std::string masked;
        std::string without;  // without_secrets
    };
    const Case cases[] = {
        // The keys that hold a secret, in any case, and keys ending so.
        {"DSN=a;PWD=secret;UID=b", "DSN=a;PWD=***;UID=b", "DSN=a;UID=b"},
        {"password=x", "password=***", ""},
        {"Passwd=abc;", "Passwd=***;", ""},
        {"DSN=demo;PASSWD=pw2zz", "DSN=demo;PASSWD=***", "DSN=demo"},
        {"pWd=Mixed;DSN=d", "pWd=***;DSN=d", "DSN=d"},
        {"SRVRPWD=x;ServerPassword=y;UID=u", "SRVRPWD=***;ServerPassword=***;UID=u", "UID=u"},
        {"XPWD=gone;DSN=d", "XPWD=***;DSN=d", "DSN=d"},
        // Keys that only begin so are settings like any other.
        {"PasswordEncryption=1;PWDLength=8", "PasswordEncryption=1;PWDLength=8", "PasswordEncryption=1;PWDLength=8"},
        // Blanks around the key, the '=' and the value.
        {"DSN=a; PWD = hunter1", "DSN=a; PWD = ***", "DSN=a"},
        {" PWD\t=\tp ;UID=u", " PWD\t=\t***;UID=u", "UID=u"},
        // Braced values: ';' and '=' inside, "}}" for a brace, an unclosed brace running to the end.
        {"DSN=a;PWD={to;p}}s};UID=b", "DSN=a;PWD=***;UID=b", "DSN=a;UID=b"},
        {"DSN=demo;PWD={ab}}cd;efgh}", "DSN=demo;PWD=***", "DSN=demo"},
        {"PWD = { a;b=c } ;UID=u", "PWD = ***;UID=u", "UID=u"},
        {"PWD={never;closed", "PWD=***", ""},
        {"Driver={SQL Server};Server=s;Pwd=p", "Driver={SQL Server};Server=s;Pwd=***", "Driver={SQL Server};Server=s"},
        // Keyword lists: one attribute per line, or NUL-terminated attributes.
        {"DSN=a\nPWD=x\r\nUID=u", "DSN=a\nPWD=***\r\nUID=u", "DSN=a;UID=u"},
        {"DSN=a\0PWD=x\0UID=u\0\0"s, "DSN=a\0PWD=***\0UID=u\0\0"s, "DSN=a;UID=u"},
        // Texts around a connection string: the word before '=' is the key.
        {"connect failed: DSN=a;PWD=hunter7", "connect failed: DSN=a;PWD=***", "connect failed: DSN=a"},
        {"rc=0 PWD=x", "rc=0 PWD=***", "rc=0 PWD=***"},
        {"UID=a PWD={b;c}", "UID=a PWD=***", "UID=a PWD=***"},
        {"PWD=x PWD={a;b}", "PWD=***", ""},
        // A secret inside another value is still hidden (ODBC would read it as part of DSN's name).
        {"DSN={x;PWD=y}", "DSN={x;PWD=***", "DSN={x;PWD=***"},
        // Nothing to hide.
        {"PWD=;UID=u", "PWD=;UID=u", "UID=u"},
        {"no secrets here", "no secrets here", ""},
        {"", "", ""},
        {"=;;=x;PWD", "=;;=x;PWD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mask_secrets(c.text), c.masked);
        EXPECT_EQ(without_secrets(c.text), c.without);
        EXPECT_EQ(mask_secrets(c.masked), c.masked) << "masking twice changes nothing";
    }
}

TEST(Secrets, FoundAtTheirPlaces) {
    const std::string text = "DSN=a;PWD={x;y} ;pwd=z";
    EXPECT_EQ(find_secrets(text), (std::vector<SecretRange>{{10, 16}, {21, 22}}));
    EXPECT_TRUE(find_secrets("DSN=a;UID=b").empty());
}

TEST(Secrets, SecretKeys) {
    for (const char* key : {"PWD", "pwd", "Password", "PASSWORD", "passwd", "SRVRPWD", "ServerPassword", " PWD "})
        EXPECT_TRUE(is_secret_key(key)) << key;
    for (const char* key : {"PasswordEncryption", "UID", "PWDLength", "Description", "PW", ""})
        EXPECT_FALSE(is_secret_key(key)) << key;
}

TEST(ConnectionString, AttributesAsOdbcReadsThem) {
    struct Row {
        const char* text;
        const char* key;
        const char* value;  // nullptr: absent
    };
    const Row rows[] = {
        {"DSN=Orders;UID=clerk;PWD=s3cret;", "PWD", "s3cret"},
        {"dsn=Orders;uid=clerk", "UID", "clerk"},
        {"DSN=Orders;XPWD=no;PWD=yes", "PWD", "yes"},  // a key ending in another is not it
        {"DSN=Orders;UID=clerk", "PWD", nullptr},
        {"PWD={a;b}}c};DSN=x", "PWD", "a;b}c"},
        {"PWD={a;b}}c};DSN=x", "DSN", "x"},
        {"PWD={ab}}cd;efgh};DSN=x", "PWD", "ab}cd;efgh"},
        {" DSN = Orders ; UID=u", "DSN", "Orders"},
        {"DRIVER={X Y};DSN=z", "DSN", "z"},
        {"junk;DSN=q", "DSN", "q"},
        {"DSN=first;DSN=second", "DSN", "first"},
        {"DSN=a\nUID=b", "UID", "b"},
        {"DSN=a=b", "DSN", "a=b"},
        {"DSN=", "DSN", ""},
        {"=x", "", nullptr},
        {"", "DSN", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.key);
        const auto v = connection_value(r.text, r.key);
        if (!r.value) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(*v, r.value);
        }
    }
    const auto attributes = parse_connection_string(" DSN = a ;PWD={b;c} x;UID=u");
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[1].key, "PWD");
    EXPECT_EQ(attributes[1].value, "b;c");
    EXPECT_EQ(attributes[1].begin, 10u);
    EXPECT_EQ(attributes[1].value_begin, 14u);
    EXPECT_EQ(attributes[1].end, 21u);  // what follows the closing brace belongs to the attribute
}

TEST(Secrets, FixedSlotsStayTerminatedOrFull) {
    char slot[32] = "DSN=a;PWD=longer secret";
    mask_secrets_in_slot(slot, sizeof slot);
    EXPECT_EQ(std::string(slot, sizeof slot), "DSN=a;PWD=***"s + std::string(19, '\0'));
    // A mask longer than the value it hides: a terminated text stays terminated...
    char terminated[6] = "PWD=x";
    mask_secrets_in_slot(terminated, sizeof terminated);
    EXPECT_EQ(std::string(terminated, sizeof terminated), "PWD=*\0"s);
    // ...and a full slot (a fixed-size item without a terminator) may stay full.
    char full[5] = {'P', 'W', 'D', '=', 'x'};
    mask_secrets_in_slot(full, sizeof full);
    EXPECT_EQ(std::string(full, sizeof full), "PWD=*");
    char plain[8] = "DSN=a";
    mask_secrets_in_slot(plain, sizeof plain);
    EXPECT_STREQ(plain, "DSN=a");
}

}  // namespace
}  // namespace zv::base
