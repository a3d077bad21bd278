// The configuration set operations with their SNS event destinations, and the tag operations
// of identities.
#include <algorithm>
#include <array>

#include "models/ses/arns.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

// Operations that have nothing to report share this empty object as their answer.
json configuration_done() { return json::object(); }

// Turns a missing set into the not-found error, so what comes back is a reference into the
// region's state and not null. Handlers that go on to edit call this first: `edit_record` answers
// null for an unknown name, and they dereference it without a test.
const json& configuration_set(const Call& call, const std::string& name) {
    const auto* found = call.region.record(RecordKind::configuration_sets, name);
    if (found == nullptr) throw not_found();
    return *found;
}

// The event destinations of a record in name order.
json destination_list(const json& record) {
    // The keys can be dropped because each stored destination carries its own "Name"; the order
    // comes from nlohmann::json keeping object keys sorted. A record whose "EventDestinations" is
    // absent or not an object gives an empty array.
    json out = json::array();
    const auto found = record.find("EventDestinations");
    if (found == record.end() || !found->is_object()) return out;
    for (const auto& [name, destination] : found->items()) out.push_back(destination);
    return out;
}

// Matches without regard to ASCII case: "renderingFailure" is lowered to "renderingfailure" and
// accepted. An empty list is refused just like an unknown type. The lowering works on a copy, so
// it has no effect on the spelling that gets stored.
void check_event_types(const Names& matching_event_types) {
    static constexpr std::array<std::string_view, 6> accepted = {
        "send", "reject", "bounce", "complaint", "delivery", "renderingfailure"};
    auto types = *matching_event_types;
    if (types.empty()) throw bad_request("Unsupported event type");
    for (auto type : types) {
        std::transform(type.begin(), type.end(), type.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) {
            throw bad_request("Unsupported event type");
        }
    }
}

// The identity `resource_arn` names in this region and account.
std::string tagged_identity(const Call& call, const Text& resource_arn) {
    const auto& arn = *resource_arn;
    // An ARN built with an empty name is the prefix that every identity of this region and account
    // shares, and the rest of the text is the name. An ARN of another region or account therefore
    // fails with the same error as an unknown identity.
    const auto prefix = models::ses::identity_arn(call.region.name(), call.ses.account(), "");
    if (!arn.starts_with(prefix)) throw not_found();
    auto name = arn.substr(prefix.size());
    if (call.region.identity(name) == nullptr) throw not_found();
    return name;
}

}  // namespace

json handle(Call& call, const CreateConfigurationSet& input) {
    const auto& name = *input.configuration_set_name;
    validate_name(name);
    // Tested ahead of the unsupported options, so a request with both problems is told that the
    // name exists.
    if (call.region.record(RecordKind::configuration_sets, name) != nullptr) {
        throw already_exists();
    }
    if (input.unsupported_options) {
        throw AwsError("UnsupportedOperation",
                       "Tracking, TLS delivery and VDM are not implemented for capture "
                       "transport",
                       400);
    }
    // Kept as sent, once they pass the resource tag rules.
    const json* tags = input.tags ? &**input.tags : nullptr;
    // A new set starts with sending on. "EventDestinations" is an object keyed by destination
    // name, which the destination handlers below rely on.
    call.region.put_record(RecordKind::configuration_sets, name,
                           {{"ConfigurationSetName", name},
                            {"SendingEnabled", true},
                            {"EventDestinations", json::object()},
                            {"Tags", tags != nullptr ? *tags : json::array()}});
    return configuration_done();
}

json handle(Call& call, const DeleteConfigurationSet& input) {
    if (!call.region.erase_record(RecordKind::configuration_sets, *input.configuration_set_name)) {
        throw not_found();
    }
    return configuration_done();
}

json handle(Call& call, const DescribeConfigurationSet& input) {
    const auto& record = configuration_set(call, *input.configuration_set_name);
    // "Name" is null if the stored record has no "ConfigurationSetName".
    return {{"ConfigurationSet", {{"Name", record.value("ConfigurationSetName", json())}}},
            {"EventDestinations", destination_list(record)}};
}

json handle(Call& call, const GetConfigurationSet& input) {
    // Answers the stored record whole, so here the destinations appear as an object keyed by name,
    // not as the array `destination_list` makes.
    return configuration_set(call, *input.configuration_set_name);
}

json handle(Call& call, const ListConfigurationSets& input) {
    const bool bare = input.v2;
    json items = json::array();
    for (const auto& [name, record] : call.region.state().configuration_sets) {
        // For sets "a" and "b", v2 gets ["a", "b"] and the other form gets [{"Name": "a"},
        // {"Name": "b"}].
        items.push_back(bare ? json(name) : json{{"Name", name}});
    }
    return paginate(items, input.page, "ConfigurationSets", call.region.name(),
                    "ListConfigurationSets");
}

json handle(Call& call, const UpdateConfigurationSetSendingEnabled& input) {
    const auto& name = *input.configuration_set_name;
    const bool enabled = *input.enabled;
    // Called only for its throw: the next line dereferences the edited record unchecked.
    configuration_set(call, name);
    (*call.region.edit_record(RecordKind::configuration_sets, name))["SendingEnabled"] = enabled;
    return configuration_done();
}

// Serves both the create and the update operation, told apart below by the start of
// `call.operation`. The topic, the event sink and the event types are checked before the set is
// looked up, so their errors come first.
json handle(Call& call, const CreateConfigurationSetEventDestination& input) {
    const auto& set_name = *input.configuration_set_name;
    const auto& destination = *input.event_destination;
    const auto& name = *input.event_destination_name;
    validate_name(name);
    const auto& topic = input.topic;
    if (!topic) {
        throw AwsError("UnsupportedOperation", "Only SNS event destinations are implemented", 400);
    }
    validate_topic(*topic, call.region.name());
    if (!call.ses.has_event_sink()) {
        throw AwsError("UnsupportedOperation", "SNS adapter is not configured", 400);
    }
    check_event_types(input.matching_event_types);
    configuration_set(call, set_name);
    auto& record = *call.region.edit_record(RecordKind::configuration_sets, set_name);
    // Indexing by name needs an object: on an array, for instance, nlohmann::json throws for a
    // string key.
    if (!record.contains("EventDestinations") || !record["EventDestinations"].is_object()) {
        record["EventDestinations"] = json::object();
    }
    auto& destinations = record["EventDestinations"];
    const bool exists = destinations.contains(name);
    // With "a" stored, a create of "a" fails and an update replaces it; without it, the update
    // fails and the create adds it.
    if (call.operation.starts_with("Create") && exists) throw already_exists();
    if (call.operation.starts_with("Update") && !exists) throw not_found();
    // The sent destination replaces the old one whole, with no merging of fields. "Name" and
    // "TopicArn" are written last, so they win over such members in the request and "Name" agrees
    // with the key.
    auto stored = destination;
    stored["Name"] = name;
    stored["TopicArn"] = *topic;
    destinations[name] = std::move(stored);
    return configuration_done();
}

json handle(Call& call, const DeleteConfigurationSetEventDestination& input) {
    const auto& name = *input.event_destination_name;
    const auto& set_name = *input.configuration_set_name;
    const auto& record = configuration_set(call, set_name);
    const auto found = record.find("EventDestinations");
    // An unknown set is an error, but an unknown destination is not: the call succeeds without
    // opening the record for change.
    if (found != record.end() && found->is_object() && found->contains(name)) {
        (*call.region.edit_record(RecordKind::configuration_sets, set_name))["EventDestinations"]
            .erase(name);
    }
    return configuration_done();
}

json handle(Call& call, const GetConfigurationSetEventDestinations& input) {
    const auto& record = configuration_set(call, *input.configuration_set_name);
    return {{"EventDestinations", destination_list(record)}};
}

json handle(Call& call, const TagResource& input) {
    const auto name = tagged_identity(call, input.resource_arn);
    const auto& tags = *input.tags;
    // `tagged_identity` has just found this name, so the pointer is not null.
    auto& identity = *call.region.edit_identity(name);
    for (const auto& [key, value] : tags) identity.tags.insert_or_assign(key, value);
    // Counted after merging, since a key already present is overwritten and adds nothing. At the
    // stated limit of 50, an identity with 50 tags can still have one revalued, while a new key
    // makes 51 and throws.
    if (identity.tags.size() > tag_limits.most_tags) throw bad_request("At most 50 tags allowed");
    return configuration_done();
}

json handle(Call& call, const UntagResource& input) {
    const auto name = tagged_identity(call, input.resource_arn);
    const auto& keys = *input.tag_keys;
    const auto& tags = call.region.identity(name)->tags;
    // Leaves before `edit_identity` when there is nothing to remove, so no write is recorded. An
    // empty key list ends here too, because `none_of` is true for an empty range.
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const auto& key) { return tags.contains(key); })) {
        return configuration_done();
    }
    auto& identity = *call.region.edit_identity(name);
    // Keys the identity lacks are passed over: with tags a and b, removing b and c leaves a.
    for (const auto& key : keys) identity.tags.erase(key);
    return configuration_done();
}

json handle(Call& call, const ListTagsForResource& input) {
    return {{"Tags",
             tags_value(call.region.identity(tagged_identity(call, input.resource_arn))->tags)}};
}

}  // namespace quoravin::services::ses
