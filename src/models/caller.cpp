#include "models/caller.hpp"

#include "models/internal_headers.hpp"

namespace quoravin::models::caller {

Caller Caller::request(const AwsRequest& request) {
    Caller out;
    const auto& headers = request.headers;
    const auto read = [&](std::string_view name) {
        const auto found = headers.find(std::string(name));
        return found == headers.end() ? std::string() : found->second;
    };
    out.arn = read(models::request::verified_arn_header);
    out.user = read(models::request::verified_user_header);
    out.access_key_id = read(models::request::verified_access_key_header);
    return out;
}

Caller Caller::service(std::string principal) {
    Caller out;
    out.service_principal = std::move(principal);
    return out;
}

}  // namespace quoravin::models::caller
