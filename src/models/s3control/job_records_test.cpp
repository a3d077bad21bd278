/*
 * Tests the stored form of a job record in both directions. The first test sends a new, a finished
 * and an extended job through a round trip, then edits a record in memory and compares its written
 * text with the expected one. The second damages one member at a time and expects no record. Both
 * start from the same constant job text.
 */
#include "models/s3control/job_records.hpp"

#include <gtest/gtest.h>

#include "test_support/s3control_stored_records.hpp"

namespace quoravin::models::s3control {
namespace {

using nlohmann::json;
using test_support::changed_record;
using test_support::reads_as;
using test_support::round_trips;

// A job exactly as CreateJob stores it (a Lambda job without a description), and as the runner
// leaves it once complete.
constexpr const char* stored_job =
    R"({"Arn":"arn:aws:s3:us-east-1:000000000000:job/j1",
    "CreationTime":"2027-01-02T09:00:00.000000+00:00","Description":null,
    "JobArn":"arn:aws:s3:us-east-1:000000000000:job/j1","JobId":"j1",
    "Operation":{"LambdaInvoke":{"FunctionArn":"arn:aws:lambda:us-east-1:000000000000:function:f"}},
    "Priority":10,"ProgressSummary":{"NumberOfTasksFailed":0,"NumberOfTasksSucceeded":0,
    "TotalNumberOfTasks":2},"Report":{"Enabled":false},"RoleArn":"arn:aws:iam::000000000000:role/b",
    "Status":"Ready","Tags":[{"Key":"k","Value":"v"}],"region":"us-east-1",
    "request":{"ClientRequestToken":"t1","Priority":10},"token":"t1"})";

TEST(S3ControlJobRecords, AStoredJobReadsAndWritesBackByteForByte) {
    // The last case adds an unknown member at both levels, Legacy in the job and Note in its
    // progress summary, because each level keeps its own leftovers.
    const test_support::StoredRecordCase cases[] = {
        {"new job", round_trips<JobRecord>, changed_record(stored_job, {})},
        {"complete job", round_trips<JobRecord>,
         changed_record(stored_job, {{"Status", "Complete"},
                                     {"TerminationDate", "2027-01-02T09:05:00.000000+00:00"}})},
        {"job of another release", round_trips<JobRecord>,
         changed_record(stored_job, {{"Legacy", 7},
                                     {"ProgressSummary",
                                      {{"NumberOfTasksFailed", 1},
                                       {"NumberOfTasksSucceeded", 1},
                                       {"TotalNumberOfTasks", 2},
                                       {"Note", "kept"}}}})},
    };
    for (const auto& each : cases) EXPECT_TRUE(each.check(each.stored)) << each.what;

    // Moved out, a changed record writes what it was changed to over the rest as stored.
    auto job = JobRecord::from_json(changed_record(stored_job, {}));
    // Stops the test here if there is no record, since the lines below dereference it.
    ASSERT_TRUE(job);
    EXPECT_EQ(job->progress.total, 2u);
    EXPECT_EQ(job->priority, 10);
    ++job->progress.succeeded;
    job->status = "Active";
    auto expected = changed_record(stored_job, {{"Status", "Active"}});
    expected["ProgressSummary"]["NumberOfTasksSucceeded"] = 1;
    // Moving the job selects the overload that empties the record, so it is not used afterwards.
    // Comparing text works because the JSON library keeps object keys sorted: the order in which
    // members were assigned does not show.
    EXPECT_EQ(std::move(*job).to_json().dump(), expected.dump());
}

TEST(S3ControlJobRecords, AValueOfAnotherShapeReadsAsNone) {
    // The two counter cases supply all three counters, so only the value -1 or 0.5 can cause the
    // refusal, not a missing name. The priority "10" fails because a text is not converted to a
    // number.
    const test_support::MalformedRecordCase cases[] = {
        {"id", reads_as<JobRecord>, stored_job, {{"JobId", 1}}},
        {"token", reads_as<JobRecord>, stored_job, {{"token", nullptr}}},
        {"request", reads_as<JobRecord>, stored_job, {{"request", nullptr}}},
        {"priority", reads_as<JobRecord>, stored_job, {{"Priority", "10"}}},
        {"status", reads_as<JobRecord>, stored_job, {{"Status", nullptr}}},
        {"progress", reads_as<JobRecord>, stored_job, {{"ProgressSummary", json::array()}}},
        {"negative counter",
         reads_as<JobRecord>,
         stored_job,
         {{"ProgressSummary",
           {{"NumberOfTasksFailed", -1},
            {"NumberOfTasksSucceeded", 0},
            {"TotalNumberOfTasks", 2}}}}},
        {"fractional counter",
         reads_as<JobRecord>,
         stored_job,
         {{"ProgressSummary",
           {{"NumberOfTasksFailed", 0},
            {"NumberOfTasksSucceeded", 0.5},
            {"TotalNumberOfTasks", 2}}}}},
        {"end", reads_as<JobRecord>, stored_job, {{"TerminationDate", 5}}},
    };
    for (const auto& each : cases) {
        EXPECT_FALSE(each.reads(changed_record(each.stored, each.changes))) << each.what;
    }
    // A bare JSON text, even one equal to the job's id, is not a record.
    EXPECT_FALSE(reads_as<JobRecord>(json("j1")));
}

}  // namespace
}  // namespace quoravin::models::s3control
