#include "services/s3control/access_points.hpp"

#include <array>
#include <map>
#include <set>

#include "models/error.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control::access_points {

using json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> switches = {"BlockPublicAcls", "IgnorePublicAcls",
                                                      "BlockPublicPolicy", "RestrictPublicBuckets"};
constexpr std::size_t max_tags = 50;

AwsError invalid(std::string message) {
    return AwsError("InvalidRequest", std::move(message), 400);
}

bool reserved(std::string_view key) { return key.starts_with("aws:"); }

json get_public_access_block(S3Control& control) {
    const auto state = control.snapshot();
    const json* stored = state->find(Member::settings, std::string(account_block_key));
    if (stored == nullptr) {
        throw AwsError("NoSuchPublicAccessBlockConfiguration",
                       "Account public access block does not exist", 404);
    }
    return {{"PublicAccessBlockConfiguration", *stored}};
}

json put_public_access_block(S3Control& control, const json& input) {
    const auto found = input.find("PublicAccessBlockConfiguration");
    auto configuration = models::s3control::record(block(found == input.end() ? json() : *found));
    return control.transact([&](S3Control::Transaction& change, const Book&) {
        change.put(Member::settings, std::string(account_block_key), configuration);
        return json::object();
    });
}

json delete_public_access_block(S3Control& control) {
    return control.transact([&](S3Control::Transaction& change, const Book&) {
        change.put(Member::settings, std::string(account_block_key), nullptr);
        return json::object();
    });
}

// The keys UntagResource removes: "TagKeys" as a list of texts, or one text of keys separated
// by ",".
std::vector<std::string> tag_keys(const json& input) {
    const auto found = input.find("TagKeys");
    std::vector<std::string> keys;
    if (found != input.end() && found->is_array()) {
        for (const auto& key : *found) {
            if (!key.is_string()) throw invalid("Invalid tag key");
            keys.push_back(key.get<std::string>());
        }
    } else if (found != input.end() && found->is_string()) {
        const auto& joined = found->get_ref<const std::string&>();
        std::size_t start = 0;
        for (;;) {
            const auto comma = joined.find(',', start);
            keys.push_back(joined.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        throw invalid("Tag keys required");
    }
    for (const auto& key : keys) {
        if (reserved(key)) throw invalid("Reserved tag key");
    }
    return keys;
}

// The three tag operations, one transaction each: the record's tag set changed (TagResource,
// UntagResource) and written back in key order.
json tag_operation(S3Control& control, const std::string& operation, const json& input) {
    const auto arn = text(input, "ResourceArn");
    std::vector<json> added;
    std::vector<std::string> removed;
    if (operation == "TagResource") {
        const auto found = input.find("Tags");
        added = tags(found == input.end() ? json() : *found);
    } else if (operation == "UntagResource") {
        removed = tag_keys(input);
    }
    return control.transact([&](S3Control::Transaction& change, const Book& book) {
        const auto target = tagged_mut(book, change.state(), arn);
        std::map<std::string, std::string> set;
        const auto current = target.record->find("Tags");
        if (current != target.record->end() && current->is_array()) {
            for (const auto& tag : *current) {
                const auto key = tag.is_object() ? tag.find("Key") : tag.end();
                const auto value = tag.is_object() ? tag.find("Value") : tag.end();
                if (key == tag.end() || value == tag.end() || !key->is_string() ||
                    !value->is_string()) {
                    continue;
                }
                set[key->get<std::string>()] = value->get<std::string>();
            }
        }
        for (const auto& tag : added) set[tag["Key"].get<std::string>()] = tag["Value"];
        if (set.size() > max_tags) throw invalid("Too many tags");
        for (const auto& key : removed) set.erase(key);
        auto listed = json::array();
        for (const auto& [key, value] : set) listed.push_back({{"Key", key}, {"Value", value}});
        auto updated = *target.record;
        if (!updated.is_object()) updated = json::object();
        updated["Tags"] = listed;
        change.put(target.member, target.key, models::s3control::record(std::move(updated)));
        if (operation == "ListTagsForResource") return json{{"Tags", std::move(listed)}};
        return json::object();
    });
}

}  // namespace

json block(const json& value) {
    if (!value.is_object()) throw invalid("Invalid public access block");
    json out = json::object();
    for (const auto name : switches) {
        const auto found = value.find(name);
        if (found == value.end()) {
            out[std::string(name)] = false;
        } else if (found->is_boolean()) {
            out[std::string(name)] = found->get<bool>();
        } else {
            throw invalid("Public access block flags must be boolean");
        }
    }
    for (const auto& [name, member] : value.items()) {
        (void)member;
        if (!out.contains(name)) throw invalid("Unknown public access block flag");
    }
    return out;
}

json default_block() {
    json out = json::object();
    for (const auto name : switches) out[std::string(name)] = true;
    return out;
}

std::vector<json> tags(const json& value) {
    if (!value.is_array()) throw invalid("Tags must be an array");
    std::vector<json> out;
    std::set<std::string> seen;
    for (const auto& element : value) {
        auto key = text(element, "Key");
        const auto found = element.find("Value");
        if (found == element.end() || !found->is_string()) throw invalid("Invalid tag value");
        auto tag_value = found->get<std::string>();
        if (key.size() > 128 || tag_value.size() > 256 || reserved(key) ||
            !seen.insert(key).second) {
            throw invalid("Invalid or repeated tag key");
        }
        out.push_back({{"Key", std::move(key)}, {"Value", std::move(tag_value)}});
    }
    if (out.size() > max_tags) throw invalid("Too many tags");
    return out;
}

Tagged tagged_mut(const Book& book, const ControlState& state, std::string_view arn) {
    const auto place = book.tagged(arn);
    const Record* record = place ? state[place->member].find(place->key) : nullptr;
    if (record == nullptr) throw AwsError("NoSuchResource", "Tagged resource does not exist", 404);
    return Tagged{place->member, place->key, *record};
}

bool serves(const std::string& operation) {
    return operation == "PutPublicAccessBlock" || operation == "GetPublicAccessBlock" ||
           operation == "DeletePublicAccessBlock" || operation == "TagResource" ||
           operation == "UntagResource" || operation == "ListTagsForResource";
}

json operation(S3Control& control, const std::string& operation, const json& input) {
    if (operation == "PutPublicAccessBlock") return put_public_access_block(control, input);
    if (operation == "GetPublicAccessBlock") return get_public_access_block(control);
    if (operation == "DeletePublicAccessBlock") return delete_public_access_block(control);
    if (serves(operation)) return tag_operation(control, operation, input);
    throw unserved_operation();
}

}  // namespace quoravin::services::s3control::access_points
