// The settings of file systems (policy, backup, lifecycle, replication protection) and the tags
// of file systems and access points.
#include <set>

#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/values.hpp"

namespace quoravin::services::efs {

using engine::Settle;
using nlohmann::json;
using Map = Book::Map;

namespace {

// Expects `member` to be one of the three names `check_lifecycle` lets through, since any name
// other than the primary storage one is judged by the day list. "TransitionToIA" with
// "AFTER_30_DAYS" passes; with "AFTER_1_ACCESS" it does not.
bool transition_accepted(const std::string& member, const json& value) {
    static const std::set<std::string> days = {
        "AFTER_1_DAY",   "AFTER_7_DAYS",   "AFTER_14_DAYS",  "AFTER_30_DAYS", "AFTER_60_DAYS",
        "AFTER_90_DAYS", "AFTER_180_DAYS", "AFTER_270_DAYS", "AFTER_365_DAYS"};
    // Must come before `get<std::string>`, which throws a JSON type error instead of an EFS
    // refusal for a value such as 30.
    if (!value.is_string()) return false;
    const auto text = value.get<std::string>();
    if (member == "TransitionToPrimaryStorageClass") return text == "AFTER_1_ACCESS";
    return days.contains(text);
}

// Refuses a value the setting `member` cannot take.
void check_setting(const std::string& member, const json& value) {
    // Refused whatever the value, so `setting` can read a "Policy" but not store one.
    if (member == "Policy") {
        throw unsupported("Resource policy enforcement requires IAM/NFS authorization backend");
    }
    if (member == "BackupPolicy") {
        // A value that is not an object gets `end()` here, and the order of the tests below keeps
        // `*status` from being read until a member has been found.
        const auto status = value.is_object() ? value.find("Status") : value.end();
        if (!value.is_object() || status == value.end() || *status != "DISABLED") {
            throw unsupported("Automatic backup requires AWS Backup");
        }
        return;
    }
    if (member == "LifecyclePolicies") {
        check_lifecycle(value);
        return;
    }
    if (member == "FileSystemProtection") {
        const auto found =
            value.is_object() ? value.find("ReplicationOverwriteProtection") : value.end();
        if (!value.is_object() || found == value.end() ||
            (*found != "ENABLED" && *found != "DISABLED")) {
            throw bad("Invalid replication protection");
        }
        return;
    }
    // Reached by a member that none of the branches above names, so a new setting needs its own
    // branch before it can be written.
    throw bad("Unknown setting");
}

}  // namespace

void check_lifecycle(const json& value) {
    if (!value.is_array()) throw bad("LifecyclePolicies must be an array");
    // Counted before the elements are read, so a long list gets this message even if its elements
    // are malformed too.
    if (value.size() > 3) throw bad("At most three lifecycle policies");
    std::set<std::string> used;
    for (const auto& policy : value) {
        // Exactly one member is what makes `policy.begin()` below valid and unambiguous; an empty
        // object is refused here as well.
        if (!policy.is_object() || policy.size() != 1) {
            throw bad("One transition per lifecycle policy");
        }
        const auto& member = policy.begin().key();
        if (member != "TransitionToIA" && member != "TransitionToArchive" &&
            member != "TransitionToPrimaryStorageClass") {
            throw bad("Invalid lifecycle transition");
        }
        // `insert` reports false for a transition already seen, so a second "TransitionToIA" is
        // refused even when its own value, say "AFTER_60_DAYS", is acceptable.
        if (!used.insert(member).second || !transition_accepted(member, policy.begin().value())) {
            throw bad("Invalid lifecycle policy");
        }
    }
}

// Without a value this reads the setting, with one it replaces it; both answer with an object
// holding just that member.
json Efs::setting(const Region& region, const std::string& id, const std::string& member,
                  std::optional<json> value) const {
    const auto key = key_of(region.name(), id);
    json reply;
    if (!value) {
        // The read puts nothing into the change. In these functions `record_or_reads` goes with
        // bodies that can finish without a put, and `record` with the one that puts whenever it
        // does not throw.
        engine_->state.commit(
            [&](Book&, Book::Change& change, std::int64_t) {
                const auto& record = file_of(change.state().files, region.name(), id);
                const auto found = record.find(member);
                if (found == record.end()) throw not_found("PolicyNotFound");
                reply = {{member, *found}};
            },
            Settle::record_or_reads);
        return reply;
    }
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            // Looking up the file system first means an unknown id answers "FileSystemNotFound"
            // even if the value is invalid too. The edit is made on a copy, so a refusal by
            // `check_setting` leaves the stored record as it was.
            json record = file_of(change.state().files, region.name(), id);
            check_setting(member, *value);
            record[member] = *value;
            // Has to be taken before the record is moved into the change on the next line.
            reply = {{member, record[member]}};
            change.put(Map::files, key, std::move(record));
        },
        Settle::record);
    return reply;
}

void Efs::delete_policy(const Region& region, const std::string& id) const {
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            json record = file_of(change.state().files, region.name(), id);
            // `erase` returns the number of members removed; at 0 nothing is put, so deleting a
            // policy that is not there succeeds quietly.
            if (record.erase("Policy") == 0) return;
            change.put(Map::files, key_of(region.name(), id), std::move(record));
        },
        Settle::record_or_reads);
}

void Efs::tag(const Region& region, const std::string& id, const json& add,
              const std::vector<std::string>& remove) const {
    // The request's tags are checked before the state is touched, so malformed ones are refused
    // ahead of an unknown id. A null `add` becomes a null pointer because `tags` refuses a JSON
    // null but takes a null pointer as no tags.
    const auto added = tags(add.is_null() ? nullptr : &add);
    const auto key = key_of(region.name(), id);
    // The prefix alone picks the map and the not-found code: "fsap-1" is looked up among access
    // points, any other id among file systems.
    const bool point = id.size() >= 5 && id.starts_with("fsap-");
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            const auto& held = point ? change.state().points : change.state().files;
            const auto found = held.find(key);
            if (found == held.end()) {
                throw not_found(point ? "AccessPointNotFound" : "FileSystemNotFound");
            }
            json record = found->second;
            auto merged = tags(record.contains("Tags") ? &record["Tags"] : nullptr);
            // Removal runs before addition, so a key named in both ends up with its new value.
            for (const auto& name : remove) merged.erase(name);
            for (const auto& [name, value] : added) merged[name] = value;
            const auto stored = tag_array(merged);
            // Called only for its refusal: the limits hold for the merged set, not just for the
            // request. With 30 tags held and 25 new keys added, each list passes alone but the 55
            // together exceed the limit of 50.
            tags(&stored);
            // An unchanged list puts nothing, for example when the removed key was not held. A
            // record without "Tags" compares as null, which differs even from an empty list.
            if (record.value("Tags", json()) == stored) return;
            record["Tags"] = stored;
            change.put(point ? Map::points : Map::files, key, std::move(record));
        },
        Settle::record_or_reads);
}

std::vector<json> Efs::get_tags(const Region& region, const std::string& id) const {
    const auto key = key_of(region.name(), id);
    std::vector<json> out;
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            const auto& state = change.state();
            // Tries file systems, then access points, without looking at the id's prefix; one
            // iterator serves both because the maps have the same type.
            auto found = state.files.find(key);
            if (found == state.files.end()) {
                found = state.points.find(key);
                if (found == state.points.end()) throw not_found("ResourceNotFound");
            }
            const auto tags = found->second.find("Tags");
            // A record without a tag list leaves `out` empty, which differs from an unknown id,
            // where the lookup above throws.
            if (tags == found->second.end() || !tags->is_array()) return;
            out.assign(tags->begin(), tags->end());
        },
        Settle::record_or_reads);
    return out;
}

}  // namespace quoravin::services::efs
