// ResourceTags: CreateTags, DeleteTags and DescribeTags over every EC2 resource with a tag list.
// Each tag change is one ledger change across all the resources a request names (all or
// nothing, with the ledger's change events); listings run inside a ledger view. Built by Ec2
// and shared; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/ec2/catalog.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/keeper.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::tags {

// A resource's tags: the shared limits (at most 50).
inline constexpr models::aws::tags::Limits limits{};

// One Tag.N of DeleteTags: a key, and the value the tag must have to go (any when absent).
using TagRemoval = models::aws::tags::Removal;

// The writable tag list of the resource `resource_id` names, found by the ID's prefix (the text
// before its first "-"); throws "InvalidID" for an unknown prefix or the kind's not-found error.
std::vector<Tag>& tag_slot(ledger::Editor& editor, std::string_view resource_id);
// `existing` without the keys `requested` sets, then `requested` in order; "TagLimitExceeded"
// past 50 tags.
std::vector<Tag> merged(const std::vector<Tag>& existing, const std::vector<Tag>& requested);
// Every tag row of the state: kinds in map order, records in key order, tags in list order.
std::vector<TagDescription> descriptions(const ledger::Ec2State& state);
TagDescription describe(std::string_view resource_id, std::string_view resource_type,
                        const Tag& tag);
// One page of the state's tag listing, from its tag rows.
Page<TagDescription> page(const ledger::Ec2State& state, const std::vector<DescribeFilter>& filters,
                          const PageRequest& request);

class ResourceTags {
  public:
    explicit ResourceTags(std::shared_ptr<ledger::Ledger> ledger);
    // Where an instance's new tags are kept before the change is answered (on its machine);
    // none: in memory only. Set once, before the service is shared.
    ResourceTags& with_keeper(std::shared_ptr<const keeper::Keeper> keeper);

    // CreateTags: "MissingParameter" without IDs or tags, "InvalidParameterValue" for a key
    // that begins with "aws:", then the first failing resource ends the change.
    void create(const Region& region, const std::vector<std::string>& resource_ids,
                const std::vector<Tag>& tags) const;
    // DeleteTags: removes from each resource every tag some removal names (by key, and by value
    // when it gives one). Every ID is looked up even with no removals.
    void remove(const Region& region, const std::vector<std::string>& resource_ids,
                const std::vector<TagRemoval>& removals) const;
    // DescribeTags as a whole listing: rows by resource ID and key, then filtered.
    std::vector<TagDescription> describe(const Region& region,
                                         const std::vector<DescribeFilter>& filters) const;
    // One page of it, answered from the tag rows.
    Page<TagDescription> page(const Region& region, const std::vector<DescribeFilter>& filters,
                              const PageRequest& request) const;

  private:
    // Runs `edit` on every named resource in one ledger change, then keeps the new tags of each
    // instance it changed; when one cannot be kept, the instances' tags go back and its error
    // is thrown.
    void change(const Region& region, const std::vector<std::string>& resource_ids,
                const std::function<void(std::vector<Tag>&)>& edit) const;

    std::shared_ptr<ledger::Ledger> ledger_;
    std::shared_ptr<const keeper::Keeper> keeper_;
};

}  // namespace quoravin::services::ec2::tags
