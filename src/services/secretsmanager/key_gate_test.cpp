/*
 * Drives a whole SecretsManager over a fake KMS to pin down which key rights each operation asks
 * for and what a refusal leaves behind. The fake writes one line per authorization, and a test
 * takes those lines to compare them with the expected sequence, which also empties the log for the
 * next step. Refusals are provoked by disabling a key or naming an unknown one, then the secret is
 * read back to show that nothing changed. A last test runs a service without any key provider.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "services/invocation/key_provider.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::secretsmanager::key_gate_tests {
namespace {

using models::secretsmanager::CreateSecret;
using models::secretsmanager::SecretWrite;
using nlohmann::json;

constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";

// KMS as the gate sees it: the keys "k1" and "k2" exist; a key in `disabled` is refused as KMS
// refuses a disabled key; every authorization is noted.
class FakeKeys final : public invocation::KeyProvider {
  public:
    // The three methods that handle key material throw, so a test fails if the service does more
    // than authorize through this provider.
    invocation::GeneratedKey generate(const models::caller::Caller&, std::string_view,
                                      const models::kms::EncryptionContext&) override {
        throw std::logic_error("not used");
    }
    models::kms::WrappedKey wrap(const models::caller::Caller&, std::string_view,
                                 const models::kms::DataKey&,
                                 const models::kms::EncryptionContext&) override {
        throw std::logic_error("not used");
    }
    models::kms::DataKey unwrap(const models::caller::Caller&, const models::kms::WrappedKey&,
                                const models::kms::EncryptionContext&) override {
        throw std::logic_error("not used");
    }
    void authorize(const models::caller::Caller& caller, std::string_view key_id,
                   std::string_view action,
                   const models::kms::EncryptionContext& context) override {
        std::lock_guard lock(mutex);
        // Noted before the checks, so refused attempts are in the log too; this is why tests call
        // take() after a refusal. A line reads action, key, version id and caller ARN.
        calls.push_back(std::string(action) + " " + std::string(key_id) + " " +
                        context.at("SecretVersionId") + " " + caller.arn);
        if (key_id != "k1" && key_id != "k2")
            throw AwsError("NotFoundException", "Key not found", 404);
        if (disabled.contains(std::string(key_id))) {
            throw AwsError("DisabledException", "Key is disabled", 400);
        }
        // Set only when the authorization is granted, so a refused call leaves the previous ARN
        // here.
        last_arn = context.at("SecretARN");
    }
    // Hands over the log and leaves it empty, so the next take() shows only what came after.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::set<std::string> disabled;
    std::string last_arn;
};

class KeyGateTest : public ::testing::Test {
  protected:
    // Without this call a secret under a customer key would be refused, as the last test shows.
    KeyGateTest() { service.with_keys(keys); }

    json create(const std::string& name, std::optional<std::string> key,
                std::optional<std::string> value = "v",
                std::optional<std::string> token = std::nullopt) {
        CreateSecret request;
        request.name = name;
        request.write.secret_string = std::move(value);
        request.write.client_request_token = std::move(token);
        return service.create(region, request, key, caller);
    }
    // Gives the refusal as one line, such as "DecryptionFailure (400) Key is disabled", or "none"
    // when the call goes through.
    std::string refused(const std::function<void()>& call) {
        return test_support::outcome_line(call, {"{code} ({status}) {message}", "none"});
    }

    // Sent as client request tokens; they come back as the version ids in the noted lines, which
    // makes the expected texts predictable.
    const std::string v1 = std::string(32, '1');
    const std::string v2 = std::string(32, '2');
    models::caller::Caller caller{"arn:aws:iam::123456789012:user/u", "u", "AKIA", ""};
    std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
    SecretsManager service{
        account, std::make_shared<ids::SequentialIds>(),
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000))),
        std::string(account) + "/secretsmanager"};
};

// Follows one secret under "k1" through create, reads and a put, then repeats the reads and the
// put with the key disabled.
TEST_F(KeyGateTest, WritesNeedGenerateDataKeyAndReadsDecryptOfTheSecretsKey) {
    const auto arn = create("db", "k1", "v", v1)["ARN"].get<std::string>();
    // A single line although the work runs again after the grant: the second run finds its use
    // granted and does not ask again.
    EXPECT_EQ(keys->take(),
              std::vector<std::string>{"GenerateDataKey k1 " + v1 + " " + caller.arn});
    // The encryption context carries the ARN that the create returned, so the ARN used for the
    // request to KMS is the one the secret ends up with.
    EXPECT_EQ(keys->last_arn, arn);
    EXPECT_EQ(service.describe(region, "db")["KmsKeyId"], "k1");
    EXPECT_EQ(
        service.list(region, {}, false, false).slice(0, 1).front()->metadata(true)["KmsKeyId"],
        "k1");
    EXPECT_EQ(service.get(region, "db", std::nullopt, std::nullopt, caller)["SecretString"], "v");
    EXPECT_EQ(service.get_for_batch(region, arn, caller)["SecretString"], "v");
    SecretWrite write;
    write.secret_string = "w";
    write.client_request_token = v2;
    service.put(region, "db", write, caller);
    EXPECT_EQ(service.get(region, "db", std::nullopt, "AWSPREVIOUS", caller)["SecretString"], "v");
    // In order: get, get for a batch, put, and get of AWSPREVIOUS. The last decrypts version 1
    // again, because the put made version 2 the current one. Each operation asks afresh; a grant
    // is not carried from one to the next.
    EXPECT_EQ(keys->take(), (std::vector<std::string>{"Decrypt k1 " + v1 + " " + caller.arn,
                                                      "Decrypt k1 " + v1 + " " + caller.arn,
                                                      "GenerateDataKey k1 " + v2 + " " + caller.arn,
                                                      "Decrypt k1 " + v1 + " " + caller.arn}));

    // A disabled key refuses reads and writes with KMS's message; the read records no access.
    const auto accessed = service.describe(region, "db")["LastAccessedDate"];
    keys->disabled.insert("k1");
    EXPECT_EQ(refused([&] { service.get(region, "db", std::nullopt, std::nullopt, caller); }),
              "DecryptionFailure (400) Key is disabled");
    // A new token, so this put is not a repeat of the earlier one with `v2`.
    write.client_request_token = std::string(32, '3');
    EXPECT_EQ(refused([&] { service.put(region, "db", write, caller); }),
              "EncryptionFailure (400) Key is disabled");
    // Leaving out the caller does not skip the key check.
    EXPECT_EQ(refused([&] { service.get(region, "db", std::nullopt, std::nullopt); }),
              "DecryptionFailure (400) Key is disabled");
    EXPECT_EQ(service.describe(region, "db")["LastAccessedDate"], accessed);
    // Still the versions of the create and the first put; the refused one added none.
    EXPECT_EQ(service.versions(region, "db", true)["Versions"].size(), 2u);
    keys->disabled.clear();
    // The value is "w" from the accepted put, and enabling the key is enough to read it again.
    EXPECT_EQ(service.get(region, "db", std::nullopt, std::nullopt, caller)["SecretString"], "w");
}

// Covers keys named by the request, operations that need no key, and the move of a secret from one
// key to another.
TEST_F(KeyGateTest, NamedKeysMustExistAndMovingChecksBothKeys) {
    EXPECT_EQ(refused([&] { create("a", "nope"); }),
              "InvalidParameterException (400) KmsKeyId names no KMS key: nope");
    keys->disabled.insert("k2");
    // The key is checked even though the secret is created without a value.
    EXPECT_EQ(refused([&] { create("a", "k2", std::nullopt); }),
              "EncryptionFailure (400) Key is disabled");
    // Neither refused create left a secret behind.
    EXPECT_EQ(refused([&] { service.describe(region, "a"); }),
              "ResourceNotFoundException (400) Secret or version was not found");
    keys->disabled.clear();
    // Drops the lines of the refused creates, so that the empty log expected below speaks only for
    // the plain secret.
    keys->take();

    // No customer key: nothing asks KMS.
    create("plain", std::nullopt);
    service.get(region, "plain", std::nullopt, std::nullopt, caller);
    service.update(region, "plain", std::string("d"), {}, std::nullopt, caller);
    EXPECT_TRUE(keys->take().empty());

    const auto current = create("db", "k1", "v", v1)["VersionId"].get<std::string>();
    keys->take();
    // Changing just the description touches no secret value, so even a secret under a customer key
    // asks for nothing.
    service.update(region, "db", std::string("only a description"), {}, std::nullopt, caller);
    EXPECT_TRUE(keys->take().empty());
    EXPECT_EQ(refused([&] { service.update(region, "db", std::nullopt, {}, "nope", caller); }),
              "InvalidParameterException (400) KmsKeyId names no KMS key: nope");
    keys->take();
    keys->disabled.insert("k1");
    // Moving from "k1" to "k2" has to decrypt with the old key first, so a disabled "k1" blocks
    // the move although "k2" is usable. The secret keeps its old key.
    EXPECT_EQ(refused([&] { service.update(region, "db", std::nullopt, {}, "k2", caller); }),
              "DecryptionFailure (400) Key is disabled");
    EXPECT_EQ(service.describe(region, "db")["KmsKeyId"], "k1");
    keys->disabled.clear();
    keys->take();
    SecretWrite write;
    // The write has a token but no value, so the update moves the key without a new value.
    write.client_request_token = v2;
    service.update(region, "db", std::nullopt, write, "k2", caller);
    // The old key is asked to decrypt the current version, the new one to generate a data key with
    // the request's token as version id.
    EXPECT_EQ(keys->take(),
              (std::vector<std::string>{"Decrypt k1 " + current + " " + caller.arn,
                                        "GenerateDataKey k2 " + v2 + " " + caller.arn}));
    EXPECT_EQ(service.describe(region, "db")["KmsKeyId"], "k2");
    service.get(region, "db", std::nullopt, std::nullopt, caller);
    // The current version kept its id through the move but now needs "k2", which shows that the
    // value was taken over by the new key.
    EXPECT_EQ(keys->take(), std::vector<std::string>{"Decrypt k2 " + current + " " + caller.arn});
}

// This service never gets with_keys, so a named key ends in an internal failure.
TEST_F(KeyGateTest, WithoutKmsAKeyedSecretIsRefusedWhole) {
    SecretsManager bare(account, std::make_shared<ids::SequentialIds>(),
                        std::make_shared<clock::ManualClock>(), "x/secretsmanager");
    CreateSecret request;
    request.name = "db";
    EXPECT_EQ(refused([&] { bare.create(region, request, "k1", caller); }),
              "InternalFailure (500) Secrets Manager has no KMS key provider");
    // The same name is free afterwards, and without a customer key the missing provider does not
    // matter.
    bare.create(region, request);
    EXPECT_EQ(refused([&] { bare.describe(region, "db"); }), "none");
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::key_gate_tests
