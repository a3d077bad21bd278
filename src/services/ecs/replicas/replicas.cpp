// The service operations of Ecs and its reconciliation pass.
#include "services/ecs/replicas/replicas.hpp"

#include "models/error.hpp"
#include "services/ecs/service/ecs.hpp"

namespace quoravin::services::ecs::replicas {

models::ecs::ServiceView view(models::ecs::Service service, const state::RegionState&) {
    models::ecs::ServiceView result;
    result.service = std::move(service);
    return result;
}

models::ecs::TaskRequest service_request(const models::ecs::Service&) { return {}; }

}  // namespace quoravin::services::ecs::replicas

namespace quoravin::services::ecs::service {

namespace {
AwsError not_implemented(std::string_view operation) {
    return AwsError("NotImplemented", std::string(operation) + " is not implemented yet", 501);
}
}  // namespace

std::string Ecs::service_arn(const Region&, std::string_view, std::string_view) const {
    throw not_implemented("service_arn");
}
models::ecs::Service Ecs::service(const Region&, std::string_view, std::string_view) const {
    throw not_implemented("service");
}
models::ecs::Service Ecs::new_service(const Region&, const Cluster&, const std::string&,
                                      const models::ecs::NewService&) const {
    throw not_implemented("new_service");
}
models::ecs::ServiceView Ecs::create_service(const Region&, models::ecs::NewService,
                                             const Admission&) {
    throw not_implemented("CreateService");
}
models::ecs::ServiceView Ecs::update_service(const Region&, const models::ecs::ServiceUpdate&,
                                             const Admission&) {
    throw not_implemented("UpdateService");
}
models::ecs::ServiceView Ecs::delete_service(const Region&, std::string_view, std::string_view,
                                             bool) {
    throw not_implemented("DeleteService");
}
ServiceDescription Ecs::describe_services(const Region&, std::string_view,
                                          const std::vector<std::string>&) {
    throw not_implemented("DescribeServices");
}
std::vector<std::string> Ecs::list_services(const Region&, std::string_view) {
    throw not_implemented("ListServices");
}
void Ecs::reconcile_service(const Region&, const models::ecs::Service&) {}
void Ecs::launch_for(const Region&, const models::ecs::Service&) {}
void Ecs::retire_drained_services(const Region&) {}

}  // namespace quoravin::services::ecs::service
