/*
 * Drives exports through the whole service with an in-memory bucket, a clock the tests move by
 * hand and a task queue they empty by hand, then checks the job descriptions and the objects
 * written. A job stays IN_PROGRESS and the bucket stays untouched until runner->run_all() is
 * called, so each test requests an export, runs the queue and only then describes the job.
 * Recovery is off at first and has to be turned on before an export is accepted. An incremental
 * request also reads the start member, which must be set beforehand.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::export_table_test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

using service_test::east;

// Text that does not parse as a number makes std::get throw, so a bad literal stops the test at
// once.
models::dynamodb::Item item(const std::string& key, std::string_view n) {
    return {{"pk", S{key}}, {"n", models::dynamodb::value::N{std::get<Number>(Number::parse(n))}}};
}

// Keeps written objects in a map by key, without the bucket name. put() is const in the interface
// it overrides, hence the mutable members.
class Bucket final : public invocation::ObjectWriter {
  public:
    mutable std::mutex mutex;
    mutable std::map<std::string, std::string> objects;
    void put(std::string_view bucket, std::string_view key, std::string body) const override {
        // Any bucket but exp is reported missing, which is how a test gets a job that fails while
        // writing.
        if (bucket != "exp") throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
        std::lock_guard lock(mutex);
        objects[std::string(key)] = std::move(body);
    }
    // The lines of the one data file.
    std::vector<std::string> data_lines() const {
        std::lock_guard lock(mutex);
        for (const auto& [key, body] : objects) {
            // Keys come in sorted order and the first .gz one is used, so a test that exports more
            // than once must clear objects in between.
            if (!key.ends_with(".gz")) continue;
            // Room for 65,536 bytes of text, far more than the few short lines written here.
            std::string text(1 << 16, '\0');
            z_stream stream{};
            // Adding 16 to the window bits makes zlib expect a gzip header instead of its own.
            inflateInit2(&stream, 16 + MAX_WBITS);
            // The cast is needed because next_in may be declared non-const; inflate only reads the
            // input.
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
            stream.avail_in = static_cast<uInt>(body.size());
            stream.next_out = reinterpret_cast<Bytef*>(text.data());
            stream.avail_out = static_cast<uInt>(text.size());
            inflate(&stream, Z_FINISH);
            text.resize(stream.total_out);
            inflateEnd(&stream);
            std::vector<std::string> out;
            // Relies on a newline after every line, the last one included: for two lines of one
            // letter each, start goes 0, 2, 4 and stops at the text's size of 4.
            for (std::size_t start = 0; start < text.size();) {
                const auto end = text.find('\n', start);
                out.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            return out;
        }
        // Reached when there is no data file, as after an export without records.
        return {};
    }
};

class ExportTable : public service_test::ServiceTest {
  protected:
    ExportTable() {
        service.with_objects({nullptr, bucket});
        service.tables().create_table(east, service_test::on_demand_table("t", "pk"));
        // Finishes the work queued by the table's creation before a test body begins.
        runner->run_all();
    }

    void recovery() {
        service.backups().update_continuous_backups(east, TableRef::parse("t"),
                                                    {true, std::nullopt});
    }
    void put(const std::string& key, const std::string& n) {
        service.items().put_item(east, {TableRef::parse("t"), item(key, n), {}, {}});
    }
    // Without a view this asks for a full export at the time of the call; with one, for the
    // changes from start onwards with no end given. The ARN's region has to match east, or the
    // table would not be found.
    ExportRequest request(std::optional<ExportViewType> view = std::nullopt) const {
        ExportRequest out;
        out.table = TableRef::parse("arn:aws:dynamodb:us-east-1:123456789012:table/t");
        out.destination.s3_bucket = "exp";
        if (view) {
            out.export_type = ExportType::INCREMENTAL_EXPORT;
            out.incremental = IncrementalRequest{start, std::nullopt, view};
        }
        return out;
    }

    std::shared_ptr<Bucket> bucket = std::make_shared<Bucket>();
    clock::WallTime start{};

};

TEST_F(ExportTable, FullExportTakesTheItemsAtRequestTimeAndBillsTheirSizes) {
    recovery();
    put("a", "1");
    put("b", "2");
    const auto started = service.jobs().export_table_to_point_in_time(east, request());
    // The task is queued but has not run yet, so the put that follows happens between request and
    // writing.
    EXPECT_EQ(started.export_status, ExportStatus::IN_PROGRESS);
    // A write after the request is not in the export.
    put("c", "3");
    runner->run_all();
    const auto done = service.jobs().describe_export(east, started.export_arn);
    ASSERT_EQ(done.export_status, ExportStatus::COMPLETED) << done.failure->message;
    EXPECT_EQ(done.completion->item_count, 2u);
    // Both items have a one-letter key and a one-digit number, so they are equal in size and the
    // total is twice that of one.
    const auto one = models::dynamodb::size::item_bytes(item("a", "1"));
    EXPECT_EQ(done.completion->billed_size_bytes, 2 * one);
    EXPECT_EQ(bucket->data_lines(),
              (std::vector<std::string>{R"({"Item":{"n":{"N":"1"},"pk":{"S":"a"}}})",
                                        R"({"Item":{"n":{"N":"2"},"pk":{"S":"b"}}})"}));
    EXPECT_EQ(test_support::refusal_of([&] {
                  service.jobs().describe_export(east, started.export_arn + "x");
              }).code,
              "ExportNotFoundException");
}

TEST_F(ExportTable, IncrementalExportWritesChangesWithTheImagesItsViewKeeps) {
    recovery();
    put("a", "1");
    // Puts the first write one second before the period, so that it shows up only as an old image.
    time->advance(seconds(1));
    start = time->now();
    // This write carries exactly the period's first instant and must be included. Together with
    // the deletion after it, it yields a single record for key a, whose old image is n = 1, the
    // state before the period, and not the 2 written in between.
    put("a", "2");
    service.items().delete_item(east, {TableRef::parse("t"), {{"pk", S{"a"}}}, {}, {}});
    put("b", "5");
    // The request names no end, so moving the clock gives the period its length of 20 minutes.
    time->advance(minutes(20));

    struct Case {
        ExportViewType view;
        std::vector<std::string> lines;
    };
    // The clock counts nanoseconds while the records hold microseconds, hence the division by
    // 1000.
    const auto micros = std::to_string((start.time_since_epoch().count()) / 1000);
    for (const auto& [view, lines] : std::vector<Case>{
             {ExportViewType::NEW_IMAGE,
              {R"({"Metadata":{"WriteTimestampMicros":{"N":")" + micros + R"("}},"Keys":{"pk":{"S":"a"}}})",
               R"({"Metadata":{"WriteTimestampMicros":{"N":")" + micros +
                   R"("}},"Keys":{"pk":{"S":"b"}},"NewImage":{"n":{"N":"5"},"pk":{"S":"b"}}})"}},
             {ExportViewType::NEW_AND_OLD_IMAGES,
              {R"({"Metadata":{"WriteTimestampMicros":{"N":")" + micros +
                   R"("}},"Keys":{"pk":{"S":"a"}},"OldImage":{"n":{"N":"1"},"pk":{"S":"a"}}})",
               R"({"Metadata":{"WriteTimestampMicros":{"N":")" + micros +
                   R"("}},"Keys":{"pk":{"S":"b"}},"NewImage":{"n":{"N":"5"},"pk":{"S":"b"}}})"}},
         }) {
        // Removes the previous view's data file, which data_lines() might otherwise return.
        bucket->objects.clear();
        const auto started = service.jobs().export_table_to_point_in_time(east, request(view));
        runner->run_all();
        const auto done = service.jobs().describe_export(east, started.export_arn);
        ASSERT_EQ(done.export_status, ExportStatus::COMPLETED);
        EXPECT_EQ(done.completion->item_count, 2u);
        EXPECT_EQ(bucket->data_lines(), lines);
        time->advance(seconds(1));
    }
}

TEST_F(ExportTable, RefusalsComeBeforeAnyJob) {
    EXPECT_EQ(test_support::refusal_of(
                  [&] { service.jobs().export_table_to_point_in_time(east, request()); }),
              (test_support::Refusal{"PointInTimeRecoveryUnavailableException",
                                     "Point in time recovery is not enabled for table 't'", 400}));
    recovery();
    auto early = request();
    // Recovery was turned on at the present instant, so one second earlier lies before its window.
    early.export_time = time->now() - seconds(1);
    EXPECT_EQ(test_support::refusal_of([&] {
                  service.jobs().export_table_to_point_in_time(east, early);
              }).code,
              "InvalidExportTimeException");
    auto other = request();
    // A missing bucket is not noticed at request time: the call succeeds and the job fails once
    // the task tries to write.
    other.destination.s3_bucket = "nowhere";
    const auto failed = service.jobs().export_table_to_point_in_time(east, other);
    runner->run_all();
    const auto settled = service.jobs().describe_export(east, failed.export_arn);
    EXPECT_EQ(settled.export_status, ExportStatus::FAILED);
    EXPECT_EQ(settled.failure->code, "NoSuchBucket");
    // Only the job for the missing bucket is listed; the two requests refused by exception left
    // none behind.
    EXPECT_EQ(service.jobs().list_exports(east, {}).jobs.size(), 1u);
    // A refused caller: the job fails and writes nothing.
    const auto refused = service.jobs().export_table_to_point_in_time(
        east, request(), [](const models::iam::acting::Site&, std::string_view) { return false; });
    runner->run_all();
    EXPECT_EQ(service.jobs().describe_export(east, refused.export_arn).failure->code,
              "AccessDenied");
    EXPECT_TRUE(bucket->objects.empty());
}

// Each object the export writes is decided for the caller, as s3:PutObject on its own key, before
// the task writes anything: the keys asked are the keys written, and one refused key fails the
// job with nothing written.
TEST_F(ExportTable, EachObjectWrittenIsDecidedForTheCaller) {
    recovery();
    // The empty table has to come first, because the item put in the second round stays in the
    // table.
    for (const bool with_records : {false, true}) {
        SCOPED_TRACE(with_records);
        if (with_records) put("a", "1");
        bucket->objects.clear();
        std::vector<std::string> asked;
        const auto done = service.jobs().export_table_to_point_in_time(
            east, request(), [&](const models::iam::acting::Site& site, std::string_view resource) {
                EXPECT_EQ(site.action, "s3:PutObject");
                if (!resource.ends_with("/*"))
                    asked.emplace_back(
                        resource.substr(std::string_view("arn:aws:s3:::exp/").size()));
                return true;
            });
        runner->run_all();
        ASSERT_EQ(service.jobs().describe_export(east, done.export_arn).export_status,
                  ExportStatus::COMPLETED);
        std::vector<std::string> written;
        // The map already yields its keys in sorted order, so only asked needs sorting.
        for (const auto& [key, body] : bucket->objects) written.push_back(key);
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, written);
        // The data file makes the difference between the two counts: it is written only when there
        // are records.
        EXPECT_EQ(written.size(), with_records ? 6u : 5u);
    }

    bucket->objects.clear();
    // Allows the folder and every key outside /data/, so a single object is refused. This needs
    // the item left by the loop above, since an empty table has no data key to refuse.
    const auto refused = service.jobs().export_table_to_point_in_time(
        east, request(), [](const models::iam::acting::Site&, std::string_view resource) {
            return resource.find("/data/") == std::string_view::npos;
        });
    runner->run_all();
    const auto settled = service.jobs().describe_export(east, refused.export_arn);
    EXPECT_EQ(settled.export_status, ExportStatus::FAILED);
    EXPECT_EQ(settled.failure->code, "AccessDenied");
    // Not even the objects the caller was allowed to write are there.
    EXPECT_TRUE(bucket->objects.empty());
}

}  // namespace
}  // namespace quoravin::services::dynamodb::export_table_test
