// The service-last-accessed job actions: a job is started for an entity ARN and read back as the
// services its principals used (per service, the latest access and, at action level, every
// recorded action) or as the principals that used one service.
#include <map>
#include <set>

#include "routes/iam/reports/reports.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/components.hpp"

namespace quoravin::routes::iam::activity {

Nodes status(const services::iam::authentication::reports::AccessJob& job) {
    Nodes out{XmlNode::leaf("JobStatus", job.status), XmlNode::leaf("JobCreationDate", job.started)};
    if (job.completed) out.push_back(XmlNode::leaf("JobCompletionDate", *job.completed));
    if (job.error) {
        out.push_back(XmlNode("Error")
                          .text("Code", *job.error)
                          .text("Message", std::string("Activity job could not be completed")));
    }
    return out;
}

}  // namespace quoravin::routes::iam::activity

namespace quoravin::routes::iam::reports {

namespace {

using services::iam::authentication::activity::ServiceAccess;
using services::iam::authentication::reports::AccessJob;

// One member of ServicesLastAccessed: the records of one service, in job order.
XmlNode service_node(const std::string& service, const std::vector<const ServiceAccess*>& records,
                     bool action_level) {
    const ServiceAccess* latest = records.front();
    std::set<std::string_view> entities;
    for (const auto* record : records) {
        if (record->time >= latest->time) latest = record;  // the later of equal times
        entities.insert(record->arn);
    }
    XmlNode node("member");
    node.add_text("ServiceName", service)
        .add_text("ServiceNamespace", service)
        .add_text("LastAuthenticated", latest->time)
        .add_text("LastAuthenticatedEntity", latest->arn)
        .add_text("LastAuthenticatedRegion", latest->region)
        .add_text("TotalAuthenticatedEntities", entities.size());
    if (action_level) {
        Nodes actions;
        actions.reserve(records.size());
        for (const auto* record : records) {
            actions.push_back(XmlNode("member")
                                  .text("ActionName", record->action)
                                  .text("LastAccessedEntity", record->arn)
                                  .text("LastAccessedTime", record->time)
                                  .text("LastAccessedRegion", record->region));
        }
        node.add_child(XmlNode::list("TrackedActionsLastAccessed", "member", std::move(actions)));
    }
    return node;
}

Nodes services_last_accessed(const AccessJob& job, const QueryParams& params) {
    std::map<std::string, std::vector<const ServiceAccess*>> by_service;
    for (const auto& record : job.records) by_service[record.service].push_back(&record);
    const bool action_level = job.granularity == "ACTION_LEVEL";
    Nodes members;
    members.reserve(by_service.size());
    for (const auto& [service, records] : by_service) {
        members.push_back(service_node(service, records, action_level));
    }
    auto out = activity::status(job);
    out.push_back(XmlNode::leaf("JobType", job.granularity));
    for (auto& node : list_nodes("GetServiceLastAccessedDetails", params, "ServicesLastAccessed",
                                 std::move(members))) {
        out.push_back(std::move(node));
    }
    return out;
}

Nodes entities_of_service(IamComponents& iam, const AccessJob& job, const QueryParams& params) {
    const auto service = params.required("ServiceNamespace");
    // Per entity, its latest record of the service (the earlier of equal times).
    std::map<std::string_view, const ServiceAccess*> latest;
    for (const auto& record : job.records) {
        if (record.service != service) continue;
        const auto [found, added] = latest.emplace(record.arn, &record);
        if (!added && record.time > found->second->time) found->second = &record;
    }
    struct Entity {
        std::string_view arn;
        std::string name;
        const ServiceAccess* record;
        services::iam::authentication::reports::EntityDetails details;
    };
    std::vector<Entity> entities;
    entities.reserve(latest.size());
    for (const auto& [arn, record] : latest) {
        const auto slash = arn.rfind('/');
        entities.push_back(
            {arn, std::string(slash == std::string_view::npos ? arn : arn.substr(slash + 1)),
             record, {}});
    }
    std::vector<std::pair<std::string_view, std::string_view>> named;
    named.reserve(entities.size());
    for (const auto& entity : entities) named.emplace_back(entity.arn, entity.name);
    auto details = iam.reports().entity_details(named);
    for (std::size_t i = 0; i < entities.size(); ++i) entities[i].details = std::move(details[i]);
    Nodes members;
    members.reserve(entities.size());
    for (auto& entity : entities) {
        members.push_back(XmlNode("member")
                              .child(XmlNode("EntityInfo")
                                         .text("Arn", std::string(entity.arn))
                                         .text("Name", std::move(entity.name))
                                         .text("Type", std::move(entity.details.type))
                                         .text("Id", std::move(entity.details.id))
                                         .text("Path", std::move(entity.details.path)))
                              .text("LastAuthenticated", entity.record->time));
    }
    auto out = activity::status(job);
    for (auto& node : list_nodes("GetServiceLastAccessedDetailsWithEntities", params,
                                 "EntityDetailsList", std::move(members))) {
        out.push_back(std::move(node));
    }
    return out;
}

Nodes generate(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto arn = params.required("Arn");
    const auto granularity = params.get("Granularity").value_or("SERVICE_LEVEL");
    return Nodes{
        XmlNode::leaf("JobId", iam.reports().generate_service_access(arn, granularity).id)};
}

Nodes details(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    return services_last_accessed(iam.reports().service_access_job(params.required("JobId")),
                                  params);
}

Nodes details_with_entities(IamComponents& iam, std::string_view, const QueryParams& params,
                            const Caller&) {
    const auto job = iam.reports().service_access_job(params.required("JobId"));
    return entities_of_service(iam, job, params);
}

constexpr auto table = models::operation_table::table<Operation>({
    {"GenerateServiceLastAccessedDetails", false, generate},
    {"GetServiceLastAccessedDetails", true, details},
    {"GetServiceLastAccessedDetailsWithEntities", true, details_with_entities},
});

}  // namespace

std::span<const Operation> access_job_operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::reports
