#include "services/s3files/tags.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

namespace {

void check_count(std::size_t count) {
    models::aws::tags::check_count(count, tag_limits, validation_error("Maximum 50 tags"));
}

}  // namespace

nlohmann::json tags(const nlohmann::json& value) {
    if (value.is_null()) return nlohmann::json::array();
    if (!value.is_array()) throw validation_error("Tags must be a list");
    std::set<std::string> seen;
    for (const auto& tag : value) {
        const auto* key = member_of(tag, "key");
        if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>().empty()) {
            throw validation_error("Missing string parameter");
        }
        const auto* text = member_of(tag, "value");
        if (text == nullptr || !text->is_string()) throw validation_error("Invalid tag value");
        const auto& name = key->get_ref<const std::string&>();
        if (!models::aws::tags::acceptable(name, text->get_ref<const std::string&>(), tag_limits) ||
            !seen.insert(name).second) {
            throw validation_error("Invalid or duplicate tag");
        }
    }
    check_count(value.size());
    return value;
}

nlohmann::json retag(nlohmann::json current, const nlohmann::json& added,
                     const nlohmann::json* removed) {
    current = models::aws::tags::merged_list(std::move(current), added, "key");
    if (removed != nullptr && removed->is_array()) {
        const bool texts = std::all_of(removed->begin(), removed->end(),
                                       [](const nlohmann::json& key) { return key.is_string(); });
        if (!texts) throw validation_error("Invalid tag key");
        current = models::aws::tags::list_without(std::move(current), *removed, "key");
    }
    check_count(current.size());
    return current;
}

}  // namespace quoravin::services::s3files
