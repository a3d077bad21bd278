/*
 * Turns one stored configuration into counts: its Include and Exclude choose buckets, its group
 * selection chooses groups of the same region, and a walk over each chosen bucket feeds both that
 * bucket's counts and the running totals of the groups. Filters are evaluated recursively, with
 * matches_filter requiring every member and handing each to criterion, which calls back for a
 * nested And. The groups are borrowed from the given state rather than copied, so that state has
 * to stay alive until the totals are complete.
 */
#include "services/s3control/lens/measurement.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "models/s3control/arns.hpp"
#include "services/s3control/lens/operations.hpp"
#include "services/s3control/lens/validation.hpp"

namespace quoravin::services::s3control::lens {

using json = nlohmann::json;
using models::s3control::Member;

namespace {

// Compares whole strings byte for byte. Anything but an array, null included, holds nothing, so
// callers for whom absence means "no restriction" test for null first.
bool holds(const json& list, std::string_view text) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const json& element) {
        return element.is_string() && element.get_ref<const std::string&>() == text;
    });
}

// Whether a bucket or region selection matches: each member it has holds the bucket.
bool selects(const json& selection, std::string_view bucket_arn, std::string_view region) {
    // An absent list restricts nothing: a selection with only Regions takes each bucket of those
    // regions, and one with neither list takes every bucket.
    const json& buckets = member(selection, "Buckets");
    const json& regions = member(selection, "Regions");
    return (buckets.is_null() || holds(buckets, bucket_arn)) &&
           (regions.is_null() || holds(regions, region));
}

// A bound that is a non-negative integer; none otherwise.
std::optional<std::uint64_t> bound(const json& range, const char* name) {
    return non_negative(member(range, name));
}

// Both bounds are exclusive and optional: above 10 and below 20 accepts 11 to 19, and a range with
// neither bound accepts any value.
bool within(const json& range, const char* above, const char* below, std::uint64_t value) {
    const auto low = bound(range, above);
    const auto high = bound(range, below);
    return (!low || value > *low) && (!high || value < *high);
}

// One matching affix is enough. An empty affix matches every key, while an empty list matches
// none.
bool any_affix(const json& affixes, std::string_view key, bool prefix) {
    if (!affixes.is_array()) return false;
    return std::any_of(affixes.begin(), affixes.end(), [&](const json& affix) {
        if (!affix.is_string()) return false;
        const auto& text = affix.get_ref<const std::string&>();
        return prefix ? key.starts_with(text) : key.ends_with(text);
    });
}

// One wanted pair is enough, but its Key and Value must both equal those of the same object tag.
bool any_tag(const json& tags, const models::s3::Object& object) {
    if (!tags.is_array()) return false;
    return std::any_of(tags.begin(), tags.end(), [&](const json& wanted) {
        const json& key = member(wanted, "Key");
        const json& value = member(wanted, "Value");
        return std::any_of(object.tags.begin(), object.tags.end(),
                           [&](const auto& tag) { return key == tag.key && value == tag.value; });
    });
}

// The whole days from `modified` to `now`; 0 when `modified` is later.
std::uint64_t age_days(models::date_time::Instant modified, models::date_time::Instant now) {
    // Without this test a negative difference would become a huge unsigned age.
    if (now <= modified) return 0;
    // The division drops the partial day: 47 hours are 169,200 seconds and count as 1 day, so
    // "more than 1 day" first holds at 48 hours.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() / 86'400);
}

bool criterion(const std::string& name, const json& value, std::string_view key,
               const models::s3::Object& object, models::date_time::Instant now) {
    // And has the shape of a whole filter, so it goes back to matches_filter and an empty And
    // matches everything.
    if (name == "And") return matches_filter(value, key, object, now);
    if (name == "Or") {
        if (!value.is_object()) return false;
        // One true member is enough, so an empty Or matches nothing.
        for (const auto& [inner, inner_value] : value.items()) {
            if (criterion(inner, inner_value, key, object, now)) return true;
        }
        return false;
    }
    if (name == "MatchAnyPrefix") return any_affix(value, key, true);
    if (name == "MatchAnySuffix") return any_affix(value, key, false);
    if (name == "MatchAnyTag") return any_tag(value, object);
    if (name == "MatchObjectAge") {
        return within(value, "DaysGreaterThan", "DaysLessThan", age_days(object.modified, now));
    }
    if (name == "MatchObjectSize") {
        return within(value, "BytesGreaterThan", "BytesLessThan", object.size);
    }
    // An unknown criterion is false: it fails a filter or an And that contains it, but inside an
    // Or it merely adds nothing.
    return false;
}

// The groups of `region` that the configuration's group selection keeps, by name.
std::vector<const json*> kept_groups(const models::s3control::ControlState& state,
                                     const json& configuration, const std::string& region) {
    const json& criteria =
        member(member(member(configuration, "AccountLevel"), "StorageLensGroupLevel"),
               "SelectionCriteria");
    const json& include = member(criteria, "Include");
    const json& exclude = member(criteria, "Exclude");
    std::vector<const json*> kept;
    for (const json* record : records_under(state, region + "/group/")) {
        const json& group = member(*record, "group");
        const json& arn = member(group, "StorageLensGroupArn");
        // The view points at the string inside the record, so no copy is made; an ARN that is not
        // a string reads as empty text.
        const std::string_view arn_text = arn.is_string()
                                              ? std::string_view(arn.get_ref<const std::string&>())
                                              : std::string_view();
        // A present Include must list the ARN, whereas an absent one keeps every group.
        if (!include.is_null() && !holds(include, arn_text)) continue;
        // Exclude wins over Include. It needs no null test because holds is false for an absent
        // list.
        if (holds(exclude, arn_text)) continue;
        kept.push_back(&group);
    }
    return kept;
}

std::string text_of(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

bool included(const json& configuration, std::string_view bucket, std::string_view region) {
    const std::string arn = models::s3control::bucket_arn(bucket);
    const json& include = member(configuration, "Include");
    const json& exclude = member(configuration, "Exclude");
    // Exclude wins when both match. It is tested for null first because a selection without lists
    // matches every bucket, which here would drop them all.
    return (include.is_null() || selects(include, arn, region)) &&
           (exclude.is_null() || !selects(exclude, arn, region));
}

bool matches_filter(const json& filter, std::string_view key, const models::s3::Object& object,
                    models::date_time::Instant now) {
    if (!filter.is_object()) return false;
    for (const auto& [name, value] : filter.items()) {
        // Members are joined by "and". With the prefix "logs/" and BytesGreaterThan 1000, the key
        // "logs/a" fails at 1000 bytes and matches at 1001.
        if (!criterion(name, value, key, object, now)) return false;
    }
    return true;
}

Measurement storage_lens_measurements(const models::s3control::ControlState& state,
                                      const std::vector<models::s3::BucketPtr>& buckets,
                                      const std::string& id, const std::string& region,
                                      models::date_time::Instant now) {
    const json* record = state.find(Member::storage, configuration_key(region, id));
    if (!record) throw no_record();
    const json& configuration = member(*record, "config");
    const auto groups = kept_groups(state, configuration, region);
    // Runs parallel to groups: index g means the same group in both until the totals are moved
    // out.
    std::vector<GroupCounts> totals(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        totals[g].name = text_of(member(*groups[g], "Name"));
    }
    Measurement out;
    for (const auto& bucket : buckets) {
        // Objects of a bucket skipped here do not reach the group totals either.
        if (!included(configuration, bucket->name, bucket->region)) continue;
        BucketCounts counts{bucket->name, bucket->region};
        bucket->objects.for_each([&](const std::string& key, const models::s3::ObjectPtr& object) {
            // Leaves only this callback, so the walk goes on with the next key. Delete markers are
            // counted in the versions walk below.
            if (object->delete_marker) return;
            ++counts.current_objects;
            counts.current_bytes += object->size;
            // An object is added to each group it matches, so the group totals together can exceed
            // the bucket counts.
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (!matches_filter(member(*groups[g], "Filter"), key, *object, now)) continue;
                ++totals[g].objects;
                totals[g].bytes += object->size;
            }
        });
        bucket->versions.for_each([&](const std::string& key, const models::s3::VersionList& list) {
            // A version sharing its body with the key's current object is that object.
            const models::s3::ObjectPtr* current = bucket->objects.find(key);
            for (const auto& version : list) {
                // For a key whose versions have bodies A and B and whose current object has body
                // B, only A adds to the noncurrent counts. When the key has no current object, or
                // that object is a delete marker, each version that is not itself a marker counts
                // as noncurrent.
                if (version->delete_marker) {
                    ++counts.delete_markers;
                } else if (!current || (*current)->delete_marker ||
                           (*current)->blob != version->blob) {
                    ++counts.noncurrent_objects;
                    counts.noncurrent_bytes += version->size;
                }
            }
        });
        // The move has to follow both walks, since their callbacks write to counts by reference.
        out.buckets.push_back(std::move(counts));
    }
    for (auto& total : totals) {
        if (total.objects > 0) out.groups.push_back(std::move(total));
    }
    // Group keys order the groups by name already; names repeated across keys keep their order.
    std::stable_sort(out.groups.begin(), out.groups.end(),
                     [](const GroupCounts& a, const GroupCounts& b) { return a.name < b.name; });
    return out;
}

}  // namespace quoravin::services::s3control::lens
