/*
 * Joins and splits alarm keys, strips underscore members from records, checks request tags and
 * renders JSON and time texts. `region_of` recovers the region half of what `key` joined, which
 * holds as long as the region itself has no bar.
 */
#include "services/cloudwatch/alarms/records.hpp"

#include <chrono>
#include <set>

#include "models/aws/tags.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch::alarms {

using nlohmann::json;

std::string key(std::string_view region, std::string_view name) {
    std::string out(region);
    out += '|';
    out += name;
    return out;
}

// The result views the caller's characters, so it must not outlive them. With "us-east-1|a|b" the
// first bar splits and gives "us-east-1"; a key without a bar comes back whole.
std::string_view region_of(std::string_view key) { return key.substr(0, key.find('|')); }

json public_alarm(const json& record) {
    if (!record.is_object()) return record;
    json out = json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!it.key().empty() && it.key().front() == '_') continue;
        out[it.key()] = it.value();
    }
    return out;
}

json validated_tags(const json* tags) {
    if (tags == nullptr) return json::array();
    if (!tags->is_array()) throw invalid_value("Tags");
    models::aws::tags::check_count(tags->size(), kTagLimits, invalid_value("At most 50 tags"));
    std::set<std::string> seen;
    for (const json& tag : *tags) {
        std::string tag_key = string(tag, "Key", kTagLimits.longest_key);
        const std::string_view value = text(tag, "Value");
        // The insert stands last because it moves `tag_key` away, and the checks before it still
        // read that text.
        if (models::aws::tags::reserved(tag_key) ||
            !models::aws::tags::value_fits(value, kTagLimits) ||
            !seen.insert(std::move(tag_key)).second) {
            throw invalid_value("Invalid/duplicate tag");
        }
    }
    return *tags;
}

std::string compact(const json& value) {
    // The replace handler matters: the library's default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string rfc3339(std::int64_t seconds) {
    return models::date_time::rfc3339(models::date_time::Instant(std::chrono::seconds(seconds)));
}

}  // namespace quoravin::services::cloudwatch::alarms
