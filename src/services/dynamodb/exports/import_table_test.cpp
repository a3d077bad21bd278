/*
 * Runs table imports from request to settled job against an in-memory bucket shared with the
 * service. A test stores objects, calls import_table, which returns while the job is still
 * IN_PROGRESS, then calls runner->run_all() to carry out the queued work. Only after that do
 * describe_import, the catalog and the table show the outcome. Requests that are refused outright
 * throw from import_table itself, while trouble met when reading the bucket ends up in the job as
 * FAILED with a code.
 */
#include <gtest/gtest.h>

#include <map>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/imports/import_test_support.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::import_table_test {
namespace {

using models::dynamodb::imports::ImportStatus;
using std::chrono::seconds;

using service_test::east;

using Objects = imports::import_test::BucketObjects;


class ImportTable : public service_test::ServiceTest {
  protected:
    // The member initializer of objects has run before this body, so the service receives a live
    // pointer. Both sides share the one store, so a test can add or erase objects later and the
    // next import sees it.
    ImportTable() { service.with_objects({objects, nullptr}); }

    // A request that differs between tests only in what they change: the table is always
    // "imported", so two imports in one test compete for the same name.
    ImportRequest request(std::string bucket = "imp") const {
        ImportRequest out;
        out.table_creation_parameters = service_test::on_demand_table("imported", "pk");
        out.s3_bucket_source.s3_bucket = std::move(bucket);
        out.input_format = ImportFormat::DYNAMODB_JSON;
        return out;
    }

    std::shared_ptr<Objects> objects = std::make_shared<Objects>();
};

TEST_F(ImportTable, CountsInvalidLinesAndItemsTheTableRefuses) {
    // One item, one line that is no item, one item without its key attribute.
    objects->objects["a.json"] = "{\"Item\":{\"pk\":{\"S\":\"a\"}}}\n\nnot json\n{\"Item\":{\"n\":{\"N\":\"1\"}}}\n";
    const auto started = service.jobs().import_table(east, request());
    EXPECT_EQ(started.import_status, ImportStatus::IN_PROGRESS);
    // rfind with position 0 can match only at the start, so a result of 0 means the ARN begins
    // with this text; the rest varies per import.
    EXPECT_EQ(started.import_arn.rfind("arn:aws:dynamodb:us-east-1:123456789012:table/imported/import/", 0), 0u);
    EXPECT_EQ(started.cloud_watch_log_group_arn,
              "arn:aws:logs:us-east-1:123456789012:log-group:/aws-dynamodb/imports:*");
    // Moves the clock between request and work, so that the end time checked below must come from
    // the run and not from the start of the job.
    time->advance(seconds(1));
    runner->run_all();
    const auto done = service.jobs().describe_import(east, started.import_arn);
    EXPECT_EQ(done.import_status, ImportStatus::COMPLETED);
    EXPECT_EQ(done.end_time, time->now());
    // The object has four lines. The blank one is not counted, which leaves 3 processed: 1
    // imported plus 2 errors, the text that is not JSON and the item that has "n" but no "pk".
    EXPECT_EQ(done.processed_item_count, 3u);
    EXPECT_EQ(done.imported_item_count, 1u);
    EXPECT_EQ(done.error_count, 2u);
    // Size covers the whole object body, with the blank and the rejected lines included.
    EXPECT_EQ(done.processed_size_bytes, objects->objects["a.json"].size());
    EXPECT_EQ(service.tables().describe_table(east, TableRef::parse("imported")).item_count, 1u);
}

TEST_F(ImportTable, RefusalsAndFailedReads) {
    auto ion = request();
    ion.input_format = ImportFormat::ION;
    auto zstd = request();
    // CSV keeps the format check out of the way, so the refusal comes from the compression type
    // alone.
    zstd.input_format = ImportFormat::CSV;
    zstd.input_compression_type = InputCompressionType::ZSTD;
    EXPECT_EQ(test_support::refusal_of([&] { service.jobs().import_table(east, ion); }).message,
              "InputFormat ION is not supported by quoravin");
    EXPECT_EQ(test_support::refusal_of([&] { service.jobs().import_table(east, zstd); }).message,
              "InputCompressionType ZSTD is not supported by quoravin");

    // A bucket that does not exist is no reason to refuse the request: the job is accepted and
    // learns of it only when the work runs.
    const auto missing = service.jobs().import_table(east, request("nowhere"));
    runner->run_all();
    const auto failed = service.jobs().describe_import(east, missing.import_arn);
    EXPECT_EQ(failed.import_status, ImportStatus::FAILED);
    EXPECT_EQ(failed.failure->code, "NoSuchBucket");
    // A failed import leaves neither a table id nor a catalog entry, which is why the next request
    // can use the same table name.
    EXPECT_FALSE(failed.table_id);
    EXPECT_TRUE(service.catalog()->find(east, "imported") == nullptr);

    // The callback answers whether the caller may do an action on a resource; this one denies
    // s3:GetObject and allows the rest. The denial also shows up in the settled job and not as an
    // exception from import_table.
    const auto refused = service.jobs().import_table(
        east, request(), [](const models::iam::acting::Site& site, std::string_view) {
            return site.action != "s3:GetObject";
        });
    runner->run_all();
    EXPECT_EQ(service.jobs().describe_import(east, refused.import_arn).failure->code,
              "AccessDenied");
    EXPECT_TRUE(service.catalog()->find(east, "imported") == nullptr);

    // There is deliberately no run_all after this call: the import is still pending and holds the
    // name "imported", so the same request made again is refused.
    service.jobs().import_table(east, request());
    EXPECT_EQ(test_support::refusal_of([&] { service.jobs().import_table(east, request()); }).code,
              "ResourceInUseException");
    // Three jobs are listed: the missing bucket, the denied read and the pending import. The ION,
    // ZSTD and duplicate requests threw and left no entry.
    EXPECT_EQ(service.jobs().list_imports(east, {}).jobs.size(), 3u);
    EXPECT_EQ(test_support::refusal_of([&] { service.jobs().describe_import(east, "arn:x"); }).code,
              "ImportNotFoundException");
}

// Each object the import reads is decided for the caller, as s3:GetObject on its own key: a key
// the prefix's wildcard text passes but a narrower Deny covers fails the import with no table.
TEST_F(ImportTable, EachObjectReadIsDecidedForTheCaller) {
    objects->objects["corp/a.json"] = "{\"Item\":{\"pk\":{\"S\":\"a\"}}}\n";
    objects->objects["corp/private/b.json"] = "{\"Item\":{\"pk\":{\"S\":\"b\"}}}\n";
    // The callback captures this by reference and is called while the job runs, so it has to
    // outlive run_all.
    std::vector<std::string> asked;
    const auto caller = [&](const models::iam::acting::Site& site, std::string_view resource) {
        if (site.action == "s3:GetObject") asked.emplace_back(resource);
        return resource.find("/corp/private/") == std::string_view::npos;
    };
    auto corp = request();
    corp.s3_bucket_source.s3_key_prefix = "corp/";
    const auto refused = service.jobs().import_table(east, corp, caller);
    runner->run_all();
    const auto failed = service.jobs().describe_import(east, refused.import_arn);
    EXPECT_EQ(failed.import_status, ImportStatus::FAILED);
    EXPECT_EQ(failed.failure->code, "AccessDenied");
    EXPECT_EQ(failed.failure->message, "Access Denied");
    EXPECT_TRUE(service.catalog()->find(east, "imported") == nullptr);
    // The order matters: first the prefix as a wildcard, then each key. a.json was allowed, yet
    // one denied object is enough to leave no table behind.
    EXPECT_EQ(asked,
              (std::vector<std::string>{"arn:aws:s3:::imp/corp/*", "arn:aws:s3:::imp/corp/a.json",
                                        "arn:aws:s3:::imp/corp/private/b.json"}));

    // With the denied key gone, the same request and caller succeed. This must follow the check of
    // asked, because the second run adds to that list.
    objects->objects.erase("corp/private/b.json");
    const auto allowed = service.jobs().import_table(east, corp, caller);
    runner->run_all();
    EXPECT_EQ(service.jobs().describe_import(east, allowed.import_arn).import_status,
              ImportStatus::COMPLETED);
    EXPECT_EQ(service.tables().describe_table(east, TableRef::parse("imported")).item_count, 1u);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::import_table_test
