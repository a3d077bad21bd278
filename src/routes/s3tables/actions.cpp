#include "routes/s3tables/actions.hpp"

#include "routes/s3family/judgment.hpp"
#include "routes/s3tables/judged.hpp"
#include "routes/s3tables/operations.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::routes::s3tables::actions {

namespace kit = services::iam::actions;

Targets targets(std::string_view operation, const std::string& resource,
                const nlohmann::json& input) {
    auto out = kit::same(operations::service, operation, resource);
    if (!input.is_object()) return out;
    if (operation.starts_with("Create")) {
        const auto tags = input.find("tags");
        if (tags != input.end() && tags->is_object() && !tags->empty()) {
            out.push_back(kit::target("s3tables:TagResource", resource));
        }
    }
    if (operation == "PutTableReplication" || operation == "PutTableBucketReplication") {
        const auto configuration = input.find("configuration");
        if (configuration != input.end() && configuration->is_object()) {
            const auto role = configuration->find("role");
            if (role != configuration->end() && role->is_string()) {
                out.push_back(models::iam::acting::pass_role(operations::service, operation,
                                                     role->get<std::string>()));
            }
        }
    }
    return out;
}

models::service::ActionRules rows(models::service::EndpointHandle endpoint) {
    return s3family::decoded_rows<judged_of, targets>(std::move(endpoint));
}

}  // namespace quoravin::routes::s3tables::actions
