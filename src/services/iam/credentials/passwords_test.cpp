/*
 * Checks the password rules, the policy validation and the Argon2id hashes as plain functions,
 * then drives login profiles through a directory opened from StoredIam. The profile tests change
 * passwords through the credential operations and read the stored record straight from the
 * catalog, because the operations' own view leaves the hashes out. Which password sits where is
 * told by running verify_hash over the current hash and then the history, newest first.
 * Overlapping changes are covered twice: with real threads, and with a secret source that runs a
 * second change in the middle of the first.
 */
#include "services/iam/credentials/passwords.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "test_support/error_of.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::credentials {
namespace {

using nlohmann::json;
using test_support::error_of;

// Counts copies of the piece, not bytes: six copies of the two-byte e-acute make twelve bytes but
// six characters, which is how the length cases below tell the two counts apart.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A stored policy with every flag false and the given minimum length.
json plain_policy(int minimum) {
    auto policy = default_policy();
    policy["MinimumPasswordLength"] = minimum;
    return policy;
}

// Most cases break or meet one rule at a time. Under the fallback policy "abcDE12" has three
// classes but only seven characters, and "abcdefgh" has eight characters but only one class, so
// each is refused for a different reason.
TEST(EnforcePassword, CountsCharactersAndChecksClassesAndRequirements) {
    auto symbols = plain_policy(6);
    symbols["RequireSymbols"] = true;
    auto lower = plain_policy(6);
    lower["RequireLowercaseCharacters"] = true;
    // Requires all four classes by name, unlike the fallback policy, which is content with some
    // three of the four: "abcDE123" passes there without a symbol but would fail here.
    auto everything = plain_policy(6);
    for (const char* name : {"RequireSymbols", "RequireNumbers", "RequireUppercaseCharacters",
                             "RequireLowercaseCharacters"}) {
        everything[name] = true;
    }
    const struct {
        const char* label;
        json policy;
        std::string password;
        bool passes;
    } cases[] = {
        {"six e-acutes (twelve bytes)", plain_policy(6), repeat("\xC3\xA9", 6), true},
        {"five e-acutes", plain_policy(6), repeat("\xC3\xA9", 5), false},
        {"six identical small letters", plain_policy(6), "aaaaaa", true},
        {"128 characters", plain_policy(6), repeat("a", 128), true},
        {"129 characters", plain_policy(6), repeat("a", 129), false},
        {"129 under a minimum of 128", plain_policy(128), repeat("a", 129), false},
        {"tab, line feed, carriage return", plain_policy(6), "ab\tc\nd\re", true},
        {"bell character", plain_policy(6), "abcdef\x07", false},
        {"euro sign", plain_policy(6), "abcdef\xE2\x82\xAC", false},
        {"not UTF-8", plain_policy(6), "abcdef\xFF", false},
        {"full stop is no symbol", symbols, "abcdef.", false},
        {"apostrophe is a symbol", symbols, "abcdef'", true},
        {"every one of the 20 symbols", symbols, "abcdef!@#$%^&*()_+-=[]{}|'", true},
        {"tilde is no symbol", symbols, "abcdef~", false},
        {"e-acute is no small letter", lower, "ABCDE\xC3\xA9", false},
        {"all four classes", everything, "aB3#xyz", true},
        {"no digit", everything, "aBc#xyz", false},
        {"fallback: eight small letters", unset_policy(), "abcdefgh", false},
        {"fallback: seven characters of three classes", unset_policy(), "abcDE12", false},
        {"fallback: eight of capitals, smalls, digits", unset_policy(), "abcDE123", true},
        {"fallback: eight of smalls, digits, symbols", unset_policy(), "abc#$123", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.passes) {
            EXPECT_NO_THROW(enforce_password(c.policy, c.password));
        } else {
            const auto error = error_of([&] { enforce_password(c.policy, c.password); });
            // Every refusal carries the same code, status and message, so a caller cannot learn
            // from the error whether length, a forbidden character or a missing class was the
            // cause.
            EXPECT_EQ(error.code, "PasswordPolicyViolation");
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.message, "Password does not satisfy the account password policy");
        }
    }
    // Each symbol alone satisfies RequireSymbols.
    for (const char symbol : std::string_view("!@#$%^&*()_+-=[]{}|'")) {
        // Each password is seven characters long, above the minimum of 6, so only the symbol rule
        // is at stake. Looping over a string_view keeps the literal's closing NUL out; a loop over
        // the literal itself would try it as a twentieth-and-first symbol.
        EXPECT_NO_THROW(enforce_password(symbols, std::string("abcdef") + symbol)) << symbol;
    }
}

// The numeric limits are tried on both sides of each edge where the table gives one, such as 5 and
// 6 or 128 and 129 for the length. A number must also be a JSON integer: 8.0 is refused although
// its value is whole. The last two cases hold two bad members each, and the error belongs to the
// name that sorts first: "HardExpiry" comes before "MaxPasswordAge", so the boolean message wins
// over the range message.
TEST(CheckedPolicy, RangesTypesAndTheFirstBadMemberByName) {
    constexpr const char* range = "Password policy number outside valid range";
    constexpr const char* boolean = "Password policy field requires a boolean";
    constexpr const char* unknown = "Unknown password policy field";
    const struct {
        const char* label;
        json fields;
        const char* error;  // null: accepted
    } cases[] = {
        {"length 6", {{"MinimumPasswordLength", 6}}, nullptr},
        {"length 128", {{"MinimumPasswordLength", 128}}, nullptr},
        {"length 5", {{"MinimumPasswordLength", 5}}, range},
        {"length 129", {{"MinimumPasswordLength", 129}}, range},
        {"age 1", {{"MaxPasswordAge", 1}}, nullptr},
        {"age 1095", {{"MaxPasswordAge", 1095}}, nullptr},
        {"age 0", {{"MaxPasswordAge", 0}}, range},
        {"age 1096", {{"MaxPasswordAge", 1096}}, range},
        {"reuse 24", {{"PasswordReusePrevention", 24}}, nullptr},
        {"reuse 25", {{"PasswordReusePrevention", 25}}, range},
        {"reuse -1", {{"PasswordReusePrevention", -1}}, range},
        {"length true", {{"MinimumPasswordLength", true}}, range},
        {"length \"8\"", {{"MinimumPasswordLength", "8"}}, range},
        {"length 8.5", {{"MinimumPasswordLength", 8.5}}, range},
        {"length 8.0", {{"MinimumPasswordLength", 8.0}}, range},
        {"flag 1", {{"RequireSymbols", 1}}, boolean},
        {"ExpirePasswords", {{"ExpirePasswords", true}}, unknown},
        {"minimum_types", {{"minimum_types", 3}}, unknown},
        {"HardExpiry before MaxPasswordAge", {{"MaxPasswordAge", 0}, {"HardExpiry", 1}}, boolean},
        {"AllowUsers before Minimum",
         {{"MinimumPasswordLength", 3}, {"AllowUsersToChangePassword", "x"}},
         boolean},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(checked_policy(c.fields));
        } else {
            const auto error = error_of([&] { checked_policy(c.fields); });
            EXPECT_EQ(error.message, c.error);
            EXPECT_EQ(error.status, 400);
        }
    }
    // Something other than an object is refused under a code of its own, while an empty object is
    // a valid update that yields the defaults, not the stricter policy of unset_policy().
    EXPECT_EQ(error_of([] { checked_policy(json::array()); }).code, "InvalidInput");
    EXPECT_EQ(checked_policy(json::object()), default_policy());
    const auto aged = checked_policy({{"MaxPasswordAge", 90}, {"RequireSymbols", true}});
    // ExpirePasswords follows from MaxPasswordAge being given. It is an output only: the table
    // above shows that an update naming it is refused as unknown.
    EXPECT_TRUE(aged["ExpirePasswords"]);
    EXPECT_TRUE(aged["RequireSymbols"]);
    // checked_policy sees only the fields of this update, so a flag set by an earlier one, as
    // RequireSymbols was just above, falls back to false when it is left out.
    EXPECT_FALSE(checked_policy({{"MinimumPasswordLength", 10}})["RequireSymbols"]);
}

// A PHC string made by the library itself with other parameters.
std::string library_hash(argon2_type type, std::uint32_t version, std::string_view password) {
    // A fixed salt of 16 bytes will do here, since these hashes are only fed back to verify_hash
    // and never compared with one another.
    const std::string salt = "0123456789abcdef";
    std::vector<char> encoded(256);
    // The arguments begin with t=2, m=64 and p=1, far less memory than the m=19456 of
    // hash_password. The null pointer says that the raw 32-byte output is not wanted, only the
    // encoded string.
    const auto rc =
        argon2_hash(2, 64, 1, password.data(), password.size(), salt.data(), salt.size(), nullptr,
                    32, encoded.data(), encoded.size(), type, version);
    // ASSERT_EQ returns without a value and so does not compile in a function that returns a
    // string; EXPECT_EQ records the failure and goes on.
    EXPECT_EQ(rc, ARGON2_OK);
    return encoded.data();
}

TEST(PasswordHashes, PhcStringsOfOursAndOfOtherParameters) {
    const OsSecrets secrets;
    const auto first = hash_password(secrets, "Str0ng#Passw0rd");
    const auto second = hash_password(secrets, "Str0ng#Passw0rd");
    EXPECT_TRUE(first.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << first;
    // After the parameters come the salt and the output in base64 without padding: 16 bytes take
    // 22 characters, 32 bytes take 43, and one "$" stands between them.
    EXPECT_EQ(first.size(), std::string("$argon2id$v=19$m=19456,t=2,p=1$").size() + 22 + 1 + 43);
    // The same password hashed twice differs because each call draws a new salt. Hashes can
    // therefore be matched to a password only through verify_hash, not by comparing strings.
    EXPECT_NE(first, second);
    EXPECT_TRUE(verify_hash(first, "Str0ng#Passw0rd"));
    EXPECT_TRUE(verify_hash(second, "Str0ng#Passw0rd"));
    EXPECT_FALSE(verify_hash(first, "Str0ng#Passw0rD"));

    // These hashes have another type, version and memory cost than hash_password uses, so
    // verify_hash can accept them only by taking the parameters from the string itself.
    const auto argon2i = library_hash(Argon2_i, ARGON2_VERSION_10, "old one");
    const auto argon2d = library_hash(Argon2_d, ARGON2_VERSION_10, "old one");
    const auto v19 = library_hash(Argon2_id, ARGON2_VERSION_13, "old one");
    ASSERT_NE(argon2i.find("$v=16$"), std::string::npos);
    EXPECT_TRUE(verify_hash(argon2i, "old one"));
    EXPECT_TRUE(verify_hash(argon2d, "old one"));
    EXPECT_FALSE(verify_hash(argon2d, "old two"));
    // Without "$v=" the version is 19: right for a version 19 hash, wrong for a version 16 one.
    auto without_version = [](std::string text, std::string_view field) {
        // The text is a copy, so the original hash stays whole for later checks. If the field were
        // not there, find would give npos and erase would throw out_of_range, which fails the test
        // instead of silently checking an unchanged hash.
        return text.erase(text.find(field), field.size());
    };
    EXPECT_TRUE(verify_hash(without_version(v19, "$v=19"), "old one"));
    EXPECT_FALSE(verify_hash(without_version(argon2i, "$v=16"), "old one"));

    // Several of these keep the salt and output of a hash that does match the password, with only
    // one part spoiled: the last character, the missing p, or version 18. The memory cost of
    // 4294967295 KiB, about 4 TiB, must also come back as false and not as an exception.
    for (const std::string& garbage :
         {std::string(), std::string("not a hash"), std::string("$argon2x$v=19$m=64,t=2,p=1$a$b"),
          first.substr(0, first.size() - 1) + "$", without_version(first, ",p=1"),
          std::string("$argon2id$v=19$m=4294967295,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$") +
              first.substr(first.rfind('$') + 1),
          std::string("$argon2id$v=18") + first.substr(first.find("$m="))}) {
        EXPECT_FALSE(verify_hash(garbage, "Str0ng#Passw0rd")) << garbage;
    }
}

class LoginProfilesTest : public ::testing::Test {
  protected:
    LoginProfilesTest() { iam->principals().create_principal("user", "alice", "/", {}, std::nullopt); }

    // Returns a copy of the whole record, so the tests can look at hash and history after the read
    // has ended. The id comes from the public view, which does show it.
    models::iam::Credential stored_profile() const {
        const auto id = iam->credentials().login_profile("alice").at("id").get<std::string>();
        return iam->catalog().read(
            [&](const catalog::IamState& state) { return *state.credentials.find(id); });
    }

    // Must stay declared before the directory: members are initialised in this order, and open()
    // is called on this object. Destruction runs the other way, so the fixture lets go of the
    // directory first.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

// With a limit of 3, a new password is compared with the current one and the two before it. After
// four passwords the current is Password-4 and the history holds 3, 2 and 1, so 4, 3 and 2 are
// refused while 1 is free again.
TEST_F(LoginProfilesTest, ReuseLimitReachesTheCurrentAndTheNMinusOneBefore) {
    iam->credentials().update_password_policy({{"PasswordReusePrevention", 3}});
    iam->credentials().create_login_profile("alice", "Password-1", false);
    iam->credentials().update_login_profile("alice", "Password-2", std::nullopt);
    iam->credentials().update_login_profile("alice", "Password-3", std::nullopt);
    iam->credentials().update_login_profile("alice", "Password-4", std::nullopt);
    for (const char* reused : {"Password-4", "Password-3", "Password-2"}) {
        const auto error = error_of([&] { iam->credentials().update_login_profile("alice", reused, true); });
        EXPECT_EQ(error.code, "PasswordPolicyViolation") << reused;
    }
    // The refused updates also asked for a reset flag of true. It is still false, so a refusal
    // changes no part of the profile; value_or(true) makes a missing flag fail as well.
    EXPECT_FALSE(stored_profile().password_reset_required.value_or(true));
    iam->credentials().update_login_profile("alice", "Password-1", std::nullopt);
    EXPECT_TRUE(verify_hash(*stored_profile().password_hash, "Password-1"));
}

TEST_F(LoginProfilesTest, HistoryKeepsTheLatestTwentyFour) {
    iam->credentials().create_login_profile("alice", "Password-0", false);
    // From here on the test works on its own copy of the record, which replace_password alters in
    // place.
    auto profile = stored_profile();
    const auto first_hash = *profile.password_hash;
    // Password-0 and 25 replacements make 26 passwords. Password-25 ends up as the current one,
    // the history holds 24 down to 1, and Password-0 is the one pushed out.
    for (int i = 1; i <= 25; ++i) {
        iam->credentials().replace_password(unset_policy(), profile, "Password-" + std::to_string(i));
    }
    ASSERT_TRUE(profile.history);
    EXPECT_EQ(profile.history->size(), 24u);
    EXPECT_TRUE(verify_hash(profile.history->front(), "Password-24"));
    EXPECT_TRUE(verify_hash(profile.history->back(), "Password-1"));
    // Looking for the exact string is enough, because the history keeps the hashes that were once
    // current, and it spares another round of Argon2 runs.
    EXPECT_EQ(std::find(profile.history->begin(), profile.history->end(), first_hash),
              profile.history->end());
}

TEST_F(LoginProfilesTest, ProfilesKeepHashesOnlyAndErrorsComeInTheirOrder) {
    const auto view = iam->credentials().create_login_profile("alice", "Str0ngPassw0rd", false);
    for (const char* hidden : {"password_hash", "history"}) EXPECT_FALSE(view.contains(hidden));
    EXPECT_EQ(view.at("password_reset_required"), false);
    EXPECT_TRUE(view.at("created").get<std::string>().ends_with("+00:00"));
    // The profile just made is the only credential in the catalog, so the first entry is the right
    // one. The whole record is dumped, hidden members included, to show that the clear password is
    // nowhere in it.
    const auto document = iam->catalog().read(
        [](const catalog::IamState& state) { return json(*state.credentials.begin()->second); });
    EXPECT_EQ(document.dump().find("Str0ngPassw0rd"), std::string::npos);
    // An existing profile wins over a password that breaks the policy.
    EXPECT_EQ(error_of([&] { iam->credentials().create_login_profile("alice", "weak", false); }).code,
              "EntityAlreadyExists");
    // A wrong current password wins over a new one that breaks the policy.
    const auto wrong = error_of([&] { iam->credentials().change_password("alice", "nope", "weak"); });
    EXPECT_EQ(wrong.code, "AccessDenied");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.message, "The current password is incorrect");
    // Without a password only the reset flag changes; the next line still gives the old password
    // as the current one.
    iam->credentials().update_login_profile("alice", std::nullopt, true);
    // No policy is stored and the fallback sets no reuse limit, so changing to the same password
    // is allowed. It counts as a real change: the old hash moves into the history and the reset
    // flag is cleared.
    iam->credentials().change_password("alice", "Str0ngPassw0rd", "Str0ngPassw0rd");
    const auto changed = stored_profile();
    EXPECT_EQ(changed.password_reset_required, false);
    ASSERT_TRUE(changed.history);
    EXPECT_TRUE(verify_hash(changed.history->front(), "Str0ngPassw0rd"));
    iam->credentials().delete_login_profile("alice");
    EXPECT_EQ(error_of([&] { iam->credentials().delete_login_profile("alice"); }).code, "NoSuchEntity");
    // With the profile gone, the policy check is reached: eight small letters are long enough but
    // only one class. The lookup after it shows that the refused creation left no profile behind.
    EXPECT_EQ(error_of([&] { iam->credentials().create_login_profile("alice", "abcdefgh", false); }).code,
              "PasswordPolicyViolation");
    EXPECT_EQ(error_of([&] { iam->credentials().login_profile("alice"); }).code, "NoSuchEntity");
}

TEST_F(LoginProfilesTest, ConcurrentChangesEachStartOverOnTheOthersResult) {
    iam->credentials().create_login_profile("alice", "Password-0", false);
    constexpr int writers = 4;
    std::vector<std::thread> threads;
    for (int i = 1; i <= writers; ++i) {
        // The number is captured by value, since the loop goes on changing its own variable while
        // the threads run. An exception leaving a thread would end the whole test program, so a
        // failed update cannot pass unnoticed.
        threads.emplace_back([&, i] {
            iam->credentials().update_login_profile("alice", "Password-" + std::to_string(i), std::nullopt);
        });
    }
    for (auto& thread : threads) thread.join();
    // Serially, every change keeps the one before in the history: nothing is lost.
    const auto profile = stored_profile();
    ASSERT_TRUE(profile.history);
    ASSERT_EQ(profile.history->size(), static_cast<std::size_t>(writers));
    // The writers finish in no fixed order, but the password set before they started must be the
    // oldest entry, and the history is newest first.
    EXPECT_TRUE(verify_hash(profile.history->back(), "Password-0"));
    std::vector<std::string> seen;
    for (int i = 0; i <= writers; ++i) {
        const auto password = "Password-" + std::to_string(i);
        // The current hash and the four in the history are searched for each of the five
        // passwords. A lost change would show up as a password with no match, one applied twice as
        // a password with two.
        int matches = verify_hash(*profile.password_hash, password) ? 1 : 0;
        for (const auto& earlier : *profile.history) matches += verify_hash(earlier, password);
        EXPECT_EQ(matches, 1) << password;
    }
}

// Random bytes from the system, after running `intrude` once, at the first draw: a password's salt
// is drawn while its hash is planned outside the catalog's lock, so `intrude` lands exactly between
// the plan's read and its commit.
class IntrudingSecrets final : public SecretSource {
  public:
    std::string bytes(std::size_t count) const override {
        // The callback is taken out of the member before it runs. One of the changes sets a
        // password and so draws a salt from this same source; with the callback still in place it
        // would call itself without end.
        if (intrude) std::exchange(intrude, nullptr)();
        return OsSecrets().bytes(count);
    }
    // Mutable because bytes() is const and yet has to clear the callback after its single use.
    mutable std::function<void()> intrude;
};

// Each change makes the plan for Password-1 out of date before it is committed, and the result
// must be as if the change had come first. Committing the stale plan would let a ten-character
// password past a minimum of 20, drop Password-X from the history, or write to a profile that no
// longer exists.
TEST(LoginProfilesRace, AChangeBetweenPlanAndCommitStartsTheOperationOver) {
    const struct {
        const char* name;
        std::function<void(directory::Iam&)> change;
        const char* expected_code;                    // empty: the update succeeds
        std::vector<std::string> expected_passwords;  // current first, then the history
    } cases[] = {
        {"the policy tightened: the serial result refuses",
         [](directory::Iam& iam) {
             iam.credentials().update_password_policy({{"MinimumPasswordLength", 20}});
         },
         "PasswordPolicyViolation",
         {"Password-0"}},
        {"another change of the profile: kept in the history",
         [](directory::Iam& iam) { iam.credentials().update_login_profile("alice", "Password-X", std::nullopt); },
         "",
         {"Password-1", "Password-X", "Password-0"}},
        {"the user deleted and made again: the profile is gone",
         [](directory::Iam& iam) {
             // The new user has the old name but no login profile, so an operation that looked
             // only at the name would not notice the exchange.
             iam.credentials().delete_login_profile("alice");
             iam.principals().delete_principal("user", "alice");
             iam.principals().create_principal("user", "alice", "/", {}, std::nullopt);
         },
         "NoSuchEntity",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::StoredIam stored;
        auto secrets = std::make_shared<IntrudingSecrets>();
        // The source has to be in place before open(), so that the directory draws from it.
        stored.secrets = secrets;
        auto iam = stored.open();
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->credentials().create_login_profile("alice", "Password-0", false);
        // Set only now, because creating the profile also draws a salt and would use up the single
        // intrusion before the update under test.
        secrets->intrude = [&] { c.change(*iam); };
        const auto update = [&] { iam->credentials().update_login_profile("alice", "Password-1", std::nullopt); };
        if (*c.expected_code != '\0') {
            EXPECT_EQ(error_of(update).code, c.expected_code);
        } else {
            update();
        }
        // An empty callback proves that the update drew a salt and the change ran; without this, a
        // case could pass with no overlap at all.
        EXPECT_FALSE(secrets->intrude) << "the change never ran";
        if (c.expected_passwords.empty()) {
            EXPECT_EQ(error_of([&] { iam->credentials().login_profile("alice"); }).code, "NoSuchEntity");
            continue;
        }
        const auto id = iam->credentials().login_profile("alice").at("id").get<std::string>();
        const auto profile = iam->catalog().read(
            [&](const catalog::IamState& state) { return *state.credentials.find(id); });
        std::vector<std::string> hashes{*profile.password_hash};
        // A profile whose password was never replaced may have no history, as in the first case,
        // and then the current hash stands alone.
        for (const auto& earlier : profile.history.value_or(std::vector<std::string>{})) {
            hashes.push_back(earlier);
        }
        // Stops here when the counts differ, since the loop below uses one index for both lists.
        ASSERT_EQ(hashes.size(), c.expected_passwords.size());
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            EXPECT_TRUE(verify_hash(hashes[i], c.expected_passwords[i])) << i;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::iam::credentials
