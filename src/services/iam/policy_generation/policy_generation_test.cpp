/*
 * Checks policy generation from the inside out: statements on hand-made pairs, then the parsing of
 * a request body, then generate as a whole. For the last, the fixture opens a stored IAM with one
 * role, sets its clock to a known time and supplies the trail through FakeHistory. The tests write
 * records in the shape that Evidence::fold reads and compare the resulting document, its notes and
 * its refusals.
 */
#include "services/iam/policy_generation/policy_generation.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::policy_generation {
namespace {

using json = nlohmann::json;
using models::policy_generation::GenerationRequest;
using models::policy_generation::HistoryCoverage;
using models::policy_generation::ResourceGranularity;
using test_support::error_of;

// Dereferences the parse result unchecked, so it is meant only for well-formed literals.
models::date_time::Instant at(const char* text) { return *models::date_time::parse_rfc3339(text); }

// Hands out everything in stored and ignores the window it is asked for, so a test decides by
// itself which records are seen. The default coverage has no service filter, 90 days of retention
// and data events on, and so adds no note of its own.
class FakeHistory final : public AuditHistory {
  public:
    std::vector<json> stored;
    HistoryCoverage covered{{}, 90, true};
    // Counts calls of records and visit, but not of coverage. Mutable because the interface makes
    // both methods const.
    mutable int reads = 0;

    std::vector<json> records(models::date_time::Instant, models::date_time::Instant) const override {
        ++reads;
        return stored;
    }
    void visit(models::date_time::Instant, models::date_time::Instant,
               const std::function<void(const json&)>& visit) const override {
        ++reads;
        for (const auto& record : stored) visit(record);
    }
    HistoryCoverage coverage() const override { return covered; }
};

// The set sorts and removes repeats, so the order in which a case lists its pairs has no influence
// on the result.
std::set<std::pair<std::string, std::string>> pairs(
    std::initializer_list<std::pair<const char*, const char*>> list) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& [action, resource] : list) out.emplace(action, resource);
    return out;
}

TEST(PolicyStatements, GroupedByServiceAndActionSetWithNumberedSids) {
    struct Case {
        const char* name;
        std::set<std::pair<std::string, std::string>> used;
        ResourceGranularity granularity;
        json expected;  // [Sid, actions, resources] per statement
    };
    const auto exact = ResourceGranularity::Exact;
    const auto wildcard = ResourceGranularity::ServiceWildcard;
    // Services sort by byte value, so "-" comes before "GetThing", and upper case before
    // "dynamodb" and "sqs". In the wildcard case "abc" and "abd" share no separator and collapse
    // to "*", while the single sts resource keeps its exact text.
    const std::vector<Case> cases = {
        {"a shared action set shares a statement; the longer set sorts after its prefix",
         pairs({{"s3:GetObject", "arn:aws:s3:::b/a"},
                {"s3:GetObject", "arn:aws:s3:::b/b"},
                {"s3:GetObject", "arn:aws:s3:::b/c"},
                {"s3:PutObject", "arn:aws:s3:::b/c"}}),
         exact,
         {{"S31", {"s3:GetObject"}, {"arn:aws:s3:::b/a", "arn:aws:s3:::b/b"}},
          {"S32", {"s3:GetObject", "s3:PutObject"}, {"arn:aws:s3:::b/c"}}}},
        {"a set beginning with DeleteObject sorts first",
         pairs({{"s3:GetObject", "arn:aws:s3:::b/a"},
                {"s3:GetObject", "arn:aws:s3:::b/b"},
                {"s3:GetObject", "arn:aws:s3:::b/c"},
                {"s3:DeleteObject", "arn:aws:s3:::b/c"}}),
         exact,
         {{"S31", {"s3:DeleteObject", "s3:GetObject"}, {"arn:aws:s3:::b/c"}},
          {"S32", {"s3:GetObject"}, {"arn:aws:s3:::b/a", "arn:aws:s3:::b/b"}}}},
        {"services in order, numbered apart; names keep letters and digits",
         pairs({{"sqs:SendMessage", "q"}, {"dynamodb:GetItem", "t"}, {"GetThing", "x"},
                {"-:Odd", "y"}}),
         exact,
         {{"1", {"-:Odd"}, {"y"}},
          {"GetThing1", {"GetThing"}, {"x"}},
          {"Dynamodb1", {"dynamodb:GetItem"}, {"t"}},
          {"Sqs1", {"sqs:SendMessage"}, {"q"}}}},
        {"service-wildcard: the common prefix up to its last / or :",
         pairs({{"s3:GetObject", "arn:aws:s3:::bucket/a.txt"},
                {"s3:GetObject", "arn:aws:s3:::bucket/b.txt"},
                {"sqs:SendMessage", "abc"},
                {"sqs:SendMessage", "abd"},
                {"sts:GetCallerIdentity", "arn:aws:sts::1:x"}}),
         wildcard,
         {{"S31", {"s3:GetObject"}, {"arn:aws:s3:::bucket/*"}},
          {"Sqs1", {"sqs:SendMessage"}, {"*"}},
          {"Sts1", {"sts:GetCallerIdentity"}, {"arn:aws:sts::1:x"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json expected = json::array();
        // Expands the short row into a full statement. Rows need their three elements:
        // nlohmann::json reads a braced list made up solely of two-element arrays that begin with
        // a string as an object.
        for (const auto& row : c.expected) {
            expected.push_back(
                {{"Sid", row[0]}, {"Effect", "Allow"}, {"Action", row[1]}, {"Resource", row[2]}});
        }
        EXPECT_EQ(statements(c.used, c.granularity), expected);
    }
}

TEST(GenerationRequestParse, MembersInOrderAndTheirErrors) {
    struct Case {
        json body;
        const char* error;  // empty: accepted
    };
    // The start carries an offset of two hours, so the accepted case also shows that it is
    // converted: midnight at +02:00 is 22:00 UTC on the day before.
    const json good = {{"roleArn", "arn:aws:iam::123456789012:role/r"},
                       {"startTime", "2027-01-01T00:00:00+02:00"},
                       {"endTime", "2027-01-02T00:00:00Z"},
                       {"resourceGranularity", "service-wildcard"}};
    // A null value removes the member instead of storing null, which is how the cases express a
    // missing one.
    auto with = [&](const char* name, json value) {
        json body = good;
        if (value.is_null()) {
            body.erase(name);
        } else {
            body[name] = std::move(value);
        }
        return body;
    };
    // An empty array has none of the members, so its message shows which one is reported first
    // when all are missing.
    const std::vector<Case> cases = {
        {good, ""},
        {json::array(), "resourceGranularity is required"},
        {with("resourceGranularity", "Exact"),
         "Unknown resourceGranularity Exact; use exact or service-wildcard"},
        {with("roleArn", 5), "roleArn is required"},
        {with("roleArn", nullptr), "roleArn is required"},
        {with("startTime", "yesterday"), "startTime must be an RFC 3339 timestamp"},
        {with("endTime", nullptr), "endTime is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // An accepted body is checked and left here, as the rest of the loop expects a refusal.
        if (*c.error == '\0') {
            const auto request = GenerationRequest::parse(c.body);
            EXPECT_EQ(request.granularity, ResourceGranularity::ServiceWildcard);
            EXPECT_EQ(request.start, at("2026-12-31T22:00:00Z"));
            continue;
        }
        const auto error = error_of([&] { GenerationRequest::parse(c.body); });
        EXPECT_EQ(error.code, "InvalidInput");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, c.error);
    }
}

class PolicyGenerationTest : public ::testing::Test {
  protected:
    // A known time makes the retention dates predictable. The role gets the path "/team/" so that
    // its ARN differs from one built from the bare name, which the refusal cases rely on.
    void SetUp() override {
        stored.clock->set(at("2027-02-01T00:00:00Z"));
        role = create_role("reader", "/team/");
    }

    // Returns the role as created, because the tests need its ARN and its generated id to write
    // records that fold will accept.
    models::iam::Role create_role(const std::string& name, const std::string& path) {
        models::iam::NewRole input;
        input.name = name;
        input.path = path;
        input.max_session_duration = 3600;
        input.assume_role_policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})";
        return iam->roles().create_role_with_boundary(std::move(input), std::nullopt);
    }

    // Builds a record that belongs to the fixture's role. A null authorization leaves the
    // "quoravin" member out altogether. Members of extra replace whole top-level members, so an
    // extra "quoravin" would also discard the authorization, and an eventName of null takes the
    // place of "Call".
    json record(json authorization, json extra = json::object()) const {
        json issuer = {{"arn", role.arn}, {"principalId", role.id}};
        json out = {{"userIdentity", {{"sessionContext", {{"sessionIssuer", issuer}}}}},
                    {"eventName", "Call"}};
        if (!authorization.is_null()) out["quoravin"]["authorization"] = std::move(authorization);
        out.update(extra);
        return out;
    }

    // Each target also carries a decision, which fold does not look at: the pair counts whatever
    // the outcome was.
    static json targets(std::initializer_list<std::pair<const char*, const char*>> list) {
        json out = json::array();
        for (const auto& [action, resource] : list) {
            out.push_back({{"action", action}, {"resource", resource}, {"decision", "allowed"}});
        }
        return {{"targets", out}};
    }

    // The default window is one day long and ends a day before the fixture's clock, well inside
    // the 90 days, so it causes neither a refusal nor a retention note.
    GenerationRequest request(const char* start = "2027-01-30T00:00:00Z",
                              const char* end = "2027-01-31T00:00:00Z") const {
        return {role.arn, at(start), at(end), ResourceGranularity::Exact};
    }

    json generate(const GenerationRequest& input) const { return generation.generate(input); }

    // Members are initialised in the order they are declared: iam is opened from stored, and
    // generation takes iam, history and the clock. Those must therefore stay above generation. The
    // role is filled in later, by SetUp.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    PolicyGeneration generation{iam, history, stored.clock};
    models::iam::Role role;
};

TEST_F(PolicyGenerationTest, FoldsTheRolesRecordsAndReportsTheEvidence) {
    auto other_session = record(targets({{"iam:DeleteUser", "*"}}));
    // Same ARN with another principal id. The record must be left out, which shows in
    // iam:DeleteUser being absent from the policy.
    other_session["userIdentity"]["sessionContext"]["sessionIssuer"]["principalId"] = "AROAOLD";
    // Eleven records, of which nine count: the failed signature and the other session drop out.
    // The denied ListUsers call still gives a statement. Two records have no authorization, and
    // two are marked truncated, one on the record itself and one inside its authorization;
    // malformed targets are passed over.
    history->stored = {
        record(targets({{"iam:GetUser", "arn:aws:iam::123456789012:user/alice"}})),
        record(targets({{"iam:ListUsers", "*"}}), {{"errorCode", "AccessDenied"}}),
        record(targets({{"iam:CreateUser", "*"}}), {{"errorCode", "SignatureDoesNotMatch"}}),
        other_session,
        record(nullptr),
        record(nullptr, {{"quoravin", {{"truncated", true}}}}),
        record({{"truncated", true}, {"targets", json::array({{{"action", 5}}, "x"})}}),
        record({{"candidateAction", "sqs:ListQueues"}, {"targets", json::array()}},
               {{"eventName", nullptr}}),
        record({{"candidateAction", "sqs:ListQueues"}}, {{"eventName", nullptr}}),
        record({{"candidateAction", "Plain"}}, {{"eventName", nullptr}}),
        record({{"candidateAction", "sqs:ListQueues"}}, {{"eventName", "Named"}}),
    };
    // The window from 1 to 31 January is exactly the 30 days allowed, so it is accepted. Counted
    // back from the clock at 1 February, though, retention begins on 2 January, so the same window
    // also earns the "OutsideRetention" note.
    history->covered = {{"iam", "s3"}, 30, false};
    const auto document = generate(request("2027-01-01T00:00:00Z", "2027-01-31T00:00:00Z"));
    // Comparing the dumped text covers the whole document at once. The json type sorts object
    // keys, so the order of members in the literal is free, but the order of array elements
    // counts. The two calls without an event name merge into one "ListQueues" entry of 2, apart
    // from the one named "Named".
    EXPECT_EQ(document.dump(),
              json::parse(R"({
        "policy": {"Version": "2012-10-17", "Statement": [
          {"Sid": "Iam1", "Effect": "Allow", "Action": ["iam:GetUser"],
           "Resource": ["arn:aws:iam::123456789012:user/alice"]},
          {"Sid": "Iam2", "Effect": "Allow", "Action": ["iam:ListUsers"], "Resource": ["*"]}]},
        "report": {"status": "Generated", "recordCount": 9,
          "unmappedCalls": [
            {"operation": "ListQueues", "candidateAction": "sqs:ListQueues", "count": 2},
            {"operation": "Named", "candidateAction": "sqs:ListQueues", "count": 1},
            {"operation": "Plain", "candidateAction": "Plain", "count": 1}],
          "coverage": [
            {"code": "DataEventsDisabled"},
            {"code": "OutsideRetention", "retainedFrom": "2027-01-02T00:00:00+00:00"},
            {"code": "TruncatedRecords", "count": 2},
            {"code": "ServicesFiltered", "services": ["iam", "s3"]},
            {"code": "UnevaluatedRecords", "count": 2}],
          "warnings": []}})")
                  .dump());
}

TEST_F(PolicyGenerationTest, NoActivityAndTheSizeWarningAtItsBound) {
    // The history is still empty here, and the default window and coverage give no notes, so every
    // list in the report has to be empty.
    const auto quiet = generate(request());
    EXPECT_EQ(quiet["report"]["status"], "NoActivity");
    EXPECT_EQ(quiet["report"]["recordCount"], 0);
    EXPECT_EQ(quiet["policy"]["Statement"], json::array());
    EXPECT_EQ(quiet["report"]["coverage"], json::array());
    EXPECT_EQ(quiet["report"]["warnings"], json::array());

    // Replaces the history with one record whose resource has the given length. The letter needs
    // no JSON escaping, so each added byte makes the policy text exactly one byte longer.
    auto sized = [&](std::size_t resource_bytes) {
        const std::string resource(resource_bytes, 'r');
        history->stored = {record(targets({{"s3:GetObject", resource.c_str()}}))};
        return generate(request());
    };
    // The size with an empty resource is the fixed part of the text. Filling up the difference
    // gives exactly 6144 bytes, which passes, and then 6145, the first size that earns the
    // warning.
    const auto base = sized(0)["policy"].dump().size();
    EXPECT_EQ(sized(6144 - base)["report"]["warnings"], json::array());
    const auto over = sized(6145 - base);
    EXPECT_EQ(over["report"]["status"], "Generated");
    EXPECT_EQ(over["report"]["warnings"],
              json::parse(R"([{"code":"PolicySizeExceeded","characters":6145,"limit":6144}])"));
}

TEST_F(PolicyGenerationTest, RefusalsComeInOrderAndBeforeTheHistoryIsRead) {
    struct Case {
        GenerationRequest input;
        const char* code;
        const char* message;
    };
    // Changes the ARN alone. The window stays valid, so the refusal can come only from the ARN or
    // the role lookup.
    auto with_arn = [&](std::string arn) {
        auto out = request();
        out.role_arn = std::move(arn);
        return out;
    };
    // From 1 October to 30 December is 31 + 30 + 29 = 90 days, so the added nanosecond is what
    // exceeds the retention. "role/reader" finds the role by name but not under its real path.
    const std::vector<Case> cases = {
        {with_arn("arn:aws:iam::999999999999:role/team/reader"), "InvalidInput",
         "roleArn must name a role in this account"},
        {with_arn("arn:aws-cn:iam::123456789012:role/team/reader"), "InvalidInput",
         "roleArn must name a role in this account"},
        {with_arn("arn:aws:iam::123456789012:user/alice"), "InvalidInput",
         "roleArn must name a role in this account"},
        {request("2027-01-30T00:00:00Z", "2027-01-30T00:00:00Z"), "InvalidInput",
         "endTime must be after startTime"},
        {request("2026-10-01T00:00:00Z", "2026-12-30T00:00:00.000000001Z"), "InvalidInput",
         "The window is longer than the audit retention period"},
        {with_arn("arn:aws:iam::123456789012:role/reader"), "NoSuchEntity",
         "Role arn:aws:iam::123456789012:role/reader not found"},
        {with_arn("arn:aws:iam::123456789012:role/missing"), "NoSuchEntity", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.role_arn);
        const auto error = error_of([&] { generate(c.input); });
        EXPECT_EQ(error.code, c.code);
        // An empty message means that only the code is compared; it is used for the missing role,
        // whose refusal comes from the role lookup rather than from generate.
        if (*c.message != '\0') {
            EXPECT_EQ(error.message, c.message);
        }
    }
    // Holds for all the cases together, so it has to stay before the accepted requests below,
    // which do read the history.
    EXPECT_EQ(history->reads, 0);
    // Exactly the retention is accepted; an end in the future too.
    EXPECT_NO_THROW(generate(request("2026-10-01T00:00:00Z", "2026-12-30T00:00:00Z")));
    // The window may run past the clock's 1 February, because generate checks its order and length
    // but never compares the end with the present.
    EXPECT_NO_THROW(generate(request("2027-01-31T00:00:00Z", "2027-03-01T00:00:00Z")));
}

}  // namespace
}  // namespace quoravin::services::iam::policy_generation
