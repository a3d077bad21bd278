/*
 * Turns JSON members of requests into checked C++ values, and finds or trims stored records for
 * replies. The request readers build on `member_of`, which gives a pointer to the member or null,
 * so an absent member and a JSON null stay distinct. `node` combines `text`, `octal` and `uint`,
 * while `tags` and `tag_array` convert a tag list to a sorted map and back. The record lookups
 * share the region-qualified key of `key_of` and the error of `not_found`. Nothing here keeps
 * state between calls.
 */
#include "services/efs/values.hpp"

#include <cmath>
#include <limits>

#include "models/json/members.hpp"
#include "models/tag.hpp"
#include "services/resource_tags/resource_tags.hpp"

namespace quoravin::services::efs {

using nlohmann::json;

namespace {

using models::json::member_of;

namespace values {

AwsError bad_request(std::string message) {
    return AwsError("BadRequest", std::move(message), 400);
}

// One element of "Tags": {"Key", "Value"} (a missing "Value" is "") or [key, value].
models::tag::Tag tag_of(const json& element) {
    // The pair form must hold exactly two strings; unlike the object form, it has no default for
    // the value.
    if (element.is_array()) {
        if (element.size() != 2 || !element[0].is_string() || !element[1].is_string()) {
            throw bad_request("Invalid Tags");
        }
        return {element[0].get<std::string>(), element[1].get<std::string>()};
    }
    const json* key = member_of(element, "Key");
    if (key == nullptr || !key->is_string()) throw bad_request("Invalid Tags");
    const json* value = member_of(element, "Value");
    // Only an absent "Value" becomes an empty text. A null one is present but not a string, so it
    // is refused.
    if (value != nullptr && !value->is_string()) throw bad_request("Invalid Tags");
    return {key->get<std::string>(), value == nullptr ? std::string() : value->get<std::string>()};
}

// An optional "+", then octal digits whose value fits in 32 bits.
std::uint32_t octal(const std::string& text) {
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Catches a lone "+", which is empty once the sign is removed; a second sign fails the digit
    // test in the loop.
    if (digits.empty()) throw bad_request("Invalid octal Permissions");
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '7') throw bad_request("Invalid octal Permissions");
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps `value` within 32 bits before the next multiplication,
        // so the 64-bit sum cannot wrap however long the text is. "37777777777" gives 4294967295
        // and passes; "40000000000" gives 4294967296 and is refused. Leading zeros do no harm.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            throw bad_request("Invalid octal Permissions");
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace values
}  // namespace

Throughput throughput_of(const models::aws::json_members::Members& given) {
    Throughput out;
    if (const auto* mode = given.find("ThroughputMode"); mode && mode->is_string()) {
        out.throughput_mode = mode->get<std::string>();
    }
    if (const auto* mibps = given.find("ProvisionedThroughputInMibps")) {
        // NaN keeps "sent, but not a number" apart from "not sent", which stays an empty optional.
        // It also compares false with every bound, so a range test must be written to fail on it.
        out.provisioned_throughput_in_mibps = mibps->is_number() ? mibps->get<double>() : NAN;
    }
    return out;
}

std::string text(const json& value, std::string_view name) {
    const json* found = member_of(value, name);
    // The order matters: `get_ref` throws on a value that is not a string, so the type is tested
    // first. It also looks at the text without copying it.
    if (found == nullptr || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw values::bad_request(std::string(name) + " is required and must be a nonempty string");
    }
    return found->get<std::string>();
}

std::uint32_t uint(const json& value, std::string_view name) {
    const json* found = member_of(value, name);
    // nlohmann reads a number written with a fraction or an exponent as number_float.
    if (found != nullptr && found->is_number_unsigned()) {
        const auto number = found->get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(number);
        }
    } else if (found != nullptr && found->is_number_integer()) {
        // Takes numbers stored as signed: a parsed -1, which fails the lower bound, or a JSON
        // value built in C++ from a plain `int`.
        const auto number = found->get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(number);
        }
    }
    throw values::bad_request("Invalid " + std::string(name));
}

std::vector<std::string> string_array(const json* value) {
    // A null pointer means the member was absent; a pointer to a JSON null goes on to the next
    // line and is refused.
    if (value == nullptr) return {};
    if (!value->is_array()) throw values::bad_request("Expected string array");
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) throw values::bad_request("Expected string array");
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::map<std::string, std::string> tags(const json* value) {
    if (value == nullptr) return {};
    if (!value->is_array()) throw values::bad_request("Invalid Tags");
    std::vector<models::tag::Tag> list;
    list.reserve(value->size());
    // Every element is converted before the limits are applied, so one malformed element gives
    // "Invalid Tags" even when the list is also too long. The list keeps the request's order, on
    // which the later-key-wins rule depends.
    for (const auto& element : *value) list.push_back(values::tag_of(element));
    return resource_tags::validated_tags(list);
}

json tag_array(const std::map<std::string, std::string>& tags) {
    json out = json::array();
    // The map iterates in key order, so equal sets of tags give equal arrays; `Efs::tag` relies on
    // this to detect that nothing changed.
    for (const auto& entry : tags) out.push_back({{"Key", entry.first}, {"Value", entry.second}});
    return out;
}

Node node(const json& value) {
    // Permissions are read before the owners, so a description with several faults is refused for
    // its permissions first. "0755" becomes 493, while the JSON number 493 is refused by `text`.
    const auto mode = values::octal(text(value, "Permissions"));
    if (mode > 0777) throw values::bad_request("Permissions cannot exceed 0777");
    Node out;
    out.uid = uint(value, "OwnerUid");
    out.gid = uint(value, "OwnerGid");
    out.mode = mode;
    return out;
}

// Takes the record by value, so the erasures and the added "Name" do not touch the caller's copy.
json public_view(json record) {
    if (!record.is_object()) return record;
    for (const char* hidden :
         {"Region", "LifecyclePolicies", "BackupPolicy", "Policy", "SecurityGroups"}) {
        record.erase(hidden);
    }
    const json* tag_list = member_of(record, "Tags");
    if (tag_list != nullptr && tag_list->is_array()) {
        for (const auto& tag : *tag_list) {
            const json* key = member_of(tag, "Key");
            if (key == nullptr || *key != "Name") continue;
            const json* name = member_of(tag, "Value");
            // `name` points into `record`, so its value is copied before the record is changed. A
            // "Name" tag without a value shows as null.
            json shown = name == nullptr ? json(nullptr) : *name;
            record["Name"] = std::move(shown);
            // Stops at the first match: tags named "Name" with values "x" and then "y" show "x".
            break;
        }
    }
    return record;
}

// The reference points into the map itself, so writing through it changes the stored record at
// once, and it is valid only while that entry exists.
json& file_mut(std::map<std::string, json>& files, std::string_view region, std::string_view id) {
    const auto found = files.find(key_of(region, id));
    if (found == files.end()) throw not_found("FileSystemNotFound");
    return found->second;
}

const json& file_of(const std::map<std::string, json>& files, std::string_view region,
                    std::string_view id) {
    return record_of(files, region, id, "FileSystemNotFound");
}

const json& record_of(const std::map<std::string, json>& records, std::string_view region,
                      std::string_view id, std::string code) {
    // The region is part of the key, so an id that exists in another region is not found here.
    const auto found = records.find(key_of(region, id));
    if (found == records.end()) throw not_found(std::move(code));
    return found->second;
}

bool valid_id(std::string_view id) {
    constexpr std::string_view prefix = "fs-";
    // The length test demands at least one character after the prefix and refuses "fs-" itself. An
    // access point id such as "fsap-1" fails on its third character.
    if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) return false;
    for (const char c : id.substr(prefix.size())) {
        // Explicit ranges accept ASCII only, whatever the locale, so the bytes of an accented
        // letter are refused.
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

AwsError not_found(std::string code) {
    return AwsError(std::move(code), "Resource not found in this region", 404);
}

}  // namespace quoravin::services::efs
