/*
 * Sends faulty Secrets Manager calls, many with more than one fault, to an opened service and
 * checks which refusal comes back. The fixture creates one secret, `db`, and the single test walks
 * a table of operation, body and expected refusal. The cases share that service, so they rely on
 * refused calls leaving nothing behind, which the closing ListSecrets count checks.
 */
#include "routes/secretsmanager/requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/refusal.hpp"
#include "test_support/secrets_calls.hpp"
#include "test_support/secrets_storage.hpp"

namespace quoravin::routes::secretsmanager::requests_tests {
namespace {

using nlohmann::json;

constexpr const char* account = "123456789012";
// One replication case repeats this name as a literal to ask for a replica in the call's own
// region, so a change here must reach that case too.
constexpr const char* region = "us-east-1";

class SecretsRequestsTest : public ::testing::Test, protected test_support::SecretsStorage {
  protected:
    SecretsRequestsTest() {
        test_support::secrets_call(*service, region, "CreateSecret",
                                   {{"Name", "db"}, {"SecretString", "v"}});
    }

    // Set before the constructor body runs, so the CreateSecret call there finds it open; the
    // SecretsStorage base is built earlier still.
    std::shared_ptr<services::secretsmanager::SecretsManager> service = opened(account);
};

// A member's refusal is raised where the operation reads it: a call with several faults is
// refused for the one the service meets first, whether that is another member's or the
// secret's own.
TEST_F(SecretsRequestsTest, ACallWithSeveralFaultsIsRefusedForTheFirstOneMet) {
    const auto invalid = [](std::string message) {
        return test_support::Refusal{"InvalidParameterException", std::move(message), 400};
    };
    const test_support::Refusal missing{"ResourceNotFoundException",
                                        "Secret or version was not found", 400};
    // The cases pin the order in which the service meets faults. With `nope` the missing secret
    // wins over a ResourcePolicy of 5; with `db` the malformed policy wins over the flag "x". A
    // replica without a Region yields to the bad flag, yet a first region of us-east-1 is refused
    // before the element 7. CreateSecret reports the existing name `db` ahead of its bad list,
    // while `fresh` gets the list's refusal.
    const struct {
        const char* operation;
        json body;
        test_support::Refusal refusal;
    } cases[] = {
        {"PutResourcePolicy", {{"SecretId", "nope"}, {"ResourcePolicy", 5}}, missing},
        {"PutResourcePolicy",
         {{"SecretId", "db"}, {"ResourcePolicy", "{"}, {"BlockPublicPolicy", "x"}},
         {"MalformedPolicyDocumentException", "Invalid resource policy", 400}},
        {"ReplicateSecretToRegions", {{"SecretId", "nope"}, {"AddReplicaRegions", "x"}}, missing},
        {"ReplicateSecretToRegions",
         {{"SecretId", "db"},
          {"AddReplicaRegions", {{{"Region", "eu-west-1"}}, {{"KmsKeyId", "k"}}}},
          {"ForceOverwriteReplicaSecret", "x"}},
         invalid("ForceOverwriteReplicaSecret must be a boolean")},
        {"ReplicateSecretToRegions",
         {{"SecretId", "db"}, {"AddReplicaRegions", {{{"Region", "us-east-1"}}, 7}}},
         invalid("Invalid or duplicate replica region")},
        {"RemoveRegionsFromReplication",
         {{"SecretId", "db"}, {"RemoveReplicaRegions", {1}}},
         invalid("Replica regions must be strings")},
        {"StopReplicationToReplica",
         {{"SecretId", ""}},
         invalid("SecretId must be a nonempty string")},
        {"CreateSecret",
         {{"Name", "other"}, {"ForceOverwriteReplicaSecret", nullptr}},
         invalid("ForceOverwriteReplicaSecret must be a boolean")},
        {"CreateSecret",
         {{"Name", "fresh"}, {"AddReplicaRegions", "x"}},
         invalid("AddReplicaRegions is required")},
        {"CreateSecret",
         {{"Name", "db"}, {"AddReplicaRegions", "x"}},
         {"ResourceExistsException", "Secret already exists", 400}},
        {"GetRandomPassword",
         {{"PasswordLength", 0}, {"ExcludeCharacters", 5}},
         invalid("PasswordLength must be 1 to 4096")},
        {"GetRandomPassword",
         {{"ExcludeCharacters", 5}, {"IncludeSpace", 1}},
         invalid("ExcludeCharacters must be a string")},
        {"CancelRotateSecret", {{"SecretId", 3}}, invalid("SecretId must be a nonempty string")},
    };
    for (const auto& c : cases) {
        // The cases fail on the same source line, so this trace is what names the operation and
        // body.
        SCOPED_TRACE(std::string(c.operation) + " " + c.body.dump());
        test_support::expect_refusal(
            [&] { test_support::secrets_call(*service, region, c.operation, c.body); }, c.refusal);
    }
    // Nothing was made by the refused calls.
    EXPECT_EQ(
        test_support::secrets_call(*service, region, "ListSecrets", json::object())["SecretList"]
            .size(),
        1u);
}

}  // namespace
}  // namespace quoravin::routes::secretsmanager::requests_tests
