#include "services/ssm/parameter.hpp"

#include <limits>
#include <stdexcept>

#include "models/decimal.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using nlohmann::json;

[[noreturn]] void shape(const char* what) { throw std::invalid_argument(what); }

const json& required(const json& object, const char* name) {
    if (!object.is_object()) shape("a record is not an object");
    const auto found = object.find(name);
    if (found == object.end()) shape(name);
    return *found;
}

std::string text(const json& object, const char* name) {
    const auto& value = required(object, name);
    if (!value.is_string()) shape(name);
    return value.get<std::string>();
}

double number(const json& value, const char* name) {
    if (!value.is_number()) shape(name);
    return value.get<double>();
}

std::optional<std::string> optional_text(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) shape(name);
    return found->get<std::string>();
}

json optional(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

std::uint64_t whole(const json& value, const char* name) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    shape(name);
}

}  // namespace

std::optional<std::string> Version::shown_key() const {
    if (kind != secure_kind) return std::nullopt;
    return key_id ? *key_id : std::string(default_key);
}

std::shared_ptr<const Version> sized(Version version) {
    version.stored_bytes = to_json(version).dump().size();
    return std::make_shared<const Version>(std::move(version));
}

json Parameter::metadata() const {
    const auto& last = latest();
    json out = {{"DataType", "text"},    {"LastModifiedDate", last.modified},
                {"Name", name},          {"Policies", encoded_policies(last.policies)},
                {"Tier", last.tier},     {"Type", last.kind},
                {"Version", last.number}};
    if (const auto key = last.shown_key()) out["KeyId"] = *key;
    if (last.description) out["Description"] = *last.description;
    if (last.pattern) out["AllowedPattern"] = *last.pattern;
    return out;
}

std::vector<std::string> Parameter::labels_of(std::uint64_t number) const {
    std::vector<std::string> out;
    for (const auto& [label, version] : labels) {
        if (version == number) out.push_back(label);
    }
    return out;
}

std::size_t Parameter::stored_size() const {
    // The key pair, the heading's members and the version members' names around their texts.
    std::size_t bytes = 2 * name.size() + arn.size() + 96;
    for (const auto& [label, number] : labels) bytes += label.size() + 24;
    for (const auto& [key, value] : tags) bytes += key.size() + value.size() + 6;
    for (const auto& [number, version] : versions) bytes += version->stored_bytes + 24;
    return bytes;
}

bool active(const Parameter& parameter, double now) {
    const auto& expires = parameter.latest().expires;
    return !expires || *expires > now;
}

json to_json(const Version& version) {
    return {{"description", optional(version.description)},
            {"expires", version.expires ? json(*version.expires) : json(nullptr)},
            {"key_id", optional(version.key_id)},
            {"kind", version.kind},
            {"modified", version.modified},
            {"number", version.number},
            {"pattern", optional(version.pattern)},
            {"policies", version.policies},
            {"tier", version.tier},
            {"value", version.value}};
}

json heading_json(const Parameter& parameter) {
    json labels = json::object();
    for (const auto& [label, number] : parameter.labels) labels[label] = number;
    return {{"arn", parameter.arn},
            {"labels", std::move(labels)},
            {"name", parameter.name},
            {"tags", parameter.tags}};
}

json to_json(const Parameter& parameter) {
    auto out = heading_json(parameter);
    json versions = json::object();
    for (const auto& [number, version] : parameter.versions) {
        versions[std::to_string(number)] = to_json(*version);
    }
    out["versions"] = std::move(versions);
    return out;
}

std::uint64_t version_number(const std::string& text) {
    const auto number = models::decimal::parse_unsigned(text);
    if (!number || text.empty() || text.front() == '+' || std::to_string(*number) != text) {
        shape("a version number");
    }
    return *number;
}

Version version_of(const json& value) {
    Version out;
    out.number = whole(required(value, "number"), "number");
    out.value = text(value, "value");
    out.kind = text(value, "kind");
    out.modified = number(required(value, "modified"), "modified");
    out.description = optional_text(value, "description");
    out.pattern = optional_text(value, "pattern");
    out.tier = text(value, "tier");
    out.policies = required(value, "policies");
    if (!out.policies.is_array()) shape("policies");
    if (const auto expires = value.find("expires"); expires != value.end() && !expires->is_null()) {
        out.expires = number(*expires, "expires");
    }
    out.key_id = optional_text(value, "key_id");
    return out;
}

Parameter heading_of(const json& value) {
    Parameter out;
    out.name = text(value, "name");
    out.arn = text(value, "arn");
    const auto& labels = required(value, "labels");
    if (!labels.is_object()) shape("labels");
    for (const auto& [label, number] : labels.items()) out.labels[label] = whole(number, "labels");
    const auto& tags = required(value, "tags");
    if (!tags.is_object()) shape("tags");
    for (const auto& [key, tag] : tags.items()) {
        if (!tag.is_string()) shape("tags");
        out.tags[key] = tag.get<std::string>();
    }
    return out;
}

Parameter parameter_of(const json& value) {
    auto out = heading_of(value);
    const auto& versions = required(value, "versions");
    if (!versions.is_object()) shape("versions");
    for (const auto& [number, version] : versions.items()) {
        auto read = version_of(version);
        // A key other than the record's number breaks an invariant, judged after the shape.
        const auto key = version_number(number);
        out.versions[key] = sized(std::move(read));
    }
    return out;
}

}  // namespace quoravin::services::ssm
