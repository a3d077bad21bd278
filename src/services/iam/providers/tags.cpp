// Provider tags: the directory's tagging and untagging of OIDC and SAML providers.
#include "models/error.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::directory {

// Tags are checked and the ARN is parsed before the transaction opens, so bad input never reaches
// the stored record. The merge then works on the tags as they stand inside that transaction.
void Providers::tag_provider(std::string_view kind, std::string_view arn,
                             const std::vector<models::tag::Tag>& tags) {
    // The sorted list from the next call is thrown away: it is called just for the checks it makes
    // on the new tags.
    providers::validate_arn(kind, arn);
    (void)providers::sorted_tags(tags);
    state_.catalog().transact([&](catalog::IamState& state) {
        auto& record = providers::lookup_mut(state, kind, arn);
        record["tags"] = providers::tags_json(
            role_extensions::merge_tags(providers::stored_tags(record), tags));
    });
}

void Providers::untag_provider(std::string_view kind, std::string_view arn,
                               const std::vector<std::string>& keys) {
    providers::validate_arn(kind, arn);
    // The length of the list as given counts: 1 and 50 keys pass, 0 and 51 are refused.
    if (keys.empty() || keys.size() > 50) {
        throw AwsError("InvalidInput", "TagKeys requires one to fifty keys", 400);
    }
    // Each key is wrapped as a tag with an empty value, to pass the same check as a tag being
    // added.
    for (const auto& key : keys) (void)providers::sorted_tags({{key, ""}});
    state_.catalog().transact([&](catalog::IamState& state) {
        auto& record = providers::lookup_mut(state, kind, arn);
        record["tags"] = providers::tags_json(
            role_extensions::without_keys(providers::stored_tags(record), keys));
    });
}

}  // namespace quoravin::services::iam::directory
