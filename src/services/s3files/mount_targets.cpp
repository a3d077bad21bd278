// The mount-target operations: CreateMountTarget (the record saved "creating", then its export
// started; a failed start takes the record back), GetMountTarget, ListMountTargets,
// UpdateMountTarget (new security groups, read by the admission from the next check on) and
// DeleteMountTarget (the record removed, then its export ended).
#include <array>

#include "services/s3files/admission.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/listing.hpp"
#include "services/s3files/nfs/exports.hpp"

namespace quoravin::services::s3files {

namespace {

using nlohmann::json;

// The call's security groups when they are a JSON array; else throws "ValidationException"
// with `message` (400).
const json& group_array(const Document& groups, const char* message) {
    // An absent member and one of another type, null included, get the same answer. An empty array
    // passes here and is refused later by `mapped_groups`.
    if (!groups || !groups->is_array()) throw validation_error(message);
    return *groups;
}

}  // namespace

// Refuses in a fixed order: provider, file system, region, subnet, groups, addresses. The id is
// drawn and the record stored only once all of these have passed.
json create_mount_target(const Call& call, const CreateMountTarget& in) {
    auto& store = call.store;
    const auto& provider = store.provider();
    if (!provider) throw unsupported("Configure local NFS networking first");
    const auto fs_id = req(in.file_system_id);
    store.read([&](const FilesState& state) {
        const auto* fs = state.files.find(fs_id);
        if (fs == nullptr) throw missing();
        check_region((*fs)->region, call.region);
        return json();
    });
    const auto subnet_id = req(in.subnet_id);
    const auto subnet = provider->subnets.find(subnet_id);
    if (subnet == provider->subnets.end()) throw unsupported("Subnet has no local NFS mapping");
    const auto& groups = group_array(in.security_groups, "Explicit mapped securityGroups required");
    if (!mapped_groups(groups, subnet->second)) throw unsupported("Unconfigured security group");
    const auto* type = in.ip_address_type ? &*in.ip_address_type : nullptr;
    const auto* ipv4 = in.ipv4_address ? &*in.ipv4_address : nullptr;
    if (in.ipv6_address || (type && type->is_string() && *type != json("IPV4_ONLY")) ||
        (ipv4 && ipv4->is_string() && *ipv4 != json(provider->advertised_ipv4))) {
        throw unsupported("Only configured provider IPv4 address supported");
    }
    const auto id = store.ids().resource_id("fsmt");
    json record{{"availabilityZoneId", subnet->second.availability_zone_id},
                {"fileSystemId", fs_id},
                {"ipv4Address", provider->advertised_ipv4},
                {"mountTargetId", id},
                {"ownerId", store.account()},
                {"securityGroups", groups},
                {"status", "creating"},
                {"subnetId", subnet_id},
                {"vpcId", subnet->second.vpc_id}};
    // An unverified call stores no creator member at all, rather than an empty one.
    if (!call.principal.empty()) record[models::s3files::creator_member] = call.principal;
    // `start_export` is handed only the id, so the record is saved before it runs.
    store.transact([&](Change& change) {
        change.put_target(id, std::make_shared<const json>(record));
        return json();
    });
    try {
        store.exports().start_export(id);
    } catch (...) {
        // Putting null removes the record. Without this a failed start would leave a target behind
        // at "creating"; the error of the start is then passed on to the caller.
        store.transact([&](Change& change) {
            change.put_target(id, nullptr);
            return json();
        });
        throw;
    }
    // Read again because the start changes the record: the reply has the status "available" and a
    // "localPort", neither of which is in the local `record`.
    return store.read([&](const FilesState& state) { return record_of(state.targets, id); });
}

json get_mount_target(const Call& call, const GetMountTarget& in) {
    return call.store.read(
        [&](const FilesState& state) { return record_of(state.targets, req(in.mount_target_id)); });
}

json list_mount_targets(const Call& call, const ListMountTargets& in) {
    return owned_page(call, in, &FilesState::targets, "mountTargets");
}

json update_mount_target(const Call& call, const UpdateMountTarget& in) {
    auto& store = call.store;
    const auto id = req(in.mount_target_id);
    // Called for its checks alone, an unknown id or a region that does not match; the ARN it
    // returns is dropped.
    store.resource(call.region, in.resource);
    const auto& provider = store.provider();
    if (!provider) throw unsupported("NFS provider unavailable");
    const auto& groups = group_array(in.security_groups, "securityGroups required");
    const auto record =
        store.read([&](const FilesState& state) { return record_of(state.targets, id); });
    const auto* subnet_id = member_of(record, "subnetId");
    // The groups are checked against the subnet the target was created in, but under the present
    // settings, so a subnet dropped from them since then blocks the update.
    const auto subnet = provider->subnets.find(
        subnet_id && subnet_id->is_string() ? subnet_id->get<std::string>() : "");
    if (subnet == provider->subnets.end()) throw unsupported("Subnet mapping missing");
    if (!mapped_groups(groups, subnet->second)) throw unsupported("Unconfigured security group");
    return store.transact([&](Change& change) {
        // Copies the stored record, read again inside the transaction. The `record` above is the
        // shown form without its creator, and writing that back would lose the creator. A target
        // deleted since the first read gives 404 here.
        auto updated = stored_record(change.state().targets, id);
        updated["securityGroups"] = groups;
        change.put_target(id, std::make_shared<const json>(updated));
        return models::s3files::shown_record(updated);
    });
}

json delete_mount_target(const Call& call, const DeleteMountTarget& in) {
    const auto id = req(in.mount_target_id);
    call.store.transact([&](Change& change) {
        // Tested in the same transaction as the removal, so a second deletion of the same id
        // answers 404.
        if (!change.state().targets.contains(id)) throw missing();
        change.put_target(id, nullptr);
        return json();
    });
    // Reached only once the removal has gone through: when the transaction throws, the export is
    // left running.
    call.store.exports().abort_exports({id});
    return json::object();
}

}  // namespace quoravin::services::s3files
