/*
 * Drives the batch runner through process() over an in-memory S3 and a manual clock, then reads
 * back job records, result counts, object tags and report bodies. The fixture builds the services,
 * and its helpers write job records straight into the state, so a test can set up any status or a
 * broken record. Each process() call is one pass, and the tests check what is left between passes:
 * the budget, the order of jobs, resumed work and kept results. The last test runs the same passes
 * through the background worker, stepping its waits by hand from the test thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/date_time.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/batch/batch_changes.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/batch/worker.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {
namespace {

using models::error::AwsError;
using nlohmann::json;
using s3::testing::outcome;

const std::string kRunnerRole = "arn:aws:iam::000000000000:role/batch";

// Allows every question; Lambda is not used here.
class AllowingBatch final : public jobs::BatchAuthorizer {
  public:
    void require_version(std::string_view, std::string_view, std::string_view,
                         const std::optional<std::string>&) const override {}
    void require_lens_export(std::string_view, std::string_view, std::string_view) const override {}
    // Refuses instead of returning a made-up answer, so a Lambda task would show up as a failed
    // result.
    json invoke_lambda(std::string_view, std::string_view, const json&) const override {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

// S3 with "src" (objects o0, o1, ...) and "rep"; S3 Control over it with the allowing
// authorizer.
struct RunnerFixture : ::testing::Test {
    RunnerFixture() {
        // Both buckets are in the catalog before the S3 is built on it; "src" holds the objects to
        // tag and "rep" takes the reports.
        for (const char* name : {"src", "rep"}) {
            models::s3::Bucket bucket;
            bucket.name = name;
            bucket.region = "us-east-1";
            catalog->put(models::s3::seal(std::move(bucket)));
        }
        s3 = s3::S3::with_limits(
            s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(), catalog,
                               std::make_shared<ids::SequentialIds>(), clock),
            {});
        auto log = test_change_log(directory.path());
        control = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        control->start(store, log);
        // The runner reaches S3 through this store, so tags and reports land in the same `s3` the
        // tests read from.
        control->jobs().install_store(std::make_shared<s3::batch::S3BatchObjects>(s3, nullptr));
        control->jobs().set_authorizer(std::make_shared<AllowingBatch>());
    }

    // A Ready tagging job over `keys` of "src", its report (when `prefix` is set) in "rep".
    void add_job(const std::string& id, std::int64_t priority, const std::vector<std::string>& keys,
                 std::optional<std::string> prefix = std::nullopt, std::string scope = "AllTasks") {
        // The record has to pass the runner's own check: JobId equal to the key, one operation,
        // and both counters present from the start at 0.
        json record = {
            {"JobId", id},
            {"Status", "Ready"},
            {"Priority", priority},
            {"RoleArn", kRunnerRole},
            {"Operation", {{"S3PutObjectTagging", {{"TagSet", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
            {"ProgressSummary",
             {{"TotalNumberOfTasks", keys.size()},
              {"NumberOfTasksSucceeded", 0},
              {"NumberOfTasksFailed", 0}}},
            {"Report", {{"Enabled", false}}}};
        // An empty prefix still turns the report on; only nullopt leaves it disabled.
        if (prefix) {
            record["Report"] = {{"Enabled", true},
                                {"Bucket", "arn:aws:s3:::rep"},
                                {"Format", "Report_CSV_20180820"},
                                {"Prefix", *prefix},
                                {"ReportScope", scope}};
        }
        std::vector<jobs::JobTask> tasks;
        // The keys are not checked against the bucket, so a test can name a missing object to get
        // a failed task.
        for (const auto& key : keys) tasks.push_back({"src", key, std::nullopt});
        jobs::JobLists lists;
        // Only the tasks are filled in. With no results yet, the first pass starts at task 0.
        lists.tasks = std::make_shared<const std::vector<jobs::JobTask>>(std::move(tasks));
        control->transact([&](S3Control::Transaction& change, const Book&) {
            change.put_job(id, record, lists);
            return json::object();
        });
    }
    // Changes the status in the record directly and leaves tasks and results alone. The job must
    // exist, since the lookup is dereferenced unchecked.
    void set_status(const std::string& id, const std::string& status) {
        control->transact([&](S3Control::Transaction& change, const Book&) {
            json record = jobs::find_job(change.state(), id)->value();
            record["Status"] = status;
            change.put(Member::jobs, id, models::s3control::record(std::move(record)));
            return json::object();
        });
    }
    // Takes a new snapshot on each call, so it shows the state after the latest commit. The id
    // must be that of a stored job.
    jobs::Job job(const std::string& id) const { return *jobs::find_job(*control->snapshot(), id); }
    std::size_t results(const std::string& id) const { return job(id).lists.result_count(); }
    std::string body(const std::string& key) const {
        return s3->objects().fetch_version("rep", key, std::nullopt).body;
    }
    // Creates the objects as well as naming them. Names start at o0 on every call, so jobs set up
    // by separate calls share objects: keys(100) after keys(250) writes o0 to o99 again.
    std::vector<std::string> keys(std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back("o" + std::to_string(i));
            s3->objects().put_object("src", out.back(), "x", {}, {});
        }
        return out;
    }

    // Members are destroyed in reverse order, so the directory outlives `control`, whose change
    // log is kept in it.
    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    // The half second makes the fraction visible in dates written by the runner: .5 comes out as
    // .500.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        *models::date_time::parse_rfc3339("2026-12-15T10:00:00.5Z"));
    std::shared_ptr<s3::testing::MemoryCatalog> catalog =
        std::make_shared<s3::testing::MemoryCatalog>();
    std::shared_ptr<s3::S3> s3;
    std::shared_ptr<S3Control> control;
};

// The two jobs hold 350 tasks together, so passes of 100 run 100, 100, 100, 50 and then 0.
TEST_F(RunnerFixture, ABudgetOfAHundredPerPass) {
    add_job("big", 1, keys(250));
    add_job("hundred", 0, keys(100));
    struct Pass {
        std::size_t run, big, hundred;
        const char* big_status;
    };
    // `run` is what the pass returns; the other columns are totals after it. The higher priority
    // of "big" keeps "hundred" at 0 until the third pass.
    const Pass passes[] = {
        {100, 100, 0, "Active"},
        {100, 200, 0, "Active"},
        // 50 tasks finish "big" (completed in that pass), 50 start "hundred".
        {100, 250, 50, "Complete"},
        {50, 250, 100, "Complete"},
        {0, 250, 100, "Complete"},
    };
    for (const auto& pass : passes) {
        EXPECT_EQ(control->jobs().process(100), pass.run);
        EXPECT_EQ(results("big"), pass.big);
        EXPECT_EQ(results("hundred"), pass.hundred);
        EXPECT_EQ(job("big").status(), pass.big_status);
    }
    EXPECT_EQ(job("hundred").status(), "Complete");
    EXPECT_EQ(job("big").value()["ProgressSummary"]["NumberOfTasksSucceeded"], 250);
    EXPECT_EQ(job("big").value()["TerminationDate"], "2026-12-15T10:00:00.500+00:00");
    // Looks at the last object of "big" in S3 itself, so the counters alone cannot make the test
    // pass.
    EXPECT_EQ((*s3->bucket("src")->objects.find("o249"))->tags,
              (std::vector<models::s3::Tag>{{"k", "v"}}));
}

// The budget is used up exactly by the last task, yet the job must not wait for another pass to be
// completed.
TEST_F(RunnerFixture, AHundredTasksCompleteInOnePass) {
    add_job("j", 0, keys(100));
    EXPECT_EQ(control->jobs().process(100), 100u);
    EXPECT_EQ(job("j").status(), "Complete");
}

TEST_F(RunnerFixture, PriorityFirstThenJobId) {
    // One object is enough for all three jobs, as each has a single task.
    const auto three = keys(1);
    add_job("b", 5, three);
    add_job("a", 5, three);
    add_job("c", 10, three);
    // Columns are a, b and c. A budget of 1 shows the order one task at a time: c with priority
    // 10, then a before b on equal priority, although b was added first.
    const std::vector<std::vector<std::size_t>> expected = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}};
    for (const auto& counts : expected) {
        control->jobs().process(1);
        EXPECT_EQ((std::vector<std::size_t>{results("a"), results("b"), results("c")}), counts);
    }
}

TEST_F(RunnerFixture, ReportsTheirKeysAndTheirLines) {
    // The quote in the key shows the CSV escaping: it must come out doubled inside a quoted field.
    s3->objects().put_object("src", "q\"uote", "x", {}, {});
    add_job("empty", 3, {}, "reports///");
    add_job("slash", 2, {"q\"uote", "missing"}, "/");
    add_job("failed", 1, {"q\"uote", "missing"}, "f", "FailedTasksOnly");
    // The jobs bring 0, 2 and 2 tasks. Failed tasks count like successful ones, and the empty job
    // adds nothing but is still completed.
    EXPECT_EQ(control->jobs().process(100), 4u);
    const std::string header = "Bucket,Key,VersionId,Status,ErrorCode\n";
    EXPECT_EQ(body("reports/job-empty/results.csv"), header);
    // Prefix "/" leaves no folder and no leading slash in the key, and the default scope lists
    // both tasks in task order.
    EXPECT_EQ(body("job-slash/results.csv"), header +
                                                 "\"src\",\"q\"\"uote\",\"\",Succeeded,\"\"\n" +
                                                 "\"src\",\"missing\",\"\",Failed,\"NoSuchKey\"\n");
    // The same two tasks with the failed-only scope: the row of the successful one is dropped, the
    // header stays.
    EXPECT_EQ(body("f/job-failed/results.csv"),
              header + "\"src\",\"missing\",\"\",Failed,\"NoSuchKey\"\n");
    EXPECT_EQ(s3->objects()
                  .metadata("rep", "f/job-failed/results.csv", std::nullopt)
                  ->headers.at("content-type"),
              "text/csv");
    EXPECT_EQ(job("failed").value()["ProgressSummary"]["NumberOfTasksFailed"], 1);
    // The receipt is named after the job id, here "slash", with ":report" added, and it is kept
    // with the report bucket.
    EXPECT_TRUE(s3::batch::batch_receipt(*s3, "rep", "slash:report"));
}

TEST_F(RunnerFixture, AMissingReportBucketKeepsItsJobActiveWhileOthersComplete) {
    add_job("first", 9, keys(1), "r");
    add_job("second", 1, keys(1));
    // Deleted after the jobs are set up, so the only task of "first" succeeds and just its report
    // fails.
    s3->bucket_settings().delete_bucket("rep");
    // "first" has the higher priority and fails first, yet the error comes out only once "second"
    // is complete.
    EXPECT_EQ(outcome([&] { control->jobs().process(100); }),
              "NoSuchBucket 404 The specified bucket does not exist");
    EXPECT_EQ(job("first").status(), "Active");
    EXPECT_EQ(results("first"), 1u);
    EXPECT_EQ(job("second").status(), "Complete");
    // It is tried again on every pass, its results kept.
    EXPECT_EQ(outcome([&] { control->jobs().process(100); }),
              "NoSuchBucket 404 The specified bucket does not exist");
    // Still 1: the retry repeats the report, not the task.
    EXPECT_EQ(results("first"), 1u);
}

TEST_F(RunnerFixture, APausedJobKeepsItsResultsAndResumes) {
    add_job("j", 0, keys(5));
    EXPECT_EQ(control->jobs().process(3), 3u);
    set_status("j", "Paused");
    // A paused job is skipped before any task is picked, so the pass runs nothing.
    EXPECT_EQ(control->jobs().process(100), 0u);
    EXPECT_EQ(results("j"), 3u);
    set_status("j", "Ready");
    // The three stored results set the starting point, so only tasks 3 and 4 are run and the
    // counter ends at 3 + 2 = 5.
    EXPECT_EQ(control->jobs().process(100), 2u);
    EXPECT_EQ(job("j").status(), "Complete");
    EXPECT_EQ(job("j").value()["ProgressSummary"]["NumberOfTasksSucceeded"], 5);
}

TEST_F(RunnerFixture, AJobRecordItCannotReadEndsThePassUnchanged) {
    add_job("j", 0, keys(1));
    control->transact([&](S3Control::Transaction& change, const Book&) {
        json record = jobs::find_job(change.state(), "j")->value();
        // A negative counter is an integer but fails the runner's check, which comes before the
        // first task; hence no result is stored.
        record["ProgressSummary"]["NumberOfTasksFailed"] = -1;
        change.put(Member::jobs, "j", models::s3control::record(std::move(record)));
        return json::object();
    });
    EXPECT_EQ(outcome([&] { control->jobs().process(100); }),
              "InternalFailure 500 S3 batch job record is invalid");
    EXPECT_EQ(results("j"), 0u);
}

TEST_F(RunnerFixture, TheWorkerRunsAPassASecondAfterEachAndEndsWithTheService) {
    add_job("j", 0, keys(150));
    auto pace = std::make_shared<loops::ManualPace>(clock);
    auto runner = std::make_shared<test_support::ManualBackground>();
    batch::start_worker(components_of(control), pace, runner);
    // The loop blocks while it waits, so it needs a thread of its own while the test moves the
    // time.
    std::thread worker([&] { runner->run_next(); });
    // The worker waits a second before its first pass, so no task has run at this point.
    EXPECT_EQ(pace->await_waiting(), pace->now() + std::chrono::seconds(1));
    EXPECT_EQ(results("j"), 0u);
    const std::size_t after[] = {100, 150};
    for (const std::size_t expected : after) {
        pace->advance(std::chrono::seconds(1));
        // The worker waits again only after its pass is over, which makes it right to read the
        // results now: 100 of the 150 tasks, then all of them.
        pace->await_waiting();
        EXPECT_EQ(results("j"), expected);
    }
    EXPECT_EQ(job("j").status(), "Complete");
    // Once the service is gone the loop ends at its next wake-up.
    control.reset();
    // Wakes the loop one last time; join() returns only if the loop then ends by itself.
    pace->advance(std::chrono::seconds(1));
    worker.join();
}

}  // namespace
}  // namespace quoravin::services::s3control
