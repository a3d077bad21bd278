// Sends arbitrary bytes as the body of a Parameter Store call (the first byte picks the
// operation, the second the method and path, which a POST to "/" gets most often) through the
// request layer's admission and member readers, the PutParameter, filter and tag records, and
// then through the endpoint to an in-memory store that seals SecureStrings and whose KMS knows
// the key "k1": names, ARNs, selectors, labels, policies, patterns, filters, pages and Secrets
// Manager references are all reached. The same text is also read as a name, a reference and a
// Policies document directly. A refusal must be a 400 answer (403 from KMS); a store of more
// than a few thousand parameters takes no new ones, so that a long run stays small. Comes with
// a dictionary (ssm_request_fuzz.dict).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clients/catalog/protection.hpp"
#include "models/ssm/requests.hpp"
#include "models/utf8.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/ssm/parameter_store_endpoint.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/invocation/secret_values.hpp"
#include "services/kms/sealing.hpp"
#include "services/ssm/parameter_store.hpp"
#include "services/ssm/rules.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;

constexpr std::string_view operations[] = {
    "PutParameter",          "GetParameter",           "GetParameters",
    "GetParametersByPath",   "GetParameterHistory",    "DescribeParameters",
    "DeleteParameter",       "DeleteParameters",       "LabelParameterVersion",
    "UnlabelParameterVersion", "AddTagsToResource",    "RemoveTagsFromResource",
    "ListTagsForResource",   "GetServiceSetting",      "UpdateServiceSetting",
    "ResetServiceSetting",   "SendCommand"};
constexpr std::size_t most_parameters = 5'000;

class OneKey final : public services::invocation::KeyProvider {
  public:
    services::invocation::GeneratedKey generate(const models::caller::Caller&, std::string_view,
                                                const services::kms::EncryptionContext&) override {
        std::abort();
    }
    services::kms::WrappedKey wrap(const models::caller::Caller&, std::string_view,
                                   const services::kms::DataKey&,
                                   const services::kms::EncryptionContext&) override {
        std::abort();
    }
    services::kms::DataKey unwrap(const models::caller::Caller&, const services::kms::WrappedKey&,
                                  const services::kms::EncryptionContext&) override {
        std::abort();
    }
    void authorize(const models::caller::Caller&, std::string_view key_id, std::string_view action,
                   const services::kms::EncryptionContext&) override {
        if (key_id != "k1") throw AwsError("NotFoundException", "Key not found", 404);
        if (action == "Decrypt") throw AwsError("AccessDeniedException", "KMS access denied", 403);
    }
};

// One secret, "db", with a string value; any other is not found.
class OneSecret final : public services::invocation::SecretValues {
  public:
    json get(const std::string&, std::string_view id, const std::optional<std::string>& version,
             const std::optional<std::string>& stage, const models::caller::Caller&) override {
        if (id != "db" || (stage && *stage != "AWSCURRENT") || (version && *version != "v1")) {
            throw AwsError::client("ResourceNotFoundException", "Secret or version was not found");
        }
        return {{"ARN", "arn:aws:secretsmanager:us-east-1:123456789012:secret:db-AbCdEf"},
                {"CreatedDate", 1.5},
                {"Name", "db"},
                {"SecretString", "s"}};
    }
    std::optional<std::string> arn_of(const std::string&, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> resource_policy(const std::string&, std::string_view) override {
        return std::nullopt;
    }
};

struct Target {
    Target() {
        std::array<unsigned char, 32> key{};
        store->with_protector(clients::catalog::protection::SecretProtector::from_key(key))
            .with_keys(std::make_shared<OneKey>())
            .with_secrets(std::make_shared<OneSecret>());
    }
    std::shared_ptr<services::ssm::ParameterStore> store =
        std::make_shared<services::ssm::ParameterStore>(
            "123456789012", std::make_shared<services::clock::SystemClock>(), "123456789012/ssm");
    routes::ssm::ParameterStoreEndpoint endpoint{store};
    std::size_t puts = 0;
};

void expect_refusal(const AwsError& error) {
    if (error.status != 400) std::abort();
}

// The records and rules straight from the text.
void readers(const std::string& body, const services::ssm::ParameterStore& store) {
    try {
        (void)routes::protocol::catalog_json::decode<models::ssm::PutParameter>(body);
    } catch (const AwsError& error) {
        expect_refusal(error);
    }
    try {
        const auto value = routes::protocol::catalog_json::read_body(body);
        const auto filters =
            routes::protocol::catalog_json::decode_value<std::vector<models::ssm::ParameterFilter>>(
                value);
        services::ssm::validate_filters(filters, body.size() % 2 == 0);
    } catch (const AwsError& error) {
        expect_refusal(error);
    }
    try {
        (void)routes::protocol::catalog_json::decode_value<models::ssm::TagList>(
            routes::protocol::catalog_json::read_body(body));
    } catch (const AwsError& error) {
        expect_refusal(error);
    }
    const std::function<void()> rules[] = {
        [&] { services::ssm::parse_policies(body); },
        [&] { services::ssm::validate_name(body, 60); },
        // Texts reach references from the JSON reader, which takes only well-formed UTF-8.
        [&] {
            if (models::utf8::valid(body)) (void)store.reference("us-east-1", body);
        }};
    for (const auto& rule : rules) {
        try {
            rule();
        } catch (const AwsError& error) {
            // An ARN of another region or account is no parameter: also a 400.
            expect_refusal(error);
        }
    }
    (void)services::ssm::valid_label(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    if (size < 2) return 0;
    const std::string operation(operations[data[0] % std::size(operations)]);
    std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (operation == "PutParameter" && target.puts >= most_parameters) return 0;
    readers(body, *target.store);
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("ssm");
    request.method = data[1] % 8 == 0 ? "GET" : "POST";
    request.path = data[1] % 8 == 1 ? "/x" : "/";
    request.headers["x-amz-target"] = "AmazonSSM." + operation;
    request.body = body;
    try {
        (void)target.endpoint.permission_targets(request);
    } catch (const AwsError& error) {
        expect_refusal(error);
    }
    const auto response = target.endpoint.respond(std::move(request));
    if (response.status != 200 && response.status != 400 && response.status != 403) std::abort();
    if (operation == "PutParameter" && response.status == 200) ++target.puts;
    return 0;
}
