// The service-last-accessed jobs: the stored job record, the collection of an entity's
// last-access records, and the operations of the directory that start, read, run and resume
// jobs.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "models/aws/arn.hpp"
#include "services/background/background.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/authentication/reports.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::authentication::reports {

namespace {

using activity::ServiceAccess;
using nlohmann::json;

// The required text member `name`, or nothing when it is missing or not a text.
std::optional<std::string> required_job_text(const json& stored, const char* name) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// An optional text member: missing and null read as absent, a text as itself, anything else
// makes the record unreadable (false).
bool optional_job_text(const json& stored, const char* name, std::optional<std::string>& out) {
    const auto found = stored.find(name);
    if (found == stored.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// The entity name an IAM ARN ends in: the text after its last "/".
std::string_view arn_name(std::string_view arn) {
    // The path is dropped along with the rest: "arn:aws:iam::123456789012:user/team/alice" gives
    // "alice".
    const auto slash = arn.rfind('/');
    return slash == std::string_view::npos ? arn : arn.substr(slash + 1);
}

// The entry of `section` named by the ARN's last segment, when its own ARN is exactly `arn`.
// IAM builds every ARN from the entity's path and name, so this is the one entry with that ARN.
template <class Section>
const typename Section::Entry* entity_by_arn(const Section& section, std::string_view arn) {
    // The name alone is not enough: "user/team/bob" would also find a bob whose path is "/", and a
    // role's ARN would find a user of the same name. Comparing the whole ARN rules out both.
    const auto* found = section.find(arn_name(arn));
    return found != nullptr && found->arn == arn ? found : nullptr;
}

// Appends to the list, so that several groups can fill the same one. A user in two groups is added
// twice; `access_records` removes the repeats. A member name without a stored user is skipped.
void add_members(const catalog::IamState& state, const models::iam::Group& group,
                 std::vector<std::string>& principals) {
    for (const auto& name : group.users) {
        if (const auto* user = state.users.find(name)) principals.push_back(user->arn);
    }
}

bool holds(const std::vector<std::string>& attached, std::string_view arn) {
    return std::find(attached.begin(), attached.end(), arn) != attached.end();
}

// The ARNs of the principals whose records the entity's job collects.
std::vector<std::string> principals_of(const catalog::IamState& state, std::string_view arn) {
    // A user or a role stands for itself, whether or not it has any records. A group without
    // members gives an empty list, not an error.
    if (entity_by_arn(state.users, arn) != nullptr) return {std::string(arn)};
    if (const auto* group = entity_by_arn(state.groups, arn)) {
        std::vector<std::string> principals;
        add_members(state, *group, principals);
        return principals;
    }
    if (entity_by_arn(state.roles, arn) != nullptr) return {std::string(arn)};
    // Policies are keyed by their whole ARN, so no name is cut out here. The throw is also reached
    // when the entity was deleted between the start of the job and its run; `run_access_job` then
    // stores the job as failed with this code.
    if (!state.policies.contains(arn)) {
        throw AwsError("NoSuchEntity", "Activity principal does not exist", 404);
    }
    // The holders of a managed policy: users directly, then the members of groups holding it.
    // Roles do not count.
    std::vector<std::string> principals;
    for (const auto& [name, user] : state.users) {
        if (holds(user->attached, arn)) principals.push_back(user->arn);
    }
    for (const auto& [name, group] : state.groups) {
        if (holds(group->attached, arn)) add_members(state, *group, principals);
    }
    return principals;
}

}  // namespace

// An absent `completed` or `error` is written as null, which `read_job` reads back as absent. Both
// functions must name the same members, or stored jobs become unreadable.
json to_json(const AccessJob& job) {
    json records = json::array();
    for (const auto& record : job.records) records.push_back(record);
    return {{"arn", job.arn},
            {"completed", job.completed ? json(*job.completed) : json(nullptr)},
            {"error", job.error ? json(*job.error) : json(nullptr)},
            {"granularity", job.granularity},
            {"id", job.id},
            {"records", std::move(records)},
            {"started", job.started},
            {"status", job.status}};
}

// Gives the whole job or nothing: one missing required member, wrong type or unreadable record
// rejects it all, and `service_access_job` then reports it as corrupt. The texts themselves are
// not checked, so an unknown status is accepted.
std::optional<AccessJob> read_job(const json& stored) {
    if (!stored.is_object()) return std::nullopt;
    AccessJob job;
    // Each pair points at a member of `job`, so the loop fills the job in place. A new required
    // text member needs a pair here and an entry in `to_json`.
    for (const auto& [name, slot] :
         {std::pair{"id", &job.id}, std::pair{"status", &job.status},
          std::pair{"started", &job.started}, std::pair{"arn", &job.arn},
          std::pair{"granularity", &job.granularity}}) {
        auto text = required_job_text(stored, name);
        if (!text) return std::nullopt;
        *slot = std::move(*text);
    }
    if (!optional_job_text(stored, "completed", job.completed) ||
        !optional_job_text(stored, "error", job.error)) {
        return std::nullopt;
    }
    const auto records = stored.find("records");
    // Required even for an unfinished job, for which `to_json` writes an empty array.
    if (records == stored.end() || !records->is_array()) return std::nullopt;
    job.records.reserve(records->size());
    for (const auto& element : *records) {
        auto record = activity::read_service_access(element);
        if (!record) return std::nullopt;
        job.records.push_back(std::move(*record));
    }
    return job;
}

// Must accept the same kinds of entity as `principals_of`; otherwise a job could be started that
// is bound to fail, or be refused although it could run.
bool access_entity_exists(const catalog::IamState& state, std::string_view arn) {
    return entity_by_arn(state.users, arn) != nullptr ||
           entity_by_arn(state.groups, arn) != nullptr ||
           entity_by_arn(state.roles, arn) != nullptr || state.policies.contains(arn);
}

std::vector<ServiceAccess> access_records(const catalog::IamState& state, std::string_view arn) {
    const auto principals = principals_of(state, arn);
    // The set holds views into `principals`, which must therefore outlive it and stay unchanged.
    // It also drops the repeats left by users reached in more than one way.
    const std::set<std::string_view, std::less<>> wanted(principals.begin(), principals.end());
    std::vector<ServiceAccess> out;
    // Without principals no record can match, so the scan over the settings is saved.
    if (wanted.empty()) return out;
    const auto& settings = state.account_settings;
    // Usage records share the settings with other entries. Keys are sorted, so the scan starts at
    // the first key not below the prefix and stops at the first one that lacks it.
    for (auto entry = settings.lower_bound(activity::usage_prefix);
         entry != settings.end() && entry->first.starts_with(activity::usage_prefix); ++entry) {
        // An unreadable record is passed over here, so that it does not fail the whole job,
        // whereas `read_job` rejects a job that contains one.
        auto record = activity::read_service_access(*entry->second);
        if (record && wanted.contains(record->arn)) out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace quoravin::services::iam::authentication::reports

namespace quoravin::services::iam::directory {

using authentication::reports::AccessJob;
namespace jobs = authentication::reports;

namespace {

// The shared prefix keeps all jobs next to each other in the settings, which lets
// `resume_activity_jobs` find them by range.
std::string job_key(std::string_view id) { return std::string(jobs::job_prefix) + std::string(id); }

// An ARN that is not a role's is looked up as a user. An entity that is no longer stored is no
// error: its id and path keep their defaults, and a role still gets its type.
jobs::EntityDetails entity_of(const catalog::IamState& state, std::string_view arn,
                              std::string_view name) {
    jobs::EntityDetails out;
    // The records of a role's sessions carry the role's ARN: such an entity is the role.
    if (models::aws::arn_field(arn, models::aws::ArnField::resource)
            .value_or("")
            .starts_with("role/")) {
        out.type = "ROLE";
        if (const auto* role = state.roles.find(name)) {
            out.id = role->id;
            out.path = role->path;
        }
        return out;
    }
    if (const auto* user = state.users.find(name)) {
        out.id = user->id;
        out.path = user->path;
    }
    return out;
}

}  // namespace

// Gives one result for each entity, in the order given, all from a single read, so that they
// describe the same state.
std::vector<jobs::EntityDetails> Reports::entity_details(
    const std::vector<std::pair<std::string_view, std::string_view>>& entities) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<jobs::EntityDetails> out;
        out.reserve(entities.size());
        for (const auto& [arn, name] : entities) out.push_back(entity_of(state, arn, name));
        return out;
    });
}

// The job has to be stored before it is scheduled, since the task gets only the id and loads the
// job from the store. The returned job always says "IN_PROGRESS", even if it ran to its end inside
// this call because there was no background worker.
AccessJob Reports::generate_service_access(std::string_view arn, std::string_view granularity) {
    if (granularity != "SERVICE_LEVEL" && granularity != "ACTION_LEVEL") {
        throw AwsError("InvalidInput", "Invalid granularity", 400);
    }
    // Only proves that the entity exists: the task collects the records.
    const bool exists = state_.catalog().read(
        [&](const catalog::IamState& state) { return jobs::access_entity_exists(state, arn); });
    if (!exists) throw AwsError("NoSuchEntity", "Activity principal does not exist", 404);
    // The values go in by position, so the member order of `AccessJob` matters; several are texts,
    // and swapping two of them would still compile.
    AccessJob job{state_.ids()->uuid(),
                  "IN_PROGRESS",
                  authentication::activity::recorded_time(state_.clock()->now()),
                  std::nullopt,
                  std::string(arn),
                  std::string(granularity),
                  {},
                  std::nullopt};
    state_.catalog().transact([&](catalog::IamState& state) {
        state.account_settings.put(job_key(job.id), jobs::to_json(job));
    });
    schedule_access_job(job.id);
    return job;
}

AccessJob Reports::service_access_job(std::string_view id) const {
    const auto stored =
        state_.catalog().read([&](const catalog::IamState& state) -> std::optional<nlohmann::json> {
            const auto* found = state.account_settings.find(job_key(id));
            if (found == nullptr) return std::nullopt;
            // Copies the stored value out of the catalog, so that it can be parsed after the read
            // has ended.
            return *found;
        });
    if (!stored) throw AwsError("NoSuchEntity", "Activity job not found", 404);
    auto job = jobs::read_job(*stored);
    if (!job) throw AwsError("InternalFailure", "Activity job is corrupt", 500);
    return std::move(*job);
}

void Reports::schedule_access_job(std::string id) {
    // The task holds this strong reference, which keeps the directory alive until the job has run.
    // If there is no background worker, or no shared pointer owns the directory, the job runs
    // right here before the call returns.
    auto self = state_.weak_from_this().lock();
    if (state_.background() == nullptr || self == nullptr) {
        run_access_job(id);
        return;
    }
    state_.background()->submit_correlated(
        [self = std::move(self), id = std::move(id)] { self->reports().run_access_job(id); });
}

// An `AwsError` is dealt with where it occurs: a failed flush is logged and the job goes on with
// what is stored, an unreadable job ends the run, a failed collection is stored as "FAILED", and a
// failed store is logged.
void Reports::run_access_job(const std::string& id) {
    // Accesses noted before the job ran belong in it.
    try {
        state_.activity().flush_activity();
    } catch (const AwsError& error) {
        spdlog::warn("Cannot persist IAM request activity code={}", error.code);
    }
    AccessJob job;
    try {
        job = service_access_job(id);
    } catch (const AwsError&) {
        return;  // gone or unreadable: nothing to finish
    }
    try {
        // If this throws, the assignment does not happen and the job keeps the records it was
        // loaded with, which are none for a job that never finished.
        job.records = state_.catalog().read(
            [&](const catalog::IamState& state) { return jobs::access_records(state, job.arn); });
        job.status = "COMPLETED";
    } catch (const AwsError& error) {
        job.status = "FAILED";
        job.error = error.code;
    }
    // Set for a failed job as well: it tells when the run ended, not that it succeeded.
    job.completed = authentication::activity::recorded_time(state_.clock()->now());
    try {
        state_.catalog().transact([&](catalog::IamState& state) {
            // The key is the one used at creation, so this replaces the "IN_PROGRESS" entry and
            // the job is not picked up again by `resume_activity_jobs`.
            state.account_settings.put(job_key(id), jobs::to_json(job));
        });
    } catch (const AwsError& error) {
        // The job stays "IN_PROGRESS" in the store and runs again at the next start.
        spdlog::error("Cannot store the IAM access job id={} code={}", id, error.code);
    }
}

void Reports::resume_activity_jobs() {
    // The read only gathers ids, and scheduling waits until it has ended: without a background
    // worker a job runs at once, and its own reads and transactions would otherwise open inside
    // this one.
    const auto unfinished = state_.catalog().read([](const catalog::IamState& state) {
        std::vector<std::string> ids;
        const auto& settings = state.account_settings;
        for (auto entry = settings.lower_bound(jobs::job_prefix);
             entry != settings.end() && entry->first.starts_with(jobs::job_prefix); ++entry) {
            const auto& value = *entry->second;
            // Only the status and the id are looked at here. A job damaged elsewhere is still
            // scheduled, and `run_access_job` gives up on it when it cannot be read.
            if (!value.is_object()) continue;
            const auto status = value.find("status");
            const auto id = value.find("id");
            if (status != value.end() && *status == "IN_PROGRESS" && id != value.end() &&
                id->is_string()) {
                ids.push_back(id->get<std::string>());
            }
        }
        return ids;
    });
    for (auto& id : unfinished) schedule_access_job(std::move(id));
}

}  // namespace quoravin::services::iam::directory
