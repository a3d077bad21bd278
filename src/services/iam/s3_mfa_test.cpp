#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/error_of.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/mfa/component.hpp"

namespace quoravin::services::iam::directory {
namespace {

using nlohmann::json;
using test_support::error_of;

constexpr const char* root_arn = "arn:aws:iam::123456789012:root";
constexpr const char* root_serial = "arn:aws:iam::123456789012:mfa/root-device";
const std::string root_seed(20, '\x5a');

class RootMfaTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();
    const mfa::Totp totp{root_seed, "account-root"};

    std::uint64_t step() const {
        const auto now = stored.clock->now().time_since_epoch();
        return static_cast<std::uint64_t>(
                   std::chrono::floor<std::chrono::seconds>(now).count()) / 30;
    }
    json setting() {
        return iam->catalog().read([](const catalog::IamState& state) {
            const auto* found = state.account_settings.find("s3_root_mfa");
            return found ? *found : json();
        });
    }
    void expect_refused(const std::function<void()>& call, const char* what) {
        const auto error = error_of(call);
        EXPECT_EQ(error.code, "AccessDenied") << what;
        EXPECT_EQ(error.status, 403) << what;
        EXPECT_EQ(error.message, "Invalid or replayed account-root MFA code") << what;
    }
};

TEST_F(RootMfaTest, EachCodeOfTheWindowWorksOnceAndOnlyForward) {
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, totp.code(step())); },
                   "no device yet");
    iam->mfa().configure_root_mfa(root_serial, mfa::base32(root_seed));
    EXPECT_EQ(setting().size(), 2u);  // serial and secret only
    const auto now = step();
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, totp.code(now - 2)); },
                   "two steps back");
    iam->mfa().verify_root(root_arn, root_serial, totp.code(now - 1));
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, totp.code(now - 1)); }, "replay");
    iam->mfa().verify_root(root_arn, root_serial, totp.code(now + 1));
    EXPECT_EQ(setting().at("last_counter"), now + 1);
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, totp.code(now)); },
                   "older than the last");
    stored.clock->advance(std::chrono::seconds(30));
    iam->mfa().verify_root(root_arn, root_serial, totp.code(now + 2));

    const auto code = totp.code(now + 3);
    expect_refused([&] {
        iam->mfa().verify_root("arn:aws:iam::123456789012:user/alice", root_serial, code);
    }, "an IAM user");
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, code.substr(1)); }, "5 digits");
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, code + "0"); }, "7 digits");
    expect_refused([&] { iam->mfa().verify_root(root_arn, "arn:aws:iam::123456789012:mfa/other", code); },
                   "another serial");
    // The refusals moved nothing: the code is still good once.
    EXPECT_EQ(setting().at("last_counter"), now + 2);
}

TEST_F(RootMfaTest, EnrolmentKeepsTheDeviceForTheSameValuesOnly) {
    iam->mfa().configure_root_mfa(root_serial, mfa::base32(root_seed));
    iam->mfa().verify_root(root_arn, root_serial, totp.code(step()));
    const auto kept = setting();
    // A restart with the same values keeps the counter.
    iam->stop();
    iam.reset();
    iam = stored.open();
    iam->mfa().configure_root_mfa(root_serial, mfa::base32(root_seed));
    EXPECT_EQ(setting(), kept);
    expect_refused([&] { iam->mfa().verify_root(root_arn, root_serial, totp.code(step())); },
                   "replay after restart");
    // Another seed enrols a fresh device.
    const std::string other(20, '\x11');
    iam->mfa().configure_root_mfa(root_serial, mfa::base32(other));
    EXPECT_FALSE(setting().contains("last_counter"));
    iam->mfa().verify_root(root_arn, root_serial, mfa::Totp(other, "account-root").code(step()));
}

TEST_F(RootMfaTest, EnrolmentRefusals) {
    const struct {
        std::string serial;
        std::string text;
        const char* message;
    } cases[] = {
        {root_serial, "gezdgnbvgy3tqojqgezdgnbvgy3tqojq", "Invalid base32 root MFA seed"},
        {root_serial, mfa::base32(root_seed) + "====", "Invalid base32 root MFA seed"},
        {root_serial, mfa::base32(std::string(19, 'a')), "Invalid root MFA enrollment"},
        {root_serial, mfa::base32(std::string(129, 'a')), "Invalid root MFA enrollment"},
        {"arn:aws:iam::123456789012:mfa/", mfa::base32(root_seed), "Invalid root MFA enrollment"},
        {"arn:aws:iam::123456789012:mfa/" + std::string(129, 'n'), mfa::base32(root_seed),
         "Invalid root MFA enrollment"},
        {"arn:aws:iam::123456789012:mfa/a b", mfa::base32(root_seed), "Invalid root MFA enrollment"},
        {"arn:aws:iam::123456789012:mfa/a:b", mfa::base32(root_seed), "Invalid root MFA enrollment"},
        {"arn:aws:iam::999999999999:mfa/root", mfa::base32(root_seed), "Invalid root MFA enrollment"},
        {"arn:aws:iam::123456789012:u2f/root", mfa::base32(root_seed), "Invalid root MFA enrollment"},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { iam->mfa().configure_root_mfa(c.serial, c.text); });
        EXPECT_EQ(error.code, "InvalidInput") << c.serial;
        EXPECT_EQ(error.message, c.message) << c.serial;
        EXPECT_EQ(error.to_string().find(c.text), std::string::npos);
    }
    EXPECT_TRUE(setting().is_null());
    for (const std::size_t size : {20u, 128u}) {
        EXPECT_NO_THROW(iam->mfa().configure_root_mfa(root_serial, mfa::base32(std::string(size, 'a'))));
    }
}

TEST_F(RootMfaTest, ASeedThatDoesNotOpenGivesTheProtectorsError) {
    iam->mfa().configure_root_mfa(root_serial, mfa::base32(root_seed));
    iam->catalog().transact([](catalog::IamState& state) {
        auto record = *state.account_settings.find("s3_root_mfa");
        // Sealed for another serial, so it does not authenticate here.
        record["secret"] = state.account_settings.find("s3_root_mfa")->at("secret");
        record["serial"] = "arn:aws:iam::123456789012:mfa/moved";
        state.account_settings.put("s3_root_mfa", record);
    });
    const auto error = error_of([&] {
        iam->mfa().verify_root(root_arn, "arn:aws:iam::123456789012:mfa/moved", totp.code(step()));
    });
    EXPECT_EQ(error.code, "InternalFailure");
    EXPECT_EQ(error.message, "Cannot authenticate encrypted value");
}

}  // namespace
}  // namespace quoravin::services::iam::directory
