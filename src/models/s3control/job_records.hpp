// The typed record of a Batch Operations job, a member of `jobs` of the S3 Control state under
// its JobId: what CreateJob was asked and made of it, and what the job API and the runner change
// (status, priority, tags, the task counters, the end). Read from and written to the same JSON
// object the stored document holds, members it does not know included ("tasks" and "results"
// of a checkpoint among them), so that a data directory written before keeps loading and is
// written back as it was. The work lists beside it are jobs.hpp. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// The "ProgressSummary" of a job: its task count and the outcomes recorded so far.
struct JobProgress {
    static constexpr std::array<std::string_view, 3> members = {
        "TotalNumberOfTasks", "NumberOfTasksSucceeded", "NumberOfTasksFailed"};

    std::uint64_t total = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    nlohmann::json others = nlohmann::json::object();
};

struct JobRecord {
    static constexpr std::array<std::string_view, 16> members = {
        "JobId",          "JobArn",       "Arn",         "region",  "token",
        "request",        "Operation",    "Report",      "RoleArn", "Priority",
        "Tags",           "CreationTime", "Description", "Status",  "ProgressSummary",
        "TerminationDate"};

    std::string id;
    std::string job_arn;
    std::string arn;  // the same ARN, under the name the ARN index reads
    std::string region;
    std::string token;         // the ClientRequestToken
    nlohmann::json request;    // the CreateJob input, to compare a replay with
    nlohmann::json operation;  // {kind: parameters}
    nlohmann::json report;     // as given; null without one
    std::string role_arn;
    std::int64_t priority = 0;
    nlohmann::json tags = nlohmann::json::array();
    std::string creation_time;   // RFC 3339
    nlohmann::json description;  // as given; null without one
    std::string status;
    JobProgress progress;
    std::optional<std::string> termination_date;
    nlohmann::json others = nlohmann::json::object();

    // The stored object: `others`, then the members above under their names, "TerminationDate"
    // only when set. The rvalue form moves the members out.
    nlohmann::json to_json() const&;
    nlohmann::json to_json() &&;
    // The record of a stored object; none for a value that is not an object, misses a member
    // other than "TerminationDate", or holds one of another shape (a text member not a text,
    // "Priority" not an integer, a counter not a non-negative integer, "ProgressSummary" not an
    // object).
    static std::optional<JobRecord> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
