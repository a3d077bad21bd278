// Sends arbitrary bytes as the body of a Secrets Manager call (the first byte picks the
// operation) through the request records' decoders, the member readers, the list filters and the
// random password's members, and then through the endpoint's admission to an in-memory service
// that holds a secret "db" with two versions and whose KMS knows one key, "k", so that the
// values, tokens, stages, recovery windows, version pages, listings, tags, batch reads, policies,
// passwords, customer keys and rotations are all reached; its rotation function does its part
// of every step through the service. A secret "rep" replicated into eu-west-1, where requests
// also come from, reaches the replication operations. A refusal must be a 400 or 501 answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "models/secretsmanager/requests.hpp"
#include "refusal_allowed.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/secretsmanager/requests.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/kms/sealing.hpp"
#include "services/secretsmanager/filters.hpp"
#include "services/secretsmanager/password.hpp"
#include "services/secretsmanager/secret.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace {

using namespace quoravin;
namespace records = models::secretsmanager;
namespace secrets = services::secretsmanager;
namespace decoded = routes::secretsmanager::requests;

constexpr std::string_view operations[] = {
    "CreateSecret",         "GetSecretValue",        "PutSecretValue",
    "UpdateSecret",         "DescribeSecret",        "DeleteSecret",
    "RestoreSecret",        "ListSecretVersionIds",  "UpdateSecretVersionStage",
    "ListSecrets",          "RotateSecret",          "Unknown",
    "TagResource",          "UntagResource",         "BatchGetSecretValue",
    "GetRandomPassword",    "PutResourcePolicy",     "GetResourcePolicy",
    "DeleteResourcePolicy", "ValidateResourcePolicy", "CancelRotateSecret",
    "ReplicateSecretToRegions", "RemoveRegionsFromReplication", "StopReplicationToReplica"};
// The regions a request comes from: the primaries' and their replicas'.
constexpr std::string_view regions[] = {"us-east-1", "eu-west-1"};

// KMS with the one key "k", which every caller may use.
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
    void authorize(const models::caller::Caller&, std::string_view key_id, std::string_view,
                   const services::kms::EncryptionContext&) override {
        if (key_id != "k") throw AwsError("NotFoundException", "Key not found", 404);
    }
};

// A rotation function that puts the pending version in createSecret and promotes it in
// finishSecret.
class Rotator final : public services::invocation::FunctionInvocation {
  public:
    services::invocation::FunctionOutcome invoke(std::string_view region, std::string_view,
                                                 const nlohmann::json& event) const override {
        const auto arn = event["SecretId"].get<std::string>();
        const auto token = event["ClientRequestToken"].get<std::string>();
        const auto step = event["Step"].get<std::string>();
        if (step == "createSecret") {
            records::SecretWrite write;
            write.secret_string = "rotated";
            write.client_request_token = token;
            write.version_stages = std::vector<std::string>{"AWSPENDING"};
            service->put(std::string(region), arn, write);
        } else if (step == "finishSecret") {
            const auto stages = service->describe(std::string(region), arn)["VersionIdsToStages"];
            for (const auto& [version, labels] : stages.items()) {
                for (const auto& label : labels) {
                    if (label == "AWSCURRENT" && version != token) {
                        service->move_stage(std::string(region), arn, "AWSCURRENT", token,
                                            version);
                    }
                }
            }
        }
        return services::invocation::Returned{nlohmann::json::object()};
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {}

    secrets::SecretsManager* service = nullptr;
};

const auto fuzz_clock = std::make_shared<services::clock::ManualClock>(
    services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

// A fresh state every few thousand inputs, so that what earlier inputs created stays small.
std::unique_ptr<secrets::SecretsManager> seeded() {
    auto service = std::make_unique<secrets::SecretsManager>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(), fuzz_clock,
        "123456789012/secretsmanager");
    service->with_keys(std::make_shared<OneKey>());
    auto rotator = std::make_shared<Rotator>();
    rotator->service = service.get();
    service->with_functions(rotator);
    records::CreateSecret create;
    create.name = "db";
    create.write.secret_string = "one";
    service->create("us-east-1", create);
    records::SecretWrite write;
    write.secret_binary = "AAEC";
    service->put("us-east-1", "db", write);
    // Rotated once, so that a RotateSecret needs no function ARN.
    service->rotation().rotate(
        "us-east-1",
        decoded::rotate_secret(
            {{"SecretId", "db"},
             {"RotationLambdaARN", "arn:aws:lambda:us-east-1:123456789012:function:r"}}));
    records::CreateSecret replicated;
    replicated.name = "rep";
    replicated.write.secret_string = "two";
    service->create("us-east-1", replicated, std::nullopt, {},
                    decoded::create_secret_replicas(
                        {{"Name", "rep"}, {"AddReplicaRegions", {{{"Region", "eu-west-1"}}}}}));
    return service;
}

void readers(const std::string& body) {
    fuzz::refusal_allowed([&] { (void)routes::protocol::catalog_json::decode<records::CreateSecret>(body); });
    fuzz::refusal_allowed([&] {
        const auto write = routes::protocol::catalog_json::decode<records::SecretWrite>(body);
        (void)secrets::payload(write, false);
        (void)secrets::validated_stages(write.version_stages);
    });
    nlohmann::json value;
    try {
        value = models::json::parse(body);
    } catch (const std::exception&) {
        return;
    }
    fuzz::refusal_allowed([&] {
        (void)routes::protocol::catalog_json::decode_value<records::SecretFilter>(value);
    });
    fuzz::refusal_allowed([&] {
        const auto input = routes::json_input::JsonInput::parse(body);
        secrets::SecretFilters matching(routes::secretsmanager::filters(input));
        secrets::Secret secret;
        secret.name = "db-main";
        secret.description = "Keyring";
        secret.tags = {{"team", "Dbase"}};
        (void)matching.matches(secret);
    });
    fuzz::refusal_allowed(
        [&] { (void)secrets::random_password(decoded::get_random_password(value)); });
    fuzz::refusal_allowed([&] {
        (void)routes::protocol::catalog_json::decode_value<std::vector<records::SecretFilter>>(
            value);
    });
    fuzz::refusal_allowed([&] { (void)records::tag_list(value); });
    fuzz::refusal_allowed([&] {
        const auto replicas = decoded::create_secret_replicas(value);
        (void)*replicas.force_overwrite_replica_secret;
        if (replicas.add_replica_regions) {
            for (const auto& added : **replicas.add_replica_regions) (void)*added.region;
        }
    });
    fuzz::refusal_allowed([&] { (void)*decoded::cancel_rotate_secret(value).secret_id; });
    fuzz::refusal_allowed(
        [&] { (void)*decoded::remove_regions_from_replication(value).remove_replica_regions; });
    (void)secrets::strings(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<secrets::SecretsManager> service;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) service = seeded();
    if (size == 0) return 0;
    const std::string_view operation = operations[data[0] % std::size(operations)];
    const std::string_view region = regions[data[0] / std::size(operations) % std::size(regions)];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    readers(body);
    AwsRequest request;
    request.region = Region(std::string(region));
    request.service = ServiceName("secretsmanager");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "secretsmanager." + std::string(operation);
    request.body = body;
    // The endpoint borrows the fuzzer's service, which outlives it.
    const routes::secretsmanager::SecretsManagerEndpoint endpoint(
        std::shared_ptr<secrets::SecretsManager>(service.get(), [](secrets::SecretsManager*) {}));
    const auto response = endpoint.respond(request);
    if (response.status != 200 && response.status != 400 && response.status != 501) std::abort();
    return 0;
}
