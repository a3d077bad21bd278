#include "routes/rds/decode.hpp"

#include "models/error.hpp"

namespace quoravin::routes::rds::decode {

namespace {

std::vector<std::string> security_groups(const QueryParams& params) {
    return named_list(params, "VpcSecurityGroupIds", "VpcSecurityGroupId");
}

}  // namespace

models::rds::NewDbInstance new_instance(const QueryParams& params) {
    models::rds::NewDbInstance out;
    out.identifier = params.required("DBInstanceIdentifier");
    out.engine = params.required("Engine");
    out.port = params.integer("Port");
    out.allocated_storage = params.integer("AllocatedStorage");
    out.engine_version = params.get("EngineVersion");
    out.master_username = params.get("MasterUsername");
    out.master_password = params.get("MasterUserPassword");
    out.db_name = params.get("DBName");
    out.instance_class = params.get("DBInstanceClass");
    out.subnet_group_name = params.get("DBSubnetGroupName");
    out.tags = tags(params);
    out.vpc_security_group_ids = security_groups(params);
    return out;
}

models::rds::DbModification modification(const QueryParams& params) {
    models::rds::DbModification out;
    out.identifier = params.required("DBInstanceIdentifier");
    out.allocated_storage = params.integer("AllocatedStorage");
    out.instance_class = params.get("DBInstanceClass");
    out.master_password = params.get("MasterUserPassword");
    out.vpc_security_group_ids = security_groups(params);
    return out;
}

models::rds::NewSubnetGroup subnet_group(const QueryParams& params) {
    models::rds::NewSubnetGroup out;
    out.name = params.required("DBSubnetGroupName");
    out.description = params.required("DBSubnetGroupDescription");
    out.subnet_ids = named_list(params, "SubnetIds", "SubnetIdentifier");
    out.tags = tags(params);
    return out;
}

std::optional<std::string> final_snapshot(const QueryParams& params) {
    const bool skip = params.boolean("SkipFinalSnapshot").value_or(false);
    auto identifier = params.get("FinalDBSnapshotIdentifier");
    if (skip && identifier) {
        throw AwsError("InvalidParameterCombination",
                       "FinalDBSnapshotIdentifier cannot be specified when SkipFinalSnapshot is "
                       "enabled.",
                       400);
    }
    if (!skip && !identifier) {
        throw AwsError("InvalidParameterCombination",
                       "FinalDBSnapshotIdentifier is required unless SkipFinalSnapshot is "
                       "specified.",
                       400);
    }
    return identifier;
}

models::rds::DbFilter instance_filter(const QueryParams& params) {
    models::rds::DbFilter out;
    out.identifier = params.get("DBInstanceIdentifier");
    for (const auto& filter : params.nested("Filters.Filter")) {
        const auto name = filter.get("Name").value_or("");
        std::vector<std::string>* into = nullptr;
        if (name == "engine") {
            into = &out.engines;
        } else if (name == "db-instance-id") {
            into = &out.instance_ids;
        } else {
            throw AwsError::invalid_parameter("Filters", "Unrecognized filter name: " + name);
        }
        for (auto& value : filter.list("Values.Value")) into->push_back(std::move(value));
    }
    return out;
}

models::rds::SnapshotFilter snapshot_filter(const QueryParams& params) {
    return {params.get("DBInstanceIdentifier"), params.get("DBSnapshotIdentifier")};
}

std::vector<models::tag::Tag> tags(const QueryParams& params) {
    auto out = params.tags("Tags.Tag");
    for (auto& tag : params.tags("Tags")) out.push_back(std::move(tag));
    return out;
}

std::vector<std::string> named_list(const QueryParams& params, std::string_view name,
                                    std::string_view member) {
    std::string members(name);
    members.append(".").append(member);
    auto out = params.list(members);
    for (auto& value : params.list(name)) out.push_back(std::move(value));
    return out;
}

}  // namespace quoravin::routes::rds::decode
