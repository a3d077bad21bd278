// Test helper: a Secrets Manager call through its request layer (SecretsManagerEndpoint),
// for the tests of the service that name an operation and its body as a client sends them.
// Included only by tests; stateless.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::test_support {

// The reply object of `operation` with `body` in `region`; an error reply is thrown as the
// AwsError it encodes (its "__type", "message" and status).
inline nlohmann::json secrets_call(services::secretsmanager::SecretsManager& service,
                                   const std::string& region, std::string_view operation,
                                   const nlohmann::json& body) {
    // The endpoint borrows the caller's service, which outlives it.
    const routes::secretsmanager::SecretsManagerEndpoint endpoint(
        std::shared_ptr<services::secretsmanager::SecretsManager>(
            &service, [](services::secretsmanager::SecretsManager*) {}));
    const auto response = endpoint.respond(
        target_call("secretsmanager." + std::string(operation), body.dump(), region));
    auto reply = nlohmann::json::parse(std::string(response.body.view()));
    if (response.status != 200) {
        throw AwsError(reply.value("__type", std::string()), reply.value("message", std::string()),
                       response.status);
    }
    return reply;
}

}  // namespace quoravin::test_support
