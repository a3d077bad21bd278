/*
 * Checks the bounds of the observability settings and throws on the first breach, changing
 * nothing. validate walks the members in a fixed order, from the history region to the guest log
 * sources, and the helpers turn a breach into an AwsError with status 400 whose text names the
 * setting by its dotted key. The set of source names is created by validate and handed on from
 * source to source, which is how a repeated name is noticed.
 */
#include "models/config/observability_config.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "models/config/refusal.hpp"
#include "models/error.hpp"

namespace quoravin::models::config {

namespace {

// Only ASCII letters and digits count, whatever the locale. An empty text passes, so callers test
// for emptiness themselves.
bool all_of(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool valid_path(std::string_view path) {
    if (path.empty() || path.size() > 512 || path.front() != '/') return false;
    if (!all_of(path, "_-./")) return false;
    // Whole segments are compared, so "/var/../etc" is refused while "/var/a..b" passes.
    std::size_t start = 0;
    // The bound includes size() so that the empty segment after a closing slash is still taken;
    // after the last segment start is size() + 1 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Refuses the setting `key` with what it accepts.
[[noreturn]] void refuse(const std::string& key, std::string_view accepted) {
    throw AwsError("InvalidConfiguration", refusal(key, accepted), 400);
}

void check_number(std::uint64_t value, const std::string& key, std::uint64_t least,
                  std::uint64_t most) {
    if (value < least || value > most) refuse(key, whole_number(least, most));
}

void check_source(const GuestSource& source, const std::string& key, std::set<std::string>& names) {
    if (source.name.empty() || source.name.size() > 64 || !all_of(source.name, "_-")) {
        refuse(key + ".name", "1 to 64 letters, digits, \"_\" and \"-\"");
    }
    // insert reports false for a name already there, so the later of two equal names is the one
    // refused.
    if (!names.insert(source.name).second) refuse(key + ".name", "a name no other source has");
    // Equal answers mean that both are set or neither is; exactly one must be.
    if (source.path.has_value() == source.journal_unit.has_value()) {
        refuse(key, "a source with either a path or a journal_unit");
    }
    if (source.path && !valid_path(*source.path)) {
        refuse(key + ".path",
               "an absolute path of at most 512 letters, digits and \"_-./\", without \"..\"");
    }
    if (source.journal_unit) {
        const std::string& unit = *source.journal_unit;
        if (unit.empty() || unit.size() > 128 || !all_of(unit, "-.@_")) {
            refuse(key + ".journal_unit", "1 to 128 letters, digits and \"-.@_\"");
        }
    }
    RE2::Options options;
    // A bad mask is reported by the refusal below, so RE2 is kept from logging it as well.
    options.set_log_errors(false);
    for (std::size_t k = 0; k < source.masks.size(); ++k) {
        if (!RE2(source.masks[k], options).ok()) {
            refuse(fmt::format("{}.masks[{}]", key, k), "a regular expression");
        }
    }
}

}  // namespace

void ObservabilityConfig::validate(const models::region::RegionCatalog& regions,
                                   const std::vector<std::string_view>& known_services) const {
    const std::string prefix = "observability.";
    try {
        // resolve is called for its throw alone; its error is replaced by one that names the
        // setting and lists the regions.
        regions.resolve(history_region);
    } catch (const AwsError&) {
        refuse(prefix + "history_region", "one of the regions served (" + regions.listing() + ")");
    }
    check_number(audit_retention_days, prefix + "audit_retention_days", 1, 90);
    check_number(delivery_max_age_days, prefix + "delivery_max_age_days", 1, 14);
    check_number(max_event_bytes, prefix + "max_event_bytes", 2048, 262144);
    // At least the largest event, which the bound of max_event_bytes keeps below this floor.
    if (outbox_max_bytes < min_outbox_bytes) {
        refuse(prefix + "outbox_max_bytes", fmt::format("at least {} (1 MiB)", min_outbox_bytes));
    }
    // The refusal below spells out the same values, so the two must be changed together.
    static constexpr std::uint32_t retentions[] = {1,  3,   5,   7,   14,  30,
                                                   60, 90, 120, 150, 180, 365};
    if (std::find(std::begin(retentions), std::end(retentions), log_retention_days) ==
        std::end(retentions)) {
        refuse(prefix + "log_retention_days",
               "one of 1, 3, 5, 7, 14, 30, 60, 90, 120, 150, 180 or 365");
    }
    // An empty list passes, and so does a name given twice; each entry is looked up on its own,
    // and case counts.
    for (std::size_t k = 0; k < services.size(); ++k) {
        if (std::find(known_services.begin(), known_services.end(), services[k]) ==
            known_services.end()) {
            refuse(fmt::format("{}services[{}]", prefix, k),
                   fmt::format("a service the audit knows ({})", fmt::join(known_services, ", ")));
        }
    }
    for (std::size_t k = 0; k < resource_prefixes.size(); ++k) {
        if (resource_prefixes[k].empty() || resource_prefixes[k].size() > 512) {
            refuse(fmt::format("{}resource_prefixes[{}]", prefix, k), "a text of 1 to 512 bytes");
        }
    }
    const std::string guest = prefix + "ec2_logs.";
    if (ec2_logs.poll_seconds == 0) refuse(guest + "poll_seconds", "at least 1");
    check_number(ec2_logs.batch_bytes, guest + "batch_bytes", 1024, 262144);
    // Only a switched-on ec2_logs needs entries; sources that are given are checked below even
    // when it is off.
    if (ec2_logs.enabled && (ec2_logs.instances.empty() || ec2_logs.sources.empty())) {
        refuse(guest + "instances and " + guest + "sources",
               "given, each with at least one entry, when ec2_logs is enabled");
    }
    std::set<std::string> names;
    for (std::size_t k = 0; k < ec2_logs.sources.size(); ++k) {
        check_source(ec2_logs.sources[k], fmt::format("{}sources[{}]", guest, k), names);
    }
}

}  // namespace quoravin::models::config
