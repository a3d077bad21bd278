/*
 * Checks a report filter when it is stored and later decides whether an object version passes it.
 * Both walks follow `And` by recursion, and all conditions at every level must hold. Matching
 * keeps no depth count, so it expects a filter that `validate_filter` has accepted.
 */
#include "services/s3/reports/filter.hpp"

#include "models/error.hpp"
#include "services/s3/reports/configuration_errors.hpp"

namespace quoravin::services::s3::reports {

namespace {

AwsError unsupported() { return AwsError("NotImplemented", "Unsupported report filter", 501); }

bool text_pair(const nlohmann::json& pair) {
    if (!pair.is_object()) return false;
    auto key = pair.find("Key");
    auto value = pair.find("Value");
    return key != pair.end() && key->is_string() && value != pair.end() && value->is_string();
}

// Key and value must both be equal, byte for byte; a malformed pair matches no tag.
bool has_tag(const nlohmann::json& pair, const std::vector<models::tag::Tag>& tags) {
    if (!text_pair(pair)) return false;
    const auto& key = pair["Key"].get_ref<const std::string&>();
    const auto& value = pair["Value"].get_ref<const std::string&>();
    for (const auto& tag : tags) {
        if (tag.key == key && tag.value == value) return true;
    }
    return false;
}

// The outermost filter has depth 0, so 32 nested `And` are accepted and an object in the 33rd
// throws. Null is accepted first, at any depth.
void validate(const nlohmann::json& filter, int depth) {
    if (filter.is_null()) return;
    if (!filter.is_object()) throw invalid_configuration();
    if (depth > max_filter_depth) throw unsupported();
    for (const auto& [name, value] : filter.items()) {
        if (name == "And") {
            validate(value, depth + 1);
        } else if (name == "Prefix") {
            if (!value.is_string()) throw unsupported();
        } else if (name == "Tag") {
            if (!text_pair(value)) throw unsupported();
        } else if (name == "Tags") {
            if (!value.is_array()) throw invalid_configuration();
            for (const auto& pair : value) {
                if (!text_pair(pair)) throw invalid_configuration();
            }
        } else {
            throw unsupported();
        }
    }
}

}  // namespace

bool matches_filter(const nlohmann::json& filter, std::string_view key,
                    const std::vector<models::tag::Tag>& tags) {
    // Null sets no condition and passes; any other value that is not an object lets nothing
    // through.
    if (!filter.is_object()) return filter.is_null();
    if (auto prefix = filter.find("Prefix"); prefix != filter.end() && prefix->is_string()) {
        if (!key.starts_with(prefix->get_ref<const std::string&>())) return false;
    }
    if (auto tag = filter.find("Tag"); tag != filter.end() && !has_tag(*tag, tags)) return false;
    if (auto nested = filter.find("And");
        nested != filter.end() && !matches_filter(*nested, key, tags)) {
        return false;
    }
    // Every listed tag is required: with a=1 and b=2 listed, a version tagged only a=1 fails. An
    // empty list passes.
    if (auto all = filter.find("Tags"); all != filter.end() && all->is_array()) {
        for (const auto& pair : *all) {
            if (!has_tag(pair, tags)) return false;
        }
    }
    return true;
}

void validate_filter(const nlohmann::json& filter) { validate(filter, 0); }

}  // namespace quoravin::services::s3::reports
