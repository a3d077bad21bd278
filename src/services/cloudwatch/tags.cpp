// TagResource, UntagResource and ListTagsForResource over the alarms (of the request's region)
// and the dashboards (account-wide) of the monitoring catalog, named by their ARNs; the tags are
// each record's internal `_tags` list.
#include "models/aws/tags.hpp"

#include <algorithm>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/alarms/transition.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch {

using nlohmann::json;

namespace {

// Where an ARN's record lives, when the ARN has either form.
struct TaggedRecord {
    Shelf shelf = Shelf::alarms;
    std::string key;
};

std::optional<TaggedRecord> tagged_record(std::string_view region, std::string_view account,
                                          std::string_view arn) {
    const std::string alarm_prefix = models::cloudwatch::alarm_arn(region, account, "");
    const std::string dashboard_prefix = models::cloudwatch::dashboard_arn(account, "");
    if (arn.starts_with(alarm_prefix)) {
        return TaggedRecord{Shelf::alarms, alarms::key(region, arn.substr(alarm_prefix.size()))};
    }
    if (arn.starts_with(dashboard_prefix)) {
        return TaggedRecord{Shelf::dashboards, std::string(arn.substr(dashboard_prefix.size()))};
    }
    return std::nullopt;
}

CatalogRecord record_of(const CatalogState& state, const std::optional<TaggedRecord>& where) {
    if (!where) return nullptr;
    const auto& shelf = where->shelf == Shelf::alarms ? state.alarms : state.dashboards;
    const auto found = shelf.find(where->key);
    return found == shelf.end() ? nullptr : found->second;
}

json tags_of(const json& record) {
    const json* tags = member(record, "_tags");
    return tags != nullptr && tags->is_array() ? *tags : json::array();
}

// The tags after a TagResource: each new key removed where it was, then appended.
json tagged(json tags, const json& added) {
    return models::aws::tags::merged_list(std::move(tags), added, "Key");
}

json untagged(json tags, const std::vector<std::string>& keys) {
    return models::aws::tags::list_without(std::move(tags), json(keys), "Key");
}

}  // namespace

json CloudWatch::list_tags_for_resource(std::string_view region,
                                        const ListTagsForResource& resource) {
    const auto where = tagged_record(region, account_, *resource.resource_arn);
    return catalog_->view([&](const CatalogState& state) {
        const CatalogRecord record = record_of(state, where);
        if (!record) throw alarms::not_found();
        return json{{"Tags", tags_of(*record)}};
    });
}

namespace {

// The tag list of the record `where` names made `changed` from its present one (the record
// missing: "ResourceNotFound"; more than 50 tags after: "At most 50 tags").
template <class Changed>
void retag(Catalog& catalog, const std::optional<TaggedRecord>& where, Changed changed) {
    catalog.commit([&](CatalogBook::Change& change, CommitTime) {
        const CatalogRecord record = record_of(change.state(), where);
        if (!record) throw alarms::not_found();
        const json after = changed(tags_of(*record));
        if (after.size() > alarms::kTagLimits.most_tags) throw invalid_value("At most 50 tags");
        const json* stored = member(*record, "_tags");
        if (stored != nullptr && *stored == after) return;
        auto updated = std::make_shared<json>(*record);
        (*updated)["_tags"] = after;
        change.put(where->shelf, where->key, std::move(updated));
    });
}

}  // namespace

json CloudWatch::tag_resource(std::string_view region, const TagResource& tags) {
    const auto where = tagged_record(region, account_, *tags.resource_arn);
    retag(*catalog_, where, [&](json before) { return tagged(std::move(before), *tags.tags); });
    return json::object();
}

json CloudWatch::untag_resource(std::string_view region, const UntagResource& keys) {
    const auto where = tagged_record(region, account_, *keys.resource_arn);
    retag(*catalog_, where,
          [&](json before) { return untagged(std::move(before), *keys.tag_keys); });
    return json::object();
}

}  // namespace quoravin::services::cloudwatch
