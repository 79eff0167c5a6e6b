// Stored passwords: the record's form, the iteration count a process uses, and which records a logon rewrites.
// The test runs with ZV_DBSERVER_PASSWORD_ITERATIONS=1, below the floor, so it also shows the floor holds.
#include "password_record.h"

#include <gtest/gtest.h>

#include <string>

namespace dbserver {
namespace {

// passwordIterations() must equal the floor here, and the record must carry 1000 as its count
// followed by exactly 64 characters after the prefix.
TEST(PasswordRecord, CountFromTheEnvironmentNeverBelowTheFloor) {
    EXPECT_EQ(passwordIterations(), kMinPasswordIterations);
    std::string record = passwordRecord("salt", "secret");
    // rfind starting at position 0 can only match at 0, so this checks that the record starts with
    // the prefix.
    EXPECT_EQ(record.rfind("pbkdf2-sha256$1000$", 0), 0u) << record;
    EXPECT_EQ(record.size(), std::string("pbkdf2-sha256$1000$").size() + 64);
}

TEST(PasswordRecord, MatchesOnlyItsPasswordAndSalt) {
    std::string record = passwordRecord("salt", "secret");
    // The flag starts true, so the check below shows that a successful match cleared it.
    bool outdated = true;
    EXPECT_TRUE(passwordMatches("salt", record, "secret", outdated));
    EXPECT_FALSE(outdated);
    // The password, the salt and an empty password are each changed once; a change of letter case
    // alone is enough to fail.
    EXPECT_FALSE(passwordMatches("salt", record, "Secret", outdated));
    EXPECT_FALSE(passwordMatches("SALT", record, "secret", outdated));
    EXPECT_FALSE(passwordMatches("salt", record, "", outdated));
    // unmatchableRecord() matches neither an empty password nor a real one.
    EXPECT_FALSE(passwordMatches("salt", unmatchableRecord(), "", outdated));
    EXPECT_FALSE(passwordMatches("salt", unmatchableRecord(), "secret", outdated));
}

TEST(PasswordRecord, WhichMatchesAreWrittenAgain) {
    struct Case {
        const char* name;
        std::string record;
        bool outdated;
    };
    const Case cases[] = {
        {"fewer iterations than the process uses", passwordRecord("s", "pw", 999), true},
        {"as many", passwordRecord("s", "pw", kMinPasswordIterations), false},
        {"more: kept, never weakened", passwordRecord("s", "pw", 5000), false},
        {"the older salted SHA-256 form", passwordHash("s", "pw"), true},
    };
    for (const Case& c : cases) {
        // The flag starts as the opposite of the expected value, so a call that never wrote it
        // fails the check below.
        bool outdated = !c.outdated;
        EXPECT_TRUE(passwordMatches("s", c.record, "pw", outdated)) << c.name;
        EXPECT_EQ(outdated, c.outdated) << c.name;
    }
}

TEST(PasswordRecord, MalformedRecordsMatchNothing) {
    // The counts are empty, zero, negative, not all digits and overlong, and the last record has
    // no '$' after its count.
    const char* records[] = {"pbkdf2-sha256$", "pbkdf2-sha256$0$", "pbkdf2-sha256$-5$00", "pbkdf2-sha256$12x$00",
                             "pbkdf2-sha256$999999999999$00", "pbkdf2-sha256$1000"};
    for (const char* r : records) {
        bool outdated = false;
        EXPECT_FALSE(passwordMatches("s", r, "pw", outdated)) << r;
    }
}

}  // namespace
}  // namespace dbserver
