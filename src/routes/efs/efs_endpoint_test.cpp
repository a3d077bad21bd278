#include "routes/efs/efs_endpoint.hpp"

#include <gtest/gtest.h>

#include <map>

#include "routes/efs/actions.hpp"
#include "routes/efs/page.hpp"
#include "test_support/refusal.hpp"
#include "test_support/rest_calls.hpp"

namespace quoravin::routes::efs {
namespace {

using nlohmann::json;
using test_support::Refusal;

// The "-" keeps an absent value apart from an empty string, which would show as nothing between
// two spaces.
std::string text(const std::optional<std::string>& value) { return value ? *value : "-"; }

// Dumped as a JSON array, so that the limits of each string show: no strings give [], two give
// ["a","b"].
std::string texts(const std::vector<std::string>& values) { return json(values).dump(); }

// Answers every operation with a fixed value and notes each call as one line: the operation,
// then its inputs ("-" for none).
class Recorder final : public Operations {
  public:
    // Mutable because the operations of the interface are const. Both lists grow together in
    // note(), so entry i of regions belongs to entry i of calls.
    mutable std::vector<std::string> calls;
    mutable std::vector<std::string> regions;
    // Two entries are the fewest that a page size of 1 can split, and their numbers show which
    // page got which.
    std::vector<json> listed = {json{{"I", 0}}, json{{"I", 1}}};
    // When set, every operation throws a copy of it after noting its call. A test can set, replace
    // or reset it between requests, since the endpoint holds a pointer to this object.
    std::optional<AwsError> failure;

    json create(const Region& region, json body) const override {
        note(region, "create " + body.dump());
        return {{"FileSystemId", "fs-new"}};
    }
    std::vector<json> describe(const Region& region, std::optional<std::string> id,
                               std::optional<std::string> token) const override {
        note(region, "describe " + text(id) + " " + text(token));
        return listed;
    }
    json update(const Region& region, const std::string& id,
                const services::efs::Throughput& throughput) const override {
        // The members the update was decoded to, as the body named them.
        json body = json::object();
        // Only members that are set are written, so the line shows what the decoding found:
        // {"ThroughputMode":"elastic"} stays just that, and an update with neither member gives
        // {}.
        if (throughput.throughput_mode) body["ThroughputMode"] = *throughput.throughput_mode;
        if (const auto& mibps = throughput.provisioned_throughput_in_mibps) {
            body["ProvisionedThroughputInMibps"] = *mibps;
        }
        note(region, "update " + id + " " + body.dump());
        return {{"Updated", id}};
    }
    void remove(const Region& region, const std::string& id) const override {
        note(region, "remove " + id);
    }
    json setting(const Region& region, const std::string& id, const std::string& member,
                 std::optional<json> value) const override {
        // A read shows "-" and a written JSON null shows "null", so the two cannot be mistaken for
        // each other in an expected line.
        note(region, "setting " + id + " " + member + " " + (value ? value->dump() : "-"));
        // A write echoes its value under the member's name and a read answers "stored", so the
        // reply too tells which of the two took place.
        return {{member, value ? *value : json("stored")}};
    }
    void delete_policy(const Region& region, const std::string& id) const override {
        note(region, "delete_policy " + id);
    }
    json create_point(const Region& region, json body) const override {
        note(region, "create_point " + body.dump());
        return {{"AccessPointId", "fsap-new"}};
    }
    std::vector<json> points(const Region& region, std::optional<std::string> point_id,
                             std::optional<std::string> file_system_id) const override {
        note(region, "points " + text(point_id) + " " + text(file_system_id));
        return listed;
    }
    void delete_point(const Region& region, const std::string& id) const override {
        note(region, "delete_point " + id);
    }
    json create_target(const Region& region, json body) const override {
        note(region, "create_target " + body.dump());
        return {{"MountTargetId", "fsmt-new"}};
    }
    std::vector<json> targets(const Region& region, std::optional<std::string> file_system_id,
                              std::optional<std::string> target_id,
                              std::optional<std::string> point_id) const override {
        // The order is that of the interface, not that of the query, so the expected line catches
        // filters passed in the wrong places.
        note(region,
             "targets " + text(file_system_id) + " " + text(target_id) + " " + text(point_id));
        return listed;
    }
    void delete_target(const Region& region, const std::string& id) const override {
        note(region, "delete_target " + id);
    }
    json target_groups(const Region& region, const std::string& id,
                       std::optional<std::vector<std::string>> groups) const override {
        // "-" stands for a read and [] for a write of an empty list.
        note(region, "target_groups " + id + " " + (groups ? texts(*groups) : "-"));
        // The same for reads and writes, so an empty reply to a PUT shows that the endpoint
        // dropped this value.
        return {{"SecurityGroups", {"sg-1"}}};
    }
    std::vector<json> get_tags(const Region& region, const std::string& id) const override {
        note(region, "get_tags " + id);
        return listed;
    }
    void tag(const Region& region, const std::string& id, const json& add,
             const std::vector<std::string>& remove) const override {
        // Both sides are always noted, so a tag that slips in while keys are removed would show.
        note(region, "tag " + id + " " + add.dump() + " " + texts(remove));
    }

  private:
    // The call is noted before the error is thrown, so a failing operation still leaves its line.
    void note(const Region& region, std::string call) const {
        calls.push_back(std::move(call));
        regions.push_back(region.name());
        if (failure) throw *failure;
    }
};

// An aggregate, so a table row can give method, path, query and body as a plain brace list in this
// order.
struct Call {
    std::string method;
    std::string path;
    models::request::Pairs query;
    std::string body;
};

// Region and request id are fixed here; the tests look for "eu-west-1" in the recorder and for
// "req-1" in the reply headers.
AwsRequest request_of(const Call& call) {
    auto request = test_support::rest_call(call.method, call.path, "eu-west-1");
    request.query = call.query;
    request.body = call.body;
    request.request_id = "req-1";
    return request;
}

// For replies that have a body: parsing the empty text of a 204 throws.
json body_of(const AwsResponse& response) { return json::parse(response.body.view()); }

// Every row of the route table: the operation it reaches with its inputs, the status and the
// reply body.
TEST(EfsEndpoint, RoutesEveryRowToItsOperation) {
    const std::string v = "/2015-02-01/";
    // Spliced into the expected bodies as text, so it has to match the compact dump of
    // Recorder::listed to the character.
    const std::string listed = R"([{"I":0},{"I":1}])";
    // Rows that pin more than a route: an identifier in the path wins over the query's
    // (file-systems/fs-2 with FileSystemId=fs-1 describes fs-2); outer slashes fall away; "fs%2D1"
    // reads as "fs-1"; "policy/more" still reaches the policy. In a DELETE of tags, "tagKeys" and
    // "tagKeys[]" both give keys, in query order, and "other" is skipped. A POST of tags without a
    // body counts as an empty object and adds nothing.
    const struct {
        Call call;
        // The whole line the recorder must hold, not just its start.
        std::string expected_call;
        int status;
        // Compared as text. Objects of nlohmann::json dump their keys sorted and without spaces,
        // so the literals are written that way. For a PUT of the protection the recorder answers
        // {"FileSystemProtection":{…}} and the endpoint takes off the outer member, while the GET
        // row keeps it.
        std::string body;
    } cases[] = {
        {{"POST", v + "file-systems", {}, R"({"CreationToken":"t"})"},
         R"(create {"CreationToken":"t"})",
         201,
         R"({"FileSystemId":"fs-new"})"},
        {{"GET", v + "file-systems", {{"FileSystemId", "fs-1"}, {"CreationToken", "t"}}, ""},
         "describe fs-1 t",
         200,
         R"({"FileSystems":)" + listed + "}"},
        {{"GET", v + "file-systems/fs-2", {{"FileSystemId", "fs-1"}}, ""},
         "describe fs-2 -",
         200,
         R"({"FileSystems":)" + listed + "}"},
        {{"GET", "//2015-02-01/file-systems/", {}, ""},
         "describe - -",
         200,
         R"({"FileSystems":)" + listed + "}"},
        {{"GET", v + "file-systems/fs%2D1", {}, ""},
         "describe fs-1 -",
         200,
         R"({"FileSystems":)" + listed + "}"},
        {{"PUT", v + "file-systems/fs-1", {}, R"({"ThroughputMode":"elastic"})"},
         R"(update fs-1 {"ThroughputMode":"elastic"})",
         202,
         R"({"Updated":"fs-1"})"},
        {{"DELETE", v + "file-systems/fs-1", {}, ""}, "remove fs-1", 204, ""},
        {{"GET", v + "file-systems/fs-1/policy/more", {}, ""},
         "setting fs-1 Policy -",
         200,
         R"({"Policy":"stored"})"},
        {{"GET", v + "file-systems/fs-1/backup-policy", {}, ""},
         "setting fs-1 BackupPolicy -",
         200,
         R"({"BackupPolicy":"stored"})"},
        {{"GET", v + "file-systems/fs-1/lifecycle-configuration", {}, ""},
         "setting fs-1 LifecyclePolicies -",
         200,
         R"({"LifecyclePolicies":"stored"})"},
        {{"GET", v + "file-systems/fs-1/protection", {}, ""},
         "setting fs-1 FileSystemProtection -",
         200,
         R"({"FileSystemProtection":"stored"})"},
        {{"PUT", v + "file-systems/fs-1/policy", {}, R"({"Policy":null})"},
         "setting fs-1 Policy null",
         200,
         R"({"Policy":null})"},
        {{"PUT",
          v + "file-systems/fs-1/backup-policy",
          {},
          R"({"BackupPolicy":{"Status":"DISABLED"}})"},
         R"(setting fs-1 BackupPolicy {"Status":"DISABLED"})",
         200,
         R"({"BackupPolicy":{"Status":"DISABLED"}})"},
        {{"PUT",
          v + "file-systems/fs-1/lifecycle-configuration",
          {},
          R"({"LifecyclePolicies":[]})"},
         "setting fs-1 LifecyclePolicies []",
         200,
         R"({"LifecyclePolicies":[]})"},
        // UpdateFileSystemProtection: the members at the top level, both ways.
        {{"PUT",
          v + "file-systems/fs-1/protection",
          {},
          R"({"ReplicationOverwriteProtection":"DISABLED"})"},
         R"(setting fs-1 FileSystemProtection {"ReplicationOverwriteProtection":"DISABLED"})",
         200,
         R"({"ReplicationOverwriteProtection":"DISABLED"})"},
        {{"DELETE", v + "file-systems/fs-1/policy", {}, ""}, "delete_policy fs-1", 204, ""},
        {{"POST", v + "access-points", {}, R"({"FileSystemId":"fs-1"})"},
         R"(create_point {"FileSystemId":"fs-1"})",
         200,
         R"({"AccessPointId":"fsap-new"})"},
        {{"GET", v + "access-points", {{"AccessPointId", "fsap-1"}, {"FileSystemId", "fs-1"}}, ""},
         "points fsap-1 fs-1",
         200,
         R"({"AccessPoints":)" + listed + "}"},
        {{"GET", v + "access-points/fsap-2", {{"AccessPointId", "fsap-1"}}, ""},
         "points fsap-2 -",
         200,
         R"({"AccessPoints":)" + listed + "}"},
        {{"DELETE", v + "access-points/fsap-1", {}, ""}, "delete_point fsap-1", 204, ""},
        {{"POST", v + "mount-targets", {}, R"({"SubnetId":"subnet-1"})"},
         R"(create_target {"SubnetId":"subnet-1"})",
         200,
         R"({"MountTargetId":"fsmt-new"})"},
        {{"GET",
          v + "mount-targets",
          {{"FileSystemId", "fs-1"}, {"MountTargetId", "fsmt-1"}, {"AccessPointId", "fsap-1"}},
          ""},
         "targets fs-1 fsmt-1 fsap-1",
         200,
         R"({"MountTargets":)" + listed + "}"},
        {{"DELETE", v + "mount-targets/fsmt-1", {}, ""}, "delete_target fsmt-1", 204, ""},
        {{"GET", v + "mount-targets/fsmt-1/security-groups", {}, ""},
         "target_groups fsmt-1 -",
         200,
         R"({"SecurityGroups":["sg-1"]})"},
        {{"PUT",
          v + "mount-targets/fsmt-1/security-groups",
          {},
          R"({"SecurityGroups":["sg-2","sg-3"]})"},
         R"(target_groups fsmt-1 ["sg-2","sg-3"])",
         204,
         ""},
        {{"GET", v + "resource-tags/fs-1", {}, ""},
         "get_tags fs-1",
         200,
         R"({"Tags":)" + listed + "}"},
        {{"GET", v + "tags/fs-1/", {}, ""}, "get_tags fs-1", 200, R"({"Tags":)" + listed + "}"},
        {{"POST", v + "resource-tags/fs-1", {}, R"({"Tags":[{"Key":"a","Value":"1"}]})"},
         R"(tag fs-1 [{"Key":"a","Value":"1"}] [])",
         204,
         ""},
        {{"POST", v + "resource-tags/fs-1", {}, ""}, "tag fs-1 [] []", 204, ""},
        {{"POST", v + "create-tags/fs-1", {}, R"({"Tags":[{"Key":"a","Value":"1"}]})"},
         R"(tag fs-1 [{"Key":"a","Value":"1"}] [])",
         204,
         ""},
        {{"DELETE",
          v + "resource-tags/fs-1",
          {{"tagKeys", "a"}, {"other", "x"}, {"tagKeys[]", "b"}},
          ""},
         R"(tag fs-1 [] ["a","b"])",
         204,
         ""},
        {{"POST", v + "delete-tags/fs-1", {}, R"({"TagKeys":["a"]})"},
         R"(tag fs-1 [] ["a"])",
         204,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.method + " " + c.call.path);
        // A new recorder for each row, so that its lists hold the calls of this row alone.
        auto recorder = std::make_shared<Recorder>();
        const auto response = EfsEndpoint(recorder).respond(request_of(c.call));
        // A list of one: the row fails as well if the endpoint calls the service twice or not at
        // all.
        EXPECT_EQ(recorder->calls, std::vector<std::string>{c.expected_call});
        // The region comes from the request and has to reach the service unchanged.
        EXPECT_EQ(recorder->regions, std::vector<std::string>{"eu-west-1"});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body.view(), c.body);
        // The type is the same for all rows, those with an empty 204 body included.
        EXPECT_EQ(response.content_type, "application/json");
        // A success carries the request id and no other header, "x-amzn-errortype" in particular.
        EXPECT_EQ(response.headers, (models::request::Pairs{{"x-amzn-requestid", "req-1"}}));
    }
}

// The refusals that come before any service call.
TEST(EfsEndpoint, RefusesBeforeCallingTheService) {
    const std::string v = "/2015-02-01/";
    // The version is checked first: the DELETE row with body "{" gets this refusal and not the one
    // for malformed JSON.
    const Refusal version{"BadRequest", "Invalid EFS API version", 400};
    // No operation fits the method and path. An empty segment counts here:
    // "/2015-02-01//file-systems" has "" where the resource should stand. Methods match by case,
    // so "get" fits nothing.
    const Refusal unavailable{"UnsupportedOperation", "EFS operation unavailable", 400};
    // For a setting the endpoint knows, asked with a method it does not take, as in DELETE on a
    // backup policy.
    const Refusal method{"UnsupportedOperation", "Unsupported method", 400};
    // Replication is refused by its path for each method in these tests, so PATCH gets this answer
    // too and not "Unsupported method".
    const Refusal replication{"UnsupportedOperation",
                              "Replication requires a configured continuous data-copy backend",
                              400};
    // The body lacks the member that belongs to the path: {"Policy":1} does not serve a backup
    // policy. A member that is present but null is enough, as the {"Policy":null} row of the route
    // table shows.
    const Refusal required{"BadRequest", "Setting is required", 400};
    // A lone string, a missing member, null and an array with one number in it are all refused
    // alike; no part of a mixed array is used.
    const Refusal strings{"BadRequest", "Expected string array", 400};
    // The rows also fix the order of the checks: version, then body, then route. "GET nowhere"
    // with body 7 is refused for its body although its path fits nothing, and even a GET has its
    // body checked. An empty body passes that check.
    const struct {
        Call call;
        Refusal expected;
    } cases[] = {
        {{"GET", "/2015-03-01/file-systems", {}, ""}, version},
        {{"GET", "/", {}, ""}, version},
        {{"DELETE", "/2015-03-01/file-systems", {}, "{"}, version},
        {{"GET", "/2015-02-01", {}, ""}, unavailable},
        {{"POST", "/2015-02-01/", {}, ""}, unavailable},
        {{"GET", "/2015-02-01//file-systems", {}, ""}, unavailable},
        {{"get", v + "file-systems", {}, ""}, unavailable},
        {{"PUT", v + "file-systems", {}, ""}, unavailable},
        {{"PATCH", v + "file-systems/fs-1", {}, ""}, unavailable},
        {{"GET", v + "file-systems/fs-1/tags", {}, ""}, unavailable},
        {{"GET", v + "mount-targets/fsmt-1", {}, ""}, unavailable},
        {{"PUT", v + "resource-tags/fs-1", {}, ""}, unavailable},
        {{"POST", v + "tags/fs-1", {}, ""}, unavailable},
        {{"GET", v + "resource-tags/fs-1/more", {}, ""}, unavailable},
        {{"GET", v + "file-systems", {}, "{"}, {"BadRequest", "Malformed JSON", 400}},
        {{"GET", v + "file-systems", {}, "[]"}, {"BadRequest", "Expected JSON object", 400}},
        {{"GET", v + "nowhere", {}, "7"}, {"BadRequest", "Expected JSON object", 400}},
        {{"POST", v + "file-systems/fs-1/policy", {}, ""}, method},
        {{"DELETE", v + "file-systems/fs-1/backup-policy", {}, ""}, method},
        {{"DELETE", v + "file-systems/fs-1/protection", {}, ""}, method},
        {{"PATCH", v + "file-systems/fs-1/replication-configuration", {}, ""}, replication},
        {{"GET", v + "file-systems/fs-1/replication-configuration", {}, ""}, replication},
        {{"PUT", v + "file-systems/fs-1/policy", {}, ""}, required},
        {{"PUT", v + "file-systems/fs-1/backup-policy", {}, R"({"Policy":1})"}, required},
        {{"PUT", v + "file-systems/fs-1/protection", {}, "{}"}, required},
        {{"PUT", v + "mount-targets/fsmt-1/security-groups", {}, R"({"SecurityGroups":"sg-1"})"},
         strings},
        {{"PUT", v + "mount-targets/fsmt-1/security-groups", {}, ""}, strings},
        {{"POST", v + "delete-tags/fs-1", {}, R"({"TagKeys":["a",1]})"}, strings},
        {{"POST", v + "delete-tags/fs-1", {}, R"({"TagKeys":null})"}, strings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.method + " " + c.call.path + " " + c.call.body);
        auto recorder = std::make_shared<Recorder>();
        const auto response = EfsEndpoint(recorder).respond(request_of(c.call));
        // Nothing may reach the service, or a refused request could already have changed something
        // there.
        EXPECT_TRUE(recorder->calls.empty());
        const auto body = body_of(response);
        // The defaults turn a missing member into an empty string, so the row fails with a
        // readable difference instead of an exception.
        EXPECT_EQ(
            (Refusal{body.value("ErrorCode", ""), body.value("Message", ""), response.status}),
            c.expected);
        // The header repeats the code of the body; a client may read the error from either place.
        EXPECT_EQ(response.headers, (models::request::Pairs{{"x-amzn-errortype", c.expected.code},
                                                            {"x-amzn-requestid", "req-1"}}));
    }
}

// A service error passes through whole, its object detail beside the code and message; it comes
// before any paging error of the same request.
TEST(EfsEndpoint, ServiceErrorsCarryTheirDetail) {
    auto recorder = std::make_shared<Recorder>();
    AwsError conflict("FileSystemAlreadyExists", "File system already exists", 409);
    // "FileSystemId" is a new member beside the standard ones. "Message" collides with the error's
    // own text, which shows that the detail wins.
    conflict.detail = json{{"FileSystemId", "fs-1"}, {"Message", "replaced"}};
    recorder->failure = conflict;
    const EfsEndpoint endpoint(recorder);
    // MaxItems=0 is itself an error. The 409 comes back because the list is fetched before the
    // page is cut, and the service's error ends the request there.
    auto response =
        endpoint.respond(request_of({"GET", "/2015-02-01/file-systems", {{"MaxItems", "0"}}, ""}));
    EXPECT_EQ(response.status, 409);
    // The three members stand in sorted order, and "replaced" has taken the place of "File system
    // already exists".
    EXPECT_EQ(
        response.body.view(),
        R"({"ErrorCode":"FileSystemAlreadyExists","FileSystemId":"fs-1","Message":"replaced"})");
    // The detail changes the body only: code and header stay those of the error.
    EXPECT_EQ(response.headers,
              (models::request::Pairs{{"x-amzn-errortype", "FileSystemAlreadyExists"},
                                      {"x-amzn-requestid", "req-1"}}));
    // A detail that is not an object adds nothing.
    AwsError missing("FileSystemNotFound", "File system not found", 404);
    // A bare string has no member names to merge, so the reply keeps just its code and message.
    missing.detail = json("fs-1");
    recorder->failure = missing;
    response = endpoint.respond(request_of({"DELETE", "/2015-02-01/file-systems/fs-1", {}, ""}));
    EXPECT_EQ(response.body.view(),
              R"({"ErrorCode":"FileSystemNotFound","Message":"File system not found"})");
    // Without the service's error the same request meets the paging check.
    recorder->failure.reset();
    // The same request now gets as far as the paging. One entry would fit on any page, so the
    // refusal is for the limit itself and not for the length of the list.
    recorder->listed = {json(1)};
    response =
        endpoint.respond(request_of({"GET", "/2015-02-01/file-systems", {{"MaxItems", "0"}}, ""}));
    // Zero lies just below the accepted range.
    EXPECT_EQ(body_of(response)["Message"], "MaxItems must be 1 to 100");
}

// DescribeAccessPoints and ListTagsForResource page as the SDKs do with MaxResults and
// NextToken; DescribeTags keeps MaxItems and Marker.
TEST(EfsEndpoint, TokenPagedListsAnswerNextToken) {
    auto recorder = std::make_shared<Recorder>();
    const EfsEndpoint endpoint(recorder);
    // Both lists take either style of paging; the query parameters that a request sends decide
    // which names the reply uses.
    for (const std::string path : {"/2015-02-01/access-points", "/2015-02-01/resource-tags/fs-1"}) {
        SCOPED_TRACE(path);
        // The member that holds the list differs by path: "access" is found in the first path, and
        // the second falls to "Tags".
        const std::string key = path.find("access") != std::string::npos ? "AccessPoints" : "Tags";
        // A limit of 1 over the two recorded entries leaves one for a second page.
        auto first =
            body_of(endpoint.respond(request_of({"GET", path, {{"MaxResults", "1"}}, ""})));
        EXPECT_EQ(first[key], json::array({json{{"I", 0}}}));
        // ASSERT and not EXPECT, since the next request is built from this token.
        ASSERT_TRUE(first.contains("NextToken"));
        EXPECT_FALSE(first.contains("NextMarker"));
        auto second = body_of(endpoint.respond(request_of(
            {"GET", path, {{"NextToken", first["NextToken"]}, {"MaxResults", "1"}}, ""})));
        // The whole body is compared: the last page has its list and nothing else, neither a new
        // "NextToken" nor the one it was asked with.
        EXPECT_EQ(second, (json{{key, json::array({json{{"I", 1}}})}}));
        // The same path with MaxItems falls back to the marker style, so older callers keep
        // getting "NextMarker".
        auto classic =
            body_of(endpoint.respond(request_of({"GET", path, {{"MaxItems", "1"}}, ""})));
        EXPECT_TRUE(classic.contains("NextMarker"));
        EXPECT_FALSE(classic.contains("NextToken"));
        auto refused = endpoint.respond(request_of({"GET", path, {{"MaxResults", "0"}}, ""}));
        // The message names the parameter that was sent, MaxResults here and MaxItems for the
        // marker style.
        EXPECT_EQ(body_of(refused)["Message"], "MaxResults must be 1 to 100");
    }
    // Both limits are sent, yet the reply has "NextMarker": on this path MaxResults does not
    // switch the style as it does on the two above.
    auto described = body_of(endpoint.respond(request_of(
        {"GET", "/2015-02-01/tags/fs-1", {{"MaxResults", "1"}, {"MaxItems", "1"}}, ""})));
    EXPECT_EQ(described["Tags"].size(), 1u);
    EXPECT_TRUE(described.contains("NextMarker"));
}

// A path of the pattern with every placeholder filled by "id-1".
std::string sample_path(std::string_view pattern) {
    std::string out = "/2015-02-01";
    // Split by the helper of the registry, so a pattern is cut into its parts as registered. A
    // pattern of "file-systems", a placeholder and "policy" becomes
    // "/2015-02-01/file-systems/id-1/policy".
    for (const auto part : services::observability::registry::paths::split(pattern)) {
        out += "/";
        // A part that opens with "{" is a placeholder. Both branches make a std::string because
        // the conditional needs one common type.
        out += part.starts_with('{') ? std::string("id-1") : std::string(part);
    }
    return out;
}

// Every rule that names an operation reaches the service with the request's identifier, and
// the paths past an operation's that the endpoint has always answered still reach it: the rows
// of the table and the answers beside them, pinned one by one.
TEST(EfsEndpoint, EveryPathRuleReachesItsOperation) {
    // Maps the name of a rule to the start of its expected line. A prefix is enough where the rest
    // depends on the body, as in "update id-1 {". The tag operations expect [] twice because the
    // shared body has an empty "TagKeys" and no "Tags", and the requests have no query. Several
    // names may share a line: DescribeTags and ListTagsForResource both read through get_tags.
    const std::map<std::string_view, std::string> first_call = {
        {"DescribeFileSystems", "describe"},
        {"DescribeFileSystemPolicy", "setting id-1 Policy -"},
        {"DescribeBackupPolicy", "setting id-1 BackupPolicy -"},
        {"DescribeLifecycleConfiguration", "setting id-1 LifecyclePolicies -"},
        {"DescribeAccessPoints", "points"},
        {"DescribeMountTargets", "targets - - -"},
        {"DescribeMountTargetSecurityGroups", "target_groups id-1 -"},
        {"ListTagsForResource", "get_tags id-1"},
        {"DescribeTags", "get_tags id-1"},
        {"UpdateFileSystem", "update id-1 {"},
        {"PutFileSystemPolicy", "setting id-1 Policy 1"},
        {"PutBackupPolicy", "setting id-1 BackupPolicy 1"},
        {"PutLifecycleConfiguration", "setting id-1 LifecyclePolicies 1"},
        {"UpdateFileSystemProtection", "setting id-1 FileSystemProtection"},
        {"ModifyMountTargetSecurityGroups", "target_groups id-1 []"},
        {"CreateFileSystem", "create"},
        {"CreateAccessPoint", "create_point"},
        {"CreateMountTarget", "create_target"},
        {"TagResource", "tag id-1 [] []"},
        {"CreateTags", "tag id-1 [] []"},
        {"DeleteTags", "tag id-1 [] []"},
        {"DeleteFileSystem", "remove id-1"},
        {"DeleteFileSystemPolicy", "delete_policy id-1"},
        {"DeleteAccessPoint", "delete_point id-1"},
        {"DeleteMountTarget", "delete_target id-1"},
        {"UntagResource", "tag id-1 [] []"},
    };
    // A body every operation takes: each setting member, the protection's own member, the
    // security groups and tag keys as empty lists.
    const std::string body =
        R"({"Policy":1,"BackupPolicy":1,"LifecyclePolicies":1,)"
        R"("ReplicationOverwriteProtection":"ENABLED","SecurityGroups":[],"TagKeys":[]})";
    // Runs over the live table, so a rule added there is tested at once and fails below until the
    // map above has an entry for its name.
    for (const auto& rule : actions::path_rules) {
        const auto path = sample_path(rule.pattern);
        SCOPED_TRACE(std::string(rule.method) + " " + path);
        auto recorder = std::make_shared<Recorder>();
        const auto response =
            EfsEndpoint(recorder).respond(request_of({std::string(rule.method), path, {}, body}));
        // Any success will do, as the exact status of each route is pinned in the route test; the
        // body is printed to show why a rule was refused.
        EXPECT_LT(response.status, 300) << response.body.view();
        // Stops the test unless there is exactly one call, as calls[0] is read next.
        ASSERT_EQ(recorder->calls.size(), 1u);
        // Checked before at(), which would throw for an unknown name and hide which rule it was.
        ASSERT_TRUE(first_call.contains(rule.name)) << rule.name;
        EXPECT_TRUE(recorder->calls[0].starts_with(first_call.at(rule.name))) << recorder->calls[0];
    }
    const std::string v = "/2015-02-01/";
    // Paths that the patterns do not spell out. Further segments after a setting or after
    // "security-groups" are ignored, so "protection/a/b" reads the protection. After another
    // resource they are refused, as in "access-points/fsap-1/more". A known setting with a wrong
    // method says "Unsupported method", while an unknown one such as "other/a" says "EFS operation
    // unavailable". DELETE on security groups gets the latter as well, since only file system
    // settings have a method message.
    const struct {
        std::string method;
        std::string path;
        // Matched as a prefix, so the protection rows can leave out the value that was written.
        std::string call;  // empty: refused with `refusal`
        std::string refusal;
    } beside[] = {
        {"GET", v + "file-systems/fs-1/protection", "setting fs-1 FileSystemProtection -", ""},
        {"GET", v + "file-systems/fs-1/protection/a/b", "setting fs-1 FileSystemProtection -", ""},
        {"GET", v + "file-systems/fs-1/backup-policy/a", "setting fs-1 BackupPolicy -", ""},
        {"PUT", v + "file-systems/fs-1/policy/a", "setting fs-1 Policy 1", ""},
        {"PUT", v + "file-systems/fs-1/protection/a", "setting fs-1 FileSystemProtection", ""},
        {"PUT", v + "file-systems/fs-1/lifecycle-configuration/a/b",
         "setting fs-1 LifecyclePolicies 1", ""},
        {"DELETE", v + "file-systems/fs-1/policy/a", "delete_policy fs-1", ""},
        {"GET", v + "mount-targets/fsmt-1/security-groups/a", "target_groups fsmt-1 -", ""},
        {"PUT", v + "mount-targets/fsmt-1/security-groups/a/b", "target_groups fsmt-1 []", ""},
        {"GET", v + "file-systems/fs-1/other/a", "", "EFS operation unavailable"},
        {"POST", v + "file-systems/fs-1/backup-policy/a", "", "Unsupported method"},
        {"DELETE", v + "file-systems/fs-1/lifecycle-configuration", "", "Unsupported method"},
        {"POST", v + "file-systems/fs-1/replication-configuration/a", "",
         "Replication requires a configured continuous data-copy backend"},
        {"DELETE", v + "file-systems/fs-1/replication-configuration", "",
         "Replication requires a configured continuous data-copy backend"},
        {"POST", v + "file-systems/fs-1", "", "EFS operation unavailable"},
        {"POST", v + "mount-targets/fsmt-1/security-groups", "", "EFS operation unavailable"},
        {"DELETE", v + "mount-targets/fsmt-1/security-groups/a", "", "EFS operation unavailable"},
        {"GET", v + "access-points/fsap-1/more", "", "EFS operation unavailable"},
        {"PUT", v + "access-points/fsap-1", "", "EFS operation unavailable"},
        {"GET", v + "mount-targets/fsmt-1/x", "", "EFS operation unavailable"},
        {"PUT", v + "mount-targets", "", "EFS operation unavailable"},
        {"DELETE", v + "tags/fs-1", "", "EFS operation unavailable"},
        {"GET", v + "create-tags/fs-1", "", "EFS operation unavailable"},
        {"GET", v + "access-points/fsap-1/x/y", "", "EFS operation unavailable"},
    };
    for (const auto& c : beside) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto recorder = std::make_shared<Recorder>();
        // The body is the one that suits every operation, so a refusal in this table comes from
        // the method or the path and never from the input.
        const auto response =
            EfsEndpoint(recorder).respond(request_of({c.method, c.path, {}, body}));
        if (c.call.empty()) {
            EXPECT_TRUE(recorder->calls.empty());
            EXPECT_EQ(body_of(response)["Message"], c.refusal);
            EXPECT_EQ(response.status, 400);
            // A refused row has no call, so it must not go on to the checks that read calls[0].
            continue;
        }
        EXPECT_LT(response.status, 300) << response.body.view();
        ASSERT_EQ(recorder->calls.size(), 1u);
        EXPECT_TRUE(recorder->calls[0].starts_with(c.call)) << recorder->calls[0];
    }
}

// Calls the splitter directly, because replies alone would not show where a path was cut.
TEST(EfsEndpoint, SegmentsKeepInnerEmptiesAndDecode) {
    // Any number of slashes at either end is dropped, here two in front and one behind.
    EXPECT_EQ(segments("//2015-02-01/file-systems/"),
              (std::vector<std::string>{"2015-02-01", "file-systems"}));
    // The empty segment stays and moves "x" to the third place; dropping it would let a doubled
    // slash match a route.
    EXPECT_EQ(segments("/2015-02-01//x"), (std::vector<std::string>{"2015-02-01", "", "x"}));
    // Decoding follows the split, so "%2F" gives a slash inside one segment and does not make two.
    // The byte FF is never valid in UTF-8 and becomes U+FFFD, the three bytes EF BF BD; without
    // that, an identifier from the path could make the JSON dump of a reply throw.
    EXPECT_EQ(segments("/a%2Fb/c+d/%FF"), (std::vector<std::string>{"a/b", "c+d", "\xEF\xBF\xBD"}));
    // A path of slashes alone gives no segments, not one empty segment, so code that reads the
    // version has to allow for an empty list.
    EXPECT_TRUE(segments("///").empty());
}

}  // namespace
}  // namespace quoravin::routes::efs
