/*
 * Converts a batch job between its typed record and its stored JSON object. Reading checks the
 * members one after the other and gives up at the first bad one, so a caller gets a whole record
 * or none. Members without a field of their own are set aside in others, at the top level and
 * again inside the progress summary, and writing starts from those leftovers and lays the typed
 * fields over them.
 */
#include "models/s3control/job_records.hpp"

#include <limits>
#include <utility>

#include "models/s3control/record_members.hpp"

namespace quoravin::models::s3control {

using nlohmann::json;
using namespace record_members;

namespace {

// Reads the non-negative integer member `name` into `out`.
bool count_into(const json& stored, const char* name, std::uint64_t& out) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_number_integer()) return false;
    // A parsed 2 is held as unsigned, but one built from a C++ int is signed, so the sign has to
    // be looked at here. Without this check -1 would turn into 18446744073709551615 below.
    if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return false;
    out = found->get<std::uint64_t>();
    return true;
}

bool integer_into(const json& stored, const char* name, std::int64_t& out) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_number_integer()) return false;
    // Unsigned values above 9223372036854775807 would come out negative after the conversion, so
    // they are refused. Negative numbers are accepted.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    out = found->get<std::int64_t>();
    return true;
}

std::optional<JobProgress> progress_of(const json& stored) {
    JobProgress out;
    if (!stored.is_object() || !count_into(stored, "TotalNumberOfTasks", out.total) ||
        !count_into(stored, "NumberOfTasksSucceeded", out.succeeded) ||
        !count_into(stored, "NumberOfTasksFailed", out.failed)) {
        return std::nullopt;
    }
    out.others = record_members::others(stored, JobProgress::members);
    return out;
}

// Writes the members of `record` (a JobRecord, moved from or not) over `out`.
template <class Record>
json written(Record&& record, json out) {
    // Gives a reference to copy from when the record is const or an lvalue, and one to move from
    // otherwise, so a single body serves both forms of to_json.
    const auto take = [](auto& member) -> decltype(auto) {
        if constexpr (std::is_const_v<std::remove_reference_t<Record>> ||
                      std::is_lvalue_reference_v<Record>) {
            return member;
        } else {
            return std::move(member);
        }
    };
    out["JobId"] = take(record.id);
    out["JobArn"] = take(record.job_arn);
    out["Arn"] = take(record.arn);
    out["region"] = take(record.region);
    out["token"] = take(record.token);
    out["request"] = take(record.request);
    out["Operation"] = take(record.operation);
    out["Report"] = take(record.report);
    out["RoleArn"] = take(record.role_arn);
    out["Priority"] = record.priority;
    out["Tags"] = take(record.tags);
    out["CreationTime"] = take(record.creation_time);
    out["Description"] = take(record.description);
    out["Status"] = take(record.status);
    // The unknown members go in first, so a counter written afterwards wins over a leftover of the
    // same name.
    json progress = take(record.progress.others);
    progress["TotalNumberOfTasks"] = record.progress.total;
    progress["NumberOfTasksSucceeded"] = record.progress.succeeded;
    progress["NumberOfTasksFailed"] = record.progress.failed;
    out["ProgressSummary"] = std::move(progress);
    if (record.termination_date) out["TerminationDate"] = take(*record.termination_date);
    return out;
}

}  // namespace

json JobRecord::to_json() const& { return written(*this, others); }

json JobRecord::to_json() && {
    // The leftovers become the base object without a copy. The call below does not read others of
    // the record again, so emptying it first is harmless.
    json out = std::move(others);
    return written(std::move(*this), std::move(out));
}

std::optional<JobRecord> JobRecord::from_json(const json& stored) {
    JobRecord out;
    if (!stored.is_object() || !text_into(stored, "JobId", out.id) ||
        !text_into(stored, "JobArn", out.job_arn) || !text_into(stored, "Arn", out.arn) ||
        !text_into(stored, "region", out.region) || !text_into(stored, "token", out.token) ||
        !value_into(stored, "request", out.request) ||
        !value_into(stored, "Operation", out.operation) ||
        !value_into(stored, "Report", out.report) || !text_into(stored, "RoleArn", out.role_arn) ||
        !integer_into(stored, "Priority", out.priority) || !value_into(stored, "Tags", out.tags) ||
        !text_into(stored, "CreationTime", out.creation_time) ||
        !value_into(stored, "Description", out.description) ||
        !text_into(stored, "Status", out.status) ||
        !optional_text_into(stored, "TerminationDate", out.termination_date)) {
        return std::nullopt;
    }
    const auto progress = stored.find("ProgressSummary");
    // A missing summary ends the same way as a malformed one: no record.
    auto counted = progress != stored.end() ? progress_of(*progress) : std::nullopt;
    if (!counted) return std::nullopt;
    out.progress = std::move(*counted);
    // The qualifier is needed: inside this class the plain name others means the data member, not
    // the function.
    out.others = record_members::others(stored, members);
    return out;
}

}  // namespace quoravin::models::s3control
