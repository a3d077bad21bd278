/*
 * Exercises a CloudWatch Logs emulation through decoded API requests and through the direct entry
 * points for workload output, the emulator's own records and event targets. A fixture gives each
 * test a service in memory on a clock that the test moves, and most checks compare the reply, the
 * error or the stored size in bytes. Tests about eviction, retention or restarts build a stored
 * document or attach a snapshot store and a log directory, and some of them reopen the service on
 * both to see what survives. An identifier source must be attached before PutLogEvents works,
 * while structured entries bring their own ids.
 */
#include "services/logs/logs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "test_support/memory_snapshot_store.hpp"
#include "models/base64.hpp"
#include "routes/logs/requests.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/paging.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logs_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::logs {
namespace {

using nlohmann::json;

// Milliseconds since the Unix epoch. The manual clock starts here, so the tests can compare
// creation times, token ages and event ages exactly instead of within a tolerance.
constexpr std::int64_t start_ms = 1'750'000'000'000;
const std::string region = "us-east-1";

// GoogleTest builds a new fixture for each test, so groups, policies and clock changes do not
// carry over. Within one test the state does carry over, which is why several tests replace
// `service` for each case or each restart.
class Logs : public ::testing::Test {
  protected:
    // Declared before `service` because members are initialized in this order and the service's
    // initializer takes this pointer. Both hold the same clock, so moving it here moves the time
    // the service sees.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::milliseconds(start_ms)});
    // Starts with no store and no identifier source. The first test relies on the missing source
    // to see PutLogEvents refused; tests that write events through the API or through capture
    // attach one first.
    std::unique_ptr<CloudWatchLogs> service =
        std::make_unique<CloudWatchLogs>("000000000000", clock);

    // Runs one operation the way a route does: the body is decoded by `request_of` and the result
    // goes to the service. An AwsError passes through to the caller, so a plain `call` in a test
    // body also states that the operation succeeds.
    json call(const std::string& operation, json body, const std::string& in = region) {
        return service->request(in, routes::logs::request_of(operation, std::move(body)));
    }
    // The code and message of a refused call, and whether it left the document as it was.
    std::tuple<std::string, std::string, bool> refusal(const std::string& operation, json body) {
        // The document is compared by its size in bytes, taken before the call, which is cheap
        // enough to repeat for every case in a table.
        const auto before = service->stored_bytes();
        // Only AwsError is turned into a result. Any other exception leaves the helper and fails
        // the test, so an unexpected kind of failure cannot pass as a refusal.
        try {
            call(operation, std::move(body));
        } catch (const AwsError& error) {
            return {error.code, error.message, service->stored_bytes() == before};
        }
        // Reached when the call was accepted. The empty code and the false flag match no expected
        // refusal, so a case that should have been refused fails on each of its checks.
        return {"", "", false};
    }
    // Collects one string member from each item of a listing, in the order the reply gives, so
    // that tests can check sorting as well as content. The list must be present in the reply,
    // because reading a missing key of a const json object is not allowed.
    std::vector<std::string> names(const json& page, const char* list, const char* member) {
        std::vector<std::string> out;
        for (const auto& item : page[list]) out.push_back(item[member]);
        return out;
    }
};

// The group "/app/web" exists before the table runs, so cases that name it get past the lookup and
// fail for the fault under test, and creating it again gives the duplicate error. The cases share
// one service; this works because each refusal must leave the state unchanged.
TEST_F(Logs, RefusesBadInputWithItsErrorAndStoresNothing) {
    call("CreateLogGroup", {{"logGroupName", "/app/web"}});
    // Sizes the filler so that the whole policy document is one byte over the limit. The frame
    // {"Statement":[],"x":""} is 23 bytes, so the filler is 5121 - 23 = 5098 characters and the
    // document 5121 bytes.
    const std::string big(5121 - std::string(R"({"Statement":[],"x":""})").size(), 'x');
    struct Case {
        std::string operation;
        json body;
        std::string code;
        std::string message;
    };
    // Several cases also fix which check comes first. UpdateLogGroup on a missing group without
    // the flag is refused for the flag, and for the group once the flag is there. A policy with a
    // resourceArn is refused as unsupported although its JSON is broken too. The 200 nested arrays
    // are balanced JSON, yet get the same refusal as text that does not parse.
    const std::vector<Case> cases{
        {"CreateLogGroup", {{"logGroupName", "aws/x"}}, "InvalidParameterException",
         "Invalid logGroupName"},
        {"CreateLogGroup", {{"logGroupName", std::string(513, 'a')}}, "InvalidParameterException",
         "Invalid logGroupName"},
        {"CreateLogGroup", {{"logGroupName", ""}}, "InvalidParameterException",
         "Invalid logGroupName"},
        {"CreateLogGroup", {{"logGroupName", "caf\u00e9"}}, "InvalidParameterException",
         "Invalid logGroupName"},
        {"CreateLogGroup", {{"logGroupName", "/k"}, {"kmsKeyId", "k"}},
         "UnsupportedOperationException", "KMS encrypted groups require a KMS adapter"},
        {"CreateLogGroup", {{"logGroupName", "/c"}, {"logGroupClass", "DELIVERY"}},
         "InvalidParameterException", "Invalid logGroupClass"},
        {"CreateLogGroup", {{"logGroupName", "/app/web"}}, "ResourceAlreadyExistsException",
         "Log resource already exists"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", {{"AWS:x", "v"}}}},
         "InvalidParameterException", "Invalid tags"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", {{"aws:", "v"}}}},
         "InvalidParameterException", "Invalid tags"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", {{std::string(129, 'k'), "v"}}}},
         "InvalidParameterException", "Invalid tags"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", {{"k", std::string(257, 'v')}}}},
         "InvalidParameterException", "Invalid tags"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", json::array({"k"})}},
         "InvalidParameterException", "tags must be a string map"},
        {"CreateLogGroup", {{"logGroupName", "/t"}, {"tags", {{"k", 1}}}},
         "InvalidParameterException", "tags must be a string map"},
        {"CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "a:b"}},
         "InvalidParameterException", "Invalid logStreamName"},
        {"CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "a*"}},
         "InvalidParameterException", "Invalid logStreamName"},
        {"PutRetentionPolicy", {{"logGroupName", "/app/web"}, {"retentionInDays", 2}},
         "InvalidParameterException", "Unsupported retentionInDays"},
        {"PutRetentionPolicy", {{"logGroupName", "/app/web"}}, "InvalidParameterException",
         "retentionInDays is required"},
        {"DescribeLogGroups", {{"limit", 51}}, "InvalidParameterException", "Invalid limit"},
        {"DescribeLogGroups", {{"limit", 0}}, "InvalidParameterException", "Invalid limit"},
        {"DescribeLogGroups", {{"logGroupNamePrefix", "/a"}, {"logGroupNamePattern", "b"}},
         "InvalidParameterException", "Specify prefix or pattern, not both"},
        {"DescribeLogGroups", {{"includeLinkedAccounts", true}}, "UnsupportedOperationException",
         "Cross-account log discovery is not supported"},
        {"DescribeLogStreams",
         {{"logGroupName", "/app/web"}, {"orderBy", "LastEventTime"}, {"logStreamNamePrefix", "s"}},
         "InvalidParameterException", "Invalid stream ordering or prefix"},
        {"DescribeLogStreams", {{"logGroupName", "/app/web"}, {"logGroupIdentifier", "/app/web"}},
         "InvalidParameterException", "Specify logGroupName or logGroupIdentifier"},
        {"DescribeLogStreams",
         {{"logGroupIdentifier", "arn:aws:logs:eu-west-1:000000000000:log-group:/app/web"}},
         "ResourceNotFoundException", "Log resource does not exist in this region"},
        {"UpdateLogGroup", {{"logGroupName", "/none"}}, "InvalidParameterException",
         "deletionProtectionEnabled is required"},
        {"UpdateLogGroup", {{"logGroupName", "/none"}, {"deletionProtectionEnabled", true}},
         "ResourceNotFoundException", "Log resource does not exist in this region"},
        {"AssociateKmsKey", {{"logGroupName", "/app/web"}}, "UnsupportedOperationException",
         "This operation requires a delivery, metrics, encryption or export adapter"},
        {"Foo", json::object(), "UnknownOperationException",
         "Operation is not implemented by CloudWatch Logs"},
        {"createLogGroup", {{"logGroupName", "/x"}}, "UnknownOperationException",
         "Operation is not implemented by CloudWatch Logs"},
        // Built without an identifier source: the collaborator is named.
        {"PutLogEvents", json::object(), "InternalFailure",
         "CloudWatch Logs has no identifier source"},
        {"PutResourcePolicy",
         {{"policyName", "p"}, {"policyDocument", R"({"Statement":[],"x":")" + big + "\"}"}},
         "InvalidParameterException", "Invalid policy document"},
        {"PutResourcePolicy", {{"policyName", "p"}, {"policyDocument", "{"}},
         "InvalidParameterException", "Invalid policy JSON"},
        {"PutResourcePolicy",
         {{"policyName", "p"}, {"policyDocument", std::string(200, '[') + std::string(200, ']')}},
         "InvalidParameterException", "Invalid policy JSON"},
        {"PutResourcePolicy", {{"policyName", "p"}, {"policyDocument", R"({"Statement":{}})"}},
         "InvalidParameterException", "Invalid policy document"},
        {"PutResourcePolicy", {{"policyName", std::string(256, 'p')}, {"policyDocument", "{}"}},
         "InvalidParameterException", "Invalid policyName"},
        {"PutResourcePolicy",
         {{"policyName", "p"}, {"resourceArn", "arn:x"}, {"policyDocument", "{"}},
         "UnsupportedOperationException", "Resource scoped policies are not implemented"},
        {"DeleteResourcePolicy", {{"policyName", ""}}, "ResourceNotFoundException",
         "Log resource does not exist in this region"},
        {"UntagResource",
         {{"resourceArn", service->arn(region, "/app/web")}, {"tagKeys", json::array()}},
         "InvalidParameterException", "Supply 1 to 50 tag keys"},
        {"TagResource",
         {{"resourceArn", service->arn(region, "/app/web") + ":log-stream:s"},
          {"tags", {{"a", "b"}}}},
         "ResourceNotFoundException", "Log resource does not exist in this region"},
    };
    // Failures are reported with EXPECT, so one wrong case does not hide the ones after it; the
    // operation in the message tells which row failed.
    for (const auto& each : cases) {
        const auto [code, message, unchanged] = refusal(each.operation, each.body);
        // The body is cut to 200 characters in the failure message because the oversized policy
        // case carries more than 5,000.
        EXPECT_EQ(code, each.code) << each.operation << " " << each.body.dump().substr(0, 200);
        EXPECT_EQ(message, each.message) << each.operation;
        EXPECT_TRUE(unchanged) << each.operation;
    }
    // The bounds themselves are accepted.
    const std::string exact(5120 - std::string(R"({"Statement":[],"x":""})").size(), 'x');
    // Accepts a policy name of 255 characters, where 256 was refused, and a document of exactly 23
    // + 5097 = 5120 bytes, where 5121 was refused.
    call("PutResourcePolicy",
         {{"policyName", std::string(255, 'p')},
          {"policyDocument", R"({"Statement":[],"x":")" + exact + "\"}"}});
    // A null kmsKeyId counts as not given, so the KMS refusal does not apply. The key "awsx"
    // passes because the reserved prefix includes the colon, and a key of 128 and a value of 256
    // characters sit one below the refused lengths.
    call("CreateLogGroup", {{"logGroupName", "/aws/lambda/f_-.#9Z"},
                            {"kmsKeyId", nullptr},
                            {"tags", {{"awsx", std::string(256, 'v')},
                                      {std::string(128, 'k'), "\u00e9\u00e9"}}}});
    // Stream names accept spaces and non-ASCII letters, while the accented group name in the table
    // was refused: the two kinds of name follow different rules.
    call("CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "str\u00f6m with spaces"}});
    // Both tags given at creation must come back, including the one with the non-ASCII value.
    EXPECT_EQ(call("ListTagsLogGroup", {{"logGroupName", "/aws/lambda/f_-.#9Z"}})["tags"].size(), 2u);
    // The same name in another region is another group.
    call("CreateLogGroup", {{"logGroupName", "/app/web"}}, "eu-west-1");
}

// The server's own groups take no writer but its delivery: the API's writes on them are refused
// however the group is named, reads and other groups pass, and so does workload output.
TEST_F(Logs, OwnGroupsRefuseEveryOtherWriter) {
    // A name of the emulator's own. The table pairs it with near misses: "/app/oak-lane/audit" has
    // the words in the middle and "/oak-lane" lacks the rest of the path, and writes to both pass.
    const std::string own = "/oak-lane/audit/000000000000";
    // Spelled out by hand so that the table can name the group by its ARN, by its ARN with ":*"
    // and by its bare name in the identifier member. A check that knew just one spelling would let
    // a writer in through another.
    const std::string arn = "arn:aws:logs:" + region + ":000000000000:log-group:" + own;
    // `refused` tells whether the writer check must throw. Bodies may be incomplete, such as a
    // deletion protection call without its flag, because the check needs just the operation and
    // the group it names.
    const struct {
        std::string operation;
        json body;
        bool refused;
    } cases[] = {
        {"CreateLogGroup", {{"logGroupName", own}}, true},
        {"CreateLogGroup", {{"logGroupName", "/oak-lane/events/000000000000"}}, true},
        {"CreateLogStream", {{"logGroupName", own}, {"logStreamName", "s"}}, true},
        {"PutLogEvents", {{"logGroupName", own}, {"logStreamName", "s"}}, true},
        {"DeleteLogGroup", {{"logGroupName", own}}, true},
        {"DeleteLogStream", {{"logGroupName", own}, {"logStreamName", "s"}}, true},
        {"PutRetentionPolicy", {{"logGroupName", own}, {"retentionInDays", 1}}, true},
        {"DeleteRetentionPolicy", {{"logGroupName", own}}, true},
        {"PutLogGroupDeletionProtection", {{"logGroupIdentifier", arn + ":*"}}, true},
        {"UpdateLogGroup", {{"logGroupIdentifier", arn}}, true},
        {"UpdateLogGroup", {{"logGroupIdentifier", own}}, true},
        {"GetLogEvents", {{"logGroupName", own}, {"logStreamName", "s"}}, false},
        {"DescribeLogStreams", {{"logGroupName", own}}, false},
        {"CreateLogGroup", {{"logGroupName", "/app/oak-lane/audit"}}, false},
        {"PutLogEvents", {{"logGroupName", "/oak-lane"}, {"logStreamName", "s"}}, false},
    };
    // Calls the writer check by itself, without running the operation. No group has to exist, and
    // the cases expected to pass change nothing, which the empty listing further down depends on.
    for (const auto& c : cases) {
        const auto label = c.operation + " " + c.body.dump();
        try {
            // `named_group` takes the group from whichever member the body uses, and the check
            // judges that name together with the operation. Reads such as GetLogEvents pass on the
            // same group whose writes are refused.
            service->check_writer(region, c.operation, routes::logs::named_group(c.body));
            // Reached only when the check let the call through, so a case marked as refused fails
            // here.
            EXPECT_FALSE(c.refused) << label;
        } catch (const AwsError& error) {
            EXPECT_TRUE(c.refused) << label;
            EXPECT_EQ(error.code, "AccessDeniedException") << label;
            // The denial carries status 400 rather than 403, and clients see that status along
            // with the code.
            EXPECT_EQ(error.status, 400) << label;
        }
    }
    // Attached before capturing so that the refusal expected next comes from the group being the
    // emulator's own, not from a missing identifier source.
    service->with_ids(std::make_shared<ids::SequentialIds>());
    EXPECT_THROW(service->capture(region, own, "ecs/app/1", start_ms, "forged"), AwsError);
    // The refused capture must not have created the group on its way to the refusal, although
    // capture creates missing groups when it is allowed to write.
    EXPECT_EQ(call("DescribeLogGroups", json::object())["logGroups"].size(), 0u);
    // An ordinary group takes the same capture and is created on demand, so the refusal above
    // depends on the group's name.
    service->capture(region, "/app", "ecs/app/1", start_ms, "mine");
    EXPECT_EQ(call("DescribeLogGroups", json::object())["logGroups"].size(), 1u);
}

// Limits are counted on the result of a change, not on the size of the request: a tag or policy
// that replaces an existing one takes no further place.
TEST_F(Logs, TagsMergeUpToFiftyAndPoliciesUpToTen) {
    json many = json::object();
    // Leaves room for exactly one more tag below the limit of 50.
    for (int i = 0; i < 49; ++i) many["k" + std::to_string(i)] = "v";
    call("CreateLogGroup", {{"logGroupName", "/g"}, {"tags", many}});
    const auto arn = service->arn(region, "/g");
    // The merge would give 49 + 2 = 51 tags, so the whole request is refused; it does not add the
    // first tag and drop the second.
    EXPECT_EQ(std::get<1>(refusal("TagResource", {{"resourceArn", arn}, {"tags", {{"n1", "v"}, {"n2", "v"}}}})),
              "At most 50 tags");
    // Also two tags, but "k0" exists already: 49 + 1 new = 50, which is accepted. The ARN with
    // ":*" names the same group as the one without.
    call("TagResource", {{"resourceArn", arn + ":*"}, {"tags", {{"n1", "v"}, {"k0", "w"}}}});
    const auto tags = call("ListTagsForResource", {{"resourceArn", arn}})["tags"];
    EXPECT_EQ(tags.size(), 50u);
    // The value sent last replaces the stored one.
    EXPECT_EQ(tags["k0"], "w");
    // The limit on tag keys applies to the number sent, whether or not the group has them: "k49"
    // and "k50" are not tags of this group.
    json fifty_one = json::array();
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k" + std::to_string(i));
    EXPECT_EQ(std::get<1>(refusal("UntagResource", {{"resourceArn", arn}, {"tagKeys", fifty_one}})),
              "Supply 1 to 50 tag keys");
    // Removing a key the group does not have is no error, so 50 tags become 49. Two bare strings
    // in braces make a JSON array here; nlohmann builds an object only from a list of pairs that
    // start with a string.
    call("UntagLogGroup", {{"logGroupName", "/g"}, {"tags", {"k1", "absent"}}});
    EXPECT_EQ(call("ListTagsLogGroup", {{"logGroupName", "/g"}})["tags"].size(), 49u);

    const std::string document = R"({"Statement":[{"Effect":"Allow"}]})";
    // Fills the region to its limit with "p0" to "p9".
    for (int i = 0; i < 10; ++i) {
        call("PutResourcePolicy", {{"policyName", "p" + std::to_string(i)}, {"policyDocument", document}});
    }
    // An eleventh name is refused, while the replacement of "p3" just after it succeeds with the
    // same ten in place.
    EXPECT_EQ(std::get<1>(refusal("PutResourcePolicy", {{"policyName", "p10"}, {"policyDocument", document}})),
              "At most 10 resource policies");
    // Moves the time so that the update time of the replaced policy differs from that of its first
    // version.
    clock->advance(std::chrono::milliseconds(5));
    const auto replaced = call("PutResourcePolicy", {{"policyName", "p3"}, {"policyDocument", "{\"Statement\":[]}"}});
    EXPECT_EQ(replaced["resourcePolicy"]["lastUpdatedTime"], start_ms + 5);
    EXPECT_EQ(replaced["resourcePolicy"]["policyScope"], "ACCOUNT");
    // The name refused in the first region is accepted in another, so the limit is counted per
    // region. The listing that follows must still show ten in the first.
    call("PutResourcePolicy", {{"policyName", "p10"}, {"policyDocument", document}}, "eu-west-1");
    EXPECT_EQ(call("DescribeResourcePolicies", json::object())["resourcePolicies"].size(), 10u);
}

// Walks a listing to its end, then reuses the first page's token under changed conditions to see
// what the token is tied to: operation, filters and age, but not the page size.
TEST_F(Logs, PagesGroupsWithTokensBoundToTheirListingForADay) {
    // The numbers are padded to three digits so that the order of names as text is also the order
    // of the numbers.
    for (int i = 0; i < 120; ++i) {
        call("CreateLogGroup", {{"logGroupName", fmt::format("/app/g{:03}", i)}});
    }
    // Does not start with "/app", so it must stay out of every page and out of the count of 120.
    call("CreateLogGroup", {{"logGroupName", "/other"}});
    std::vector<std::string> seen;
    std::vector<std::size_t> sizes;
    json body = {{"logGroupNamePrefix", "/app"}};
    std::string first_token;
    // Follows `nextToken` until a reply has none. The body keeps its prefix throughout, since the
    // token is accepted only for the listing it was issued for.
    for (;;) {
        const auto page = call("DescribeLogGroups", body);
        sizes.push_back(page["logGroups"].size());
        for (const auto& name : names(page, "logGroups", "logGroupName")) seen.push_back(name);
        if (!page.contains("nextToken")) break;
        // Keeps the token of the first page, which resumes at the 51st group, for the checks after
        // the loop.
        if (first_token.empty()) first_token = page["nextToken"];
        body["nextToken"] = page["nextToken"];
    }
    // No limit was sent, so pages hold 50 by default: 50 + 50 + 20 = 120. The last page is partly
    // filled and has no token.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(seen.size(), 120u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    const auto foreign = "Pagination token expired or belongs to another query";
    // Adds the "=" signs that padded base64 would end with. A token length that leaves 2 after
    // division by 4 gets two signs, 3 gets one, and a multiple of 4 gets none, in which case there
    // is no padded form to test.
    const auto padded = first_token + std::string((4 - first_token.size() % 4) % 4, '=');
    struct Case {
        std::string what;
        json body;
        std::int64_t later_ms;
        std::string message;  // empty: accepted
    };
    // The prefix "/ap" selects the same 120 groups as "/app" and is still refused, so the token is
    // tied to the request's members and not to what they select. A token is good up to and
    // including 86,400,000 ms of age and refused one millisecond later.
    const std::vector<Case> cases{
        {"another limit", {{"logGroupNamePrefix", "/app"}, {"limit", 5}}, 0, ""},
        {"another prefix", {{"logGroupNamePrefix", "/ap"}}, 0, foreign},
        {"at 24 h", {{"logGroupNamePrefix", "/app"}}, 86'400'000, ""},
        {"at 24 h + 1 ms", {{"logGroupNamePrefix", "/app"}}, 86'400'001, foreign},
    };
    for (const auto& each : cases) {
        // Sets the time from the start instead of advancing it, so the ages of the cases do not
        // add up.
        clock->set(clock::WallTime{std::chrono::milliseconds(start_ms + each.later_ms)});
        auto with_token = each.body;
        with_token["nextToken"] = first_token;
        try {
            call("DescribeLogGroups", with_token);
            // Reached only when the token was accepted, which is right just for the cases with an
            // empty message.
            EXPECT_EQ(each.message, "") << each.what;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, each.message) << each.what;
        }
    }
    // Goes back to the start because the last case left the clock more than a day on, where tokens
    // issued at `start_ms` would be refused for their age and hide the refusals tested below.
    clock->set(clock::WallTime{std::chrono::milliseconds(start_ms)});
    // Gives the message of a refusal, or an empty string when the call was accepted, so each check
    // below fits in one comparison.
    const auto refused = [&](json with, const std::string& operation = "DescribeLogGroups") {
        try {
            call(operation, std::move(with));
        } catch (const AwsError& error) {
            return error.message;
        }
        return std::string();
    };
    // Skipped when the token needs no padding, because the padded text would then be the valid
    // token itself.
    if (padded != first_token) {
        EXPECT_EQ(refused({{"logGroupNamePrefix", "/app"}, {"nextToken", padded}}),
                  "Invalid pagination token");
    }
    EXPECT_EQ(refused({{"logGroupNamePrefix", "/app"}, {"nextToken", "a+b"}}),
              "Invalid pagination token");
    // The same token with the same members is refused under another operation, so the operation is
    // part of what the token is bound to.
    EXPECT_EQ(refused({{"logGroupNamePrefix", "/app"}, {"nextToken", first_token}}, "DescribeResourcePolicies"),
              foreign);
    // A token whose offset is past the items left, and one at their end.
    const auto listing = scope(region, "DescribeLogGroups", {{"logGroupNamePrefix", "/app/g11"}});
    // The prefix selects "/app/g110" to "/app/g119", ten groups. Offset 11 lies beyond them, as
    // happens when groups are deleted between two pages.
    EXPECT_EQ(refused({{"logGroupNamePrefix", "/app/g11"},
                       {"nextToken", make_token(listing, {{"offset", 11}}, start_ms)}}),
              "Pagination offset no longer exists");
    // Offset 10 is the position just after the tenth group. It is a valid place to resume and
    // gives an empty page, not an error.
    const auto end = call("DescribeLogGroups", {{"logGroupNamePrefix", "/app/g11"},
                                                {"nextToken", make_token(listing, {{"offset", 10}}, start_ms)}});
    // Compares the whole reply, so an empty page must not carry a further token, which would keep
    // a client paging.
    EXPECT_EQ(end, (json{{"logGroups", json::array()}}));
    // The scope and the age are valid here; only the position is wrong, so the refusal must come
    // from the check on the offset itself.
    EXPECT_EQ(refused({{"logGroupNamePrefix", "/app/g11"},
                       {"nextToken", make_token(listing, {{"offset", -1}}, start_ms)}}),
              "Invalid pagination offset");
}

// A token is bound to its listing's members as the wire spells them, without the paging ones
// (a group named by its identifier stands as "logGroupName"): a token issued under that scope
// resumes the same listing, and one issued under any other is refused.
TEST_F(Logs, TokensStayBoundToTheListingsMembersAsTheWireSpellsThem) {
    // The group and the stream must exist, since operations such as GetLogEvents look them up and
    // would otherwise fail before the token matters.
    call("CreateLogGroup", {{"logGroupName", "/app/web"}});
    call("CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}});
    const auto arn = service->arn(region, "/app/web");
    // Listings resume from a count of items already passed, event reads from a cursor with a
    // direction. Each case uses the position its operation understands, because a token must also
    // hold a usable position to be accepted.
    const json offset = {{"offset", 0}};
    const json cursor = {{"cursor", {0, 0, 0}}, {"backward", false}};
    struct Case {
        std::string operation;
        json body;
        std::string scope;
        json position;
    };
    // The scopes are written out as text so that a change in member spelling, key order or
    // defaults shows here. The members stand in sorted order and keep values such as false, "" and
    // []. Left out are `limit`, `maxResults` and `startFromHead`. The ARN with ":*" in the streams
    // case becomes the plain group name.
    const std::vector<Case> cases{
        {"DescribeLogGroups",
         {{"includeLinkedAccounts", false},
          {"accountIdentifiers", json::array()},
          {"logGroupNamePrefix", "/app"},
          {"logGroupClass", "STANDARD"},
          {"logGroupNames", {"/app/web"}},
          {"limit", 1}},
         R"(["us-east-1","DescribeLogGroups",{"accountIdentifiers":[],"includeLinkedAccounts":false,)"
         R"("logGroupClass":"STANDARD","logGroupNamePrefix":"/app","logGroupNames":["/app/web"]}])",
         offset},
        {"DescribeLogStreams",
         {{"logGroupIdentifier", arn + ":*"},
          {"logStreamNamePrefix", "s"},
          {"orderBy", "LogStreamName"},
          {"descending", true},
          {"limit", 1}},
         R"(["us-east-1","DescribeLogStreams",{"descending":true,"logGroupName":"/app/web",)"
         R"("logStreamNamePrefix":"s","orderBy":"LogStreamName"}])",
         offset},
        {"DescribeResourcePolicies",
         {{"limit", 1}},
         R"(["us-east-1","DescribeResourcePolicies",{}])",
         offset},
        {"DescribeQueries",
         {{"status", "Complete"}, {"logGroupName", "/app/web"}, {"maxResults", 5}},
         R"(["us-east-1","DescribeQueries",{"logGroupName":"/app/web","status":"Complete"}])",
         offset},
        {"DescribeMetricFilters",
         {{"logGroupName", "/app/web"},
          {"filterNamePrefix", "f"},
          {"metricName", "m"},
          {"metricNamespace", "n"}},
         R"(["us-east-1","DescribeMetricFilters",{"filterNamePrefix":"f","logGroupName":"/app/web",)"
         R"("metricName":"m","metricNamespace":"n"}])",
         offset},
        {"GetLogEvents",
         {{"logGroupIdentifier", "/app/web"},
          {"logStreamName", "s1"},
          {"startTime", 1},
          {"endTime", 1'900'000'000'000},
          {"logStreamNamePrefix", "s"},
          {"filterPattern", ""},
          {"unmask", false},
          {"limit", 10},
          {"startFromHead", true}},
         R"(["us-east-1","GetLogEvents",{"endTime":1900000000000,"filterPattern":"",)"
         R"("logGroupName":"/app/web","logStreamName":"s1","logStreamNamePrefix":"s",)"
         R"("startTime":1,"unmask":false}])",
         cursor},
        {"FilterLogEvents",
         {{"logGroupName", "/app/web"},
          {"startTime", 1},
          {"interleaved", true},
          {"logStreamNames", {"s1"}},
          {"filterPattern", "x"},
          {"unmask", false},
          {"limit", 5}},
         R"(["us-east-1","FilterLogEvents",{"filterPattern":"x","interleaved":true,)"
         R"("logGroupName":"/app/web","logStreamNames":["s1"],"startTime":1,"unmask":false}])",
         cursor},
    };
    for (const auto& c : cases) {
        auto resumed = c.body;
        // Issued at the current time of the clock, so age plays no part and acceptance depends on
        // the scope text matching what the service derives from the request.
        resumed["nextToken"] = make_token(c.scope, c.position, start_ms);
        EXPECT_NO_THROW(call(c.operation, resumed)) << c.operation;
        auto other = c.body;
        // One space after the scope is enough to make it another scope, which shows that the text
        // is compared exactly. The position is the same as in the accepted token.
        other["nextToken"] = make_token(c.scope + " ", c.position, start_ms);
        EXPECT_EQ(std::get<1>(refusal(c.operation, other)),
                  "Pagination token expired or belongs to another query")
            << c.operation;
    }
}

// Each member is decoded before the service runs, keeping its refusal until the operation reads
// it: a call with several faults is refused for the first the operation meets, state included.
TEST_F(Logs, ACallWithSeveralFaultsIsRefusedForTheFirstItsOperationMeets) {
    // Exists so that rows naming it get past the lookup and reach the later faults, while rows
    // naming "/none" stop there.
    call("CreateLogGroup", {{"logGroupName", "/app/web"}});
    struct Case {
        std::string operation;
        json body;
        std::string code;
        std::string message;
    };
    // Each row has two or more faults and expects the one that is met first. In DescribeLogStreams
    // a missing group comes before a wrong `orderBy`, and `orderBy` before `limit`. In
    // CreateLogGroup the class comes before the tags. The last row sends `maxResults`, but its
    // refusal calls the member 'limit'.
    const std::vector<Case> cases{
        // The group is looked up before the filter's name is read.
        {"PutMetricFilter",
         {{"logGroupName", "/none"}, {"filterName", 5}},
         "ResourceNotFoundException",
         "Log resource does not exist in this region"},
        {"PutMetricFilter",
         {{"logGroupName", "/app/web"}, {"filterName", "a:b"}, {"metricTransformations", 5}},
         "InvalidParameterException",
         "filterName"},
        // The pattern is parsed before the transformation is read.
        {"PutMetricFilter",
         {{"logGroupName", "/app/web"},
          {"filterName", "f"},
          {"filterPattern", "[]"},
          {"metricTransformations", 5}},
         "UnsupportedOperationException",
         "Space patterns support [field, field = literal*] only"},
        {"DescribeLogStreams",
         {{"logGroupName", "/none"}, {"orderBy", 5}, {"limit", "x"}},
         "ResourceNotFoundException",
         "Log resource does not exist in this region"},
        {"DescribeLogStreams",
         {{"logGroupName", "/app/web"}, {"orderBy", 5}, {"limit", "x"}},
         "ValidationException",
         "1 validation error detected: Value at 'orderBy' failed to satisfy constraint: Member "
         "must be a string"},
        // The identifier is resolved before any member is read.
        {"GetLogEvents",
         {{"logGroupIdentifier", 5}, {"logStreamName", 5}},
         "InvalidParameterException",
         "logGroupIdentifier must be a string"},
        {"CreateLogGroup",
         {{"logGroupName", "/app/new"}, {"logGroupClass", "X"}, {"tags", 5}},
         "InvalidParameterException",
         "Invalid logGroupClass"},
        {"DescribeQueries",
         {{"status", 5}, {"maxResults", "x"}},
         "ValidationException",
         "1 validation error detected: Value at 'status' failed to satisfy constraint: Member "
         "must be a string"},
        {"DescribeQueries",
         {{"maxResults", "x"}},
         "ValidationException",
         "1 validation error detected: Value at 'limit' failed to satisfy constraint: Member must "
         "be a non-negative integer"},
    };
    for (const auto& c : cases) {
        // Sends a copy of the body, since `refusal` takes it by value and the messages below still
        // print the original.
        const auto [code, message, unchanged] = refusal(c.operation, c.body);
        EXPECT_EQ(code, c.code) << c.operation << " " << c.body.dump();
        EXPECT_EQ(message, c.message) << c.operation << " " << c.body.dump();
        EXPECT_TRUE(unchanged) << c.operation;
    }
}

// Checks complete replies, not single members, so a member added to or dropped from a description
// shows up here.
TEST_F(Logs, DescribesStreamsByNameOrLastEventAndGroupsByIdentifier) {
    call("CreateLogGroup", {{"logGroupName", "/app/web"}});
    // Created out of order so that a listing in order of creation cannot be mistaken for one
    // sorted by name.
    for (const auto* stream : {"s2", "s1", "s3"}) {
        call("CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", stream}});
    }
    const auto arn = service->arn(region, "/app/web");
    // The three spellings name the same group and must give the same page. The last is made a
    // std::string because the elements of a braced list in a range-for must have one type.
    for (const auto& identifier : {arn, arn + ":*", std::string("/app/web")}) {
        const auto page = call("DescribeLogStreams", {{"logGroupIdentifier", identifier}, {"descending", true}});
        EXPECT_EQ(names(page, "logStreams", "logStreamName"), (std::vector<std::string>{"s3", "s2", "s1"}));
    }
    const auto stream = call("DescribeLogStreams", {{"logGroupName", "/app/web"}, {"logStreamNamePrefix", "s1"}})["logStreams"][0];
    // The stream has had no events, so the description has no members about event times, only a
    // stored size of 0.
    EXPECT_EQ(stream, (json{{"arn", arn + ":log-stream:s1"},
                            {"creationTime", start_ms},
                            {"logStreamName", "s1"},
                            {"storedBytes", 0}}));
    // None of the streams has an event, so they tie on last event time, and the tie is settled by
    // name.
    const auto by_time = call("DescribeLogStreams", {{"logGroupName", "/app/web"}, {"orderBy", "LastEventTime"}});
    EXPECT_EQ(names(by_time, "logStreams", "logStreamName"), (std::vector<std::string>{"s1", "s2", "s3"}));
    const auto group = call("DescribeLogGroups", json::object())["logGroups"][0];
    // `arn` ends in ":*" while `logGroupArn` does not. There is no `retentionInDays` member, since
    // no retention was set.
    EXPECT_EQ(group, (json{{"arn", arn + ":*"},
                           {"creationTime", start_ms},
                           {"deletionProtectionEnabled", false},
                           {"logGroupArn", arn},
                           {"logGroupClass", "STANDARD"},
                           {"logGroupName", "/app/web"},
                           {"metricFilterCount", 0},
                           {"storedBytes", 0}}));
    // Protection is switched on by ARN through one operation and off by name through another, so
    // both must act on the same flag.
    call("PutLogGroupDeletionProtection", {{"logGroupIdentifier", arn}, {"deletionProtectionEnabled", true}});
    // The refusal must leave the group in place; the deletion after the flag is cleared depends on
    // that.
    EXPECT_EQ(std::get<1>(refusal("DeleteLogGroup", {{"logGroupName", "/app/web"}})),
              "Deletion protection is enabled");
    call("UpdateLogGroup", {{"logGroupName", "/app/web"}, {"deletionProtectionEnabled", false}});
    call("DeleteLogGroup", {{"logGroupName", "/app/web"}});
    EXPECT_EQ(call("DescribeLogGroups", json::object())["logGroups"].size(), 0u);
}

// A document holding events of a user group and, the first `own_count`, of the emulator's own
// group: 400 in all, of 100 bytes each.
json document_with_events(std::uint64_t own_count = 200) {
    // The user's events and the own ones are gathered apart and end up in one stream "s" per
    // group.
    json events = json::array();
    json own = json::array();
    for (std::uint64_t order = 1; order <= 400; ++order) {
        json event = {{"event_id", "e"}, {"ingestion_time", start_ms}, {"message", std::string(100, 'm')},
                      {"order", order}, {"timestamp", start_ms}};
        (order <= own_count ? own : events).push_back(std::move(event));
    }
    // Builds a group in the stored form, where the name occurs three times: inside the ARN, as
    // `name`, and as the key under which the caller files the group. A long name therefore costs
    // three times its length.
    const auto group = [](const std::string& name, json stream) {
        return json{{"arn", "arn:aws:logs:us-east-1:000000000000:log-group:" + name},
                    {"class", "STANDARD"}, {"created", start_ms}, {"deletion_protection", false},
                    {"name", name}, {"retention", nullptr}, {"tags", json::object()},
                    {"streams", {{"s", {{"created", start_ms}, {"events", std::move(stream)}}}}}};
    };
    // `next_order` equals the highest order in use, so events added later must come after those in
    // the document.
    return {{"next_order", 400}, {"policies", json::object()}, {"queries", json::object()},
            {"regions", {{region, {{"/app/user", group("/app/user", events)},
                                   {"/oak-lane/audit/000000000000", group("/oak-lane/audit/000000000000", own)}}}}}};
}

TEST_F(Logs, AFullStoreEvictsOnlyTheOldestOwnEventsThenRefuses) {
    // Holds the change log that goes with the snapshot store for the length of this test.
    test_support::TempDirectory directory;
    const auto document = document_with_events(4);
    // As written back: with the members the document left out.
    const auto size = models::logs::document(models::logs::load(document)).dump().size();
    // Leaves 400 bytes of room above the loaded document: enough for a small group, not for a
    // second one with a long name.
    service = std::make_unique<CloudWatchLogs>("000000000000", clock, size + 400);
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>(true, document);
    test_support::attach_logs_store(*service, store, directory.path());
    // The sums below rest on the service counting the loaded document as exactly `size`, so the
    // test stops here if it does not.
    ASSERT_EQ(service->stored_bytes(), size);
    // Reads the size of the group's first stream, which is its only one here. Each event counts as
    // the 100 bytes of its message, so 400 means four events.
    const auto stored = [&](const std::string& group) {
        return call("DescribeLogStreams", {{"logGroupName", group}})["logStreams"][0]["storedBytes"];
    };
    const std::string own = "/oak-lane/audit/000000000000";
    // Within the bound: nothing goes.
    call("CreateLogGroup", {{"logGroupName", "/a"}});
    EXPECT_EQ(stored(own), 400);
    // Past it by more than one event and less than two: the two oldest own events go.
    call("CreateLogGroup", {{"logGroupName", "/b" + std::string(80, 'b')}});
    // After eviction the document must be within the bound again, not merely smaller than before.
    EXPECT_LE(service->stored_bytes(), size + 400);
    // Two events of 100 bytes are left out of four. The 80 letters of the new group's name are
    // stored three times, 240 bytes, on top of what the first group already used.
    EXPECT_EQ(stored(own), 200);
    // The user's events are not evicted to make room, however old they are.
    EXPECT_EQ(stored("/app/user"), 396 * 100);
    // Past it by more than the own events left: refused, nothing stored, nothing evicted.
    const auto [code, message, unchanged] =
        refusal("CreateLogGroup", {{"logGroupName", "/c" + std::string(300, 'c')}});
    // The 300 letters of the name need more than 900 bytes in three places, more than the two
    // remaining own events can free, so the call is refused instead of evicting them for nothing.
    EXPECT_EQ(code, "LimitExceededException");
    EXPECT_EQ(message, "CloudWatch Logs storage is full; delete log groups or shorten retention");
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(stored(own), 200);
    EXPECT_EQ(stored("/app/user"), 396 * 100);
    // What shrinks the store is never refused.
    call("DeleteLogGroup", {{"logGroupName", "/a"}});
}

// Own streams whose orders interleave (a: odd, b: even, c: after both), so that eviction takes
// the oldest orders across streams and reads into the chunks it splits.
TEST_F(Logs, AFullStoreEvictsTheLeastOrdersAcrossOwnStreams) {
    const std::string own = "/oak-lane/audit/000000000000";
    // Five characters such as "o0007" and 95 more make 100 bytes for each event. The number in
    // front lets the test read from a reply which events are left.
    const auto message = [](std::uint64_t order) {
        return fmt::format("o{:04}", order) + std::string(95, 'm');
    };
    const auto event = [&](std::uint64_t order) {
        return json{{"event_id", fmt::format("e{}", order)}, {"ingestion_time", start_ms},
                    {"message", message(order)}, {"order", order}, {"timestamp", start_ms}};
    };
    json a = json::array(), b = json::array(), c = json::array(), user = json::array();
    // Streams "a" and "b" get 40 events each, 1, 3, 5 to 79 and 2, 4, 6 to 80. Emptying one stream
    // before the next would thus remove the wrong events.
    for (std::uint64_t order = 1; order <= 80; ++order) (order % 2 ? a : b).push_back(event(order));
    for (std::uint64_t order = 81; order <= 90; ++order) c.push_back(event(order));
    // The user's events have the highest orders, so the own events 1 to 90 are the candidates for
    // eviction.
    for (std::uint64_t order = 91; order <= 100; ++order) user.push_back(event(order));
    const auto group = [](const std::string& name, json streams) {
        return json{{"arn", "arn:aws:logs:us-east-1:000000000000:log-group:" + name},
                    {"class", "STANDARD"}, {"created", start_ms}, {"deletion_protection", false},
                    {"name", name}, {"retention", nullptr}, {"tags", json::object()},
                    {"streams", std::move(streams)}};
    };
    const auto stream = [](json events) { return json{{"created", start_ms}, {"events", std::move(events)}}; };
    const json document = {
        {"next_order", 100}, {"policies", json::object()}, {"queries", json::object()},
        {"regions", {{region, {{"/app/user", group("/app/user", {{"s", stream(user)}})},
                               {own, group(own, {{"a", stream(a)}, {"b", stream(b)}, {"c", stream(c)}})}}}}}};
    // The size of the document as the service writes it back, including members that the text
    // above leaves out. The bounds below are set relative to it.
    const auto size = models::logs::document(models::logs::load(document)).dump().size();
    std::vector<std::unique_ptr<test_support::TempDirectory>> directories;
    // Starts a service on the original document with the given bound. Each run gets a directory of
    // its own, so no log record of an earlier run is replayed into the next.
    const auto open = [&](std::uint64_t budget) {
        directories.push_back(std::make_unique<test_support::TempDirectory>());
        service = std::make_unique<CloudWatchLogs>("000000000000", clock, budget);
        // PutLogEvents is refused without an identifier source, and this service is a new one.
        service->with_ids(std::make_shared<ids::SequentialIds>());
        test_support::attach_logs_store(
            *service, std::make_shared<clients::catalog::MemorySnapshotStore>(true, document),
            directories.back()->path());
    };
    // Writes one event of the user's. Its message length sets how far the document would pass the
    // bound, and with it how many own events have to go.
    const auto put = [&](std::size_t bytes) {
        call("PutLogEvents", {{"logGroupName", "/app/user"}, {"logStreamName", "s"},
                              {"logEvents", {{{"timestamp", start_ms}, {"message", std::string(bytes, 'u')}}}}});
    };
    // Gives the orders still in an own stream, read from the messages. A single page is enough, as
    // a stream holds at most 40 events.
    const auto orders_left = [&](const std::string& name) {
        std::vector<std::uint64_t> left;
        const auto page = call("GetLogEvents", {{"logGroupName", own}, {"logStreamName", name},
                                                {"startFromHead", true}});
        for (const auto& each : page["events"]) {
            // Skips the letter and takes the four digits: "o0081" gives "0081", read in base 10 as
            // 81.
            left.push_back(std::stoull(each["message"].get<std::string>().substr(1, 4)));
        }
        return left;
    };
    // The sizes range from a write that little room is needed for to one that takes many events
    // from both interleaved streams.
    for (const std::size_t bytes : {100, 400, 1'000, 3'000, 9'000, 15'000}) {
        // First run, with the default bound and so without eviction, to measure how much the write
        // adds.
        open(default_max_bytes);
        put(bytes);
        // What exceeds a bound of `size` + 10. Even the smallest message, 100 bytes, adds more
        // than 10, so the difference stays positive.
        const auto needed = service->stored_bytes() - size - 10;
        // The least order through which the own events free what the write needs.
        std::uint64_t through = 0, freed = 0;
        // Counts from the oldest event until enough is freed. If 300 bytes were needed and each
        // event freed 200, one event would not do and `through` would stop at 2.
        while (freed < needed) {
            ++through;
            // The one byte added is the comma that separates the event from the next in the stored
            // array, and it goes with the event.
            freed += models::logs::event_document_bytes(
                         {start_ms, message(through), start_ms, fmt::format("e{}", through), through}) + 1;
        }
        // Second run, on the same document with the tight bound; the same write must now evict
        // exactly the events up to `through`.
        open(size + 10);
        put(bytes);
        EXPECT_LE(service->stored_bytes(), size + 10) << bytes;
        std::map<std::string, std::vector<std::uint64_t>> expected;
        // Sorts the surviving orders into their streams by the rule that built them. With
        // `through` 3, "b" starts at 4, "a" at 5, and "c" is whole.
        for (std::uint64_t order = through + 1; order <= 90; ++order) {
            expected[order > 80 ? "c" : order % 2 ? "a" : "b"].push_back(order);
        }
        for (const std::string name : {"a", "b", "c"}) {
            // A stream emptied by the eviction has no entry in `expected`; the lookup then makes
            // an empty list, which is the right expectation.
            EXPECT_EQ(orders_left(name), expected[name]) << bytes << " bytes, stream " << name;
        }
    }
}

TEST_F(Logs, RetentionRemovesOldEventsBeforeTheReply) {
    test_support::TempDirectory directory;
    // With the default split, the user's group holds 200 events, orders 201 to 400.
    auto document = document_with_events();
    // A reference into the document, so the timestamps are changed in place. This has to happen
    // before the document is given to the store.
    auto& events = document["regions"][region]["/app/user"]["streams"]["s"]["events"];
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Event 0 is at the current time and event 199 is 199 hours old. The age grows with the
        // order, so expiry cannot simply remove the lowest orders.
        events[i]["timestamp"] = start_ms - static_cast<std::int64_t>(i) * 3'600'000;
    }
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>(true, document);
    test_support::attach_logs_store(*service, store, directory.path());
    // Reads the size through an ordinary listing call, so the test sees what a client would be
    // told at that moment.
    const auto stored = [&] {
        return call("DescribeLogGroups", {{"logGroupNamePrefix", "/app/user"}})["logGroups"][0]["storedBytes"];
    };
    // No retention is set yet, so even the events more than eight days old are kept.
    EXPECT_EQ(stored(), 200 * 100);
    // Events are 1 h apart from now back: one day keeps those at most 24 h old.
    call("PutRetentionPolicy", {{"logGroupName", "/app/user"}, {"retentionInDays", 1}});
    // Events 0 to 24 are at most 24 hours old, 25 events. The one at exactly 24 hours is kept; the
    // one at 25 hours is gone.
    EXPECT_EQ(stored(), 25 * 100);
    // Every later call expires what has aged since.
    clock->advance(std::chrono::hours(10));
    // Event i is now i + 10 hours old, so events 0 to 14 remain. No write came in between: the
    // listing itself must expire events before it answers.
    EXPECT_EQ(stored(), 15 * 100);
}

TEST_F(Logs, CaptureSplitsOutputOnCharacterBoundariesAndCreatesWhatIsMissing) {
    const std::string group = "/aws/lambda/f";
    const std::string stream = "$LATEST/runtime";
    // Every event of the stream, page by page.
    const auto stored = [&] {
        // Pages forward from the start, as pieces of about a megabyte need not fit in one reply.
        std::vector<json> events;
        json body = {{"logGroupName", group}, {"logStreamName", stream}, {"startFromHead", true}};
        for (;;) {
            const auto page = call("GetLogEvents", body);
            for (const auto& event : page["events"]) events.push_back(event);
            // An empty page ends the loop. Unlike the group listing, the loop does not wait for a
            // missing token, since it takes `nextForwardToken` from every page that has events.
            if (page["events"].empty()) break;
            body["nextToken"] = page["nextForwardToken"];
        }
        return events;
    };
    // Two bytes in UTF-8, so a cut after a fixed number of bytes could fall inside it.
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string name;
        std::string message;
        std::vector<std::size_t> pieces;
    };
    // Pieces hold at most 1,048,550 bytes. 2,500,000 bytes make two full pieces, 2,097,100 bytes,
    // and a rest of 402,900. In the second case the two-byte character would start at the last
    // byte of the first piece, so it moves whole to the next: 1,048,549 bytes, then 2 + 10 = 12.
    // Empty output stores no event.
    const std::vector<Case> cases{
        {"three pieces", std::string(2'500'000, 'a'), {1'048'550, 1'048'550, 402'900}},
        {"a character at the boundary",
         std::string(1'048'549, 'a') + e_acute + std::string(10, 'b'), {1'048'549, 12}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        // A new service for each case, so pieces of earlier cases are not read back with the
        // current ones.
        service = std::make_unique<CloudWatchLogs>("000000000000", clock);
        service->with_ids(std::make_shared<ids::SequentialIds>());
        // For the empty message this must still create the group and the stream, or reading them
        // back would be refused.
        service->capture(region, group, stream, start_ms - 1000, c.message);
        std::vector<std::size_t> pieces;
        std::string joined;
        for (const auto& event : stored()) {
            // The pieces share the time given for the output, so splitting does not change when it
            // was written.
            EXPECT_EQ(event["timestamp"], start_ms - 1000) << c.name;
            pieces.push_back(event["message"].get<std::string>().size());
            joined += event["message"].get<std::string>();
        }
        EXPECT_EQ(pieces, c.pieces) << c.name;
        // Joining the pieces in reading order must give back the output byte for byte: nothing
        // lost at the cuts and no change of order.
        EXPECT_EQ(joined, c.message) << c.name;
    }

    // Outside the window: refused, with group and stream made; a second capture reuses them.
    service = std::make_unique<CloudWatchLogs>("000000000000", clock);
    service->with_ids(std::make_shared<ids::SequentialIds>());
    try {
        service->capture(region, group, stream, start_ms - 15 * 86'400'000LL, "late");
        // Makes the test fail if no error came, yet lets it go on to the checks below.
        ADD_FAILURE() << "a late event was accepted";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Captured event is outside the ingestion time window");
    }
    service->capture(region, group, stream, start_ms, "now");
    // Just the accepted event is stored; the late one has left nothing in the stream.
    EXPECT_EQ(stored().size(), 1u);
    // The first capture made the stream and was then refused; the second must find that stream and
    // not add another.
    EXPECT_EQ(call("DescribeLogStreams", {{"logGroupName", group}})["logStreams"].size(), 1u);
}

TEST_F(Logs, StructuredEntriesAreStoredOncePerIdWithTheirGroupAndStreamMadeOnDemand) {
    // Builds an entry for the audit group. The id is what marks a repeat; the message may differ
    // between two entries with the same id.
    const auto entry = [](std::string stream, std::string id, std::string message = "m") {
        return StructuredEntry{region, "/oak-lane/audit/000000000000", std::move(stream),
                               std::move(id), std::move(message)};
    };
    // Reads a stream's messages in order from its head, so the tests see both which entries were
    // stored and in what order.
    const auto messages = [&](const std::string& stream) {
        std::vector<std::string> out;
        const auto page = call("GetLogEvents", {{"logGroupName", "/oak-lane/audit/000000000000"},
                                                {"logStreamName", stream},
                                                {"startFromHead", true}});
        for (const auto& event : page["events"]) out.push_back(event["message"]);
        return out;
    };

    // The second entry is refused on its own; the repeated id is taken in once.
    auto outcomes = service->ingest_structured_many(
        {entry("s", "r1", "one"), entry("bad:stream", "r2"), entry("s", "r3", "three"),
         entry("s", "r1", "again"), entry("s", "", "x"),
         entry("s", "r4", std::string(1'048'551, 'x'))},
        30);
    // One outcome for each entry, at the entry's index. The checks below read fixed indexes, so
    // the test stops if the count is wrong.
    ASSERT_EQ(outcomes.size(), 6u);
    // An empty outcome means the entry was taken in; otherwise it holds the error for that entry
    // alone.
    EXPECT_FALSE(outcomes[0]);
    EXPECT_EQ(outcomes[1]->message, "Invalid logStreamName");
    EXPECT_FALSE(outcomes[2]);
    // The repeated "r1" is reported as taken in, although its message is not stored. A caller that
    // retries a delivery therefore sees success.
    EXPECT_FALSE(outcomes[3]);
    EXPECT_EQ(outcomes[4]->message, "Internal event exceeds bounds");
    // 1,048,551 bytes is one more than the largest piece that capture stores. A structured entry
    // of that size is refused, not split.
    EXPECT_EQ(outcomes[5]->message, "Internal event exceeds bounds");
    // "one" is there and "again" is not: the first message stored under an id stays.
    EXPECT_EQ(messages("s"), (std::vector<std::string>{"one", "three"}));
    const auto groups = call("DescribeLogGroups", json::object())["logGroups"];
    ASSERT_EQ(groups.size(), 1u);
    // The group did not exist, so it was created with the 30 days passed along with the batch.
    EXPECT_EQ(groups[0]["retentionInDays"], 30);

    // A later batch repeating an id stores nothing more; an existing group keeps its retention.
    clock->advance(std::chrono::seconds(5));
    // Passes 7 days to a group that already has 30; the argument counts only when the group is
    // created.
    service->ingest_structured(entry("s", "r3", "three again"), 7);
    EXPECT_EQ(messages("s"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(call("DescribeLogGroups", json::object())["logGroups"][0]["retentionInDays"], 30);

    // Once the group is gone, the same id is stored again.
    call("DeleteLogGroup", {{"logGroupName", "/oak-lane/audit/000000000000"}});
    // Deleting the group also forgets the ids taken into it, so "r3" is new again and is stored.
    service->ingest_structured(entry("s", "r3", "three again"), std::nullopt);
    EXPECT_EQ(messages("s"), (std::vector<std::string>{"three again"}));

    // So it is when its key is older than the 15 days that the same ingestion prunes: the key
    // stays, with the new time, and a repeat stores nothing more.
    call("DeleteLogGroup", {{"logGroupName", "/oak-lane/audit/000000000000"}});
    // One millisecond more than 15 days of 86,400,000 ms, which is 1,296,000,000.
    clock->advance(std::chrono::milliseconds(1'296'000'001));
    service->ingest_structured(entry("s", "r3", "three later"), std::nullopt);
    service->ingest_structured(entry("s", "r3", "three repeated"), std::nullopt);
    EXPECT_EQ(messages("s"), (std::vector<std::string>{"three later"}));

    try {
        // The retention given with entries must be one the service supports, as with
        // PutRetentionPolicy, where 2 is refused as well.
        service->ingest_structured(entry("s", "r9"), 2);
        ADD_FAILURE() << "retention 2 accepted";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Unsupported retention");
    }
}

// An entry taken in again (a delivery retried while the first call was still committing) is
// answered only once the record that took it in is durable: its caller records the delivery as
// done, so an answer before then could leave a delivered record that a crash takes out of the
// group.
TEST_F(Logs, AnEntryTakenInAgainIsAnsweredOnceTheRecordThatTookItInIsDurable) {
    test_support::TempDirectory directory;
    // Log files whose writing the test can hold back, which keeps the first call waiting at its
    // commit for as long as needed.
    const auto files = std::make_shared<test_support::FailingLogFiles>();
    // Attached by hand and not through a helper, because the change log must be given the
    // controllable files.
    service->with_store(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                        std::make_shared<clients::catalog::ChangeLog>(
                            directory.path(), "logs", "000000000000/logs", nullptr,
                            clients::catalog::ChangeLog::Options{}, files));
    const auto entry = StructuredEntry{region, "/oak-lane/audit/000000000000", "s", "r1", "m"};
    // Must come before the first call starts; otherwise its record could become durable before the
    // second call arrives.
    files->hold();
    // The async policy is needed: a deferred call would not run until `get`, and the wait below
    // would never see it reach the log.
    auto first = std::async(std::launch::async, [&] { service->ingest_structured(entry, 30); });
    // Makes sure that the first call has taken the entry in and waits for its record. Started
    // earlier, the second call could be the one that takes the entry in.
    files->await_held();
    auto again = std::async(std::launch::async, [&] { service->ingest_structured(entry, 30); });
    // The second call must still be waiting after 200 ms. This is an EXPECT because returning from
    // the test here would destroy the futures, whose destructors wait for calls that are still
    // held.
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    files->release();
    // `get` rethrows what the call threw in its thread, so both calls must have succeeded once the
    // files were released.
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(again.get());
    const auto page = call("GetLogEvents", {{"logGroupName", "/oak-lane/audit/000000000000"},
                                            {"logStreamName", "s"}});
    // Both calls were answered as successful, but the entry is stored once.
    EXPECT_EQ(page["events"].size(), 1u);
}

// The messages' JSON text is made before the change is taken: what a batch stores, what its log
// record replays after a restart and the size the bound counts must all be the messages as sent.
TEST_F(Logs, StructuredMessagesWithEscapesAreStoredAndReplayedAsSent) {
    const std::string group = "/oak-lane/audit/000000000000";
    test_support::TempDirectory directory;
    // Created once and kept outside `open`, so that the store and the directory together outlive
    // the service and the second start finds what the first one wrote.
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>(true);
    const auto open = [&] {
        service = test_support::stored_logs(clock, store, directory.path());
    };
    const auto messages = [&] {
        std::vector<std::string> out;
        const auto page = call("GetLogEvents", {{"logGroupName", group}, {"logStreamName", "s"},
                                                {"startFromHead", true}});
        for (const auto& event : page["events"]) out.push_back(event["message"]);
        return out;
    };
    open();
    // Covers text that changes length when written as JSON: quotes, a backslash, a tab, a newline,
    // control characters, and letters of two and four bytes. The length 8 is given because a plain
    // literal would end at the zero byte. The empty message is stored as an event, whereas empty
    // output from capture stores none.
    const std::vector<std::string> sent{"plain",           "say \"hi\"\\ there", "tab\there\nline",
                                        std::string("nul\0and\x1f", 8), "caf\xc3\xa9 \xf0\x9f\x90\x99",
                                        ""};
    std::vector<StructuredEntry> entries;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Each message gets its own id, "r0" to "r5", so none is taken for a repeat.
        entries.push_back({region, group, "s", fmt::format("r{}", i), sent[i]});
    }
    for (const auto& outcome : service->ingest_structured_many(entries, std::nullopt)) {
        // The message after `<<` is evaluated only when the check fails, that is, when there is an
        // outcome to read.
        EXPECT_FALSE(outcome) << outcome->message;
    }
    EXPECT_EQ(messages(), sent);
    // The size as counted while the batch was stored, to be compared with the size after a
    // restart.
    const auto bytes = service->stored_bytes();
    // A message that is not UTF-8 fails its batch, which stores nothing.
    EXPECT_ANY_THROW(service->ingest_structured_many(
        {{region, group, "s", "r8", "fine"}, {region, group, "s", "r9", "bad \xff"}}, std::nullopt));
    // "fine" is valid and yet not stored, because it shares its batch with the bad text. This
    // differs from an invalid stream name, which is refused for its own entry while the others go
    // in.
    EXPECT_EQ(messages(), sent);
    EXPECT_EQ(service->stored_bytes(), bytes);
    // Replayed from the log, measured afresh from the state.
    service.reset();
    // The old service is destroyed first, so that the store and the directory are in use by one
    // service at a time.
    open();
    EXPECT_EQ(messages(), sent);
    // Counting while storing and measuring after a replay must agree; if the escapes were counted
    // wrongly, the bound would drift away from the real size.
    EXPECT_EQ(service->stored_bytes(), bytes);
}

// A full store evicts the oldest own events of each kind, keeping up to half of the own room
// for lasting ones: later events of the other kind take only the other half. The kind is kept
// across a restart, and the size measured afresh from the state is the one counted.
TEST_F(Logs, AFullStoreKeepsHalfOfItsOwnRoomForLastingEvents) {
    const std::string group = "/oak-lane/audit/000000000000";
    // Small enough that 200 events cannot fit: their messages alone would take 200 × 205 = 41,000
    // bytes.
    constexpr std::size_t budget = 24'000;
    test_support::TempDirectory directory;
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>(true);
    const auto open = [&] {
        service = test_support::stored_logs(clock, store, directory.path(), budget);
    };
    // Runs on across batches and kinds, so ids do not repeat and a message's number tells its age
    // relative to the others.
    int next = 0;
    // `count` events of one kind in batches of ten, each message its number.
    const auto ingest = [&](const std::string& stream, int count, bool lasting) {
        // Has no step of its own; the inner loop advances `done` and `next`. With `count` 3 there
        // is one batch of three, with 200 there are twenty of ten.
        for (int done = 0; done < count;) {
            std::vector<StructuredEntry> entries;
            for (; done < count && entries.size() < 10; ++done, ++next) {
                // Five digits and 200 dots: each message has 205 bytes, so the number of events
                // kept is a fair measure of the room they use.
                entries.push_back({region, group, stream, fmt::format("r{}", next),
                                   fmt::format("{:05d}", next) + std::string(200, '.'), lasting});
            }
            for (const auto& outcome : service->ingest_structured_many(entries, std::nullopt)) {
                ASSERT_FALSE(outcome) << outcome->message;
            }
            // Checked after each batch, so the bound must hold at every step and not just at the
            // end.
            ASSERT_LE(service->stored_bytes(), budget);
        }
    };
    // Reads the numbers of the events still in a stream, oldest first.
    const auto numbers = [&](const std::string& stream) {
        std::vector<int> out;
        const auto page = call("GetLogEvents", {{"logGroupName", group}, {"logStreamName", stream},
                                                {"startFromHead", true}});
        for (const auto& event : page["events"]) {
            out.push_back(std::stoi(event["message"].get<std::string>().substr(0, 5)));
        }
        return out;
    };
    // The unbroken run from `first` to `last`. Comparing with it shows that events went from the
    // old end only, with no gap in the middle.
    const auto newest = [](int first, int last) {
        std::vector<int> out;
        for (int n = first; n <= last; ++n) out.push_back(n);
        return out;
    };

    open();
    // Takes the numbers 0 to 2, which makes these the oldest own events, the first to go if age
    // alone decided.
    ingest("writes", 3, true);
    // Takes the numbers 3 to 202 and fills the store several times over in relation to what it can
    // keep.
    ingest("reads", 200, false);
    // The three lasting events survive although they are older than the reads that were evicted.
    EXPECT_EQ(numbers("writes"), newest(0, 2));
    const auto reads = numbers("reads");
    // Must hold before `front` is called below.
    ASSERT_FALSE(reads.empty());
    // Fewer than half of the 200 reads can be left: with their JSON members, 100 of them would
    // pass the 24,000 bytes.
    EXPECT_LT(reads.size(), 100u);
    EXPECT_EQ(reads, newest(reads.front(), 202));

    const auto bytes = service->stored_bytes();
    service.reset();
    open();
    // The size measured on loading must equal the one counted while events were added and evicted.
    EXPECT_EQ(service->stored_bytes(), bytes);
    ingest("reads", 100, false);
    // More reads after the restart still push out reads only, so the lasting kind must have been
    // stored with the events.
    EXPECT_EQ(numbers("writes"), newest(0, 2));

    // Lasting events past half of the room: the oldest of them go, and the others keep about
    // the other half.
    ingest("writes", 200, true);
    const auto writes = numbers("writes");
    const auto kept_reads = numbers("reads");
    ASSERT_FALSE(writes.empty());
    // The run ends at 502: 303 numbers were used before, and 200 lasting events followed. Since it
    // has no gaps, the first three, 0 to 2, have gone too.
    EXPECT_EQ(writes, newest(writes.front(), 502));
    // The reads lost their oldest as well, but kept their newest, up to 302.
    EXPECT_EQ(kept_reads, newest(kept_reads.front(), 302));
    // The events of both kinds are of nearly equal size, so equal halves mean nearly equal counts.
    // A few events of difference come from whole events being removed.
    EXPECT_NEAR(static_cast<double>(writes.size()), static_cast<double>(kept_reads.size()), 3.0);
}

// Producer keys outlive their events (here expired after a day) for 15 days, across a restart,
// and only the newest 100,000 are kept.
TEST_F(Logs, ProducerKeysHoldRepeatsOffForFifteenDaysAndTheNewestHundredThousandAreKept) {
    const std::string group = "/oak-lane/events/000000000000";
    test_support::TempDirectory directory;
    auto store = std::make_shared<clients::catalog::MemorySnapshotStore>(true);
    const auto open = [&] {
        service = test_support::stored_logs(clock, store, directory.path());
    };
    open();
    // Uses the id as the message too, so the stored messages show which ids were taken in. The
    // retention of one day lets events expire long before their keys.
    const auto ingest = [&](const std::vector<std::string>& ids) {
        std::vector<StructuredEntry> entries;
        for (const auto& id : ids) entries.push_back({region, group, "s", id, id});
        for (const auto& outcome : service->ingest_structured_many(entries, 1)) {
            EXPECT_FALSE(outcome) << outcome->message;
        }
    };
    // Reads the messages of the whole group; expired events are no longer among them.
    const auto stored = [&] {
        std::vector<std::string> out;
        const auto page = call("FilterLogEvents", {{"logGroupName", group}});
        for (const auto& event : page["events"]) out.push_back(event["message"]);
        return out;
    };
    using Ids = std::vector<std::string>;
    // Taken in at time zero of this test; the 15 days below are counted from here.
    ingest({"r1"});
    clock->advance(std::chrono::hours(48));
    // The event must be gone before the repeat is sent, otherwise the test could not tell a
    // remembered key from an event still in the stream.
    ASSERT_EQ(stored(), Ids{});
    // Its event expired, but its key is still known, also after a restart.
    ingest({"r1", "r2"});
    // "r1" was reported as taken in but not stored, because its key is still known 48 hours on.
    EXPECT_EQ(stored(), Ids{"r2"});
    // Closes the service before the same store and directory are opened again.
    service.reset();
    open();
    ingest({"r1"});
    EXPECT_EQ(stored(), Ids{"r2"});
    // 15 days and a millisecond after it was taken in, the next ingestion forgets it.
    clock->advance(std::chrono::milliseconds(1'296'000'001 - 48 * 3'600'000));
    // This batch removes the outdated key of "r1". "r1" itself comes in a batch of its own
    // afterwards and is then stored as new.
    ingest({"r3"});
    ingest({"r1"});
    // "r2", stored 13 days before, has passed its one day of retention and is no longer listed.
    EXPECT_EQ(stored(), (Ids{"r3", "r1"}));

    // Past 100,000 keys the oldest go first: "k0" (one batch earlier) is stored again once its
    // event has expired, "k1" is not.
    clock->advance(std::chrono::hours(48));
    ingest({"k0"});
    // Makes "k0" older than the keys that follow, so which key goes first does not depend on how
    // equal times are ordered.
    clock->advance(std::chrono::milliseconds(1));
    Ids batch;
    for (int k = 1; k <= 100'000; ++k) {
        batch.push_back("k" + std::to_string(k));
        // Sends batches of 512 and a last, smaller one: 195 × 512 = 99,840, which leaves 160 for
        // the end.
        if (batch.size() == 512 || k == 100'000) {
            ingest(batch);
            batch.clear();
        }
    }
    // Lets the events of all these keys expire, so the listing shows just what the next batch
    // stores.
    clock->advance(std::chrono::hours(48));
    ingest({"k0", "k1"});
    // "k1" to "k100000" fill the 100,000 places, so "k0" was forgotten and is stored again. "k1"
    // is still known, although "k0" comes before it in the same batch.
    EXPECT_EQ(stored(), Ids{"k0"});
}

TEST_F(Logs, EventTargetsNeedAPolicyThatAllowsEventBridgeAndNoneThatDenies) {
    // The rule on whose behalf events are delivered. Conditions on the source ARN and the source
    // account are compared with it.
    const std::string rule = "arn:aws:events:us-east-1:000000000000:rule/r1";
    const std::string group_arn = "arn:aws:logs:us-east-1:000000000000:log-group:/app/events";
    const std::string allowed = "/app/events";
    const std::string not_allowed = "Logs resource policy does not allow EventBridge delivery";
    const std::string denied = "Logs resource policy denies EventBridge delivery";
    const json events = {{"Service", "events.amazonaws.com"}};
    // An Allow for EventBridge on every group of the account, narrowed by `condition`.
    const auto allow = [&](json condition = json::object(), json principal = json()) {
        // Builds a statement that allows delivery by itself; each case then changes one part of
        // it, so a refusal can be traced to that part.
        json statement = {{"Effect", "Allow"},
                          {"Principal", principal.is_null() ? events : principal},
                          {"Action", json::array({"logs:CreateLogStream", "logs:PutLogEvents"})},
                          {"Resource", "arn:aws:logs:us-east-1:000000000000:log-group:*"}};
        // Added only when there is something in it. `empty` is true for null and for an empty
        // object alike, so cases can pass {} to leave the condition out and still give a
        // principal.
        if (!condition.empty()) statement["Condition"] = condition;
        return statement;
    };
    struct Case {
        std::string name;
        std::vector<json> statements;  // each in a policy of its own, named in order
        std::string target;
        std::string outcome;  // the group name, or the refusal's message
    };
    // An Allow counts only if principal, action, resource and condition match. The principal "*"
    // is not taken for EventBridge, and a resource that is the bare group ARN does not match. An
    // operator or key that is not supported makes the Allow fail instead of being ignored.
    // Wildcards work in ArnLike but are plain characters in StringEquals and ArnEquals. Condition
    // keys match in any case, and a Deny wins over an Allow.
    const std::vector<Case> cases{
        {"no policy", {}, group_arn, not_allowed},
        {"allowed", {allow()}, group_arn, allowed},
        {"target with :*", {allow()}, group_arn + ":*", allowed},
        {"any principal", {allow({}, "*")}, group_arn, not_allowed},
        {"other service", {allow({}, {{"Service", "sns.amazonaws.com"}})}, group_arn, not_allowed},
        {"other action",
         {{{"Effect", "Allow"},
           {"Principal", events},
           {"Action", "logs:GetLogEvents"},
           {"Resource", "*"}}},
         group_arn,
         not_allowed},
        {"resource without :*",
         {{{"Effect", "Allow"},
           {"Principal", events},
           {"Action", "logs:*"},
           {"Resource", group_arn}}},
         group_arn,
         not_allowed},
        {"deny beats allow",
         {allow(), {{"Effect", "Deny"}, {"Principal", events}, {"Action", "*"}, {"Resource", "*"}}},
         group_arn,
         denied},
        {"condition keys in any case",
         {allow({{"StringEquals", {{"AWS:SOURCEACCOUNT", "000000000000"}}},
                 {"ArnEquals", {{"aws:sourcearn", rule}}}})},
         group_arn,
         allowed},
        {"other account",
         {allow({{"StringEquals", {{"aws:SourceAccount", "111111111111"}}}})},
         group_arn,
         not_allowed},
        {"StringLike is not read",
         {allow({{"StringLike", {{"aws:SourceArn", "*"}}}})},
         group_arn,
         not_allowed},
        {"unknown key",
         {allow({{"StringEquals", {{"aws:PrincipalOrgID", "o-1"}}}})},
         group_arn,
         not_allowed},
        {"* in StringEquals is a character",
         {allow({{"StringEquals",
                  {{"aws:SourceArn", "arn:aws:events:us-east-1:000000000000:rule/*"}}}})},
         group_arn,
         not_allowed},
        {"* in ArnEquals is a character",
         {allow({{"ArnEquals", {{"aws:SourceArn", "arn:aws:events:*"}}}})},
         group_arn,
         not_allowed},
        {"ArnLike matches wildcards",
         {allow(
             {{"ArnLike", {{"aws:SourceArn", "arn:aws:events:us-east-1:000000000000:rule/*"}}}})},
         group_arn,
         allowed},
        {"other region",
         {allow()},
         "arn:aws:logs:eu-west-1:000000000000:log-group:/app/events",
         "Logs target must belong to this account and region"},
        {"bad group name",
         {allow()},
         "arn:aws:logs:us-east-1:000000000000:log-group:aws/x",
         "Invalid logGroupName"},
    };
    for (const auto& c : cases) {
        // A new service for each case, so the policies of one do not allow or deny the target of
        // the next.
        service = std::make_unique<CloudWatchLogs>("000000000000", clock);
        for (std::size_t i = 0; i < c.statements.size(); ++i) {
            // The statement list is made with `json::array`, so that a single statement surely
            // ends up inside an array, as the policy check requires.
            const json document = {{"Version", "2012-10-17"},
                                   {"Statement", json::array({c.statements[i]})}};
            // The document travels as a string inside the request, hence the `dump`. Each
            // statement gets its own policy, so the deny case also shows that policies are judged
            // together.
            call("PutResourcePolicy",
                 {{"policyName", fmt::format("p{}", i)}, {"policyDocument", document.dump()}});
        }
        std::string outcome;
        try {
            // Returns the plain group name taken from the target, also when the target ends in
            // ":*".
            outcome = service->authorize_event_target(region, c.target, rule);
        } catch (const AwsError& error) {
            outcome = error.message;
        }
        // One string holds either the group name or the refusal's message. The two cannot be
        // confused, as the accepted name starts with a slash and the messages do not.
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::logs
