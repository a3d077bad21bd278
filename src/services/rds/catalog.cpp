#include "services/rds/catalog.hpp"

#include "services/rds/service.hpp"

// Placeholder bodies: the catalog's operations are being written; each answers NotImplemented.

namespace quoravin::services::rds {

namespace {

[[noreturn]] void not_yet(std::string_view what) {
    throw AwsError("NotImplemented", std::string(what) + " is not implemented yet", 501);
}

}  // namespace

}  // namespace quoravin::services::rds

namespace quoravin::services::rds::catalog {

SubnetGroup register_group(state::RegionState&, SubnetGroup) { not_yet("register_group"); }
void drop_group(state::RegionState&, const std::string&) { not_yet("drop_group"); }
std::vector<DbSnapshot> select_snapshots(const state::RegionState&,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&) {
    not_yet("select_snapshots");
}
AwsError snapshot_not_found(std::string_view identifier) {
    return AwsError("DBSnapshotNotFound", "DBSnapshot " + std::string(identifier) + " not found.",
                    404);
}
std::vector<Tag>& tags_of(state::RegionState&, const TagTarget&) { not_yet("tags_of"); }

}  // namespace quoravin::services::rds::catalog

namespace quoravin::services::rds::service {

SubnetGroup Rds::create_subnet_group(const Region&, NewSubnetGroup) {
    not_yet("CreateDBSubnetGroup");
}
std::vector<DbSnapshot> Rds::snapshots(const Region&, const SnapshotFilter&) const {
    not_yet("DescribeDBSnapshots");
}
DbSnapshot Rds::delete_snapshot(const Region&, std::string_view) { not_yet("DeleteDBSnapshot"); }
TagTarget Rds::target(std::string_view, const Region&, std::string_view) { not_yet("target"); }
std::vector<Tag> Rds::tags(const Region&, std::string_view) const {
    not_yet("ListTagsForResource");
}
void Rds::add_tags(const Region&, std::string_view, std::vector<Tag>) {
    not_yet("AddTagsToResource");
}
void Rds::remove_tags(const Region&, std::string_view, const std::vector<std::string>&) {
    not_yet("RemoveTagsFromResource");
}

}  // namespace quoravin::services::rds::service
