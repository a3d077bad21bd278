// The configuration set operations with their SNS event destinations, and the tag operations
// of identities.
#include <algorithm>
#include <array>

#include "models/ses/arns.hpp"
#include "services/ses/publishing.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

json configuration_done() { return json::object(); }

const json& configuration_set(const Call& call, const std::string& name) {
    const auto* found = call.region.record(RecordKind::configuration_sets, name);
    if (found == nullptr) throw not_found();
    return *found;
}

// The event destinations of a record in name order.
json destination_list(const json& record) {
    json out = json::array();
    const auto found = record.find("EventDestinations");
    if (found == record.end() || !found->is_object()) return out;
    for (const auto& [name, destination] : found->items()) out.push_back(destination);
    return out;
}

void check_event_types(const json& destination) {
    static constexpr std::array<std::string_view, 6> accepted = {
        "send", "reject", "bounce", "complaint", "delivery", "renderingfailure"};
    const auto types = strings(destination, "MatchingEventTypes");
    if (types.empty()) throw bad_request("Unsupported event type");
    for (auto type : types) {
        std::transform(type.begin(), type.end(), type.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) {
            throw bad_request("Unsupported event type");
        }
    }
}

// The identity the request's "ResourceArn" names in this region and account.
std::string tagged_identity(const Call& call) {
    const auto arn = text(call.input, "ResourceArn");
    const auto prefix = models::ses::identity_arn(call.region.name(), call.ses.account(), "");
    if (!arn.starts_with(prefix)) throw not_found();
    auto name = arn.substr(prefix.size());
    if (call.region.identity(name) == nullptr) throw not_found();
    return name;
}

}  // namespace

json create_configuration_set(Call& call) {
    const auto& input = call.input;
    const auto given = members(input);
    const auto* wrapper = given.find("ConfigurationSet");
    const auto& source = wrapper != nullptr ? *wrapper : input;
    const auto name = text_any(source, {"ConfigurationSetName", "Name"});
    validate_name(name);
    if (call.region.record(RecordKind::configuration_sets, name) != nullptr) {
        throw already_exists();
    }
    for (const char* option : {"DeliveryOptions", "TrackingOptions", "VdmOptions"}) {
        if (given.find(option) != nullptr) {
            throw AwsError("UnsupportedOperation",
                           "Tracking, TLS delivery and VDM are not implemented for capture "
                           "transport",
                           400);
        }
    }
    // Kept as sent, once they pass the resource tag rules.
    const auto* tags = given.find("Tags");
    if (tags != nullptr && !tags->is_null()) valid_tags(*tags);
    call.region.put_record(RecordKind::configuration_sets, name,
                           {{"ConfigurationSetName", name},
                            {"SendingEnabled", true},
                            {"EventDestinations", json::object()},
                            {"Tags", tags != nullptr && !tags->is_null() ? *tags : json::array()}});
    return configuration_done();
}

json delete_configuration_set(Call& call) {
    if (!call.region.erase_record(RecordKind::configuration_sets,
                                  text(call.input, "ConfigurationSetName"))) {
        throw not_found();
    }
    return configuration_done();
}

json describe_configuration_set(Call& call) {
    const auto& record = configuration_set(call, text(call.input, "ConfigurationSetName"));
    return {{"ConfigurationSet", {{"Name", record.value("ConfigurationSetName", json())}}},
            {"EventDestinations", destination_list(record)}};
}

json get_configuration_set(Call& call) {
    return configuration_set(call, text(call.input, "ConfigurationSetName"));
}

json list_configuration_sets(Call& call) {
    const auto* v2 = members(call.input).find("_V2");
    const bool bare = v2 != nullptr && *v2 == true;
    json items = json::array();
    for (const auto& [name, record] : call.region.state().configuration_sets) {
        items.push_back(bare ? json(name) : json{{"Name", name}});
    }
    return paginate(items, call.input, "ConfigurationSets", call.region.name(),
                    "ListConfigurationSets");
}

json set_sending(Call& call) {
    const auto name = text(call.input, "ConfigurationSetName");
    const bool enabled = boolean_any(call.input, {"Enabled", "SendingEnabled"});
    configuration_set(call, name);
    (*call.region.edit_record(RecordKind::configuration_sets, name))["SendingEnabled"] = enabled;
    return configuration_done();
}

json put_event_destination(Call& call) {
    const auto& input = call.input;
    const auto set_name = text(input, "ConfigurationSetName");
    const auto given = members(input);
    const auto* wanted = given.find("EventDestination");
    if (wanted == nullptr) throw bad_request("EventDestination is required");
    const auto& destination = *wanted;
    std::string name;
    if (const auto* named = given.find("EventDestinationName");
        named != nullptr && named->is_string()) {
        name = named->get<std::string>();
    } else if (const auto inner =
                   destination.is_object() ? destination.find("Name") : destination.end();
               destination.is_object() && inner != destination.end() && inner->is_string()) {
        name = inner->get<std::string>();
    } else {
        throw bad_request("Event destination name required");
    }
    validate_name(name);
    const auto* topic = destination_topic(destination);
    if (topic == nullptr) {
        throw AwsError("UnsupportedOperation", "Only SNS event destinations are implemented", 400);
    }
    validate_topic(*topic, call.region.name());
    if (!call.ses.has_event_sink()) {
        throw AwsError("UnsupportedOperation", "SNS adapter is not configured", 400);
    }
    check_event_types(destination);
    configuration_set(call, set_name);
    auto& record = *call.region.edit_record(RecordKind::configuration_sets, set_name);
    if (!record.contains("EventDestinations") || !record["EventDestinations"].is_object()) {
        record["EventDestinations"] = json::object();
    }
    auto& destinations = record["EventDestinations"];
    const bool exists = destinations.contains(name);
    if (call.operation.starts_with("Create") && exists) throw already_exists();
    if (call.operation.starts_with("Update") && !exists) throw not_found();
    auto stored = destination;
    stored["Name"] = name;
    stored["TopicArn"] = *topic;
    destinations[name] = std::move(stored);
    return configuration_done();
}

json delete_event_destination(Call& call) {
    const auto name = text(call.input, "EventDestinationName");
    const auto set_name = text(call.input, "ConfigurationSetName");
    const auto& record = configuration_set(call, set_name);
    const auto found = record.find("EventDestinations");
    if (found != record.end() && found->is_object() && found->contains(name)) {
        (*call.region.edit_record(RecordKind::configuration_sets, set_name))["EventDestinations"]
            .erase(name);
    }
    return configuration_done();
}

json get_event_destinations(Call& call) {
    const auto& record = configuration_set(call, text(call.input, "ConfigurationSetName"));
    return {{"EventDestinations", destination_list(record)}};
}

json tag_resource(Call& call) {
    const auto name = tagged_identity(call);
    const auto* given = members(call.input).find("Tags");
    const auto tags = valid_tags(given != nullptr ? *given : json());
    auto& identity = *call.region.edit_identity(name);
    for (const auto& [key, value] : tags) identity.tags.insert_or_assign(key, value);
    if (identity.tags.size() > tag_limits.most_tags) throw bad_request("At most 50 tags allowed");
    return configuration_done();
}

json untag_resource(Call& call) {
    const auto name = tagged_identity(call);
    const auto keys = strings(call.input, "TagKeys");
    const auto& tags = call.region.identity(name)->tags;
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const auto& key) { return tags.contains(key); })) {
        return configuration_done();
    }
    auto& identity = *call.region.edit_identity(name);
    for (const auto& key : keys) identity.tags.erase(key);
    return configuration_done();
}

json list_tags(Call& call) {
    return {{"Tags", tags_value(call.region.identity(tagged_identity(call))->tags)}};
}

}  // namespace quoravin::services::ses
