#include "routes/s3vectors/actions.hpp"

#include "routes/s3family/shapes.hpp"
#include "routes/s3vectors/decoding.hpp"
#include "services/s3vectors/resolve.hpp"

namespace quoravin::routes::s3vectors::actions {

namespace {

using nlohmann::json;

using models::aws::json_members::Members;

bool is_true(const Members& members, const char* member) {
    return members.boolean(member).value_or(false);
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
    const Members members(input, routes::s3family::decoded_members);
    const bool reads_data =
        (operation == "ListVectors" &&
         (is_true(members, "returnData") || is_true(members, "returnMetadata"))) ||
        (operation == "QueryVectors" &&
         (members.find("filter") != nullptr || is_true(members, "returnMetadata")));
    if (reads_data) out.push_back({"s3vectors:GetVectors", resource});
    if (operation == "CreateVectorBucket" || operation == "CreateIndex") {
        const auto* tags = members.structure("tags");
        if (tags != nullptr && !tags->empty()) {
            if (operation == "CreateVectorBucket") {
                out.push_back({"s3vectors:TagResource", resource});
            } else {
                const auto name = members.text("indexName");
                if (!name) throw AwsError("ValidationException", "Index name is required", 400);
                out.push_back({"s3vectors:TagResource", resource + "/index/" + *name});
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
