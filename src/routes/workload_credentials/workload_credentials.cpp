/*
 * Answers a GET whose path ends in a token with that token's credentials as JSON. The handler
 * settles the method and cuts the token out of the path; reply then checks its form, fetches and
 * renders. Refusals by method or token have no body, while a refused renewal carries a JSON error.
 */
#include "routes/workload_credentials/workload_credentials.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "models/date_time.hpp"
#include "models/workload.hpp"
#include "services/ecs/credentials/credentials.hpp"

namespace quoravin::routes::workload_credentials {
namespace {

using services::ecs::credentials::TaskCredentials;

server::HttpResponse document(std::uint16_t status, const nlohmann::json& value) {
    server::HttpResponse out;
    out.status = status;
    out.headers = {{"content-type", "application/json"}};
    out.body = value.dump();
    return out;
}

server::HttpResponse empty(std::uint16_t status) {
    server::HttpResponse out;
    out.status = status;
    return out;
}

}  // namespace

server::HttpResponse reply(TaskCredentials& credentials, std::string_view token) {
    // A malformed token gets the same answer as an unknown one and never reaches fetch.
    if (!services::ecs::credentials::token_form(token)) return empty(404);
    std::optional<models::workload::WorkloadCredentials> found;
    try {
        // Only WorkloadCredentialError becomes a 500 document; any other exception passes to the
        // caller.
        found = credentials.fetch(token);
    } catch (const models::workload::WorkloadCredentialError& error) {
        return document(500, {{"code", "AssumeRoleError"}, {"message", error.what()}});
    }
    if (!found) return empty(404);
    // The cast drops the fraction, so 1'700'003'600.9 s is told as 1'700'003'600, never later than
    // the real expiry.
    const auto expiration =
        std::chrono::duration_cast<std::chrono::seconds>(found->expiration.time_since_epoch())
            .count();
    // nlohmann::json objects keep their keys in byte order.
    return document(200, {{"AccessKeyId", found->access_key_id},
                          {"Expiration", models::date_time::rfc3339_second(expiration)},
                          {"RoleArn", found->role_arn},
                          {"SecretAccessKey", found->secret_access_key},
                          {"Token", found->session_token}});
}

server::Handler handler(std::shared_ptr<TaskCredentials> credentials) {
    return [credentials = std::move(credentials)](server::HttpRequest& request) {
        if (request.method != "GET") {
            auto out = empty(405);
            out.headers = {{"allow", "GET"}};
            return out;
        }
        auto token = request.path();
        // Cut by length, without comparing the prefix. The clamp matters because removing more
        // than the view holds is undefined; a shorter path leaves an empty token, hence 404.
        token.remove_prefix(
            std::min(token.size(), services::ecs::credentials::route_prefix.size()));
        return reply(*credentials, token);
    };
}

}  // namespace quoravin::routes::workload_credentials
