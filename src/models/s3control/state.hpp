// The S3 Control state of the account: seven ordered maps of key to record, each record an
// immutable JSON value (normally an object) shared between versions, so that copying the state
// copies pointers. Iteration follows the byte order of the keys. The member names are those of
// the stored "s3control" document.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/persistent_map.hpp"
#include "models/s3control/jobs.hpp"

namespace quoravin::models::s3control {

// One resource's record, never changed once made: a change writes a new one.
using Record = std::shared_ptr<const nlohmann::json>;
using Records = models::PersistentMap<std::string, Record>;

// The seven members, in the order of the state's array form (and of `ControlState::members`).
enum class Member : std::size_t {
    access_points,
    object_lambda,
    settings,
    regional,
    grants,
    jobs,
    storage,
};
inline constexpr std::size_t member_count = 7;
// The members' names by `Member`.
inline constexpr std::array<std::string_view, member_count> member_names = {
    "access_points", "object_lambda", "settings", "regional", "grants", "jobs", "storage"};
// The member of that name; none for another name.
std::optional<Member> member_named(std::string_view name);

// The work lists of each job of `jobs`, by JobId (models/s3control/jobs.hpp).
using JobListsMap = models::PersistentMap<std::string, JobLists>;

struct ControlState {
    std::array<Records, member_count> members;
    // Beside the records of `jobs`: their tasks and results, which the stored document writes
    // inside each job's record.
    JobListsMap job_lists;

    Records& operator[](Member member) { return members[static_cast<std::size_t>(member)]; }
    const Records& operator[](Member member) const {
        return members[static_cast<std::size_t>(member)];
    }
    // The record under `key` of `member`; null when there is none.
    const nlohmann::json* find(Member member, const std::string& key) const {
        const Record* record = (*this)[member].find(key);
        return record && *record ? record->get() : nullptr;
    }
    // The work lists of job `id`; null when there are none.
    const JobLists* lists(const std::string& id) const { return job_lists.find(id); }
};

// A version of the state as one change (or the load) left it, shared by readers without the
// service's lock.
using Snapshot = std::shared_ptr<const ControlState>;

// The members of a record that may hold its resource ARN, in the order they are tested.
inline constexpr std::array<std::string_view, 9> arn_members = {"Arn",
                                                                "ARN",
                                                                "AccessPointArn",
                                                                "ObjectLambdaAccessPointArn",
                                                                "AccessGrantsInstanceArn",
                                                                "AccessGrantsLocationArn",
                                                                "AccessGrantArn",
                                                                "StorageLensGroupArn",
                                                                "StorageLensArn"};

// Makes a record of `value`.
inline Record record(nlohmann::json value) {
    return std::make_shared<const nlohmann::json>(std::move(value));
}

}  // namespace quoravin::models::s3control
