/*
 * Checks the parts of the S3 adapter that need no network: how paths are encoded and which calls
 * plan makes from hand-built forms. No client is created here. A test pushes the fields plan
 * reads, changes values through set, and compares the method, path, query and body of the returned
 * calls; refusals are compared by their message.
 */
#include "tui/services/s3/s3.hpp"

#include <gtest/gtest.h>

#include "test_support/console_error.hpp"

namespace quoravin::tui::services::s3 {
namespace {

using forms::Action;
using forms::Field;
using forms::Form;

// The bucket goes into the details and the key into `name`, because object_call builds its path
// from those two and not from the id.
Resource object_row(std::string bucket, std::string key) {
    auto row = Resource::create(bucket + ":" + key, ResourceKind::Object, "us-east-1",
                                {{"bucket", bucket}, {"key", key}});
    row.name = key;
    return row;
}

// Gives the message of the error plan throws, or "planned" when plan returns normally.
std::string plan_error(const Form& form) {
    return test_support::console_error([&] { plan(form); }, "planned");
}

// A space becomes %20, a plus sign %2B and é its two UTF-8 bytes, while slashes stay. S3 keys are
// literal text, so folding a/../b into b would address another object.
TEST(S3ConsoleAdapter, ObjectPathsEncodeEachSegmentAndKeepDotSegments) {
    struct Case {
        std::string key;
        std::string path;
    } cases[] = {
        {"dir/a b.txt", "/b1b/dir/a%20b.txt"},
        {"a/../b", "/b1b/a/../b"},
        {"a//b/", "/b1b/a//b/"},
        {"k+é", "/b1b/k%2B%C3%A9"},
    };
    for (const auto& c : cases) {
        auto call = object_call(object_row("b1b", c.key), "DELETE", {}, "");
        EXPECT_EQ(call.path, c.path) << c.key;
        EXPECT_TRUE(call.mutating);
    }
    // The query is carried apart from the path and must not show up in it.
    EXPECT_EQ(bucket_call("b1b", "GET", {{"tagging", ""}}, "").path, "/b1b");
    EXPECT_FALSE(bucket_call("b1b", "GET", {}, "").mutating);
}

TEST(S3ConsoleAdapter, CreateSendsTheLocationConfigurationOutsideUsEast1) {
    for (std::string region : {"us-east-1", "eu-west-1"}) {
        auto form = Form::create(Service::S3, Action::Create, region, std::nullopt);
        form.fields.push_back(Field::text("name", "Bucket name", "tui-b1", true));
        auto calls = plan(form);
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].method, "PUT");
        EXPECT_EQ(calls[0].path, "/tui-b1");
        // us-east-1 sends an empty body; eu-west-1 has to be named in the document.
        EXPECT_EQ(calls[0].body, region == "us-east-1" ? "" : location_configuration(region));
    }
    EXPECT_EQ(location_configuration("a<b"),
              "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<LocationConstraint>a&lt;b</LocationConstraint></CreateBucketConfiguration>");
}

TEST(S3ConsoleAdapter, EditWritesTheTaggingDocumentOnlyWhenChanged) {
    auto bucket = Resource::create("b1b", ResourceKind::Bucket, "us-east-1", {});
    auto form = Form::create(Service::S3, Action::Edit, "us-east-1", bucket);
    form.fields.push_back(Field::tags({{"a", "1"}}));
    // The value still equals its baseline, so there is nothing to send.
    EXPECT_TRUE(plan(form).empty());
    // The input has z before a, yet the document lists a first.
    form.set("tags", R"({"z":"&","a":"2"})");
    auto calls = plan(form);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].path, "/b1b");
    EXPECT_EQ(calls[0].url_query, (Pairs{{"tagging", ""}}));
    EXPECT_EQ(calls[0].body,
              "<Tagging><TagSet><Tag><Key>a</Key><Value>2</Value></Tag><Tag><Key>z</Key>"
              "<Value>&amp;</Value></Tag></TagSet></Tagging>");
    // Removing every tag is a change too: it is written as an empty TagSet, not skipped.
    form.set("tags", "{}");
    EXPECT_EQ(plan(form).at(0).body, "<Tagging><TagSet></TagSet></Tagging>");

    auto object = Form::create(Service::S3, Action::Edit, "us-east-1", object_row("b1b", "k"));
    object.fields.push_back(Field::tags(nlohmann::json::object()));
    object.set("tags", R"({"a":"1"})");
    EXPECT_EQ(plan(object).at(0).path, "/b1b/k");
}

TEST(S3ConsoleAdapter, PlanRefusals) {
    auto no_target = Form::create(Service::S3, Action::Delete, "us-east-1", std::nullopt);
    EXPECT_EQ(plan_error(no_target), "No S3 resource selected");
    no_target.action = Action::Edit;
    EXPECT_EQ(plan_error(no_target), "No S3 resource selected");
    no_target.action = Action::SendMessage;
    EXPECT_EQ(plan_error(no_target), "Unsupported S3 action");
    // An upload passes even without a target, since plan returns no calls for it and does not
    // throw.
    no_target.action = Action::UploadObject;
    EXPECT_EQ(plan_error(no_target), "planned");
    auto object =
        Form::create(Service::S3, Action::Delete, "us-east-1", object_row("b1b", "a/../b"));
    auto calls = plan(object);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].method, "DELETE");
    EXPECT_EQ(calls[0].path, "/b1b/a/../b");
}

}  // namespace
}  // namespace quoravin::tui::services::s3
