#include "services/s3files/tags.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "models/error.hpp"

namespace quoravin::services::s3files {

namespace {

AwsError invalid(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

void check_count(std::size_t count) {
    if (count > max_tags) throw invalid("Maximum 50 tags");
}

}  // namespace

nlohmann::json tags(const nlohmann::json& value) {
    if (value.is_null()) return nlohmann::json::array();
    if (!value.is_array()) throw invalid("Tags must be a list");
    std::set<std::string> seen;
    for (const auto& tag : value) {
        const auto* key = member(tag, "key");
        if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>().empty()) {
            throw invalid("Missing string parameter");
        }
        const auto* text = member(tag, "value");
        if (text == nullptr || !text->is_string()) throw invalid("Invalid tag value");
        const auto& name = key->get_ref<const std::string&>();
        if (text->get_ref<const std::string&>().size() > 256 || name.size() > 128 ||
            name.starts_with("aws:") || !seen.insert(name).second) {
            throw invalid("Invalid or duplicate tag");
        }
    }
    check_count(value.size());
    return value;
}

nlohmann::json retag(nlohmann::json current, const nlohmann::json& added,
                     const nlohmann::json* removed) {
    const auto drop = [&current](const nlohmann::json& key) {
        nlohmann::json kept = nlohmann::json::array();
        for (auto& tag : current) {
            const auto* named = member(tag, "key");
            if (named == nullptr || *named != key) kept.push_back(std::move(tag));
        }
        current = std::move(kept);
    };
    for (const auto& tag : added) {
        drop(tag.at("key"));
        current.push_back(tag);
    }
    if (removed != nullptr && removed->is_array()) {
        const bool texts = std::all_of(removed->begin(), removed->end(),
                                       [](const nlohmann::json& key) { return key.is_string(); });
        if (!texts) throw invalid("Invalid tag key");
        for (const auto& key : *removed) drop(key);
    }
    check_count(current.size());
    return current;
}

}  // namespace quoravin::services::s3files
