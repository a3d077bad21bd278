/*
 * Drives an S3Control through its request table and checks what it answers, what it stores and
 * what a restart brings back. Most tests start a control with the fixture's open, send operations
 * with call and compare the result or refusal as one line of text from outcome_line. A second open
 * on the same store, directory and log name picks up the earlier state, while forget makes the
 * next one start empty. Records that a test needs without the operations behind them go in through
 * transact. Two tests run no control: one loads documents into a Book, the other compares the
 * operation table with the model.
 */
#include "services/s3control/s3control.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3/access_control/control_public_access.hpp"
#include "services/s3/families/families.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/book.hpp"
#include "services/s3control/mrap/operations.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// The ARN that seed_point stores inside its record. The tag operations find the record by this
// field, since its key in the state is us-east-1/ap1.
constexpr const char* point_arn = "arn:aws:s3:us-east-1:000000000000:accesspoint/ap1";

// Gives a state with each known member present and empty, so that a test can add one difference
// and still compare the whole document.
json seven_empty() {
    json state = json::object();
    for (const auto name : models::s3control::member_names)
        state[std::string(name)] = json::object();
    return state;
}

// Adds to the base fixture a log whose name and file layer are in the test's hands, so that a case
// can start on an empty log or make a sync wait or fail.
class S3ControlState : public ControlTest {
  protected:
    // The same name continues the log of an earlier open in this directory; another name starts a
    // new one.
    std::string log_name = "s3control";
    // Handed to each log that open makes, so hold, release and fail_next act on the log of the
    // running control.
    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();

    // Forgets the stored state: the next `open` starts empty.
    void forget(const std::string& name) {
        // Store and log name change together: the directory stays the same for the whole test, so
        // with a new store alone the next open would still find the records of the old log.
        store = std::make_shared<clients::catalog::MemorySnapshotStore>();
        log_name = name;
    }

    // Starts a control on the fixture's current store and log; calling it again after stop acts as
    // a restart. No bucket lookup or regional provider is installed here, and the tests of
    // refusals count on that.
    std::shared_ptr<S3Control> open() {
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), log_name, "000000000000/s3control", nullptr,
            clients::catalog::ChangeLog::Options{}, files);
        auto control = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        control->start(store, log);
        return control;
    }

    // The account is set last and overwrites an AccountId in the input, so a test of another
    // account has to call execute_request itself.
    static json call(S3Control& control, const std::string& operation,
                     json input = json::object()) {
        input["AccountId"] = test_account;
        return routes::s3control::execute_request(control, AwsRequest{}, operation, input);
    }

    // An access point record to tag (its operations come later; the state takes any record).
    static void seed_point(S3Control& control, json tags = nullptr) {
        json record{{"AccessPointArn", point_arn}, {"Name", "ap1"}};
        // The default nullptr becomes a JSON null and leaves Tags out altogether, which is not the
        // same record as one with an empty array.
        if (!tags.is_null()) record["Tags"] = std::move(tags);
        control.transact([&](S3Control::Transaction& change, const Book&) {
            change.put(Member::access_points, "us-east-1/ap1",
                       models::s3control::record(std::move(record)));
            return json::object();
        });
    }
};

// The schema must be the integer 1. The number 1.0 is refused as well, although nlohmann::json
// compares 1 and 1.0 as equal, so a plain comparison of the values would let it in.
TEST(S3ControlCheckpoint, LoadsOnlyItsSchemaAndAccountAndAReadableState) {
    const Book book(test_account);
    // With nullopt the state member is left out, with json(nullptr) it is there and null. Both
    // count as corrupt, and each has its own row.
    const auto with = [](json schema, json account, std::optional<json> state) {
        json document{{"schema", std::move(schema)}, {"account", std::move(account)}};
        if (state) document["state"] = std::move(*state);
        return document;
    };
    // A state may also be an array that gives the members by position. A short one is accepted:
    // the only record here sits in the third entry, so the load counts 1. Eight entries are more
    // than there are members and are refused.
    const json array_of_seven = json::array(
        {json::object(), json::object(), {{"public_access_block", {{"BlockPublicAcls", true}}}}});
    const std::string mismatch = "InternalFailure: S3 Control catalog schema or account mismatch";
    const std::string corrupt = "InternalFailure: S3 Control catalog is corrupt";
    // The paths in repeated name members that occurred twice, which a parsed document can no
    // longer show. A repeat of a whole member, /state/jobs, is refused, while one inside a record,
    // /state/jobs/j1/Tags, is let through.
    const struct {
        const char* name;
        json document;
        std::vector<std::string> repeated;
        std::string outcome;
    } cases[] = {
        {"schema 1", with(1, test_account, seven_empty()), {}, "0"},
        {"schema 1.0", with(1.0, test_account, seven_empty()), {}, mismatch},
        {"schema text", with("1", test_account, seven_empty()), {}, mismatch},
        {"schema 2", with(2, test_account, seven_empty()), {}, mismatch},
        {"other account", with(1, "111111111111", seven_empty()), {}, mismatch},
        {"no state", with(1, test_account, std::nullopt), {}, corrupt},
        {"null state", with(1, test_account, json(nullptr)), {}, corrupt},
        {"member not an object", with(1, test_account, json{{"jobs", json::array()}}), {}, corrupt},
        {"array of 3", with(1, test_account, array_of_seven), {}, "1"},
        {"array of 8",
         with(1, test_account, json(std::vector<json>(8, json::object()))),
         {},
         corrupt},
        {"member twice", with(1, test_account, seven_empty()), {"/state/jobs"}, corrupt},
        {"record member twice", with(1, test_account, seven_empty()), {"/state/jobs/j1/Tags"}, "0"},
        {"unknown member", with(1, test_account, json{{"gadgets", {{"k", 1}}}}), {}, "0"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line([&] {
                      const auto state = book.load(each.document, each.repeated);
                      // A document that loads gives its total of records as text, so the row with
                      // the unknown gadgets member expects 0 although that member holds an entry.
                      std::size_t records = 0;
                      for (const auto& member : state.members) records += member.size();
                      return std::to_string(records);
                  }),
                  each.outcome)
            << each.name;
    }
}

TEST_F(S3ControlState, TheFirstChangeWritesAllSevenMembersAndAnUnknownOneIsDropped) {
    auto stored = seven_empty();
    // The load passes over this member, and the comparison with expected below would fail if it
    // were written back.
    stored["gadgets"] = {{"k", 1}};
    store = std::make_shared<clients::catalog::MemorySnapshotStore>(
        true, json{{"schema", 1}, {"account", test_account}, {"state", stored}});
    {
        // This control is stopped and destroyed before the store is read, so the document is what
        // a finished run leaves behind, and the second open starts from it.
        auto control = open();
        call(*control, "PutPublicAccessBlock",
             {{"PublicAccessBlockConfiguration", {{"BlockPublicAcls", true}}}});
        control->stop();
    }
    const auto document = json::parse(*store->document());
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["account"], test_account);
    auto expected = seven_empty();
    // Only BlockPublicAcls was sent. The other three flags are stored as an explicit false, so the
    // record has all four whatever the input left out.
    expected["settings"]["public_access_block"] = {{"BlockPublicAcls", true},
                                                   {"BlockPublicPolicy", false},
                                                   {"IgnorePublicAcls", false},
                                                   {"RestrictPublicBuckets", false}};
    EXPECT_EQ(document["state"], expected);
    auto control = open();
    EXPECT_TRUE(control->account_public_flag("BlockPublicAcls"));
    EXPECT_FALSE(control->account_public_flag("RestrictPublicBuckets"));
}

TEST_F(S3ControlState, TheAccountPublicAccessBlockIsPutReadAndDeleted) {
    auto control = open();
    EXPECT_EQ(outcome_line([&] { return call(*control, "GetPublicAccessBlock").dump(); }),
              "NoSuchPublicAccessBlockConfiguration: Account public access block does not exist");
    // Deleting a block that was never put succeeds with an empty answer, unlike the read above,
    // which is refused.
    EXPECT_EQ(call(*control, "DeletePublicAccessBlock"), json::object());
    // With no stored block the flag is false; account_public_flag answers true without a block
    // only when the state cannot be read.
    EXPECT_FALSE(control->account_public_flag("RestrictPublicBuckets"));
    call(*control, "PutPublicAccessBlock",
         {{"PublicAccessBlockConfiguration", {{"RestrictPublicBuckets", true}}}});
    EXPECT_TRUE(control->account_public_flag("RestrictPublicBuckets"));
    // Bad input stores nothing.
    const struct {
        json configuration;
        std::string outcome;
    } refusals[] = {
        {json{{"BlockPublicAcls", "true"}},
         "InvalidRequest: Public access block flags must be boolean"},
        {json{{"BlockPublicAcls", true}, {"BlockEverything", true}},
         "InvalidRequest: Unknown public access block flag"},
        {json(nullptr), "InvalidRequest: Invalid public access block"},
        {json::array(), "InvalidRequest: Invalid public access block"},
    };
    for (const auto& each : refusals) {
        json input = json::object();
        // A null row stands for an input without the member, which gets the same refusal as an
        // array in its place.
        if (!each.configuration.is_null())
            input["PublicAccessBlockConfiguration"] = each.configuration;
        EXPECT_EQ(outcome_line([&] { call(*control, "PutPublicAccessBlock", input); }),
                  each.outcome);
    }
    // Still the block put before the refusals, with the three flags it left out read back as
    // false.
    EXPECT_EQ(call(*control, "GetPublicAccessBlock"), (json{{"PublicAccessBlockConfiguration",
                                                             {{"BlockPublicAcls", false},
                                                              {"BlockPublicPolicy", false},
                                                              {"IgnorePublicAcls", false},
                                                              {"RestrictPublicBuckets", true}}}}));
    // A second put replaces the first whole.
    call(*control, "PutPublicAccessBlock", {{"PublicAccessBlockConfiguration", json::object()}});
    // An empty configuration sets the flags to false, so this one goes from true to false; a merge
    // would have kept it true.
    EXPECT_FALSE(control->account_public_flag("RestrictPublicBuckets"));
    // The first delete removes the block and the second finds none, yet both must pass; the read
    // after them is refused with 404 again.
    call(*control, "DeletePublicAccessBlock");
    call(*control, "DeletePublicAccessBlock");
    EXPECT_EQ(
        outcome_line([&] { call(*control, "GetPublicAccessBlock"); }, {.form = "{status} {code}"}),
        "404 NoSuchPublicAccessBlockConfiguration");
    // The opposite of an empty put: in the default block all four flags are true, while a flag
    // left out of a put becomes false.
    EXPECT_EQ(access_points::default_block(), (json{{"BlockPublicAcls", true},
                                                    {"BlockPublicPolicy", true},
                                                    {"IgnorePublicAcls", true},
                                                    {"RestrictPublicBuckets", true}}));
}

// Readers (the S3 data plane among them) see a change only once its record is durable, and a
// change whose flush failed never: the sync of the log is held while they look.
TEST_F(S3ControlState, AChangeIsPublishedOnlyOnceDurableAndAFailedOneNever) {
    auto control = open();
    // Turns a refusal into text on the writer's own thread, because an exception that left the
    // thread would end the program through std::terminate.
    const auto put = [&](const char* flag) {
        return outcome_line(
            [&] {
                call(*control, "PutPublicAccessBlock",
                     {{"PublicAccessBlockConfiguration", {{flag, true}}}});
            },
            {.passed = "ok"});
    };
    // The flag as the published snapshot holds it.
    const auto seen = [&](const char* flag) { return control->account_public_flag(flag); };
    // The failing row comes second, so the log already holds a durable change when the sync fails,
    // and the restart at the end has one change to bring back and one to leave out.
    const struct {
        const char* flag;
        bool fails;
        std::string outcome;
    } cases[] = {
        {"BlockPublicAcls", false, "ok"},
        {"RestrictPublicBuckets", true, "InternalFailure: Cannot sync catalog transaction"},
    };
    for (const auto& each : cases) {
        // The hold and the fault are set before the writer starts; otherwise its sync could be
        // over before the test looks.
        files->hold();
        if (each.fails) files->fail_next(test_support::FailingLogFiles::Fault::sync);
        std::string outcome;
        std::thread writer([&] { outcome = put(each.flag); });
        // Returns once the writer is waiting in its sync, so the look that follows falls between
        // the write and its durability.
        files->await_held();
        EXPECT_FALSE(seen(each.flag)) << each.flag << ": seen before it is durable";
        // The release has to come before the join, since the writer cannot finish while its sync
        // is held. The string outcome is read only after the join, so the two threads never touch
        // it at once.
        files->release();
        writer.join();
        EXPECT_EQ(outcome, each.outcome) << each.flag;
        // After a good sync the flag must show, after a failed one it must not: transact offers
        // its copy to readers only once the commit has returned, and an exception from the commit
        // skips that step.
        EXPECT_EQ(seen(each.flag), !each.fails) << each.flag;
    }
    control->stop();
    control = open();
    EXPECT_TRUE(control->account_public_flag("BlockPublicAcls"));
    // The lambda captured the variable control by reference, so it now asks the reopened control,
    // which must not have replayed the failed change.
    EXPECT_FALSE(seen("RestrictPublicBuckets"));
}

TEST_F(S3ControlState, S3SeesTheSwitchesOnlyWhileS3ControlLives) {
    auto control = open();
    // The inner shared_ptr is an aliasing one: it points at the access points part but shares
    // ownership with control. It is a temporary that ends with this statement, so the provider's
    // weak_ptr does not keep the control alive.
    const s3::acl::ControlPublicAccess provider{std::weak_ptr<const s3::acl::PublicAccessProvider>(
        std::shared_ptr<const s3::acl::PublicAccessProvider>(control, &control->access_points()))};
    EXPECT_FALSE(provider.flag("BlockPublicAcls"));
    call(*control, "PutPublicAccessBlock",
         {{"PublicAccessBlockConfiguration", {{"BlockPublicAcls", true}}}});
    EXPECT_TRUE(provider.flag("BlockPublicAcls"));
    EXPECT_FALSE(provider.flag("IgnorePublicAcls"));
    // Drops the last owner, and the weak_ptr expires. IgnorePublicAcls read false just above and
    // reads true from here on: with no S3 Control to ask, the provider reports the switch as on.
    control.reset();
    EXPECT_TRUE(provider.flag("IgnorePublicAcls"));
}

// Gives tags with distinct keys, such as k0, k1 and k2 for a count of 3. Different prefixes give
// sets that do not overlap.
std::vector<json> numbered_tags(int count, const std::string& prefix = "k") {
    std::vector<json> out;
    for (int k = 0; k < count; ++k) {
        out.push_back({{"Key", prefix + std::to_string(k)}, {"Value", "v"}});
    }
    return out;
}

// The limit of 50 applies to the tags after merging: 30 keys with a and 30 with b make 60 and are
// refused, while the same 30 sent again stay 30. Lengths are tried at their edges, 128 and 256
// passing, 129 and 257 not. The reserved prefix is matched by case, so AWS:k is accepted and aws:k
// is refused.
TEST_F(S3ControlState, TagRules) {
    const std::string key128(128, 'k');
    const std::string value256(256, 'v');
    // TagKeys may be an array or one text with commas: taking k0,k2 from k0, k1 and k2 leaves 1. A
    // key that is not there is passed over, so removing x leaves all 3.
    const struct {
        const char* name;
        json first;  // tags put before, or null
        json input;  // the operation's input
        const char* operation;
        std::string outcome;  // the refusal, or the keys tagged afterwards
    } cases[] = {
        {"50 tags", nullptr, {{"Tags", numbered_tags(50)}}, "TagResource", "50"},
        {"51 tags",
         nullptr,
         {{"Tags", numbered_tags(51)}},
         "TagResource",
         "InvalidRequest: Too many tags"},
        {"a merge to 60",
         numbered_tags(30, "a"),
         {{"Tags", numbered_tags(30, "b")}},
         "TagResource",
         "InvalidRequest: Too many tags"},
        {"the same 30 again",
         numbered_tags(30, "a"),
         {{"Tags", numbered_tags(30, "a")}},
         "TagResource",
         "30"},
        {"128-byte key, 256-byte value",
         nullptr,
         {{"Tags", {{{"Key", key128}, {"Value", value256}}}}},
         "TagResource",
         "1"},
        {"129-byte key",
         nullptr,
         {{"Tags", {{{"Key", key128 + "k"}, {"Value", "v"}}}}},
         "TagResource",
         "InvalidRequest: Invalid or repeated tag key"},
        {"257-byte value",
         nullptr,
         {{"Tags", {{{"Key", "k"}, {"Value", value256 + "v"}}}}},
         "TagResource",
         "InvalidRequest: Invalid or repeated tag key"},
        {"AWS: key", nullptr, {{"Tags", {{{"Key", "AWS:k"}, {"Value", ""}}}}}, "TagResource", "1"},
        {"aws: key",
         nullptr,
         {{"Tags", {{{"Key", "aws:k"}, {"Value", "v"}}}}},
         "TagResource",
         "InvalidRequest: Invalid or repeated tag key"},
        {"a key twice",
         nullptr,
         {{"Tags", {{{"Key", "k"}, {"Value", "1"}}, {{"Key", "k"}, {"Value", "2"}}}}},
         "TagResource",
         "InvalidRequest: Invalid or repeated tag key"},
        {"empty key",
         nullptr,
         {{"Tags", {{{"Key", ""}, {"Value", "v"}}}}},
         "TagResource",
         "InvalidRequest: Missing Key"},
        {"number value",
         nullptr,
         {{"Tags", {{{"Key", "k"}, {"Value", 1}}}}},
         "TagResource",
         "InvalidRequest: Invalid tag value"},
        {"no tags", nullptr, json::object(), "TagResource",
         "InvalidRequest: Tags must be an array"},
        {"keys as one text", numbered_tags(3), {{"TagKeys", "k0,k2"}}, "UntagResource", "1"},
        {"keys absent", numbered_tags(3), {{"TagKeys", {"x"}}}, "UntagResource", "3"},
        {"a number key",
         numbered_tags(3),
         {{"TagKeys", json::array({"k0", 1})}},
         "UntagResource",
         "InvalidRequest: Invalid tag key"},
        {"a reserved key",
         numbered_tags(3),
         {{"TagKeys", {"k0", "aws:x"}}},
         "UntagResource",
         "InvalidRequest: Reserved tag key"},
        {"no keys", numbered_tags(3), json::object(), "UntagResource",
         "InvalidRequest: Tag keys required"},
    };
    int round = 0;
    for (const auto& each : cases) {
        // Each row gets its own log name, tags1, tags2 and so on, because the rows share one
        // directory and would otherwise start with the tags of the row before.
        forget("tags" + std::to_string(++round));
        auto control = open();
        seed_point(*control);
        if (!each.first.is_null()) {
            call(*control, "TagResource", {{"ResourceArn", point_arn}, {"Tags", each.first}});
        }
        auto input = each.input;
        input["ResourceArn"] = point_arn;
        // The answer is dropped inside the lambda, so a passing operation gives an empty line; the
        // checks below tell success from refusal by that.
        const auto outcome = outcome_line([&] { call(*control, each.operation, input); });
        const auto listed =
            call(*control, "ListTagsForResource", {{"ResourceArn", point_arn}})["Tags"];
        EXPECT_EQ(outcome.empty() ? std::to_string(listed.size()) : outcome, each.outcome)
            << each.name;
        // A refusal removes nothing.
        if (!outcome.empty()) {
            // For the row with k0 and aws:x this expects 3 tags, so k0 must survive although it
            // stands before the refused key. The merge to 60 must likewise leave the first 30.
            EXPECT_EQ(listed.size(), each.first.is_null() ? 0u : each.first.size()) << each.name;
        }
    }
}

TEST_F(S3ControlState, TagsAreListedInKeyOrderAndOnlyTaggableRecordsAreFound) {
    auto control = open();
    // The bare 7 is not a tag. It shows that a stray entry neither fails the operations nor turns
    // up in the list, which holds just a and z.
    seed_point(*control, json::array({{{"Key", "z"}, {"Value", "1"}}, 7}));
    // This record carries the very ARN that is asked for below, so the 404 shows that tags are not
    // looked up in the regional member.
    control->transact([](S3Control::Transaction& change, const Book&) {
        change.put(Member::regional, "mrap",
                   models::s3control::record({{"Arn", "arn:aws:s3::000000000000:accesspoint/m"}}));
        return json::object();
    });
    call(*control, "TagResource",
         {{"ResourceArn", point_arn}, {"Tags", {{{"Key", "a"}, {"Value", "2"}}}}});
    // The tag a was added after z and still comes first.
    EXPECT_EQ(call(*control, "ListTagsForResource", {{"ResourceArn", point_arn}}),
              (json{{"Tags", {{{"Key", "a"}, {"Value", "2"}}, {{"Key", "z"}, {"Value", "1"}}}}}));
    for (const auto* arn : {"arn:aws:s3::000000000000:accesspoint/m"}) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          call(*control, "ListTagsForResource", {{"ResourceArn", arn}});
                      },
                      {.form = "{status} {code}: {message}"}),
                  "404 NoSuchResource: Tagged resource does not exist");
    }
    // The record's key names it too; a listing of an untagged record stores its empty tags.
    control->transact([](S3Control::Transaction& change, const Book&) {
        // The record holds no ARN of its own, only a JobId, so nothing but its key can match the
        // request.
        change.put(Member::jobs, "arn:aws:s3:us-east-1:000000000000:job/j1",
                   models::s3control::record({{"JobId", "j1"}}));
        return json::object();
    });
    EXPECT_EQ(call(*control, "ListTagsForResource",
                   {{"ResourceArn", "arn:aws:s3:us-east-1:000000000000:job/j1"}}),
              (json{{"Tags", json::array()}}));
    // The snapshot is returned by value and lives until the end of this full expression, which
    // keeps the record that find points to alive for the comparison.
    EXPECT_EQ(*control->snapshot()->find(Member::jobs, "arn:aws:s3:us-east-1:000000000000:job/j1"),
              (json{{"JobId", "j1"}, {"Tags", json::array()}}));
}

TEST_F(S3ControlState, ARequestOfAnotherAccountReachesNoFamily) {
    auto control = open();
    // The account is left out, then another account's, then a number instead of text. An empty
    // configuration is valid in itself, so the 403 comes from the account check.
    for (const json& account : {json(nullptr), json("111111111111"), json(0)}) {
        json input{{"PublicAccessBlockConfiguration", json::object()}};
        if (!account.is_null()) input["AccountId"] = account;
        EXPECT_EQ(outcome_line(
                      [&] {
                          routes::s3control::execute_request(*control, AwsRequest{},
                                                             "PutPublicAccessBlock", input);
                      },
                      {.form = "{status} {code}: {message}"}),
                  "403 AccessDenied: Access denied");
    }
    // None of the refused puts left a block behind.
    EXPECT_EQ(outcome_line([&] { call(*control, "GetPublicAccessBlock"); }, {.form = "{code}"}),
              "NoSuchPublicAccessBlockConfiguration");
    // With the right account an unknown name passes the account check and ends in 501 instead of
    // 403.
    EXPECT_EQ(outcome_line([&] { call(*control, "ListUnknownThings"); },
                           {.form = "{status} {code}: {message}"}),
              "501 NotImplemented: A configured reachable local regional provider is required");
}

TEST(S3ControlOperations, TheTableListsEveryOperationTheDecoderNamesAndNoOther) {
    const auto& modelled = s3::families::index().document()["families"]["s3control"]["operations"];
    // Equal sizes, together with a row found for each modelled name, leave no room for an extra
    // row as long as the table repeats no name.
    ASSERT_EQ(routes::s3control::operation_rows().size(), modelled.size());
    for (const auto& [name, operation] : modelled.items()) {
        const auto* row = routes::s3control::operation_named(name);
        // An ASSERT, because the next check dereferences the row.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->read_only, s3::families::read_only(name)) << name;
        // Only the three asynchronous MRAP requests are completed later.
        const bool asynchronous = name == "CreateMultiRegionAccessPoint" ||
                                  name == "DeleteMultiRegionAccessPoint" ||
                                  name == "PutMultiRegionAccessPointPolicy";
        EXPECT_EQ(routes::s3control::completion_of(name) != nullptr, asynchronous) << name;
    }
    // A name has to match exactly: the lower-case spelling of GetAccessPoint finds no row.
    EXPECT_EQ(routes::s3control::operation_named("ListEndpoints"), nullptr);
    EXPECT_EQ(routes::s3control::operation_named("getaccesspoint"), nullptr);
}

// The wording of the answer tells which handler ran: CreateAccessPoint gives NoSuchBucket for a
// plain bucket and for an Outposts ARN, but with different messages. ListRegionalBuckets is the
// one row that passes, with an empty list. ListEndpoints has no row in the table and so gets the
// same 501 as a made-up name.
TEST_F(S3ControlState, EachOperationReachesTheHandlerOfItsOwnFamily) {
    auto control = open();
    const std::string outposts_bucket =
        "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-1/bucket/b1";
    // The first refusal of each family on an empty state without providers.
    const struct {
        const char* operation;
        json input;
        std::string outcome;
    } cases[] = {
        {"GetAccessPoint",
         {{"Name", "ap1"}},
         "404 NoSuchAccessPoint: The access point does not exist"},
        {"CreateAccessPoint",
         {{"Name", "ap1"}, {"Bucket", "plain"}},
         "404 NoSuchBucket: The specified bucket does not exist"},
        {"CreateAccessPoint",
         {{"Name", "ap1"}, {"Bucket", outposts_bucket}},
         "404 NoSuchBucket: Outposts bucket does not exist"},
        {"GetAccessPointForObjectLambda",
         {{"Name", "ol1"}},
         "404 NoSuchAccessPoint: The access point does not exist"},
        {"GetAccessGrantsInstance", json::object(),
         "404 NoSuchAccessGrant: The Access Grants instance does not exist"},
        {"DescribeJob", json::object(), "400 InvalidRequest: Missing JobId"},
        {"GetStorageLensGroup",
         {{"Name", "g1"}},
         "404 NoSuchConfiguration: Storage Lens record does not exist"},
        {"GetMultiRegionAccessPoint",
         {{"Name", "m1"}},
         "400 InvalidRequest: MRAP control requests require us-west-2"},
        {"GetBucket",
         {{"Bucket", "plain"}},
         "400 InvalidRequest: This S3 Control operation requires an Outposts bucket ARN"},
        {"ListRegionalBuckets", json::object(), R"({"RegionalBucketList":[]})"},
        {"ListEndpoints", json::object(),
         "501 NotImplemented: A configured reachable local regional provider is required"},
        {"ListUnknownThings", json::object(),
         "501 NotImplemented: A configured reachable local regional provider is required"},
    };
    for (const auto& each : cases) {
        // Dumping the answer lets a result and a refusal share one expected column. The input is
        // printed on failure because CreateAccessPoint has two rows.
        EXPECT_EQ(outcome_line([&] { return call(*control, each.operation, each.input).dump(); },
                               {.form = "{status} {code}: {message}"}),
                  each.outcome)
            << each.operation << " " << each.input;
    }
}

}  // namespace
}  // namespace quoravin::services::s3control
