// The payloads that the audit journal stores: the CloudTrail-shaped audit event of a request,
// the resources it names, and the resource-change event. Plain values; their JSON forms are
// objects whose members come out in name order, as every in-memory JSON object does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quoravin::models::observability {

struct ResourceReference {
    std::string resource_type;  // service, ":", parameter name
    std::string resource_name;

    bool operator==(const ResourceReference&) const = default;
};

void to_json(nlohmann::json& j, const ResourceReference& reference);
void from_json(const nlohmann::json& j, ResourceReference& reference);

// The caller as an audit event names it ("userIdentity"): its type ("Unverified", "Anonymous",
// "Root", "IAMUser", "AssumedRole"), the verified caller's members, and a role session's
// attributes, which are merged over those members.
struct UserIdentity {
    std::string type = "Unverified";
    std::optional<std::string> access_key_id;
    std::optional<std::string> account_id;
    std::optional<std::string> arn;
    std::optional<std::string> user_name;
    nlohmann::json session;  // an object of attributes, or null

    bool operator==(const UserIdentity&) const = default;
};

nlohmann::json to_json_value(const UserIdentity& identity);

// The system's own members of an audit event ("quoravin"); absent optionals are left out.
struct EventExtension {
    std::optional<nlohmann::json> authorization;
    std::optional<nlohmann::json> batch_outcomes;
    std::int64_t duration_ms = 0;
    std::int64_t http_status = 0;
    std::vector<std::string> lineage;
    std::string outcome = "unknown";
    std::optional<std::string> signing_region;  // written as null when unknown
    std::optional<std::string> user_agent;
    std::optional<nlohmann::json> workload;

    bool operator==(const EventExtension&) const = default;
};

nlohmann::json to_json_value(const EventExtension& extension);

struct AuditEvent {
    std::string event_version = "1.09";
    std::string event_id;
    std::string event_time;
    std::string event_source;
    std::optional<std::string> event_name;
    std::string aws_region;
    std::string recipient_account_id;
    std::string request_id;
    UserIdentity user_identity;
    bool read_only = false;
    bool management_event = false;
    std::string event_category = "Data";
    std::string event_type = "LocalRequestFailure";
    nlohmann::json request_parameters = nlohmann::json::object();
    std::vector<ResourceReference> resources;
    std::optional<std::string> error_code;
    std::optional<std::string> source_ip_address;
    EventExtension extension;  // the "quoravin" member
};

// The stored form; absent optionals are left out. The second form moves the members out.
nlohmann::json to_json_value(const AuditEvent& event);
nlohmann::json to_json_value(AuditEvent&& event);
// The stored form written straight as compact text: byte for byte the compact dump of
// to_json_value (members in name order, ill-formed UTF-8 replaced by U+FFFD), without the
// intermediate document.
std::string stored_text(const AuditEvent& event);

struct ResourceEvent {
    std::string version;
    std::string id;
    std::string detail_type;
    std::string source;
    std::string account;
    std::string time;
    std::string region;
    std::vector<std::string> resources;
    nlohmann::json detail = nlohmann::json::object();
    nlohmann::json extension;  // the "quoravin" member, left out when null
};

nlohmann::json to_json_value(const ResourceEvent& event);

}  // namespace quoravin::models::observability
