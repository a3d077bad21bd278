#include "routes/dynamodb/encode/replicas.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {

nlohmann::json replica(const models::dynamodb::replicas::ReplicaDescription& replica) {
    using nlohmann::json;
    namespace table = models::dynamodb::table;
    json out = json::object();
    out["RegionName"] = replica.region.name();
    out["ReplicaStatus"] = table::name(replica.status);
    out["KMSMasterKeyId"] = replica.kms_key ? json(*replica.kms_key) : json();
    out["ProvisionedThroughputOverride"] =
        replica.provisioned_read_override
            ? json{{"ReadCapacityUnits", *replica.provisioned_read_override}}
            : json();
    out["OnDemandThroughputOverride"] =
        replica.on_demand_read_override
            ? json{{"MaxReadRequestUnits", *replica.on_demand_read_override}}
            : json();
    out["ReplicaTableClassSummary"] =
        replica.table_class_override
            ? json{{"TableClass", table::name(*replica.table_class_override)}}
            : json();
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::replicas
