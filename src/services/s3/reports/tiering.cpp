/*
 * Decides from an object version's headers, size and times which archive tier it should be in and
 * when that changes. `plan` turns a stored configuration into tier entries; `last_access` and
 * `idle_days` measure how long a version has rested; `target_tier` picks the entry for that idle
 * time. `due_move` compares the pick with the tier the version has now, and `next_due` repeats the
 * comparison for later moments. The caller checks `eligible` and the filter itself.
 */
#include "services/s3/reports/tiering.hpp"

#include <algorithm>
#include <chrono>

#include "services/s3/archive/state.hpp"

namespace quoravin::services::s3::reports::tiering {

using nlohmann::json;

namespace {

constexpr std::int64_t kDay = 86'400;

// The view points into the version's headers, so it must not outlive the version. No value means
// the version is in no archive tier, which compares unequal to every target.
std::optional<std::string_view> archive_tier(const models::s3::Object& version) {
    const auto found = version.headers.find(std::string(archive::tier_header));
    if (found == version.headers.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace

Plan plan(const json& configuration) {
    Plan out;
    if (!configuration.is_object()) return out;
    const auto status = configuration.find("Status");
    // A missing `Status`, or one that is not text, leaves the plan disabled instead of raising an
    // error.
    out.enabled = status != configuration.end() && status->is_string() &&
                  status->get_ref<const std::string&>() == "Enabled";
    if (const auto filter = configuration.find("Filter"); filter != configuration.end()) {
        out.filter = *filter;
    }
    const auto tierings = configuration.find("Tierings");
    if (tierings == configuration.end() || !tierings->is_array()) return out;
    for (const auto& entry : *tierings) {
        if (!entry.is_object()) continue;
        const auto days = entry.find("Days");
        const auto tier = entry.find("AccessTier");
        if (days == entry.end() || !days->is_number_integer() || tier == entry.end() ||
            !tier->is_string()) {
            continue;
        }
        out.tierings.push_back({days->get<std::int64_t>(), tier->get<std::string>()});
    }
    return out;
}

bool eligible(const models::s3::Object& version) {
    if (version.delete_marker || version.size < kMinimumSize) return false;
    const auto found = version.headers.find("x-amz-storage-class");
    return found != version.headers.end() && found->second == kStorageClass;
}

Instant last_access(const models::s3::Object& version) {
    const auto found = version.headers.find(std::string(kLastAccessHeader));
    if (found != version.headers.end()) {
        if (const auto read = models::date_time::parse_rfc3339(found->second)) return *read;
    }
    return version.modified;
}

std::int64_t idle_days(Instant last, Instant now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
    // Integer division drops the started day: 172,799 seconds idle are 1 day, 172,800 are 2. A
    // last access one hour ahead gives 0.
    return seconds / kDay;
}

std::optional<std::string> target_tier(const std::vector<Tiering>& tierings, std::int64_t idle) {
    const Tiering* chosen = nullptr;
    for (const auto& entry : tierings) {
        if (entry.days <= 0 || entry.days > idle) continue;
        // With entries for 90 and 180 days, an idle time of 200 selects 180 and one of 100 selects
        // 90. The `>=` lets a later entry with equal days win.
        if (!chosen || entry.days >= chosen->days) chosen = &entry;
    }
    if (!chosen) return std::nullopt;
    return chosen->access_tier;
}

std::optional<std::string> due_move(const std::vector<Tiering>& tierings,
                                    const models::s3::Object& version, Instant now) {
    auto target = target_tier(tierings, idle_days(last_access(version), now));
    if (!target || archive_tier(version) == std::string_view(*target)) return std::nullopt;
    return target;
}

std::optional<Instant> next_due(const std::vector<Tiering>& tierings,
                                const models::s3::Object& version, Instant now) {
    if (due_move(tierings, version, now)) return now;
    // The target changes only where the idle days reach some entry's `Days`: the first such
    // moment after `now` whose target differs from the version's tier.
    const Instant last = last_access(version);
    const auto tier = archive_tier(version);
    std::optional<Instant> earliest;
    for (const auto& entry : tierings) {
        if (entry.days <= 0) continue;
        const Instant reached = last + std::chrono::seconds(entry.days * kDay);
        // Moments up to `now` are already covered by the `due_move` check above, so they are
        // skipped.
        if (reached <= now || (earliest && reached >= *earliest)) continue;
        // Asks for the target at exactly this idle time. Take entries of 90 and 180 days, a
        // version already in the 90-day tier and 100 days idle: the first moment is past, the
        // second selects the other tier, so the result is day 180.
        const auto target = target_tier(tierings, entry.days);
        if (target && tier != std::string_view(*target)) earliest = reached;
    }
    return earliest;
}

}  // namespace quoravin::services::s3::reports::tiering
