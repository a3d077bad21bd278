/*
 * Exercises the directory against a real store and change log on disk, in a temporary directory
 * that belongs to each test. The fixture's open() goes through with_store, so calling it again on
 * the same directory acts as a restart and shows what was kept. The tests cover the seeded
 * policies, replacement of the seed by stored state, refusal of another account's catalog, the
 * wording of entity errors, and authentication with root and stored user keys.
 */
#include "services/iam/directory.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "test_support/iam_records.hpp"
#include "test_support/signed_post_form.hpp"
#include "test_support/temp_directory.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::services::iam::directory {
namespace {

using clients::catalog::DiskSnapshotStore;
using clients::catalog::protection::SecretProtector;
using nlohmann::json;

const clock::WallTime kNow{std::chrono::seconds(1773500966)};  // 2026-03-14T15:09:26Z

// A fixed key, so whatever one opened directory seals can be opened by the next one. A random key
// per call would tie the stored files to a single protector.
std::shared_ptr<const SecretProtector> test_protector() {
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(9);
    return SecretProtector::from_key(key);
}

// GoogleTest constructs a new fixture for each test, so no stored state passes from one test to
// another. Within one test, every opened directory shares the same files, protector and clock.
class IamTest : public ::testing::Test {
  protected:
    std::shared_ptr<DiskSnapshotStore> store() {
        return std::make_shared<DiskSnapshotStore>(directory / "iam.json", "iam", protector);
    }
    // The store file is the same for every account, while the change log's name contains the
    // account. Opening with a different account therefore meets the document the first one wrote.
    std::shared_ptr<Iam> open(const std::string& account = "123456789012") {
        return Iam::with_store(account, std::make_shared<ids::SequentialIds>(), clock, store(),
                               std::make_shared<clients::catalog::ChangeLog>(
                                   directory.path(), "iam", account + "/iam", protector,
                                   clients::catalog::ChangeLog::Options{}),
                               protector, std::make_shared<credentials::OsSecrets>());
    }

    test_support::TempDirectory directory;
    std::shared_ptr<const SecretProtector> protector = test_protector();
    // Nothing advances this clock, which is why the tests can compare creation times with kNow
    // exactly.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(kNow);
};

TEST_F(IamTest, NewDirectoryHoldsTheSixAwsManagedPolicies) {
    const auto iam = open();
    struct Expected {
        const char* arn;
        const char* id;
        std::size_t document_bytes;
    };
    // Byte order of the ARNs: upper case before lower case, the root path before /service-role/.
    const std::vector<Expected> expected = {
        {"arn:aws:iam::aws:policy/AWSStepFunctionsFullAccess", "ANPAAWSAWSSTEPFUNCTIO", 92},
        {"arn:aws:iam::aws:policy/AdministratorAccess", "ANPAAWSADMINISTRATORA", 85},
        {"arn:aws:iam::aws:policy/ReadOnlyAccess", "ANPAAWSREADONLYACCESS", 116},
        {"arn:aws:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole",
         "ANPAAWSAWSLAMBDABASIC", 148},
        {"arn:aws:iam::aws:policy/service-role/AWSLambdaRole", "ANPAAWSAWSLAMBDAROLE", 107},
        {"arn:aws:iam::aws:policy/service-role/AmazonECSTaskExecutionRolePolicy",
         "ANPAAWSAMAZONECSTASKE", 148},
    };
    iam->catalog().read([&](const catalog::IamState& state) {
        // A fatal assertion, because the loop below steps through the map by the length of the
        // expected list; with fewer policies the iterator would run past the end. Inside a lambda
        // it leaves only the lambda, not the test.
        ASSERT_EQ(state.policies.size(), expected.size());
        auto entry = state.policies.begin();
        for (const auto& want : expected) {
            SCOPED_TRACE(want.arn);
            const auto& policy = *entry->second;
            EXPECT_EQ(entry->first, want.arn);
            EXPECT_EQ(policy.arn, want.arn);
            EXPECT_EQ(policy.id, want.id);
            // Byte counts pin the documents exactly, so even an added space in the JSON fails. The
            // value 148 appears twice because two policies share one document.
            EXPECT_EQ(policy.document.size(), want.document_bytes);
            EXPECT_TRUE(json::accept(policy.document));
            EXPECT_EQ(policy.created, kNow);
            EXPECT_FALSE(policy.description);
            EXPECT_TRUE(policy.tags.empty());
            ++entry;
        }
        EXPECT_TRUE(state.users.empty() && state.roles.empty() && state.groups.empty());
    });
    // Opening and reading alone must not write the catalog document.
    EXPECT_FALSE(std::filesystem::exists(directory / "iam.json"));
}

TEST_F(IamTest, StoredStateReplacesTheSeedWhole) {
    // The directory is a temporary and is gone at the end of this statement, without a call to
    // stop(). What the next open() finds is what the transaction itself recorded.
    open()->catalog().transact([](catalog::IamState& state) {
        state.policies.erase("arn:aws:iam::aws:policy/ReadOnlyAccess");
        models::iam::User alice;
        alice.name = "alice";
        alice.arn = "arn:aws:iam::123456789012:user/alice";
        state.users.put("alice", alice);
    });
    const auto reopened = open();
    reopened->catalog().read([](const catalog::IamState& state) {
        // Six seeded policies less the erased one. If the seed were merged into the stored state,
        // the erased policy would return and the count would be six.
        EXPECT_EQ(state.policies.size(), 5u);
        EXPECT_FALSE(state.policies.contains("arn:aws:iam::aws:policy/ReadOnlyAccess"));
        EXPECT_TRUE(state.users.contains("alice"));
    });
    // The stop writes the document, which names its account.
    reopened->stop();
    // Written as try and catch instead of EXPECT_THROW so that the message can be checked as well.
    // ADD_FAILURE marks the case in which open() returns normally.
    try {
        open("222222222222");
        ADD_FAILURE() << "opened a catalog of another account";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "IAM catalog schema or account does not match");
    }
}

// Pins code, status and exact text, since clients see them. The two messages differ in form: the
// missing entity's begins with "The" and ends in "cannot be found", while the duplicate's starts
// with the kind itself.
TEST_F(IamTest, EntityErrors) {
    const auto missing = no_such("policy", "arn:aws:iam::aws:policy/X");
    EXPECT_EQ(missing.code, "NoSuchEntity");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message, "The policy with name arn:aws:iam::aws:policy/X cannot be found.");
    const auto taken = entity_exists("group", "Admins");
    EXPECT_EQ(taken.code, "EntityAlreadyExists");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.message, "group with name Admins already exists.");
}

// Stores the records directly through a transaction, checks the key lookup by itself, and then
// checks whole signed forms, so a failure shows which of the two layers broke.
TEST_F(IamTest, AuthenticatesTheRootAndStoredUserKeys) {
    auto iam = open();
    iam->with_credential_protection(protector, std::make_shared<credentials::OsSecrets>())
        .with_root_credentials({"AKIAROOTKEY", "root-secret"});
    // Built from the shared credential_label and the key's own id, the label under which the
    // lookup below must be able to open the sealed secret.
    const std::string label = std::string(credentials::credential_label) + "AKIAUSERKEY";
    iam->catalog().transact([&](catalog::IamState& state) {
        models::iam::User alice;
        alice.name = "alice";
        alice.arn = "arn:aws:iam::123456789012:user/alice";
        alice.id = "AIDA1";
        state.users.put("alice", alice);
        auto key = test_support::credential("access", "AKIAUSERKEY", "alice", "AIDA1");
        key.secret = protector->protect("user-secret", label);
        state.credentials.put("AKIAUSERKEY", key);
        // An SSH credential with the same owner, to show that the lookup goes by the kind of
        // credential and not just by its id.
        state.credentials.put("AKIASSHKEY",
                              test_support::credential("ssh", "AKIASSHKEY", "alice", "AIDA1"));
    });

    const auto identity = iam->credentials().access_key_identity("AKIAUSERKEY");
    // Fatal, because the lines after it dereference the optional.
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->user_name, "alice");
    EXPECT_EQ(identity->user_id, "AIDA1");
    EXPECT_EQ(identity->secret, "user-secret");
    EXPECT_EQ(identity->status, "Active");
    EXPECT_FALSE(iam->credentials().access_key_identity("AKIASSHKEY"));
    EXPECT_FALSE(iam->credentials().access_key_identity("AKIANOBODY"));

    // Taken after the root credentials are set: an authenticator receives them when it is made.
    const auto authenticator = iam->authenticator();
    EXPECT_EQ(authenticator
                  .authenticate_post(test_support::signed_post_form("AKIAROOTKEY", "root-secret"))
                  .arn,
              "arn:aws:iam::123456789012:root");
    const auto user = authenticator.authenticate_post(
        test_support::signed_post_form("AKIAUSERKEY", "user-secret"));
    EXPECT_EQ(user.arn, "arn:aws:iam::123456789012:user/alice");
    EXPECT_EQ(user.user_name, "alice");
    // Three ways to fail: a known root key with a wrong secret, a user key with the root's valid
    // secret, and an id nobody owns. The second shows that a secret counts only together with its
    // own key.
    for (const auto& [key, secret] : std::vector<std::pair<std::string, std::string>>{
             {"AKIAROOTKEY", "wrong"}, {"AKIAUSERKEY", "root-secret"}, {"AKIANOBODY", "x"}}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(authenticator.authenticate_post(test_support::signed_post_form(key, secret)),
                     AwsError);
    }
}

}  // namespace
}  // namespace quoravin::services::iam::directory
