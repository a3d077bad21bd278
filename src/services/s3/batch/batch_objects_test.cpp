/*
 * Checks two things S3BatchObjects adds to the calls it passes on: the event a copy is reported
 * as, and the error once the S3 service is gone. The first is read from the notifications pending
 * on a bucket that has a queue configured, the second by dropping the service and making every
 * call. No role is judged in either test, so the IAM handle is null throughout.
 */
#include "services/s3/batch/batch_objects.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "clients/objects/object_store.hpp"
#include "models/s3/intent.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"

namespace quoravin::services::s3::batch {
namespace {

using testing::outcome;

const std::string kJobRole = "arn:aws:iam::000000000000:role/batch";
// The wildcard takes in both ObjectCreated:Put and ObjectCreated:Copy, so either way of reporting
// a copy leaves a pending notification.
const std::string kCreatedEvents =
    "<NotificationConfiguration><QueueConfiguration><Queue>arn:aws:sqs:us-east-1:000000000000:q"
    "</Queue><Event>s3:ObjectCreated:*</Event></QueueConfiguration></NotificationConfiguration>";

// "src" holds a.txt; "dst" notifies a queue of every created object.
struct BatchObjectsFixture : ::testing::Test {
    BatchObjectsFixture() {
        const testing::PlantedBucket planted[] = {{"src", {}},
                                                  {"dst", {{"notification", kCreatedEvents}}}};
        testing::plant(*catalog, planted);
        s3 = testing::open_over(catalog);
        // "src" has no notification setting, and events() reads "dst" alone, so this put does not
        // show up in the results.
        s3->objects().put_object("src", "a.txt", "alpha", {{"content-type", "text/plain"}}, {});
    }
    // The event name and principal of each pending notification of "dst", by key.
    std::map<std::string, std::string> events() const {
        std::map<std::string, std::string> out;
        // One entry is kept per key, so a second notification for a key would replace the first;
        // the tests use a different key for each copy. A missing JSON field throws and fails the
        // test.
        for (const auto& intent : delivery::pending(*s3->bucket("dst"))) {
            const auto& record = intent.event.at("Records").at(0);
            out[intent.key] = record.at("eventName").get<std::string>() + " " +
                              record.at("userIdentity").at("principalId").get<std::string>();
        }
        return out;
    }

    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<S3> s3;
};

TEST_F(BatchObjectsFixture, ACopyIsReportedAsItsEventOrElseAsTheThreadsMutation) {
    const S3BatchObjects objects(s3, nullptr);
    const auto source = objects.metadata("src", "a.txt", std::nullopt);
    models::caller::Caller caller;
    caller.arn = kJobRole;
    // A named event is reported with the job role as principal, since the caller's ARN goes into
    // the context with it.
    objects.copy("dst", "task.txt", "alpha", *source, caller, "job:0", "ObjectCreated:Copy");
    // The empty event leaves this outer context in force, so the report names the user, although
    // the copy's caller is still the job role.
    delivery::with_mutation("ObjectCreated:Put", "arn:aws:iam::000000000000:user/u", [&] {
        objects.copy("dst", "report.csv", "report", *source, caller, "job:report", {});
    });
    // Comparing whole maps also shows that no other key was reported.
    EXPECT_EQ(events(), (std::map<std::string, std::string>{
                            {"report.csv", "ObjectCreated:Put arn:aws:iam::000000000000:user/u"},
                            {"task.txt", "ObjectCreated:Copy " + kJobRole}}));
    // The copy that set its own context stored its receipt and its body like any other.
    EXPECT_TRUE(objects.has_receipt("dst", "job:0"));
    EXPECT_EQ(s3->objects().fetch_version("dst", "task.txt", std::nullopt).body, "alpha");
}

TEST_F(BatchObjectsFixture, OnceS3IsGoneEveryBucketIsMissing) {
    const S3BatchObjects objects(s3, nullptr);
    // Read while the service still exists, because the "open" and "copy" calls below need a record
    // and metadata() would throw by then.
    const auto source = objects.metadata("src", "a.txt", std::nullopt);
    // `objects` holds the service weakly, so dropping the fixture's pointer ends it.
    s3.reset();
    const models::caller::Caller caller;
    // The arguments need not name anything real ("x" is no ARN), because each call fails on the
    // missing service before it uses them.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"bucket", [&] { objects.bucket("src"); }},
        {"buckets", [&] { objects.buckets(); }},
        {"metadata", [&] { objects.metadata("src", "a.txt", std::nullopt); }},
        {"open", [&] { objects.open("src", "a.txt", std::nullopt, *source, caller); }},
        {"put", [&] { objects.put("dst", "k", "body", {}); }},
        {"has_receipt", [&] { objects.has_receipt("dst", "job:0"); }},
        {"copy", [&] { objects.copy("dst", "k", "b", *source, caller, "job:0", {}); }},
        {"change", [&] { objects.change("src", "a.txt", std::nullopt, {}, "job:1", {}); }},
        {"require_role", [&] { objects.require_role(kJobRole, "s3:GetObject", "x", {}); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(outcome(call), "NoSuchBucket 404 The specified bucket does not exist") << name;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::batch
