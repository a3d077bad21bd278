// Batch Operations jobs: the checks of a CreateJob request (its operation, report, tags and the
// two S3 ARN forms), the CSV manifest codecs, the public view of a job and the paging of
// ListJobs. The job API itself is in operations.cpp; the runner uses the
// same ARN parser and tag rules. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/s3control/jobs.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::jobs {

using models::s3control::JobLists;
using models::s3control::JobResult;
using models::s3control::JobTask;

// The eight job operations (rows of routes/s3control/table.cpp), each on the jobs of `region`,
// the call's. Throw AwsError.
nlohmann::json create_job(ControlComponents& control, const CreateJob& input,
                          const std::string& region);
nlohmann::json list_jobs(ControlComponents& control, const ListJobs& input,
                         const std::string& region);
nlohmann::json describe_job(ControlComponents& control, const DescribeJob& input,
                            const std::string& region);
nlohmann::json get_job_tagging(ControlComponents& control, const GetJobTagging& input,
                               const std::string& region);
nlohmann::json put_job_tagging(ControlComponents& control, const PutJobTagging& input,
                               const std::string& region);
nlohmann::json delete_job_tagging(ControlComponents& control, const DeleteJobTagging& input,
                                  const std::string& region);
nlohmann::json update_job_priority(ControlComponents& control, const UpdateJobPriority& input,
                                   const std::string& region);
nlohmann::json update_job_status(ControlComponents& control, const UpdateJobStatus& input,
                                 const std::string& region);

// The job statuses.
inline constexpr std::string_view kSuspended = "Suspended";
inline constexpr std::string_view kReady = "Ready";
inline constexpr std::string_view kPaused = "Paused";
inline constexpr std::string_view kActive = "Active";
inline constexpr std::string_view kComplete = "Complete";
inline constexpr std::string_view kCancelled = "Cancelled";
// Whether `status` is "Complete" or "Cancelled".
bool terminal(std::string_view status);

// A job as the state holds it: its record (the JSON of the job API, without "tasks" and
// "results") and its work lists.
struct Job {
    models::s3control::Record record;
    JobLists lists;

    const nlohmann::json& value() const { return *record; }
    // The record's "Status" text; empty when it has none.
    std::string status() const;
};
// The job `id` of `state`; none when there is none (or it has no lists).
std::optional<Job> find_job(const models::s3control::ControlState& state, const std::string& id);

// The record without "region", "token", "request", "tasks", "results" and "Arn".
nlohmann::json public_job(const nlohmann::json& record);

// ListJobs' (offset, limit) for `count` items: NextToken a decimal text ("+" allowed) of at
// most `count` ("InvalidRequest" (400) "Invalid token" else; none: 0), MaxResults clamped to
// 1..1000 (none: 100).
std::pair<std::size_t, std::size_t> page(const OffsetPage& asked, std::size_t count);

// The records of a CSV text, each a list of fields. Throws "InvalidRequest" (400): "Manifest
// must be UTF-8", "Malformed CSV", "Unclosed CSV field", "Manifest limit exceeded" (more than
// 10,000 records ended by a line end).
std::vector<std::vector<std::string>> parse_csv(std::string_view bytes);
// The key of a manifest field: "%" + two hexadecimal digits (a leading "+" allowed) is that
// byte, everything else as written. Throws "InvalidRequest" (400) "Bad encoded key" or "Bad key
// encoding" (not UTF-8 once decoded).
std::string percent_decode(std::string_view text);

// Checks an operation kind and its parameters: "NotImplemented" (501) "This batch operation
// variant is unavailable" for an unsupported kind or member; the kind's own errors.
void validate_operation(std::string_view kind, const nlohmann::json& parameters);
// The (key, value) pairs of a tag list, in order. Throws "InvalidRequest" (400) "Tags must be a
// list", "Missing Key", "Tag value is required", "Invalid tags".
std::vector<std::pair<std::string, std::string>> tags(const nlohmann::json& value);
// The bucket of "arn:<partition>:s3:::<bucket>"; "InvalidRequest" (400) "Expected local S3 bucket
// ARN".
std::string bucket_arn(std::string_view text);
// (bucket, key) of "arn:<partition>:s3:::<bucket>/<key>"; "InvalidRequest" (400) "Expected local S3
// object ARN".
std::pair<std::string, std::string> object_arn(std::string_view text);
// Whether two entity tags are equal once their surrounding double quotes are removed.
bool etag_matches(std::string_view expected, std::string_view stored);

}  // namespace quoravin::services::s3control::jobs
