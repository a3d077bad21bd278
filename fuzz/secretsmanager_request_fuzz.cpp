// Sends arbitrary bytes as the body of a Secrets Manager call (the first byte picks the
// operation) through the request records' decoders and the member readers, and then through the
// endpoint's admission to an in-memory service that holds a secret "db" with two versions, so
// that the values, tokens, stages, recovery windows and version pages are all reached. A refusal
// must be a 400 or 501 answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "models/secretsmanager/requests.hpp"
#include "refusal_allowed.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/secretsmanager/readers.hpp"
#include "services/secretsmanager/secret.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace {

using namespace quoravin;
namespace records = models::secretsmanager;
namespace secrets = services::secretsmanager;

constexpr std::string_view operations[] = {
    "CreateSecret",   "GetSecretValue",       "PutSecretValue",
    "UpdateSecret",   "DescribeSecret",       "DeleteSecret",
    "RestoreSecret",  "ListSecretVersionIds", "UpdateSecretVersionStage",
    "ListSecrets",    "RotateSecret",         "Unknown"};

const auto fuzz_clock = std::make_shared<services::clock::ManualClock>(
    services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

// A fresh state every few thousand inputs, so that what earlier inputs created stays small.
std::unique_ptr<secrets::SecretsManager> seeded() {
    auto service = std::make_unique<secrets::SecretsManager>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(), fuzz_clock,
        "123456789012/secretsmanager");
    records::CreateSecret create;
    create.name = "db";
    create.write.secret_string = "one";
    service->create("us-east-1", create);
    records::SecretWrite write;
    write.secret_binary = "AAEC";
    service->put("us-east-1", "db", write);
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
    fuzz::refusal_allowed([&] { (void)secrets::optional_bool(value, "ForceOverwriteReplicaSecret"); });
    fuzz::refusal_allowed([&] { (void)secrets::required_text(value, "SecretId"); });
    (void)secrets::strings(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<secrets::SecretsManager> service;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) service = seeded();
    if (size == 0) return 0;
    const std::string_view operation = operations[data[0] % std::size(operations)];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    readers(body);
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("secretsmanager");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "secretsmanager." + std::string(operation);
    request.body = body;
    const auto response = routes::secretsmanager::answer(*service, request);
    if (response.status != 200 && response.status != 400 && response.status != 501) std::abort();
    return 0;
}
