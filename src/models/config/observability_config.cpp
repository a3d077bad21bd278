#include "models/config/observability_config.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "models/error.hpp"

namespace quoravin::models::config {

namespace {

bool all_of(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool valid_path(std::string_view path) {
    if (path.empty() || path.size() > 512 || path.front() != '/') return false;
    if (!all_of(path, "_-./")) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool valid_source(const GuestSource& source, std::set<std::string>& names) {
    if (source.name.empty() || source.name.size() > 64 || !all_of(source.name, "_-")) {
        return false;
    }
    if (!names.insert(source.name).second) return false;
    if (source.path.has_value() == source.journal_unit.has_value()) return false;
    if (source.path && !valid_path(*source.path)) return false;
    if (source.journal_unit) {
        const std::string& unit = *source.journal_unit;
        if (unit.empty() || unit.size() > 128 || !all_of(unit, "-.@_")) return false;
    }
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& mask : source.masks) {
        if (!RE2(mask, options).ok()) return false;
    }
    return true;
}

}  // namespace

void ObservabilityConfig::validate(const models::region::RegionCatalog& regions,
                                   const std::vector<std::string_view>& known_services) const {
    regions.resolve(history_region);
    static constexpr std::uint32_t retentions[] = {1,  3,   5,   7,   14,  30,
                                                   60, 90, 120, 150, 180, 365};
    bool valid =
        audit_retention_days >= 1 && audit_retention_days <= 90 && delivery_max_age_days >= 1 &&
        delivery_max_age_days <= 14 && max_event_bytes >= 2048 && max_event_bytes <= 262144 &&
        outbox_max_bytes >= max_event_bytes &&
        std::find(std::begin(retentions), std::end(retentions), log_retention_days) !=
            std::end(retentions) &&
        ec2_logs.poll_seconds != 0 && ec2_logs.batch_bytes >= 1024 &&
        ec2_logs.batch_bytes <= 262144;
    valid = valid && std::all_of(services.begin(), services.end(), [&](const std::string& name) {
                return std::find(known_services.begin(), known_services.end(), name) !=
                       known_services.end();
            });
    valid = valid && std::all_of(resource_prefixes.begin(), resource_prefixes.end(),
                                 [](const std::string& prefix) {
                                     return !prefix.empty() && prefix.size() <= 512;
                                 });
    valid = valid && (!ec2_logs.enabled ||
                      (!ec2_logs.instances.empty() && !ec2_logs.sources.empty()));
    std::set<std::string> names;
    for (const auto& source : ec2_logs.sources) {
        valid = valid && valid_source(source, names);
    }
    if (!valid) {
        throw AwsError("InvalidConfiguration", "Invalid observability configuration", 400);
    }
    if (outbox_max_bytes < min_outbox_bytes) {
        throw AwsError("InvalidConfiguration",
                       fmt::format("Invalid observability configuration: outbox_max_bytes must be "
                                   "at least {} (1 MiB)",
                                   min_outbox_bytes),
                       400);
    }
}

}  // namespace quoravin::models::config
