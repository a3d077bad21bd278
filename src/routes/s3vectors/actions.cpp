#include "routes/s3vectors/actions.hpp"

#include "routes/s3vectors/decoding.hpp"
#include "services/s3vectors/resolve.hpp"

namespace quoravin::routes::s3vectors::actions {

namespace {

using nlohmann::json;

bool is_true(const json& input, const char* member) {
    const auto found = input.find(member);
    return found != input.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::vector<models::endpoint::PermissionTarget> permission_targets(const std::string& account,
                                                                   const AwsRequest& request) {
    const auto decoding = decoding_of(request);
    const auto& decoded = decoding->get();
    const auto& input = decoded.input;
    const auto& operation = decoded.operation;
    const auto resource =
        services::s3vectors::resource(request.region.name(), account, operation, input);
    std::vector<models::endpoint::PermissionTarget> out{
        {"s3vectors:" + std::string(operation), resource}};
    const bool reads_data = (operation == "ListVectors" &&
                             (is_true(input, "returnData") || is_true(input, "returnMetadata"))) ||
                            (operation == "QueryVectors" &&
                             (input.contains("filter") || is_true(input, "returnMetadata")));
    if (reads_data) out.push_back({"s3vectors:GetVectors", resource});
    if (operation == "CreateVectorBucket" || operation == "CreateIndex") {
        const auto tags = input.find("tags");
        if (tags != input.end() && tags->is_object() && !tags->empty()) {
            if (operation == "CreateVectorBucket") {
                out.push_back({"s3vectors:TagResource", resource});
            } else {
                const auto name = input.find("indexName");
                if (name == input.end() || !name->is_string()) {
                    throw AwsError("ValidationException", "Index name is required", 400);
                }
                out.push_back(
                    {"s3vectors:TagResource", resource + "/index/" + name->get<std::string>()});
            }
        }
    }
    return out;
}

models::service::ActionRules rows() {
    return [](const AwsRequest& request, const std::string& account)
               -> std::optional<std::vector<models::endpoint::PermissionTarget>> {
        return permission_targets(account, request);
    };
}

}  // namespace quoravin::routes::s3vectors::actions
