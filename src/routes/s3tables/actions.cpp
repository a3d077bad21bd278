/*
 * Builds the list of IAM actions and resources that a decision on an S3 Tables call checks,
 * starting with the operation itself and adding more as the decoded input calls for them. `rows`
 * hands `judged_of` and `targets` to the S3-family helper, so the rows read the decoding the call
 * already carries.
 */
#include "routes/s3tables/actions.hpp"

#include "models/iam/acting.hpp"
#include "routes/s3family/judgment.hpp"
#include "routes/s3family/shapes.hpp"
#include "routes/s3tables/judged.hpp"
#include "routes/s3tables/operations.hpp"

namespace quoravin::routes::s3tables::actions {

namespace kit = routes::actions;

Targets targets(std::string_view operation, const std::string& resource,
                const nlohmann::json& input) {
    auto out = kit::same(operations::service, operation, resource);
    if (!input.is_object()) return out;
    const models::aws::json_members::Members members(input, s3family::decoded_members);
    if (operation.starts_with("Create")) {
        // `CreateTable` with tags {"team": "a"} yields two targets on the same resource; absent or
        // empty tags add none.
        const auto* tags = members.structure("tags");
        if (tags != nullptr && !tags->empty()) {
            out.push_back(kit::target("s3tables:TagResource", resource));
        }
    }
    if (operation == "PutTableReplication" || operation == "PutTableBucketReplication") {
        if (const auto* configuration = members.structure("configuration")) {
            const models::aws::json_members::Members replication(*configuration,
                                                                 s3family::decoded_members);
            // Without a role to read, no `iam:PassRole` target is added here.
            if (auto role = replication.text("role")) {
                out.push_back(models::iam::acting::pass_role(operations::service, operation,
                                                             std::move(*role)));
            }
        }
    }
    return out;
}

models::service::ActionRules rows(models::service::EndpointHandle endpoint) {
    return s3family::decoded_rows<judged_of, targets>(std::move(endpoint));
}

}  // namespace quoravin::routes::s3tables::actions
