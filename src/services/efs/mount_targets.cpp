// The mount-target operations of Efs. Subnets and security groups are read from EC2, never
// changed; an EC2 read never runs inside an EFS commit, so the two locks are never nested.
#include <algorithm>

#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/values.hpp"

namespace quoravin::services::efs {

using engine::Settle;
using nlohmann::json;
using Map = Book::Map;

namespace {

AwsError no_ec2() { return AwsError("UnsupportedOperation", "EC2 catalog unavailable", 400); }

// The security groups `ids` of `region` must all exist and lie in the VPC `vpc_id`; at most five
// are named, counted before EC2 is asked.
void check_groups(const invocation::VpcNetworks* ec2, const Region& region,
                  const std::vector<std::string>& ids, const std::string& vpc_id) {
    // Entries are counted, not distinct ids: five copies of one group pass, six are refused.
    if (ids.size() > 5) throw bad("At most five security groups");
    if (ec2 == nullptr) throw no_ec2();
    // The null test comes first, so even an empty list needs a catalog; with one, the empty list
    // ends here without a lookup.
    if (ids.empty()) return;
    const auto groups = ec2->security_groups(region, ids);
    for (const auto& group : groups) {
        if (group.vpc_id != vpc_id) throw bad("Security groups must belong to target VPC");
    }
}

}  // namespace

// EC2's answers are gathered first and the file system is looked up only inside the commit, so
// when both the subnet and the file system are unknown the caller hears about the subnet.
json Efs::create_target(const Region& region, json body) const {
    const auto& name = region.name();
    const auto file_system = text(body, "FileSystemId");
    const auto subnet_id = text(body, "SubnetId");
    for (const auto* member : {"IpAddress", "Ipv6Address", "IpAddressType"}) {
        // Presence alone refuses the request: contains() is true for a member set to null as well.
        if (body.contains(member)) {
            throw AwsError("UnsupportedOperation",
                           "Option requires unavailable encryption or network backend", 400);
        }
    }
    if (!ec2_) throw no_ec2();
    const auto subnet = ec2_->subnets(region, {subnet_id}).front();
    if (!subnet) throw not_found("SubnetNotFound");
    const auto groups = string_array(members(body).find("SecurityGroups"));
    check_groups(ec2_.get(), region, groups, subnet->vpc_id);

    // The work assigns this whole, so a work that runs again replaces the reply of its earlier
    // run.
    json reply;
    engine_->state.commit(
        [&](Book& book, Book::Change& change, std::int64_t) {
            const auto& state = change.state();
            const auto& record = file_of(state.files, name, file_system);
            // A file system is tied to a zone only when its record names one; without
            // AvailabilityZoneName no subnet is refused here.
            if (const auto zone = record.find("AvailabilityZoneName");
                zone != record.end() && *zone != subnet->availability_zone) {
                throw bad("Subnet must match filesystem availability zone");
            }
            // Each target the file system already has must share the new subnet's VPC and differ
            // from it in zone. With one target in VPC A, zone 1: a subnet of A in zone 1 fails the
            // second test, one of B in zone 2 fails the first, and one of A in zone 2 passes. A
            // record without VpcId compares as null and so conflicts.
            for_keys(
                state.targets, book.targets_of(key_of(name, file_system)), [&](const json& target) {
                    if (target.value("VpcId", json()) != subnet->vpc_id ||
                        target.value("AvailabilityZoneName", json()) == subnet->availability_zone) {
                        throw AwsError(
                            "MountTargetConflict",
                            "Targets require one VPC and one target per availability zone", 409);
                    }
                });
            const auto id = ids_->resource_id("fsmt");
            // The stored record carries Region and SecurityGroups, which public_view leaves out of
            // the reply; target_groups reads the groups back from here.
            json made = {{"Region", name},
                         {"MountTargetId", id},
                         {"FileSystemId", file_system},
                         {"OwnerId", account_},
                         {"SubnetId", subnet_id},
                         {"VpcId", subnet->vpc_id},
                         {"AvailabilityZoneName", subnet->availability_zone},
                         {"LifeCycleState", "available"},
                         {"SecurityGroups", groups}};
            // Taken before the put, which moves the record away.
            reply = public_view(made);
            change.put(Map::targets, key_of(name, id), std::move(made));
        },
        Settle::record);
    return reply;
}

std::vector<json> Efs::targets(const Region& region, std::optional<std::string> file_system_id,
                               std::optional<std::string> target_id,
                               std::optional<std::string> point_id) const {
    // Each selector adds 0 or 1, so none gives 0 and two give 2, and both are refused.
    if (int(file_system_id.has_value()) + int(target_id.has_value()) + int(point_id.has_value()) !=
        1) {
        throw bad("Specify exactly one FileSystemId, MountTargetId or AccessPointId");
    }
    const auto& name = region.name();
    return listed(engine_->state, [&](const State& state, const Book& book, const auto& take) {
        if (target_id) {
            take(record_of(state.targets, name, *target_id, "MountTargetNotFound"));
            return;
        }
        std::string file_system;
        // An access point only leads to its file system: the listing is then the same as when that
        // file system is named directly.
        if (point_id) {
            file_system = text(record_of(state.points, name, *point_id, "AccessPointNotFound"),
                               "FileSystemId");
        } else {
            file_system = *file_system_id;
        }
        // Called for its throw: an unknown file system is an error here, not an empty list.
        file_of(state.files, name, file_system);
        for_keys(state.targets, book.targets_of(key_of(name, file_system)), take);
    });
}

void Efs::delete_target(const Region& region, const std::string& id) const {
    const auto key = key_of(region.name(), id);
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            if (!change.state().targets.contains(key)) throw not_found("MountTargetNotFound");
            change.erase(Map::targets, key);
        },
        Settle::record);
}

// Without `groups` this reads the stored list, with them it replaces the whole list; both reply in
// one shape. A present but empty list does not count as a read: it is refused.
json Efs::target_groups(const Region& region, const std::string& id,
                        std::optional<std::vector<std::string>> groups) const {
    const auto key = key_of(region.name(), id);
    const auto target = [&](const State& state) -> const json& {
        return record_of(state.targets, region.name(), id, "MountTargetNotFound");
    };
    if (!groups) {
        json reply;
        engine_->state.commit(
            [&](Book&, Book::Change& change, std::int64_t) {
                reply = {
                    {"SecurityGroups", target(change.state()).value("SecurityGroups", json())}};
            },
            Settle::record_or_reads);
        return reply;
    }
    // The groups are checked against EC2 before the commit, which checks the target again.
    const auto vpc_id = engine_->state.read([&](const State& state, const Book&) {
        // Looked up before the emptiness test, so an unknown target is reported as such even when
        // the list is empty too.
        const auto& record = target(state);
        if (groups->empty()) throw bad("SecurityGroups must not be empty");
        return text(record, "VpcId");
    });
    check_groups(ec2_.get(), region, *groups, vpc_id);
    json reply = {{"SecurityGroups", *groups}};
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            json record = target(change.state());
            // The groups were checked against the VPC read earlier, outside this commit; if the
            // record now names another, that check says nothing about it.
            if (text(record, "VpcId") != vpc_id) {
                throw bad("Security groups must belong to target VPC");
            }
            // An unchanged list puts no change. Arrays compare in order, so [a, b] over [b, a] is
            // still written.
            if (record.value("SecurityGroups", json()) == reply["SecurityGroups"]) return;
            record["SecurityGroups"] = reply["SecurityGroups"];
            change.put(Map::targets, key, std::move(record));
        },
        Settle::record);
    return reply;
}

}  // namespace quoravin::services::efs
