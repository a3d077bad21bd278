#include "services/iam/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "clients/catalog/protection.hpp"
#include "test_support/error_of.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::credentials {
namespace {

using models::config::IamEnforcement;
using nlohmann::json;
using test_support::error_of;

struct Refusal {
    std::string code;
    int status;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

template <typename F>
Refusal refusal(F&& call) {
    const auto error = error_of(std::forward<F>(call));
    return {error.code, error.status, error.message};
}

class CredentialsTest : public ::testing::Test {
  protected:
    CredentialsTest() { iam->principals().create_principal("user", "alice", "/", {}, std::nullopt); }

    std::size_t stored_count() const {
        return iam->catalog().read(
            [](const catalog::IamState& state) { return state.credentials.size(); });
    }

    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST(CredentialIds, PrefixAndSixteenCharactersOfTheBase32Alphabet) {
    const struct {
        const char* prefix;
        std::uint8_t first;
        const char* id;
    } cases[] = {
        // Only the low five bits count: 32 maps to "A" again, 255 to "7".
        {"AKIA", 0, "AKIAABCDEFGHIJKLMNOP"},
        {"APKA", 16, "APKAQRSTUVWXYZ234567"},
        {"ASCA", 32, "ASCAABCDEFGHIJKLMNOP"},
        {"ACCA", 240, "ACCAQRSTUVWXYZ234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        struct Fixed final : SecretSource {
            std::uint8_t first;
            std::string bytes(std::size_t count) const override {
                std::string out;
                for (std::size_t i = 0; i < count; ++i) out.push_back(char(first + i));
                return out;
            }
        } source;
        source.first = c.first;
        EXPECT_EQ(directory::Credentials::credential_id(source, c.prefix), c.id);
    }
    const auto random = directory::Credentials::credential_id(OsSecrets(), "AKIA");
    EXPECT_EQ(random.size(), 20u);
    EXPECT_EQ(random.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
}

TEST_F(CredentialsTest, CreatedKeyShowsItsSecretOnceAndStoresItSealed) {
    const auto created = iam->credentials().create_access_key("alice");
    const std::string id = created.at("id");
    const std::string secret = created.at("secret");
    EXPECT_EQ(id.substr(0, 4), "AKIA");
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(secret.size(), 40u);
    EXPECT_EQ(created.at("user_name"), "alice");
    EXPECT_EQ(created.at("status"), "Active");
    EXPECT_EQ(created.at("created"), "2026-03-14T15:09:26.250+00:00");
    EXPECT_EQ(created.at("last_used"), (json{{"Region", "N/A"}, {"ServiceName", "N/A"}}));

    const auto listed = iam->credentials().credentials_for("alice", "access");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].contains("secret"));
    EXPECT_EQ(listed[0].at("user_id"), iam->principals().principal("user", "alice").at("id"));

    const auto sealed = iam->catalog().read(
        [&](const catalog::IamState& state) { return state.credentials.find(id)->secret.value(); });
    EXPECT_EQ(sealed.find(secret), std::string::npos);
    EXPECT_EQ(stored.protector()->unprotect(sealed, credential_label + id), secret);
    EXPECT_EQ(refusal([&] {
                  stored.protector()->unprotect(sealed, std::string(credential_label) + "AKIAX");
              }),
              (Refusal{"InternalFailure", 500, "Cannot authenticate encrypted value"}));

    const auto identity = iam->credentials().access_key_identity(id);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->secret, secret);
    EXPECT_EQ(identity->user_name, "alice");

    // A key made before a restart still opens after it.
    const auto reopened = stored.open();
    const auto again = reopened->credentials().access_key_identity(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->secret, secret);
    EXPECT_EQ(refusal([&] {
                  directory::Iam::with_store("123456789012", stored.ids, stored.clock, nullptr,
                                             nullptr, nullptr, stored.secrets);
              }).code,
              "InternalFailure");
}

TEST_F(CredentialsTest, RefusalsChangeNothing) {
    const auto first = iam->credentials().create_access_key("alice").at("id").get<std::string>();
    const auto second = iam->credentials().create_access_key("alice").at("id").get<std::string>();
    iam->credentials().update_credential("alice", "access", first, "Inactive");
    iam->credentials().update_credential("alice", "access", second, "Inactive");
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    const Refusal limit{"LimitExceeded", 409, "User credential limit exceeded"};
    const Refusal status{"ValidationError", 400, "Credential status must be Active or Inactive"};
    const Refusal foreign{"NoSuchEntity", 404,
                          "The credential with name " + first + " cannot be found."};
    const struct {
        const char* name;
        std::function<void()> call;
        Refusal expected;
    } cases[] = {
        {"third key, both inactive", [&] { iam->credentials().create_access_key("alice"); }, limit},
        {"lower-case status", [&] { iam->credentials().update_credential("alice", "access", first, "active"); },
         status},
        {"status before lookup", [&] { iam->credentials().update_credential("x", "access", "AKIAX", ""); },
         status},
        {"another user's key", [&] { iam->credentials().update_credential("bob", "access", first, "Active"); },
         foreign},
        {"delete another user's key", [&] { iam->credentials().delete_credential("bob", "access", first); },
         foreign},
        {"another kind", [&] { iam->credentials().delete_credential("alice", "ssh", first); }, foreign},
        {"missing user",
         [&] { iam->credentials().create_access_key("carol"); },
         {"NoSuchEntity", 404, "The user with name carol cannot be found."}},
        {"invalid user name",
         [&] { iam->credentials().create_access_key(std::string(65, 'a')); },
         {"ValidationError", 400, "Invalid IAM entity name"}},
        {"list for a missing user",
         [&] { iam->credentials().credentials_for("carol", "access"); },
         {"NoSuchEntity", 404, "The user with name carol cannot be found."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.call), c.expected);
        EXPECT_EQ(stored_count(), 2u);
    }
    iam->credentials().delete_credential("alice", "access", first);
    EXPECT_FALSE(iam->credentials().access_key_identity(first));
    iam->credentials().create_access_key("alice");
    EXPECT_EQ(stored_count(), 2u);
}

TEST_F(CredentialsTest, OwnerReplacedBetweenBuildAndAddIsRefused) {
    const auto record = iam->credentials().credential_base("alice", "access", "AKIAREPLACEDOWNER234");
    iam->principals().delete_principal("user", "alice");
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    EXPECT_EQ(refusal([&] { iam->credentials().add_credential(record, access_key_limit); }),
              (Refusal{"NoSuchEntity", 404, "The user with name alice cannot be found."}));
    EXPECT_EQ(stored_count(), 0u);
}

TEST_F(CredentialsTest, TwoConcurrentCreatesPastOneKeySeeOneLimitRefusal) {
    iam->credentials().create_access_key("alice");
    std::atomic<int> refused{0};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            try {
                iam->credentials().create_access_key("alice");
                ++made;
            } catch (const AwsError& error) {
                if (error.message == "User credential limit exceeded") ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(iam->credentials().credentials_for("alice", "access").size(), 2u);
}

TEST_F(CredentialsTest, DuplicateRuleComesBeforeTheLimit) {
    const auto add = [&](const char* user, const char* kind, const char* id, const char* print,
                         std::size_t limit) {
        auto record = iam->credentials().credential_base(user, kind, id);
        record.fingerprint = print;
        iam->credentials().add_credential(record, limit);
    };
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    add("alice", "ssh", "APKAAAAAAAAAAAAAAAAA", "f1", 5);
    add("bob", "ssh", "APKABBBBBBBBBBBBBBBB", "f1", 5);  // another user may hold the same key
    add("alice", "certificate", "ASCAAAAAAAAAAAAAAAAA", "c1", 2);
    EXPECT_EQ(refusal([&] { add("alice", "ssh", "APKACCCCCCCCCCCCCCCC", "f1", 1); }),
              (Refusal{"DuplicateSSHPublicKey", 400, "SSH public key is already uploaded"}));
    EXPECT_EQ(refusal([&] { add("bob", "certificate", "ASCABBBBBBBBBBBBBBBB", "c1", 2); }),
              (Refusal{"DuplicateCertificate", 409, "Certificate is already uploaded"}));
}

TEST_F(CredentialsTest, ConsoleKeyIsMadeOnceAndRefusedOnceRevoked) {
    const Refusal enforced{"InvalidInput", 400,
                           "Console mode with enforced IAM requires AWS_ACCESS_KEY_ID and "
                           "AWS_SECRET_ACCESS_KEY for an authorized local identity"};
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::All); }), enforced);
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::IamOnly); }), enforced);
    EXPECT_EQ(stored_count(), 0u);

    const auto pair = iam->credentials().ui_credentials(IamEnforcement::Off);
    EXPECT_EQ(pair.first.substr(0, 4), "AKIA");
    EXPECT_EQ(pair.second.size(), 40u);
    const auto user = iam->principals().principal("user", "quoravin-ui");
    EXPECT_EQ(user.at("path"), "/quoravin/");
    EXPECT_EQ(user.at("arn"), "arn:aws:iam::123456789012:user/quoravin/quoravin-ui");
    EXPECT_EQ(user.at("attached"), json::array({"arn:aws:iam::aws:policy/AdministratorAccess"}));
    const auto key = iam->credentials().credentials_for("quoravin-ui", "access").at(0);
    EXPECT_EQ(key.at("created"), user.at("created"));
    EXPECT_EQ(stored.open()->credentials().ui_credentials(IamEnforcement::Record), pair);
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::All); }), enforced);

    const Refusal revoked{"InvalidInput", 400,
                          "The automatic UI access key was revoked; supply explicit AWS "
                          "credentials for console mode"};
    iam->credentials().update_credential("quoravin-ui", "access", pair.first, "Inactive");
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::Off); }), revoked);
    iam->credentials().update_credential("quoravin-ui", "access", pair.first, "Active");
    EXPECT_EQ(iam->credentials().ui_credentials(IamEnforcement::Off), pair);
    iam->credentials().delete_credential("quoravin-ui", "access", pair.first);
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::Off); }), revoked);
    EXPECT_EQ(stored_count(), 0u);

    iam->catalog().transact(
        [](catalog::IamState& state) { state.account_settings.put("quoravin-ui-access-key", 7); });
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::Off); }),
              (Refusal{"InternalFailure", 500, "Invalid UI credential reference"}));
}

TEST_F(CredentialsTest, ConsoleKeyIsNotMadeBesideAUserOfItsName) {
    iam->principals().create_principal("user", "Quoravin-UI", "/", {}, std::nullopt);
    EXPECT_EQ(refusal([&] { iam->credentials().ui_credentials(IamEnforcement::Off); }),
              (Refusal{"EntityAlreadyExists", 409,
                       "quoravin-ui already exists; supply explicit AWS credentials for console "
                       "mode"}));
    EXPECT_EQ(stored_count(), 0u);
}

}  // namespace
}  // namespace quoravin::services::iam::credentials
