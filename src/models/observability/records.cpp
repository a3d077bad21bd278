#include "models/observability/records.hpp"

namespace quoravin::models::observability {

void to_json(nlohmann::json& j, const ResourceReference& reference) {
    j = nlohmann::json{{"ResourceName", reference.resource_name},
                       {"ResourceType", reference.resource_type}};
}

void from_json(const nlohmann::json& j, ResourceReference& reference) {
    reference.resource_name = j.at("ResourceName").get<std::string>();
    reference.resource_type = j.at("ResourceType").get<std::string>();
}

nlohmann::json to_json_value(const AuditEvent& event) { return to_json_value(AuditEvent(event)); }

nlohmann::json to_json_value(AuditEvent&& event) {
    nlohmann::json j = {
        {"eventVersion", std::move(event.event_version)},
        {"eventID", std::move(event.event_id)},
        {"eventTime", std::move(event.event_time)},
        {"eventSource", std::move(event.event_source)},
        {"awsRegion", std::move(event.aws_region)},
        {"recipientAccountId", std::move(event.recipient_account_id)},
        {"requestID", std::move(event.request_id)},
        {"userIdentity", std::move(event.user_identity)},
        {"readOnly", event.read_only},
        {"managementEvent", event.management_event},
        {"eventCategory", std::move(event.event_category)},
        {"eventType", std::move(event.event_type)},
        {"requestParameters", std::move(event.request_parameters)},
        {"resources", event.resources},
        {"quoravin", std::move(event.extension)},
    };
    if (event.event_name) j["eventName"] = std::move(*event.event_name);
    if (event.error_code) j["errorCode"] = std::move(*event.error_code);
    if (event.source_ip_address) j["sourceIPAddress"] = std::move(*event.source_ip_address);
    return j;
}

nlohmann::json to_json_value(const ResourceEvent& event) {
    nlohmann::json j = {
        {"version", event.version},   {"id", event.id},         {"detail-type", event.detail_type},
        {"source", event.source},     {"account", event.account}, {"time", event.time},
        {"region", event.region},     {"resources", event.resources}, {"detail", event.detail},
    };
    if (!event.extension.is_null()) j["quoravin"] = event.extension;
    return j;
}

}  // namespace quoravin::models::observability
