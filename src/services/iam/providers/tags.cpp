// Provider tags: the directory's tagging and untagging of OIDC and SAML providers.
#include <algorithm>
#include <map>

#include "models/error.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::directory {

void Providers::tag_provider(std::string_view kind, std::string_view arn,
                             const std::vector<models::tag::Tag>& tags) {
    providers::validate_arn(kind, arn);
    (void)providers::sorted_tags(tags);
    iam_.catalog().transact([&](catalog::IamState& state) {
        auto& record = providers::lookup_mut(state, kind, arn);
        std::map<std::string, std::string> merged;
        for (auto& tag : providers::stored_tags(record)) merged[tag.key] = std::move(tag.value);
        for (const auto& tag : tags) merged[tag.key] = tag.value;
        std::vector<models::tag::Tag> list;
        for (auto& [key, value] : merged) list.push_back({key, std::move(value)});
        record["tags"] = providers::tags_json(providers::sorted_tags(std::move(list)));
    });
}

void Providers::untag_provider(std::string_view kind, std::string_view arn,
                               const std::vector<std::string>& keys) {
    providers::validate_arn(kind, arn);
    if (keys.empty() || keys.size() > 50) {
        throw AwsError("InvalidInput", "TagKeys requires one to fifty keys", 400);
    }
    for (const auto& key : keys) (void)providers::sorted_tags({{key, ""}});
    iam_.catalog().transact([&](catalog::IamState& state) {
        auto& record = providers::lookup_mut(state, kind, arn);
        auto tags = providers::stored_tags(record);
        std::erase_if(tags, [&](const models::tag::Tag& tag) {
            return std::find(keys.begin(), keys.end(), tag.key) != keys.end();
        });
        record["tags"] = providers::tags_json(tags);
    });
}

}  // namespace quoravin::services::iam::directory
