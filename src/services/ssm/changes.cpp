#include <algorithm>

#include "models/aws/tags.hpp"
#include "services/resource_tags/resource_tags.hpp"
#include "services/ssm/errors.hpp"
#include "services/ssm/parameter_store.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using nlohmann::json;

constexpr std::size_t max_labels = 10;
// At most 50 tags on a parameter (their keys and values are checked by resource_tags).
constexpr models::aws::tags::Limits tag_limits{};

// The parameter of `key` in the change's state; "ParameterNotFound" without one (the sweep has
// removed every expired one).
const ParameterPtr& existing(const Change& change, const Key& key) {
    const auto* found = change.state().find(key);
    if (!found) throw not_found();
    return *found;
}

}  // namespace

json ParameterStore::labels(const std::string& region, std::string_view text,
                            std::optional<std::uint64_t> version,
                            const std::vector<std::string>& labels, bool unlabel) {
    if (labels.empty() || labels.size() > max_labels) {
        throw AwsError::client("ValidationException", "Specify 1 to 10 labels");
    }
    const auto wanted = plain_reference(region, text);
    std::vector<std::string> malformed;
    std::vector<std::string> formed;
    for (const auto& label : labels) (valid_label(label) ? formed : malformed).push_back(label);
    json out;
    change([&](Change& change, double) {
        const Key key{region, resolved(change.state(), region, wanted)};
        const auto& parameter = existing(change, key);
        const auto number = version.value_or(parameter->latest().number);
        if (!parameter->versions.contains(number)) throw version_not_found();
        auto next = parameter->labels;
        json invalid = json::array();
        json removed = json::array();
        for (const auto& label : formed) {
            if (!unlabel) {
                next[label] = number;
                continue;
            }
            const auto found = next.find(label);
            if (found != next.end() && found->second == number) {
                next.erase(found);
                removed.push_back(label);
            } else {
                invalid.push_back(label);
            }
        }
        for (const auto& label : malformed) invalid.push_back(label);
        const auto on_version = std::count_if(
            next.begin(), next.end(), [&](const auto& entry) { return entry.second == number; });
        if (static_cast<std::size_t>(on_version) > max_labels) {
            throw AwsError::client("ParameterVersionLabelLimitExceeded",
                                   "A version can have at most 10 labels");
        }
        if (next != parameter->labels) {
            auto changed = std::make_shared<Parameter>(*parameter);
            changed->labels = std::move(next);
            change.put(key, std::move(changed));
        }
        out = unlabel ? json{{"InvalidLabels", std::move(invalid)},
                             {"RemovedLabels", std::move(removed)}}
                      : json{{"InvalidLabels", std::move(invalid)}, {"ParameterVersion", number}};
    });
    return out;
}

void ParameterStore::delete_parameter(const std::string& region, std::string_view text) {
    const auto wanted = plain_reference(region, text);
    change([&](Change& change, double) {
        const Key key{region, resolved(change.state(), region, wanted)};
        existing(change, key);
        change.put(key, nullptr);
    });
}

json ParameterStore::delete_many(const std::string& region, const std::vector<std::string>& texts) {
    if (texts.empty() || texts.size() > 10) throw name_count();
    std::vector<Reference> wanted;
    wanted.reserve(texts.size());
    for (const auto& text : texts) wanted.push_back(plain_reference(region, text));
    json out;
    change([&](Change& change, double) {
        json deleted = json::array();
        json invalid = json::array();
        for (std::size_t at = 0; at < texts.size(); ++at) {
            const Key key{region, resolved(change.state(), region, wanted[at])};
            if (change.state().find(key)) {
                change.put(key, nullptr);
                deleted.push_back(texts[at]);
            } else {
                invalid.push_back(texts[at]);
            }
        }
        out = {{"DeletedParameters", std::move(deleted)},
               {"InvalidParameters", std::move(invalid)}};
    });
    return out;
}

json ParameterStore::tags(const std::string& region, std::string_view text) {
    const auto wanted = plain_reference(region, text);
    ParameterPtr parameter;
    read([&](const State& state, const Book& book, double now) {
        parameter = active_parameter(state, book, region, wanted, now);
    });
    json listed = json::array();
    for (const auto& [key, value] : parameter->tags)
        listed.push_back({{"Key", key}, {"Value", value}});
    return {{"TagList", std::move(listed)}};
}

void ParameterStore::change_tags(const std::string& region, std::string_view text,
                                 const std::vector<models::tag::Tag>& add,
                                 const std::vector<std::string>& remove) {
    const auto added = resource_tags::validated_tags(add);
    const auto wanted = plain_reference(region, text);
    change([&](Change& change, double) {
        const Key key{region, resolved(change.state(), region, wanted)};
        const auto& parameter = existing(change, key);
        auto next = parameter->tags;
        for (const auto& [name, value] : added) next[name] = value;
        for (const auto& name : remove) next.erase(name);
        if (next.size() > tag_limits.most_tags) {
            throw AwsError::client("ValidationException",
                                   "At most 50 tags are supported per resource");
        }
        if (next == parameter->tags) return;
        auto changed = std::make_shared<Parameter>(*parameter);
        changed->tags = std::move(next);
        change.put(key, std::move(changed));
    });
}

}  // namespace quoravin::services::ssm
