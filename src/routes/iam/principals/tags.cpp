// User tags and user permissions boundaries.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::routes::iam::principals::tags {

namespace {

Nodes tag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto tags = parse_tags(params);
    if (tags.empty()) throw AwsError::missing_parameter("Tags");
    iam.principals().tag_user(params.required("UserName"), tags);
    return {};
}

Nodes untag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto keys = params.list("TagKeys");
    if (keys.empty()) throw AwsError::missing_parameter("TagKeys");
    iam.principals().untag_user(params.required("UserName"), keys);
    return {};
}

Nodes list(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    const auto name = params.required("UserName");
    services::iam::principals::validate("user", name);
    const auto record = iam.principals().principal("user", name);
    auto tags = tags_of(record);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& left, const auto& right) { return left.key < right.key; });
    return tag_list(action, params, tags);
}

Nodes put_boundary(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto boundary = params.required("PermissionsBoundary");
    iam.principals().put_user_boundary(params.required("UserName"), boundary);
    return {};
}

Nodes delete_boundary(IamComponents& iam, std::string_view, const QueryParams& params,
                      const Caller&) {
    iam.principals().put_user_boundary(params.required("UserName"), std::nullopt);
    return {};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"DeleteUserPermissionsBoundary", false, delete_boundary},
    {"ListUserTags", true, list},
    {"PutUserPermissionsBoundary", false, put_boundary},
    {"TagUser", false, tag},
    {"UntagUser", false, untag},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::principals::tags
