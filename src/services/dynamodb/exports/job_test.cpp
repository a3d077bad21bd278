/*
 * Runs export jobs directly on the test thread, with a writer that records what it is given and a
 * clock set by hand. Fixture::job registers the export in the ledger and builds the job, run
 * carries it out, and settled reads the entry back. The tests compare the written keys and their
 * order with the final status, for a full export, an empty one and three ways to fail.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/dynamodb/exports/job.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::job_test {
namespace {

// Keeps the keys in write order; refuses a bucket other than "exp", or the write whose key ends
// in `fail_suffix`.
class RecordingWriter final : public invocation::ObjectWriter {
  public:
    // The default is a suffix that no key here ends in, so writes succeed until a test sets
    // another. An empty suffix would not do, since every key ends with it.
    std::string fail_suffix = "\x01";
    // put is const, so what it records has to be mutable.
    mutable std::mutex mutex;
    mutable std::vector<std::string> keys;
    mutable std::map<std::string, std::string> bodies;

    void put(std::string_view bucket, std::string_view key, std::string body) const override {
        if (bucket != "exp") throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
        // Both refusals come before anything is recorded, so keys lists successful writes only.
        if (key.ends_with(fail_suffix)) throw AwsError("InternalError", "write failed", 500);
        std::lock_guard lock(mutex);
        keys.emplace_back(key);
        bodies[std::string(key)] = std::move(body);
    }
};

struct Fixture {
    std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
    std::shared_ptr<ExportLedger> ledger = std::make_shared<ExportLedger>();
    // This instant is 2023-11-14T22:13:20Z; job() adds one second, which gives the 22:13:21
    // expected in the summary.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds{1'700'000'000}});

    // Call it once per fixture: the ARN is fixed, and both settle and find stop at the first
    // matching entry, so a second job would overwrite the result of the first.
    ExportJob job(std::vector<lines::ExportRecord> records, std::string bucket = "exp") {
        ExportDescription description;
        description.export_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/export/01-x";
        description.table_arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t";
        description.start_time = clock->now();
        description.scope = FullScope{clock->now()};
        description.destination.s3_bucket = std::move(bucket);
        description.destination.s3_prefix = "p";
        // The entry must exist before run, because settle only replaces an entry and does nothing
        // when the ARN is unknown.
        ledger->add("us-east-1", description.export_arn, description);
        // Moves time on after start_time is taken, so that start and end differ.
        clock->advance(std::chrono::seconds{1});
        // The values follow the field order of ExportJob. The billed size 7 is not computed from
        // the records, so finding 7 again later shows that it is passed through.
        return {description, files::ExportFolder(description.destination.s3_prefix, "01-x"), std::move(records),
                "name", 7, std::nullopt, writer, ledger, clock};
    }

    // Dereferences the result unchecked, so job() must have been called before.
    ExportDescription settled() const {
        return *ledger->find("us-east-1", "arn:aws:dynamodb:us-east-1:000000000000:table/t/export/01-x");
    }
};

lines::ExportRecord full(const std::string& pk) {
    return {lines::FullRecord{std::make_shared<const Item>(Item{{"pk", S{pk}}})}};
}

TEST(ExportJob, WritesTheSixObjectsInOrderAndCompletes) {
    Fixture fixture;
    run(fixture.job({full("a"), full("b")}));
    const std::string folder = "p/AWSDynamoDB/01-x/";
    EXPECT_EQ(fixture.writer->keys,
              (std::vector<std::string>{folder + "_started", folder + "data/name.json.gz",
                                        folder + "manifest-files.json", folder + "manifest-files.md5",
                                        folder + "manifest-summary.json", folder + "manifest-summary.md5"}));
    const auto settled = fixture.settled();
    EXPECT_EQ(settled.export_status, ExportStatus::COMPLETED);
    // Nothing moves the clock during run, so the end time equals the current one.
    EXPECT_EQ(settled.end_time, fixture.clock->now());
    ASSERT_TRUE(settled.completion);
    EXPECT_EQ(settled.completion->export_manifest, folder + "manifest-summary.json");
    EXPECT_EQ(settled.completion->item_count, 2u);
    EXPECT_EQ(settled.completion->billed_size_bytes, 7u);
    EXPECT_FALSE(settled.failure);
    const auto summary = nlohmann::json::parse(fixture.writer->bodies.at(folder + "manifest-summary.json"));
    EXPECT_EQ(summary["itemCount"], 2);
    EXPECT_EQ(summary["endTime"], "2023-11-14T22:13:21.000Z");
}

// With no records, five objects remain of the six: the data file is left out, but the file
// manifest pair is still written, with an empty manifest body.
TEST(ExportJob, EmptyTableWritesNoDataFile) {
    Fixture fixture;
    run(fixture.job({}));
    EXPECT_EQ(fixture.writer->keys.size(), 5u);
    EXPECT_EQ(fixture.writer->bodies.at("p/AWSDynamoDB/01-x/manifest-files.json"), "");
    EXPECT_EQ(fixture.writer->bodies.at("p/AWSDynamoDB/01-x/manifest-files.md5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(fixture.settled().completion->item_count, 0u);
}

TEST(ExportJob, FailuresSettleFailedAndStopWriting) {
    {
        Fixture fixture;
        // The first write, "_started", already fails here, and the writer's code and message reach
        // the job unchanged.
        run(fixture.job({full("a")}, "missing"));
        const auto settled = fixture.settled();
        EXPECT_EQ(settled.export_status, ExportStatus::FAILED);
        EXPECT_EQ(settled.failure, (JobFailure{"NoSuchBucket", "The specified bucket does not exist"}));
        EXPECT_FALSE(settled.completion);
        EXPECT_TRUE(settled.end_time);
    }
    {
        Fixture fixture;
        // Fails the fourth write. The three objects before it stay in place, as nothing is rolled
        // back, and the two summary objects are never tried.
        fixture.writer->fail_suffix = "manifest-files.md5";
        run(fixture.job({full("a")}));
        EXPECT_EQ(fixture.writer->keys.size(), 3u);  // started, data, file manifest
        EXPECT_EQ(fixture.settled().failure->code, "InternalError");
    }
    {
        Fixture fixture;
        auto job = fixture.job({full("a")});
        // The bucket is "exp", which the writer accepts, so the absence of keys can only come from
        // the refusal.
        job.refused = JobFailure{"AccessDenied", "Access Denied"};
        run(std::move(job));
        EXPECT_TRUE(fixture.writer->keys.empty());
        EXPECT_EQ(fixture.settled().export_status, ExportStatus::FAILED);
        EXPECT_EQ(fixture.settled().failure, (JobFailure{"AccessDenied", "Access Denied"}));
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::exports::job_test
