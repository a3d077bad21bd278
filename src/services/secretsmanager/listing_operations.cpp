// The listing and tag operations of SecretsManager: ListSecrets (also the Filters form of
// BatchGetSecretValue), TagResource and UntagResource.
#include "models/aws/tags.hpp"
#include "services/resource_tags/resource_tags.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/filters.hpp"
#include "services/secretsmanager/listing.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

// At most 50 tags on a secret (their keys and values are checked by resource_tags).
constexpr models::aws::tags::Limits tag_limits{};

}  // namespace

SecretListing SecretsManager::list(const std::string& region,
                                   const std::vector<models::secretsmanager::SecretFilter>& filters,
                                   bool with_deleted, bool descending) {
    const SecretFilters matching(filters);
    std::optional<SecretListing> out;
    catalog_->transaction(
        [&](Book::Change& change, double) {
            const auto& state = change.state();
            std::optional<std::vector<Book::Listed>> selected;
            // A filtered listing walks the region; an unfiltered one is its index.
            if (!matching.empty()) {
                selected.emplace();
                for (const auto& [listed, unused] : state.listing(region, with_deleted)) {
                    const auto* entry = state.find(Key{region, listed.second});
                    if (entry != nullptr && matching.matches(*entry->secret)) {
                        selected->push_back(listed);
                    }
                }
            }
            out.emplace(state, region, with_deleted, descending, std::move(selected));
            return json();
        },
        Settle::record_or_reads);
    return std::move(*out);
}

void SecretsManager::tags(const std::string& region, std::string_view id,
                          const std::vector<models::tag::Tag>& add,
                          const std::vector<std::string>& remove) {
    resource_tags::TagMap added;
    try {
        added = resource_tags::validated_tags(add);
    } catch (const AwsError&) {
        throw errors::invalid_parameter("Invalid secret tags");
    }
    catalog_->transaction(
        [&](Book::Change& change, double) {
            const auto [key, secret, entry] = catalog_->writable(change, region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            auto tagged = secret->tags;
            for (const auto& [tag, value] : added) tagged.insert_or_assign(tag, value);
            for (const auto& tag : remove) tagged.erase(tag);
            if (tagged.size() > tag_limits.most_tags) {
                throw errors::invalid_parameter("At most 50 tags are allowed");
            }
            // The time of change stays: tags are no content of the secret's.
            if (tagged != secret->tags) {
                auto changed = std::make_shared<Secret>(*secret);
                changed->tags = std::move(tagged);
                change.put(key, std::move(changed));
            }
            return json();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
