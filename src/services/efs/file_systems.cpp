// The file-system operations of Efs: CreateFileSystem, DescribeFileSystems, UpdateFileSystem,
// DeleteFileSystem, and the throughput rules that creation and update share.
#include <algorithm>
#include <cmath>

#include "models/aws/idempotency.hpp"
#include "models/efs/arns.hpp"
#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/values.hpp"

namespace quoravin::services::efs {

using engine::Settle;
using nlohmann::json;
using Map = Book::Map;

namespace {

// Answers a generated ID that is already in the catalog or already has a directory. It is a 500
// because the service, not the caller, chose the ID.
AwsError id_taken() {
    return AwsError("InternalFailure", "Generated filesystem ID already exists", 500);
}

// The file system of `region` that `token` created, if any: the first in key order.
const json* file_by_token(const State& state, const Book& book, const std::string& region,
                          const std::string& token) {
    // The result points into the state, so it may be used only inside the read or commit that
    // supplied that state.
    const auto& keys = book.files_by_token(region, token);
    return keys.empty() ? nullptr : &state.files.at(*keys.begin());
}

AwsError token_used(const json& record) {
    AwsError error("FileSystemAlreadyExists", "CreationToken already exists", 409);
    error.detail = json{{"FileSystemId", record.at("FileSystemId")}};
    return error;
}

// A creation token names one file system for good: using it again is refused, never replayed.
void refuse_reuse(const json* earlier) {
    // The comparison always answers false, so an earlier record leads to the refusal even when the
    // two requests are identical. A null `earlier` passes.
    models::aws::idempotency::replayed(
        earlier, [](const json&) { return false; }, token_used);
}

// The file systems an account holds in one region, as the cloud's default quota.
constexpr std::size_t file_systems_per_region = 1000;

// Refuses a new file system of `region` once it holds its quota: "FileSystemLimitExceeded"
// (403).
void check_room(const State& state, const std::string& region) {
    // Counts by walking the region's records, once before the directory is made and again in the
    // commit. With 999 held the new one is the 1000th and passes; with 1000 held it is refused.
    std::size_t held = 0;
    for_region(state.files, region, [&](const json&) { ++held; });
    if (held >= file_systems_per_region) {
        throw AwsError("FileSystemLimitExceeded",
                       "The account holds its quota of 1000 file systems in this region", 403);
    }
}

// Covers the catalog's dependents only. Container mounts are not stored there, so a delete must
// also ask `mounts_of`.
bool in_use(const Book& book, const std::string& key) {
    return !book.points_of(key).empty() || !book.targets_of(key).empty();
}

AwsError file_system_in_use() {
    return AwsError("FileSystemInUse", "Filesystem has active mounts, targets or access points",
                    409);
}

}  // namespace

// The mode comes from the request, else from the record, else it is "bursting". The checks come
// before the first write, so a refusal leaves `record` unchanged.
void throughput(json& record, const Throughput& asked) {
    const auto held = record.find("ThroughputMode");
    std::string mode = "bursting";
    if (asked.throughput_mode) {
        mode = *asked.throughput_mode;
    } else if (held != record.end() && held->is_string()) {
        mode = held->get<std::string>();
    }
    if (mode != "bursting" && mode != "elastic" && mode != "provisioned") {
        throw bad("Invalid ThroughputMode");
    }
    // The performance mode is read from the record, so creation must have put it there before
    // calling this.
    const auto performance = record.find("PerformanceMode");
    if (mode == "elastic" && performance != record.end() && *performance == "maxIO") {
        throw bad("Elastic throughput is incompatible with maxIO");
    }
    const auto& given = asked.provisioned_throughput_in_mibps;
    if (mode == "provisioned") {
        // Starts as not-a-number so that a missing figure fails the range check below. A record
        // provisioned at 100 keeps 100 when the request names no figure; a bursting record
        // switched to provisioned without one is refused.
        double mibps = NAN;
        if (given) {
            mibps = *given;
        } else if (const auto stored = record.find("ProvisionedThroughputInMibps");
                   stored != record.end() && stored->is_number()) {
            mibps = stored->get<double>();
        }
        if (!std::isfinite(mibps) || mibps < 1 || mibps > 3414) {
            throw bad("Provisioned throughput must be 1 to 3414 MiBps");
        }
        record["ProvisionedThroughputInMibps"] = mibps;
    } else {
        // A figure sent with another mode is refused, not silently dropped.
        if (given) throw bad("Provisioned throughput requires provisioned mode");
        // Forgets the old figure, so going from provisioned at 100 to elastic and back needs a new
        // figure.
        record.erase("ProvisionedThroughputInMibps");
    }
    record["ThroughputMode"] = mode;
}

// Checks the request, builds a draft, makes the backing directory and only then commits the
// record. A catalog record therefore never precedes its directory, and a commit that fails has to
// take the directory away again.
json Efs::create(const Region& region, json body) const {
    const auto& name = region.name();
    // The name becomes a directory below the root and the start of the record's key, so it is
    // checked before either is built.
    if (name.empty() || !region_text(name)) throw bad("Invalid region");
    const auto token = text(body, "CreationToken");
    // Bytes equal characters once the ASCII rule holds. Taking `unsigned char` matters: as a
    // signed `char`, a byte above 0x7f would be negative and pass the comparison.
    if (token.size() > 64 ||
        std::any_of(token.begin(), token.end(), [](unsigned char c) { return c > 0x7f; })) {
        throw bad("CreationToken must be 1 to 64 ASCII characters");
    }
    const auto given = members(body);
    if (given.find("KmsKeyId")) {
        throw unsupported("Option requires unavailable encryption or network backend");
    }
    // Anything but a plain false is refused, null and the string "false" included; leaving the
    // member out is accepted.
    if (const auto* found = given.find("Encrypted"); found && *found != json(false)) {
        throw unsupported("Encrypted filesystems require an encrypted backend");
    }
    if (const auto* found = given.find("Backup"); found && *found != json(false)) {
        throw unsupported("AWS Backup is unavailable");
    }
    const auto tag_map = tags(given.find("Tags"));
    std::string performance = "generalPurpose";
    if (const auto* found = given.find("PerformanceMode"); found && found->is_string()) {
        performance = found->get<std::string>();
    }
    if (performance != "generalPurpose" && performance != "maxIO") {
        throw bad("Invalid PerformanceMode");
    }
    std::optional<std::string> zone;
    if (const auto* found = given.find("AvailabilityZoneName"); found && found->is_string()) {
        zone = found->get<std::string>();
        // In "us-east-1" the zones "us-east-1a" to "us-east-1c" pass and "us-east-1d" does not. A
        // file system bound to one zone cannot be "maxIO".
        if (performance == "maxIO" ||
            (*zone != name + "a" && *zone != name + "b" && *zone != name + "c")) {
            throw bad("Invalid AvailabilityZoneName or performance mode");
        }
    }
    const auto id = ids_->resource_id("fs");
    // The generated ID also becomes a directory name and part of a key, so it is checked like one
    // from outside.
    if (!valid_id(id)) {
        throw AwsError("InternalFailure", "Invalid generated filesystem ID", 500);
    }
    const auto key = key_of(name, id);

    // The record as it will be stored, but for its creation time.
    json draft = {{"Region", name},
                  {"FileSystemId", id},
                  {"FileSystemArn", models::efs::file_system_arn(name, account_, id)},
                  {"OwnerId", account_},
                  {"CreationToken", token},
                  {"LifeCycleState", "available"},
                  {"PerformanceMode", performance},
                  {"Encrypted", false},
                  {"NumberOfMountTargets", 0},
                  {"SizeInBytes",
                   {{"Value", 0}, {"ValueInStandard", 0}, {"ValueInIA", 0}, {"ValueInArchive", 0}}},
                  {"Tags", tag_array(tag_map)},
                  {"LifecyclePolicies", json::array()},
                  {"BackupPolicy", {{"Status", "DISABLED"}}},
                  {"FileSystemProtection", {{"ReplicationOverwriteProtection", "ENABLED"}}}};
    if (zone) draft["AvailabilityZoneName"] = *zone;

    // What the commit will check again, checked before the directory is made, so that a
    // repeated token or a refused throughput leaves no directory behind.
    engine_->state.read([&](const State& state, const Book& book) {
        refuse_reuse(file_by_token(state, book, name, token));
        if (state.files.contains(key)) throw id_taken();
        check_room(state, name);
    });
    // Runs after the token check, so a repeated token is reported even when the throughput is
    // invalid as well.
    throughput(draft, throughput_of(given));
    // Stands outside the `try` below on purpose: when the directory already exists it is not this
    // request's, and the cleanup must not delete it.
    if (!root_->make_backing(name, id)) throw id_taken();

    json reply;
    try {
        engine_->state.commit(
            [&](Book& book, Book::Change& change, std::int64_t) {
                // Repeats the checks because the catalog may have changed since the read. Two
                // requests with one token can both pass the read and make directories; the later
                // commit is refused here and removes its own.
                refuse_reuse(file_by_token(change.state(), book, name, token));
                if (change.state().files.contains(key)) throw id_taken();
                check_room(change.state(), name);
                // Copies the draft, since the work may run again and a moved-out draft would be
                // empty the second time.
                json record = draft;
                record["CreationTime"] = static_cast<double>(clock::millis(clock_->now())) / 1000.0;
                // The root's node record goes into the same commit as the file system, so neither
                // is stored without the other.
                change.put_node(root_node_key(name, id), Node{0, 0, 0755});
                // Taken before the record is moved into the change.
                reply = public_view(record);
                change.put(Map::files, key, std::move(record));
            },
            Settle::record_or_reads);
    } catch (...) {
        // A failed cleanup is swallowed here so that the `throw` below passes on the commit's own
        // error and not the cleanup's.
        try {
            root_->remove_tree(std::filesystem::path(name) / id);
        } catch (const AwsError&) {
            // The directory stays as an orphan; the next start names it.
        }
        throw;
    }
    return reply;
}

// Works in two phases: copies the matching records inside a commit that writes nothing, so that
// what it shows is durable, then measures each directory. The catalog can change between the two,
// which the error handling below allows for.
std::vector<json> Efs::describe(const Region& region, std::optional<std::string> id,
                                std::optional<std::string> token) const {
    const auto& name = region.name();
    // Copies of the records, their mount-target counts set, taken under the lock; the sizes are
    // measured after it, so that a large tree delays no other operation.
    std::vector<json> found;
    engine_->state.commit(
        [&](Book& book, Book::Change& change, std::int64_t) {
            const auto& state = change.state();
            found.clear();  // a work may run again
            const auto take = [&](const json& record) {
                json copy = record;
                const auto fs = text(copy, "FileSystemId");
                const auto owner = text(copy, "Region");
                // Counted afresh from the index; the stored record keeps the 0 it was created
                // with.
                copy["NumberOfMountTargets"] = book.targets_of(key_of(owner, fs)).size();
                found.push_back(std::move(copy));
            };
            // An ID takes precedence over a token. An unknown ID is refused, while a token without
            // a match gives an empty list.
            if (id) {
                take(file_of(state.files, name, *id));
            } else if (token) {
                for_keys(state.files, book.files_by_token(name, *token), take);
            } else {
                for_region(state.files, name, take);
            }
        },
        Settle::record_or_reads);
    std::vector<json> out;
    out.reserve(found.size());
    for (auto& record : found) {
        const auto owner = record["Region"].get<std::string>();
        const auto fs = record["FileSystemId"].get<std::string>();
        std::uint64_t size = 0;
        try {
            size = root_->size(owner, fs);
        } catch (const AwsError&) {
            // A file system deleted since its record was copied is no longer described.
            const bool gone = engine_->state.read([&](const State& state, const Book&) {
                return !state.files.contains(key_of(owner, fs));
            });
            // The record still exists, so the failed measurement is a real fault and must reach
            // the caller.
            if (!gone) throw;
            // A caller that named the file system hears that it is gone; a listing just leaves it
            // out.
            if (id) throw not_found("FileSystemNotFound");
            continue;
        }
        const auto now = clock::millis(clock_->now()) / 1000;
        record["SizeInBytes"] = {{"Value", size},
                                 {"ValueInStandard", size},
                                 {"ValueInIA", 0},
                                 {"ValueInArchive", 0},
                                 {"Timestamp", now}};
        out.push_back(public_view(std::move(record)));
    }
    return out;
}

// Works on a copy of the record, so refused throughput changes nothing, and answers the view as it
// stands after the update.
json Efs::update(const Region& region, const std::string& id, const Throughput& asked) const {
    json reply;
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            json record = file_of(change.state().files, region.name(), id);
            const json before = record;
            throughput(record, asked);
            reply = public_view(record);
            // An update that changes nothing, such as asking for the mode already set, writes no
            // record to the log.
            if (record != before) change.put(Map::files, key_of(region.name(), id), record);
        },
        Settle::record_or_reads);
    return reply;
}

// Erases the record durably before touching the directory. A crash in between leaves an orphan
// directory, never a record whose files are gone, which would fail the next load.
void Efs::remove(const Region& region, const std::string& id) const {
    const auto& name = region.name();
    const auto key = key_of(name, id);
    // The refusals first, then the path: a backing directory replaced by a link refuses the
    // delete before the record goes.
    engine_->state.read([&](const State& state, const Book& book) {
        // Called only for its refusal of an unknown ID.
        file_of(state.files, name, id);
        if (mounts_of(key) > 0 || in_use(book, key)) throw file_system_in_use();
    });
    // Throws when the path is prohibited, while the record is still there. A directory that is
    // merely missing gives false, and the record is then removed all the same.
    const bool present = root_->backing_exists(name, id);
    engine_->state.commit(
        [&](Book& book, Book::Change& change, std::int64_t) {
            const auto& state = change.state();
            file_of(state.files, name, id);
            // Asked again inside the commit, as an access point, mount target or container mount
            // may have appeared since the read.
            if (mounts_of(key) > 0 || in_use(book, key)) throw file_system_in_use();
            change.erase(Map::files, key);
            // The closing colon keeps the range to this file system: without it, the nodes of an
            // ID that merely starts with this one would match too.
            const auto prefix = key + ":";
            // Keys are collected first and erased afterwards, so the walk never stands on an entry
            // that is being removed.
            std::vector<std::string> nodes;
            for (auto node = state.nodes.lower_bound(prefix);
                 node != state.nodes.end() && node->first.starts_with(prefix); ++node) {
                nodes.push_back(node->first);
            }
            for (const auto& node : nodes) change.erase(Map::nodes, node);
        },
        Settle::record);
    if (!present) return;
    // The record is gone for good: the directory follows it, and a failure here leaves a
    // tombstone (or an orphan) that the next start removes (or names).
    try {
        // Moves the directory aside under a fresh name before deleting its tree, so a deletion cut
        // short leaves its remains at the tombstone and not at the file system's own path.
        const auto tombstone = root_->entomb(name, id, ids_->uuid());
        root_->remove_tree(tombstone);
    } catch (const AwsError&) {
        // The record is already erased at this point, so repeating the delete answers
        // "FileSystemNotFound".
        throw io();
    }
}

}  // namespace quoravin::services::efs
