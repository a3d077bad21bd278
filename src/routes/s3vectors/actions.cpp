/*
 * Works out which permissions a call needs from its decoding and the terms of its row in the
 * operations table. The main action on the resolved resource comes first, followed by the vector
 * read and the tagging that the members ask for. An operation without a row gets default terms,
 * and a refused decoding or resource name leaves as an exception.
 */
#include "routes/s3vectors/actions.hpp"

#include "routes/s3family/shapes.hpp"
#include "routes/s3vectors/decoding.hpp"
#include "routes/s3vectors/requests.hpp"

namespace quoravin::routes::s3vectors::actions {

namespace {

using nlohmann::json;

using models::aws::json_members::Members;

bool is_true(const Members& members, std::string_view member) {
    return members.boolean(member).value_or(false);
}

// Whether a call of `terms` returns the vectors' data or metadata.
bool reads_vectors(const Terms& terms, const Members& members) {
    // Being given is enough here: QueryVectors with a null filter still needs
    // s3vectors:GetVectors.
    if (!terms.reads_when_given.empty() && members.find(terms.reads_when_given) != nullptr) {
        return true;
    }
    for (const auto flag : terms.reads_when_true) {
        // Text is no boolean, so returnData given as "true" adds nothing; empty slots of the list
        // are skipped.
        if (!flag.empty() && is_true(members, flag)) return true;
    }
    return false;
}

}  // namespace

std::vector<models::endpoint::PermissionTarget> permission_targets(const std::string& account,
                                                                   const AwsRequest& request) {
    // Kept in a local because decoded, input and operation refer into it.
    const auto decoding = decoding_of(request);
    const auto& decoded = decoding->get();
    const auto& input = decoded.input;
    const auto& operation = decoded.operation;
    static constexpr Terms unlisted{};
    const auto* row = operation_named(operation);
    const auto& terms = row == nullptr ? unlisted : row->terms;
    const auto resource =
        s3vectors::resource(request.region.name(), account, terms.resource, input);
    std::vector<models::endpoint::PermissionTarget> out{
        {"s3vectors:" + std::string(operation), resource}};
    const Members members(input, routes::s3family::decoded_members);
    if (reads_vectors(terms, members)) out.push_back({"s3vectors:GetVectors", resource});
    if (terms.creates != Creates::nothing) {
        const auto* tags = members.structure("tags");
        if (tags != nullptr && !tags->empty()) {
            if (terms.creates == Creates::bucket) {
                out.push_back({"s3vectors:TagResource", resource});
            } else {
                // The resource of CreateIndex is its bucket, so the new index's ARN is built from
                // it: bucket/vecb with indexName idx gives bucket/vecb/index/idx.
                const auto name = members.text("indexName");
                if (!name) throw AwsError("ValidationException", "Index name is required", 400);
                out.push_back({"s3vectors:TagResource", resource + "/index/" + *name});
            }
        }
    }
    return out;
}

models::service::ActionRules rows() {
    return [](const AwsRequest& request,
              const std::string& account) -> models::endpoint::PermissionTargets {
        return permission_targets(account, request);
    };
}

}  // namespace quoravin::routes::s3vectors::actions
