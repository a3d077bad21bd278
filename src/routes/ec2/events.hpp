// The instance events route: GET "/_quoravin/ec2/instances/{id}/events" answers, as JSON, the
// history that an instance's machine jobs recorded, for a caller whose signature verifies and
// whom the enforcement mode lets describe the instance. Built once at start, then shared
// read-only by every request thread.
#pragma once

#include <memory>
#include <string>

#include "models/ec2/events.hpp"
#include "routes/ec2/quoravin.hpp"

namespace quoravin::services::ec2::ledger {
class Ledger;
}
namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::routes::ec2::events {

using quoravin::QueryMap;

// {"dropped":n,"events":[{"detail","status","step","time"}…],"instanceId":id}, compact, the
// times in UTC with milliseconds ("2030-01-01T12:00:00.500Z").
std::string history_document(const std::string& instance_id,
                             const models::ec2::events::InstanceHistory& history);

class InstanceEventsRoute {
  public:
    InstanceEventsRoute(RegionCatalog regions, std::shared_ptr<const services::ec2::ledger::Ledger> ledger,
                        quoravin::Access access);

    // Audits every request from now on ("DescribeInstanceEvents"); until then none is.
    InstanceEventsRoute& with_observability(
        std::shared_ptr<const services::observability::Observability> observability);

    // One request for the instance `id`; every refusal is an error_response.
    AwsResponse answer(const std::string& id, const QueryMap& query,
                       const quoravin::RawCall& call) const;

  private:
    RegionCatalog regions_;
    std::shared_ptr<const services::ec2::ledger::Ledger> ledger_;
    quoravin::Access access_;
    std::shared_ptr<const services::observability::Observability> observability_;
};

}  // namespace quoravin::routes::ec2::events
