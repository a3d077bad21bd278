// User tags and user permissions boundaries.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::routes::iam::principals::tags {

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "TagUser") {
        const auto tags = parse_tags(params);
        if (tags.empty()) throw AwsError::missing_parameter("Tags");
        iam.principals().tag_user(params.required("UserName"), tags);
        return Nodes{};
    }
    if (action == "UntagUser") {
        const auto keys = params.list("TagKeys");
        if (keys.empty()) throw AwsError::missing_parameter("TagKeys");
        iam.principals().untag_user(params.required("UserName"), keys);
        return Nodes{};
    }
    if (action == "ListUserTags") {
        const auto name = params.required("UserName");
        services::iam::principals::validate("user", name);
        const auto record = iam.principals().principal("user", name);
        auto tags = tags_of(record);
        std::stable_sort(tags.begin(), tags.end(),
                         [](const auto& left, const auto& right) { return left.key < right.key; });
        Nodes items;
        for (const auto& tag : tags) {
            items.push_back(XmlNode("member").text("Key", tag.key).text("Value", tag.value));
        }
        return list_nodes(action, params, "Tags", std::move(items));
    }
    if (action == "PutUserPermissionsBoundary") {
        const auto boundary = params.required("PermissionsBoundary");
        iam.principals().put_user_boundary(params.required("UserName"), boundary);
        return Nodes{};
    }
    if (action == "DeleteUserPermissionsBoundary") {
        iam.principals().put_user_boundary(params.required("UserName"), std::nullopt);
        return Nodes{};
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::principals::tags
