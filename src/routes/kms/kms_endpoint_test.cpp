/*
 * Runs KMS calls through KmsEndpoint::respond against a real Kms object with an in-memory snapshot
 * store, a change log in a temporary directory and an authorizer that grants everything. The
 * fixture's call builds a request, with or without the verified caller's headers, and hands back
 * the status and parsed body; create and stored build on it. GoogleTest makes a new fixture for
 * each test, so a test starts with no keys. One test calls admit directly to check how it reads
 * the target.
 */
#include "routes/kms/kms_endpoint.hpp"

#include <gtest/gtest.h>

#include "test_support/memory_snapshot_store.hpp"
#include "models/base64.hpp"
#include "models/internal_headers.hpp"
#include "routes/kms/request.hpp"
#include "services/kms/kms.hpp"
#include "test_support/json_calls.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::kms {
namespace {

using models::caller::Caller;
using services::kms::EncryptionContext;

// Grants every request, so the refusals the tests expect come from the request layer or from Kms's
// other checks, not from a key policy.
class AllowAll final : public services::kms::KeyAuthorizer {
  public:
    bool allowed(const Caller&, std::string_view, std::string_view,
                 const std::optional<std::string>&, const EncryptionContext&) const override {
        return true;
    }
};

class KmsEndpointTest : public ::testing::Test {
  protected:
    // The members below are built before this body runs, so kms exists by now; it is started here,
    // before a test can make a call.
    KmsEndpointTest() {
        kms->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                   std::make_shared<clients::catalog::ChangeLog>(
                       directory.path(), "kms", "123456789012/kms", nullptr,
                       clients::catalog::ChangeLog::Options{}));
    }

    // The reply's status and body.
    std::pair<int, nlohmann::json> call(const std::string& operation, const std::string& body,
                                        bool verified = true) const {
        auto request = test_support::target_call("TrentService." + operation, body);
        request.service = ServiceName("kms");
        // Without these headers respond finds an empty caller and answers 403 once admit has
        // passed the call.
        if (verified) {
            request.headers[std::string(models::request::verified_arn_header)] =
                "arn:aws:iam::123456789012:root";
            request.headers[std::string(models::request::verified_access_key_header)] = "AKIA";
        }
        const auto response = endpoint.respond(std::move(request));
        return {response.status, nlohmann::json::parse(std::string(response.body.view()))};
    }
    // Returns the bare id rather than the ARN. A failed creation has no such text, so get throws
    // and the test fails here.
    std::string create() const {
        return call("CreateKey", "{}").second["KeyMetadata"]["KeyId"].get<std::string>();
    }
    std::size_t stored() const { return call("ListKeys", "{}").second["Keys"].size(); }

    // Declared first and so destroyed last: the directory outlives the fixture's hold on the Kms
    // whose change log is placed in it.
    test_support::TempDirectory directory;
    std::shared_ptr<services::kms::Kms> kms = std::make_shared<services::kms::Kms>(
        "123456789012", std::make_shared<services::clock::SystemClock>(),
        std::make_shared<AllowAll>(), "123456789012/kms");
    KmsEndpoint endpoint{kms};
};

// Flattens a reply to "status type message", such as "400 ValidationException Object required", so
// one comparison covers all three. The text is taken from "message" or, failing that, "Message"; a
// missing member leaves a blank instead of throwing.
std::string error_of(const std::pair<int, nlohmann::json>& reply) {
    return std::to_string(reply.first) + " " +
           reply.second.value("__type", std::string()) + " " +
           reply.second.value("message", reply.second.value("Message", std::string()));
}

TEST_F(KmsEndpointTest, BadInputIsRefusedExactlyAndStoresNothing) {
    const auto id = create();
    const auto key = "\"KeyId\":\"" + id + "\"";
    const std::string k32 = models::base64::encode(std::string(32, 'k'));
    // One byte short; the table also tries 33 bytes, so both sides of the required 32 are covered.
    const std::string k31 = models::base64::encode(std::string(31, 'k'));
    const auto blob = call("Encrypt", "{" + key + ",\"Plaintext\":\"" + k32 + "\"}")
                          .second["CiphertextBlob"]
                          .get<std::string>();
    auto forged = models::base64::decode(blob).value();
    // One flipped bit keeps the length and the base64 sound, so the refusal has to come from the
    // authentication in Kms and not from ciphertext_blob.
    forged[60] ^= 1;
    // Each row must be refused: the rows share one key, so a row that succeeded could change it
    // for the rows after it.
    const struct {
        std::string operation;
        std::string body;
        std::string expected;
    } cases[] = {
        {"Encrypt", "{" + key + ",\"Plaintext\":\"" + k31 + "\"}",
         "400 ValidationException Local Encrypt supports 32-byte data keys"},
        {"Encrypt", "{" + key + ",\"Plaintext\":\"" + models::base64::encode(std::string(33, 'k')) + "\"}",
         "400 ValidationException Local Encrypt supports 32-byte data keys"},
        {"Encrypt", "{" + key + ",\"Plaintext\":\"" + k32 + "\",\"EncryptionContext\":{\"a\":1}}",
         "400 ValidationException Invalid encryption context"},
        {"Encrypt", "{" + key + ",\"Plaintext\":\"" + k32 + "\",\"EncryptionContext\":null}",
         "400 ValidationException Invalid encryption context"},
        {"Encrypt", "{" + key + ",\"Plaintext\":\"%%%%\"}", "400 ValidationException Invalid plaintext"},
        {"CreateKey", R"({"Description":"d"})",
         "400 UnsupportedOperationException KMS request option unavailable: Description"},
        {"CreateKey", R"({"KeySpec":"RSA_2048"})",
         "400 UnsupportedOperationException Only local symmetric keys supported"},
        {"CreateKey", R"({"MultiRegion":true})", "400 ValidationException Multi-region keys unsupported"},
        {"ScheduleKeyDeletion", "{" + key + ",\"PendingWindowInDays\":6}",
         "400 ValidationException PendingWindowInDays must be 7..30"},
        {"ScheduleKeyDeletion", "{" + key + ",\"PendingWindowInDays\":7.5}",
         "400 ValidationException Invalid deletion window"},
        {"ListKeys", R"({"Limit":10})",
         "400 UnsupportedOperationException KMS request option unavailable: Limit"},
        {"GenerateDataKey", "{" + key + ",\"KeySpec\":\"AES_128\"}",
         "400 ValidationException Only 256-bit data keys supported"},
        {"GenerateDataKey", "{" + key + ",\"NumberOfBytes\":16}",
         "400 ValidationException Only 256-bit data keys supported"},
        {"GenerateDataKey", "{" + key + ",\"KeySpec\":\"AES_256\",\"NumberOfBytes\":32}",
         "400 ValidationException Only 256-bit data keys supported"},
        {"PutKeyPolicy", "{" + key + ",\"Policy\":\"{\"}", "400 InvalidInput Malformed policy JSON"},
        {"GetKeyPolicy", "{" + key + ",\"PolicyName\":\"other\"}",
         "400 UnsupportedOperationException Only local symmetric keys supported"},
        {"Decrypt", "{\"CiphertextBlob\":\"" + models::base64::encode(forged) + "\"}",
         "400 InvalidCiphertextException Ciphertext authentication failed"},
        {"Decrypt", R"({"CiphertextBlob":"e30="})", "400 ValidationException Invalid ciphertext"},
        {"Decrypt", "{\"CiphertextBlob\":\"" + blob + "\",\"KeyId\":5}",
         "400 IncorrectKeyException Key ID differs from ciphertext"},
        {"Decrypt", "{\"CiphertextBlob\":\"" + blob + "\"," + key + "}",
         "400 IncorrectKeyException Key ID differs from ciphertext"},
        {"Decrypt", "{}", "400 ValidationException Required string missing"},
        {"DescribeKey", "{}", "400 ValidationException Required string missing"},
        {"Sign", "{}", "400 UnsupportedOperationException KMS operation unavailable"},
        {"Encrypt", "[]", "400 ValidationException Object required"},
        {"Encrypt", "", "400 ValidationException Malformed JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(c.operation, c.body)), c.expected) << c.operation << " " << c.body;
    }
    // Still the one key from create(): the three CreateKey rows have added none.
    EXPECT_EQ(stored(), 1u);
    const auto described = call("DescribeKey", "{" + key + "}").second["KeyMetadata"];
    // A pending deletion would show here if a window of 6 or 7.5 days had been taken.
    EXPECT_EQ(described["KeyState"], "Enabled");
    // Read from Kms itself, past the endpoint: the key has gained no version, and the malformed
    // policy was not stored.
    EXPECT_EQ(kms->key(id)->versions.size(), 1u);
    EXPECT_FALSE(kms->key(id)->policy);
}

// Members holding the one value they may have are accepted.
TEST_F(KmsEndpointTest, FixedValuesAreAccepted) {
    const auto created =
        call("CreateKey",
             R"({"KeyUsage":"ENCRYPT_DECRYPT","KeySpec":"SYMMETRIC_DEFAULT","Origin":"AWS_KMS","MultiRegion":false})");
    ASSERT_EQ(created.first, 200) << created.second;
    // Names the key by its ARN, where the test above uses the bare id, so both forms are
    // exercised.
    const auto key = "\"KeyId\":\"" + created.second["KeyMetadata"]["Arn"].get<std::string>() + "\"";
    const std::string k32 = models::base64::encode(std::string(32, 'k'));
    // The order matters: the key has to be usable for Encrypt and GenerateDataKey, so its deletion
    // is scheduled after them, and only then is there a deletion to cancel. The window of 30 is
    // the upper end of 7..30.
    const std::pair<std::string, std::string> calls[] = {
        {"GetKeyPolicy", "{" + key + ",\"PolicyName\":\"default\"}"},
        {"Encrypt", "{" + key + ",\"Plaintext\":\"" + k32 +
                        "\",\"EncryptionAlgorithm\":\"SYMMETRIC_DEFAULT\",\"EncryptionContext\":{}}"},
        {"GenerateDataKey", "{" + key + ",\"NumberOfBytes\":32}"},
        {"ScheduleKeyDeletion", "{" + key + ",\"PendingWindowInDays\":30}"},
        {"CancelKeyDeletion", "{" + key + "}"},
    };
    for (const auto& [operation, body] : calls) {
        const auto reply = call(operation, body);
        EXPECT_EQ(reply.first, 200) << operation << " " << reply.second;
    }
}

TEST_F(KmsEndpointTest, MemberChecksComeBeforeTheVerifiedCaller) {
    EXPECT_EQ(error_of(call("CreateKey", "{}", false)),
              "403 AccessDeniedException Verified identity required");
    // "Tags" is not a member CreateKey accepts. With the two checks swapped this call would get
    // the 403 instead.
    EXPECT_EQ(error_of(call("CreateKey", R"({"Tags":[]})", false)),
              "400 UnsupportedOperationException KMS request option unavailable: Tags");
    EXPECT_EQ(stored(), 0u);
}

TEST_F(KmsEndpointTest, AnyTargetPrefixNamesTheOperation) {
    // The name is what follows the last dot: "x.y.ListKeys" is cut after its second dot, and a
    // target with no dot is taken whole.
    for (const char* target : {"TrentService.ListKeys", "x.y.ListKeys", "ListKeys"}) {
        EXPECT_EQ(admit(std::string(target), "{}").operation, "ListKeys");
    }
    EXPECT_THROW(admit(std::nullopt, "{}"), AwsError);
}

TEST_F(KmsEndpointTest, DataKeysRoundTripThroughTheWire) {
    const auto id = create();
    const auto generated =
        call("GenerateDataKey", "{\"KeyId\":\"" + id + "\",\"KeySpec\":\"AES_256\"}").second;
    EXPECT_EQ(models::base64::decode(generated["Plaintext"].get<std::string>())->size(), 32u);
    // Sent without "KeyId": the blob by itself has to lead Kms to the key.
    const auto opened =
        call("Decrypt", "{\"CiphertextBlob\":\"" + generated["CiphertextBlob"].get<std::string>() +
                            "\"}")
            .second;
    EXPECT_EQ(opened["Plaintext"], generated["Plaintext"]);
    // One side comes from the opened blob and the other from the wrapped key, so both must name
    // the key the same way.
    EXPECT_EQ(opened["KeyId"], generated["KeyId"]);
    EXPECT_EQ(models::base64::decode(generated["CiphertextBlob"].get<std::string>())->size(),
              services::kms::blob_size);
}

}  // namespace
}  // namespace quoravin::routes::kms
