/*
 * Tests batch job handling in two layers: pure functions such as parse_csv, percent_decode,
 * validate_operation, tags and page, then whole requests sent to an S3Control built over in-memory
 * fakes. Table-driven cases pass through outcome_line, which turns a returned value or a thrown
 * refusal into one string, so successes and refusals sit in the same table. Between the layers,
 * the job log tests drive Book and Book::Change directly on a ControlState. The BatchJobs fixture
 * then creates jobs from a manifest stored in the fake S3, and its restart test stops the control
 * and opens another on the same store and log directory.
 */
#include "services/s3control/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/date_time.hpp"
#include "routes/s3control/requests.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/book.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control::jobs {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// Role that create_input puts in its request; JobsTestAuthorizer lets it through because it
// refuses only kDeniedRole.
constexpr const char* kJobsRole = "arn:aws:iam::000000000000:role/batch";
constexpr const char* kDeniedRole = "arn:aws:iam::000000000000:role/denied";

// Records, one per line, fields joined by "|"; or the refusal's message.
std::string csv_line(std::string_view text) {
    // Errors come back as the bare message, without status or code, so a case can name either the
    // parsed records or the refusal text.
    return outcome_line(
        [&] {
            std::string out;
            for (const auto& record : parse_csv(text)) {
                // The separator goes in only once there is some output, so a first record that
                // renders as nothing leaves no trace: a lone pair of quotes (one record, one empty
                // field) and empty input (no record) both give an empty string. A later empty
                // record does show, as two line feeds in a row.
                if (!out.empty()) out += "\n";
                for (std::size_t k = 0; k < record.size(); ++k) {
                    out += (k ? "|" : "") + record[k];
                }
            }
            return out;
        },
        {.form = "{message}"});
}

TEST(BatchManifestCsv, ReadsRecordsAsTheManifestRulesSay) {
    // The cases fix where quoting and line endings count. A quote is special only at the start of
    // a field, so x"y keeps its quote; after a closing quote only a comma or a line ending may
    // follow, so "k"x is malformed. A carriage return without a line feed is ordinary data,
    // whether inside a line or at the end of the text. Spaces are kept, and percent escapes stay
    // as written because decoding is a separate step.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"src,a.txt\nsrc,b%20c.txt\n", "src|a.txt\nsrc|b%20c.txt"},
        {"a,b\r\nc,d\r\n", "a|b\nc|d"},
        {"a,b\nc,d", "a|b\nc|d"},
        {"a,b\n\nc,d\n", "a|b\n\nc|d"},
        {"a,\"k,1\"\n", "a|k,1"},
        {"a,\"say \"\"hi\"\"\"\n", "a|say \"hi\""},
        {"a,\"k\"x\n", "Malformed CSV"},
        {"a,\"open\n", "Unclosed CSV field"},
        {"a,b\rc\n", "a|b\rc"},
        {"a,b\r", "a|b\r"},
        {"a,x\"y\n", "a|x\"y"},
        {"a,\"\"", "a|"},
        {"\"\"", ""},
        {"", ""},
        {"a,\xff\n", "Manifest must be UTF-8"},
        {" a , b \n", " a | b "},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(csv_line(text), expected) << text;
    }
}

// The limit is tested when a line ending closes a record. After 10000 ended records, a trailing
// "b,k" without a line feed is still returned as record 10001, while the same text with the line
// feed is refused.
TEST(BatchManifestCsv, RefusesTheTenThousandAndFirstEndedRecord) {
    std::string text;
    for (int k = 0; k < 10000; ++k) text += "b,k\n";
    EXPECT_EQ(parse_csv(text).size(), 10000U);
    EXPECT_EQ(parse_csv(text + "b,k").size(), 10001U);
    EXPECT_EQ(csv_line(text + "b,k\n"), "Manifest limit exceeded");
}

TEST(BatchManifestKeys, DecodeEscapesAndKeepThePlusSign) {
    // A percent sign needs two more characters, so "x%4" is refused. A plus sign may stand as the
    // first of the two: "%+7x" decodes to byte 7 followed by x, but "%++" and "%-1" fail. UTF-8 is
    // judged on the whole decoded text, which is why "%C3%A9" passes as one character and "%FF"
    // fails with the other message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%2Fb", "a/b"},
        {"a+b", "a+b"},
        {"%20", " "},
        {"%+7x", "\x07x"},
        {"%41%62", "Ab"},
        {"x%4", "Bad encoded key"},
        {"x%", "Bad encoded key"},
        {"%zz", "Bad encoded key"},
        {"%FF", "Bad key encoding"},
        {"%\xc3\xa9", "Bad encoded key"},
        {"%C3%A9", "\xc3\xa9"},
        {"%++", "Bad encoded key"},
        {"%-1", "Bad encoded key"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(outcome_line([&] { return percent_decode(text); }, {.form = "{message}"}),
                  expected)
            << text;
    }
}

TEST(BatchParameters, OperationsTheRunnerServesPass) {
    const std::string unavailable =
        "501 NotImplemented: This batch operation variant is unavailable";
    // Each operation is an object with a single key: the operation's name, mapped to its
    // parameters. Refusals come in two kinds: 501 for variants that are not served, such as a copy
    // with StorageClass or a Lambda schema of 2.0, and 400 for bad values in a served one. Mode
    // and Status are case-sensitive, a retention date needs its zone, and a date in 2001 passes,
    // so validation does not require a date in the future.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"S3DeleteObjectTagging", json::object()}}, "ok"},
        {{{"S3DeleteObjectTagging", {{"x", 1}}}}, unavailable},
        {{{"S3DeleteObjectTagging", nullptr}}, unavailable},
        {{{"S3PutObjectAcl", json::object()}}, unavailable},
        {{{"S3PutObjectCopy",
           {{"TargetResource", "arn:aws:s3:::dst"}, {"TargetKeyPrefix", "copies/"}}}},
         "ok"},
        {{{"S3PutObjectCopy",
           {{"TargetResource", "arn:aws:s3:::dst"}, {"StorageClass", "STANDARD"}}}},
         unavailable},
        {{{"S3PutObjectCopy", {{"TargetResource", "dst"}}}},
         "400 InvalidRequest: Expected local S3 bucket ARN"},
        {{{"S3PutObjectCopy", {{"TargetResource", "arn:aws:s3:::dst/p"}}}},
         "400 InvalidRequest: Expected local S3 bucket ARN"},
        {{{"S3PutObjectCopy", json::object()}}, "400 InvalidRequest: Missing TargetResource"},
        {{{"LambdaInvoke",
           {{"FunctionArn", "arn:aws:lambda:us-east-1:000000000000:function:f"},
            {"InvocationSchemaVersion", "1.0"}}}},
         "ok"},
        {{{"LambdaInvoke",
           {{"FunctionArn", "arn:aws:lambda:us-east-1:000000000000:function:f"},
            {"InvocationSchemaVersion", "2.0"}}}},
         unavailable},
        {{{"LambdaInvoke", {{"FunctionArn", "arn:aws:sqs:us-east-1:000000000000:q"}}}},
         unavailable},
        {{{"S3PutObjectTagging", json::object()}}, "400 InvalidRequest: Tags must be a list"},
        {{{"S3PutObjectRetention",
           {{"Retention", {{"Mode", "GOVERNANCE"}, {"RetainUntilDate", "2001-01-01T00:00:00Z"}}}}}},
         "ok"},
        {{{"S3PutObjectRetention",
           {{"Retention", {{"Mode", "governance"}, {"RetainUntilDate", "2031-01-01T00:00:00Z"}}}}}},
         "400 InvalidRequest: Invalid retention"},
        {{{"S3PutObjectRetention",
           {{"Retention", {{"Mode", "COMPLIANCE"}, {"RetainUntilDate", "2031-01-01T00:00:00"}}}}}},
         "400 InvalidRequest: Invalid retention"},
        {{{"S3PutObjectLegalHold", {{"LegalHold", {{"Status", "ON"}}}}}}, "ok"},
        {{{"S3PutObjectLegalHold", {{"LegalHold", {{"Status", "on"}}}}}},
         "400 InvalidRequest: Invalid legal hold"},
    };
    for (const auto& [operation, expected] : cases) {
        // The lambda returns nothing, so a valid operation is reported through the passed text
        // "ok".
        EXPECT_EQ(
            outcome_line(
                [&] { validate_operation(operation.begin().key(), operation.begin().value()); },
                {.form = "{status} {code}: {message}", .passed = "ok"}),
            expected)
            << operation.dump();
    }
}

// Ten tags, a 128-letter key and a 256-letter value are the largest accepted; one more of any of
// them is refused. Keys differing only in case count as distinct, a repeated key is refused, and
// an empty value is fine where a missing or numeric one is not.
TEST(BatchParameters, TagListsFollowTheirLimits) {
    const auto tag = [](std::string key, json value) {
        return json{{"Key", key}, {"Value", value}};
    };
    json ten = json::array();
    for (int k = 0; k < 10; ++k) ten.push_back(tag("k" + std::to_string(k), "v"));
    // Copied before the extra tag is added, so the ten-tag case keeps exactly ten.
    json eleven = ten;
    eleven.push_back(tag("k10", "v"));
    const std::vector<std::pair<json, std::string>> cases = {
        {ten, "10"},
        {eleven, "Invalid tags"},
        {json::array({tag("a", ""), tag("A", "x")}), "2"},
        {json::array({tag("a", "1"), tag("a", "2")}), "Invalid tags"},
        {json::array({tag("", "1")}), "Missing Key"},
        {json::array({json{{"Key", "a"}}}), "Tag value is required"},
        {json::array({tag("a", 1)}), "Tag value is required"},
        {json::array({tag(std::string(128, 'k'), std::string(256, 'v'))}), "1"},
        {json::array({tag(std::string(129, 'k'), "v")}), "Invalid tags"},
        {json::array({tag("k", std::string(257, 'v'))}), "Invalid tags"},
        {json::object(), "Tags must be a list"},
        {json(), "Tags must be a list"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(
            outcome_line([&] { return std::to_string(tags(value).size()); }, {.form = "{message}"}),
            expected)
            << value.dump();
    }
}

// An object ARN is split at the first slash after the bucket, so src/a//b gives bucket src and key
// a//b with its double slash kept. Both parts must be non-empty and the region field must be
// blank. A bucket ARN may have no slash at all.
TEST(BatchParameters, ArnFormsAndEntityTags) {
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"arn:aws:s3:::src/manifest.csv", "src|manifest.csv"},
        {"arn:aws:s3:::src/a//b", "src|a//b"},
        {"arn:aws:s3:::/k", "Expected local S3 object ARN"},
        {"arn:aws:s3:::src/", "Expected local S3 object ARN"},
        {"arn:aws:s3:::src", "Expected local S3 object ARN"},
        {"arn:aws:s3:us-east-1::src/k", "Expected local S3 object ARN"},
    };
    for (const auto& [arn, expected] : objects) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          const auto [bucket, key] = object_arn(arn);
                          return bucket + "|" + key;
                      },
                      {.form = "{message}"}),
                  expected);
    }
    EXPECT_EQ(bucket_arn("arn:aws:s3:::rep"), "rep");
    for (const auto* bad : {"arn:aws:s3:::", "rep", "arn:aws:s3:::rep/x"}) {
        EXPECT_EQ(outcome_line([&] { return bucket_arn(bad); }, {.form = "{message}"}),
                  "Expected local S3 bucket ARN");
    }
    // Surrounding quotes are ignored on either side of the comparison, but letter case still
    // counts.
    EXPECT_TRUE(etag_matches("\"abc\"", "abc"));
    EXPECT_TRUE(etag_matches("abc", "\"abc\""));
    EXPECT_FALSE(etag_matches("ABC", "\"abc\""));
}

TEST(BatchListing, PagesByOffsetAndClampedLimit) {
    // Expected text is "offset limit" for a listing of 7 items. Offset 7 equals the item count and
    // is accepted as an empty last page, while 8 is out of range. One leading plus sign is
    // tolerated, but a blank, a minus sign or an overflowing number is not. A NextToken that is
    // not a string is ignored. MaxResults is clamped to 1 through 1000, yet -1 and 1.5 fall back
    // to the default of 100 and are not clamped.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "0 100"},
        {{{"NextToken", "+3"}}, "3 100"},
        {{{"NextToken", "7"}}, "7 100"},
        {{{"NextToken", "8"}}, "Invalid token"},
        {{{"NextToken", "abc"}}, "Invalid token"},
        {{{"NextToken", ""}}, "Invalid token"},
        {{{"NextToken", "-1"}}, "Invalid token"},
        {{{"NextToken", " 1"}}, "Invalid token"},
        {{{"NextToken", "++1"}}, "Invalid token"},
        {{{"NextToken", "99999999999999999999999"}}, "Invalid token"},
        {{{"NextToken", 3}}, "0 100"},
        {{{"MaxResults", 0}}, "0 1"},
        {{{"MaxResults", 5000}}, "0 1000"},
        {{{"MaxResults", -1}}, "0 100"},
        {{{"MaxResults", 1.5}}, "0 100"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          // Goes through the route's own decoding of ListJobs, so the cases cover
                          // JSON type handling together with the paging arithmetic.
                          const auto [offset, limit] =
                              page(routes::s3control::decoded<ListJobs>(input).page, 7);
                          return std::to_string(offset) + " " + std::to_string(limit);
                      },
                      {.form = "{message}"}),
                  expected)
            << input.dump();
    }
}

TEST(BatchJobResults, AppendAcrossChunksAndLeaveOlderVersionsAlone) {
    using models::s3control::JobResults;
    // Success varies with k and the code is k as text, so a result stored at the wrong index or in
    // the wrong chunk compares unequal.
    const auto result = [](std::size_t k) { return JobResult{k % 3 == 0, std::to_string(k)}; };
    std::vector<JobResults> versions{JobResults()};
    std::vector<JobResult> plain;
    // Two full chunks and five more results, so appending crosses two chunk boundaries and ends in
    // a partly filled chunk.
    for (std::size_t k = 0; k < 2 * JobResults::chunk_size + 5; ++k) {
        // Keeps the value after each append, so versions[n] holds exactly the first n results and
        // can later serve as the expected prefix of length n.
        versions.push_back(versions.back().appended(result(k)));
        plain.push_back(result(k));
    }
    // Rechecks older versions after all appends are done; a later append that wrote into storage
    // shared with an earlier version would show up here. The step of 37 only samples them, to
    // limit the quadratic comparison.
    for (std::size_t n = 0; n < versions.size(); n += 37) {
        ASSERT_EQ(versions[n].size(), n);
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(versions[n][k], plain[k]) << n << " " << k;
    }
    const auto& all = versions.back();
    // Equality must depend on the contents alone, whether the value grew one result at a time or
    // was built from a vector at once.
    EXPECT_EQ(all, JobResults(plain));
    // Covers nothing, exactly one chunk, one result past it, the full length, and a count beyond
    // the end, which prefix must cut down to the full length.
    for (const std::size_t count : {std::size_t{0}, JobResults::chunk_size,
                                    JobResults::chunk_size + 1, all.size(), all.size() + 9}) {
        EXPECT_EQ(all.prefix(count), versions[std::min(count, all.size())]) << count;
    }
    EXPECT_FALSE(all.prefix(3) == all.prefix(4));
}

TEST(BatchJobLog, RecordsReplayToTheSameJobAndOutcomesReplayIdempotently) {
    ControlState live;
    // One task has no version and the other an empty version string; comparing the replayed lists
    // with the live ones checks that the log keeps the two apart.
    const auto tasks = std::make_shared<const std::vector<JobTask>>(
        std::vector<JobTask>{{"src", "a", std::nullopt}, {"src", "b", ""}});
    // The log text of the two changes, in the order made; replay depends on that order because the
    // outcome refers to a job the first text creates.
    std::vector<std::string> texts;
    {
        Book::Change change(live);
        // The stray "tasks" member in the document must not be stored, since the tasks travel
        // separately in JobLists; the check for "tasks" further down relies on this.
        change.put_job("j", {{"JobId", "j"}, {"Status", "Ready"}, {"tasks", "dropped"}},
                       JobLists{tasks, std::make_shared<const models::s3control::JobResults>()});
        // A change writes to the state as it is staged: no commit call follows, yet live holds the
        // job and its outcome after these scopes end.
        texts.push_back(change.record_text());
    }
    {
        Book::Change change(live);
        change.put_outcome("j", 0, {true, ""},
                           models::s3control::record(
                               {{"JobId", "j"},
                                {"Status", "Active"},
                                {"ProgressSummary",
                                 {{"NumberOfTasksSucceeded", 1}, {"NumberOfTasksFailed", 0}}}}));
        texts.push_back(change.record_text());
        // Task 0 already has its result, so staging index 0 a second time is a programming error
        // and throws instead of overwriting or appending.
        EXPECT_THROW(change.put_outcome("j", 0, {true, ""}, live[Member::jobs].find("j")[0]),
                     std::logic_error);
    }
    ControlState replayed;
    for (const auto& text : texts) Book::replay(replayed, json::parse(text));
    // Applying the outcome text again must change nothing: the comparisons below still expect a
    // single result, as in the live state.
    Book::replay(replayed, json::parse(texts[1]));
    EXPECT_EQ(*replayed.find(Member::jobs, "j"), *live.find(Member::jobs, "j"));
    EXPECT_EQ(*replayed.lists("j"), *live.lists("j"));
    EXPECT_EQ(live.lists("j")->result_count(), 1U);
    EXPECT_FALSE(live.find(Member::jobs, "j")->contains("tasks"));
    // A rolled back outcome leaves the lists as they were.
    Book::Change change(live);
    change.put_outcome(
        "j", 1, {false, "NoSuchKey"},
        models::s3control::record(
            {{"JobId", "j"},
             {"Status", "Active"},
             {"ProgressSummary", {{"NumberOfTasksSucceeded", 1}, {"NumberOfTasksFailed", 1}}}}));
    // The replayed state still holds one result, so equality afterwards shows that the second
    // outcome was taken out of the live lists again.
    change.rollback();
    EXPECT_EQ(*live.lists("j"), *replayed.lists("j"));
}

TEST(BatchJobLog, OutcomeSizesFollowTheFullCount) {
    // Sizes kept change by change (one outcome, then two in one change, then a rolled back one)
    // equal the sizes counted afresh from the whole state.
    ControlState live;
    const Book book("000000000000");
    engine::DocumentSizes kept;
    // Starts the kept sizes from the empty state; from here on they are changed only by refresh
    // and restore.
    book.reset(live, &kept);
    const auto tasks = std::make_shared<const std::vector<JobTask>>(std::vector<JobTask>{
        {"src", "a", std::nullopt}, {"src", "bb", "v1"}, {"src", "ccc", std::nullopt}});
    // The counts are running totals for the job and not the result of one task, so when two
    // failures follow one success the summaries read 1/1 and then 1/2.
    const auto outcome = [](int succeeded, int failed) {
        return models::s3control::record(
            {{"JobId", "j"},
             {"Status", "Active"},
             {"ProgressSummary",
              {{"NumberOfTasksSucceeded", succeeded}, {"NumberOfTasksFailed", failed}}}});
    };
    // Counts the whole state into a new DocumentSizes and compares the totals; the step name tells
    // which change made the kept sizes drift.
    const auto expect_fresh = [&](const char* step) {
        engine::DocumentSizes fresh;
        book.reset(live, &fresh);
        EXPECT_EQ(kept.total(), fresh.total()) << step;
    };
    {
        Book::Change change(live);
        change.put_job("j", {{"JobId", "j"}, {"Status", "Ready"}},
                       JobLists{tasks, std::make_shared<const models::s3control::JobResults>()});
        // Must follow the staging: refresh needs the new state as well as the replaced values that
        // the change remembers, so that it can swap the old sizes for the new ones.
        book.refresh(live, change.replaced(), &kept);
    }
    expect_fresh("created");
    {
        Book::Change change(live);
        change.put_outcome("j", 0, {true, ""}, outcome(1, 0));
        book.refresh(live, change.replaced(), &kept);
    }
    expect_fresh("one outcome");
    {
        Book::Change change(live);
        // Two outcomes for the same job in one change, so the sizes must account for both results
        // while the job's record is replaced only once overall.
        change.put_outcome("j", 1, {false, "NoSuchKey"}, outcome(1, 1));
        change.put_outcome("j", 2, {false, "AccessDenied"}, outcome(1, 2));
        book.refresh(live, change.replaced(), &kept);
        // Puts the old values back and corrects the sizes in the same call; the total must return
        // to that of the state with one outcome.
        book.restore(live, change.take(), &kept);
    }
    expect_fresh("two outcomes rolled back");
}

// Allows every role but the denied one.
class JobsTestAuthorizer final : public BatchAuthorizer {
  public:
    // Holds the only role check in this class; action, resource and version are ignored, so a
    // refusal depends on the role alone.
    void require_version(std::string_view role, std::string_view, std::string_view,
                         const std::optional<std::string>&) const override {
        if (role == kDeniedRole) {
            throw AwsError("AccessDenied", "Service role permission denied", 403);
        }
    }
    void require_lens_export(std::string_view, std::string_view, std::string_view) const override {}
    // Answers with an empty object and runs nothing, whatever the role or payload.
    json invoke_lambda(std::string_view, std::string_view, const json&) const override {
        return json::object();
    }
    void require(std::string_view role, std::string_view action,
                 std::string_view resource) const override {
        // Delegates without a version, so checks with and without one give the same answer for a
        // role.
        require_version(role, action, resource, std::nullopt);
    }
};

// GoogleTest builds a new fixture for each test, so jobs, buckets and log files never carry over
// between tests. Within one test, the store, directory, clock and fake S3 outlive the control,
// which lets a test stop it and open another on the same data.
class BatchJobs : public ::testing::Test {
  protected:
    // Declared first and therefore destroyed last, after the control whose change log lives in
    // this directory.
    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    // Time stands still unless a test moves it, so CreationTime can be compared exactly. Declared
    // before s3, whose initializer uses it.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        *models::date_time::parse_rfc3339("2026-03-10T15:00:00Z"));
    std::shared_ptr<s3::S3> s3 =
        s3::S3::with_limits(s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                               std::make_shared<s3::testing::MemoryCatalog>(),
                                               std::make_shared<ids::RandomIds>(), clock),
                            {});
    std::shared_ptr<S3Control> control;
    // Tag of the manifest uploaded last. create_input copies it into the request, so it has to
    // match the object named there.
    std::string etag;

    void SetUp() override {
        // src holds the manifest and is named in its rows; rep is the bucket that receives the
        // report.
        for (const auto* bucket : {"src", "rep"}) {
            s3->bucket_settings().create_bucket_with_acl(bucket, "us-east-1", std::nullopt);
        }
        // The second key is written with an escape, so a created job also shows whether keys were
        // decoded.
        etag = s3->objects()
                   .put_object("src", "manifest.csv", "src,a.txt\nsrc,b%20c.txt\n", {}, {})
                   ->etag;
        control = open();
    }

    // Builds a control on the fixture's store and directory, so calling it again after stop reads
    // back what the previous one saved. The object store and authorizer are installed before
    // start, so they are in place when saved jobs are loaded.
    std::shared_ptr<S3Control> open() {
        auto log = test_change_log(directory.path());
        auto opened = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        opened->jobs().install_store(std::make_shared<s3::batch::S3BatchObjects>(s3, nullptr));
        opened->jobs().set_authorizer(std::make_shared<JobsTestAuthorizer>());
        opened->start(store, log);
        return opened;
    }

    // A complete, valid request that tests alter in one place. The token identifies the request:
    // the same token with the same contents returns the existing job. ConfirmationRequired makes
    // the new job start as Suspended, so it stays put until a test changes its status.
    json create_input(std::string token) const {
        return {
            {"AccountId", test_account},
            {"ClientRequestToken", std::move(token)},
            {"RoleArn", kJobsRole},
            {"Operation", {{"S3PutObjectTagging", {{"TagSet", {{{"Key", "k"}, {"Value", "v"}}}}}}}},
            {"Manifest",
             {{"Spec",
               {{"Format", "S3BatchOperations_CSV_20180820"}, {"Fields", {"Bucket", "Key"}}}},
              {"Location", {{"ObjectArn", "arn:aws:s3:::src/manifest.csv"}, {"ETag", etag}}}}},
            {"Report",
             {{"Enabled", true},
              {"Bucket", "arn:aws:s3:::rep"},
              {"Format", "Report_CSV_20180820"},
              {"ReportScope", "AllTasks"},
              {"Prefix", "r"}}},
            {"Priority", 10},
            {"ConfirmationRequired", true}};
    }

    // Always uses us-east-1, so a job in another region has to be created by a different route.
    json call(const std::string& operation, json input) {
        return call_operation(*control, test_account, operation, std::move(input), "us-east-1");
    }

    // Gives status, code and message of a refused call, or "accepted" when it succeeds. An
    // accepted call keeps its effects, which the quota test uses to fill the last place.
    std::string refusal(const std::string& operation, json input) {
        return outcome_line([&] { call(operation, std::move(input)); },
                            {.form = "{status} {code}: {message}", .passed = "accepted"});
    }

    // A live job of its own, planted whole.
    void plant(const std::string& id, std::string_view status) {
        // Bypasses CreateJob and with it the manifest, the validation and the quota. The token is
        // derived from the id, so planted jobs cannot collide with each other or with the tokens
        // used in the tests.
        control->transact([&](S3Control::Transaction& change, const Book&) {
            change.put_job(id,
                           {{"JobId", id},
                            {"region", "us-east-1"},
                            {"Status", status},
                            {"token", "planted-" + id}},
                           models::s3control::JobLists{});
            return json::object();
        });
    }
};

TEST_F(BatchJobs, CreateJobReadsTheManifestAndReplaysItsToken) {
    const auto id = call("CreateJob", create_input("tok1")).at("JobId").get<std::string>();
    const auto job = call("DescribeJob", {{"JobId", id}}).at("Job");
    // Suspended and not Ready, because the request asks for confirmation.
    EXPECT_EQ(job.at("Status"), "Suspended");
    EXPECT_EQ(job.at("ProgressSummary"), (json{{"TotalNumberOfTasks", 2},
                                               {"NumberOfTasksSucceeded", 0},
                                               {"NumberOfTasksFailed", 0}}));
    EXPECT_EQ(job.at("CreationTime"), "2026-03-10T15:00:00+00:00");
    EXPECT_EQ(job.at("JobArn"), "arn:aws:s3:us-east-1:000000000000:job/" + id);
    // Internal members of the record, and Arn, which the reply carries as JobArn, must not leak
    // into the description.
    for (const auto* hidden : {"region", "token", "request", "tasks", "results", "Arn"}) {
        EXPECT_FALSE(job.contains(hidden)) << hidden;
    }
    const auto found = find_job(*control->snapshot(), id);
    ASSERT_TRUE(found);
    // Tasks keep the manifest's order with decoded keys, b%20c.txt becoming "b c.txt". The
    // manifest has no version column, so the versions are absent.
    EXPECT_EQ(*found->lists.tasks, (std::vector<JobTask>{{"src", "a.txt", std::nullopt},
                                                         {"src", "b c.txt", std::nullopt}}));
    // The same request replies the same job, also once the manifest is gone.
    s3->objects().delete_object("src", "manifest.csv", std::nullopt);
    // Works only if the token is looked up before the manifest is read; otherwise the deleted
    // object would turn a harmless retry into an error.
    EXPECT_EQ(call("CreateJob", create_input("tok1")).at("JobId"), id);
    auto other = create_input("tok1");
    other["Description"] = "another";
    EXPECT_EQ(refusal("CreateJob", other),
              "409 IdempotencyException: Token reused with different parameters");
    auto fraction = create_input("tok1");
    // The json library's own comparison treats 10 and 10.0 as equal, so the check for an identical
    // request has to be stricter than that.
    fraction["Priority"] = 10.0;
    EXPECT_EQ(refusal("CreateJob", fraction),
              "409 IdempotencyException: Token reused with different parameters");
    // Neither the replay nor the two refused calls added a job.
    EXPECT_EQ(call("ListJobs", json::object()).at("Jobs").size(), 1U);
}

TEST_F(BatchJobs, BadRequestsStoreNothing) {
    // Builds a valid request and applies one change to it. The token is the same in all cases; if
    // one were wrongly accepted, the next would fail with an idempotency conflict.
    const auto with = [&](auto change) {
        auto input = create_input("t");
        change(input);
        return input;
    };
    int manifests = 0;
    const auto manifest = [&](std::string body) {
        // A new key for each body, so manifests uploaded for earlier cases still match their tags
        // when the requests are finally sent.
        const auto key = "bad" + std::to_string(++manifests) + ".csv";
        // Overwrites the fixture's tag. The cases that use manifest.csv come first in the table,
        // and a braced list is evaluated in order, so their requests were already built with the
        // original tag.
        etag = s3->objects().put_object("src", key, body, {}, {})->etag;
        return with([&](json& input) {
            input["Manifest"]["Location"] = {{"ObjectArn", "arn:aws:s3:::src/" + key},
                                             {"ETag", etag}};
        });
    };
    std::string rows;
    // 10001 rows with no line feed after the last. parse_csv returns them all, so the refusal has
    // to come from the job's task limit and not from the parser's own.
    for (int k = 0; k < 10001; ++k) rows += "src,k" + std::to_string(k) + (k < 10000 ? "\n" : "");
    // Each request breaks one rule. Priority 2147483648 is one above the largest signed 32-bit
    // value, and the 65-letter token is one letter too long. Tags may be absent but not null.
    // Swapped manifest columns are an unavailable variant, while Fields of the wrong type is a bad
    // request. A blank line counts as a record with one empty field, hence the column mismatch.
    const std::vector<std::pair<json, std::string>> cases = {
        {with([](json& input) {
             input["Operation"] = {{"S3PutObjectAcl", json::object()}};
         }),
         "501 NotImplemented: This batch operation variant is unavailable"},
        {with([](json& input) { input["ManifestGenerator"] = json::object(); }),
         "501 NotImplemented: This batch operation variant is unavailable"},
        {with([](json& input) { input["Operation"] = json::object(); }),
         "400 InvalidRequest: Exactly one operation is required"},
        {with([](json& input) { input["Manifest"]["Location"]["ETag"] = "\"0000\""; }),
         "400 InvalidRequest: Manifest ETag does not match"},
        {with([](json& input) {
             input["Manifest"]["Spec"]["Fields"] = {"Key", "Bucket"};
         }),
         "501 NotImplemented: This batch operation variant is unavailable"},
        {with([](json& input) { input["Manifest"]["Spec"]["Fields"] = "Bucket,Key"; }),
         "400 InvalidRequest: Manifest fields are required"},
        {with([](json& input) { input["Priority"] = -1; }), "400 InvalidRequest: Invalid priority"},
        {with([](json& input) { input["Priority"] = 2147483648LL; }),
         "400 InvalidRequest: Invalid priority"},
        {with([](json& input) { input["Priority"] = "5"; }),
         "400 InvalidRequest: Invalid priority"},
        {with([](json& input) { input.erase("Priority"); }),
         "400 InvalidRequest: Invalid priority"},
        {with([](json& input) { input["ClientRequestToken"] = std::string(65, 't'); }),
         "400 InvalidRequest: Idempotency token is too long"},
        {with([](json& input) { input["Tags"] = nullptr; }),
         "400 InvalidRequest: Tags must be a list"},
        {with([](json& input) { input["RoleArn"] = kDeniedRole; }),
         "403 AccessDenied: Service role permission denied"},
        {with([](json& input) { input["Report"]["Bucket"] = "arn:aws:s3:::nowhere"; }),
         "404 NoSuchBucket: The specified bucket does not exist"},
        {with([](json& input) {
             input["Report"] = {{"Format", "Report_CSV_20180820"}};
         }),
         "400 InvalidRequest: Report Enabled is required"},
        {with([](json& input) { input["Report"]["ExpectedBucketOwner"] = "111111111111"; }),
         "403 AccessDenied: Access denied"},
        {manifest("src\n"), "400 InvalidRequest: Manifest column mismatch"},
        {manifest("src,\"a\n"), "400 InvalidRequest: Unclosed CSV field"},
        {manifest("src,a\nnowhere,b\n"), "404 NoSuchBucket: The specified bucket does not exist"},
        {manifest("src,a\n\nsrc,b\n"), "400 InvalidRequest: Manifest column mismatch"},
        {manifest("src,\n"), "400 InvalidRequest: Empty object key"},
        {manifest(""), "400 InvalidRequest: Manifest task limit exceeded"},
        {manifest(rows), "400 InvalidRequest: Manifest task limit exceeded"},
    };
    for (const auto& [input, expected] : cases) {
        // The dump is cut to 300 characters to keep failure output readable.
        EXPECT_EQ(refusal("CreateJob", input), expected) << input.dump().substr(0, 300);
    }
    // Looks at the stored lists as well as the listing, so leftovers without a visible job are
    // found too.
    EXPECT_TRUE(control->snapshot()->job_lists.empty());
    EXPECT_EQ(call("ListJobs", json::object()).at("Jobs"), json::array());
}

TEST_F(BatchJobs, TheQuotaCountsLiveJobs) {
    const auto first = call("CreateJob", create_input("first")).at("JobId").get<std::string>();
    // 999 planted jobs and the one created above make 1000 live jobs, which is the quota. Planting
    // avoids a thousand full CreateJob calls.
    for (int k = 1; k < 1000; ++k) {
        char id[40];
        // Zero-padding gives 36 characters in UUID form, which fits the buffer with its
        // terminator.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
        // Ready and Suspended jobs alike must count towards the quota.
        plant(id, k % 2 ? "Ready" : "Suspended");
    }
    EXPECT_EQ(refusal("CreateJob", create_input("second")),
              "429 TooManyRequestsException: Job quota exceeded");
    // A repeated token creates nothing, so it must succeed even with the quota full.
    EXPECT_EQ(call("CreateJob", create_input("first")).at("JobId"), first);
    // Cancelling leaves 999 live jobs: the second request then takes the free place and the third
    // is refused again.
    call("UpdateJobStatus", {{"JobId", first}, {"RequestedJobStatus", "Cancelled"}});
    EXPECT_EQ(refusal("CreateJob", create_input("second")), "accepted");
    EXPECT_EQ(refusal("CreateJob", create_input("third")),
              "429 TooManyRequestsException: Job quota exceeded");
}

TEST_F(BatchJobs, StatusPriorityAndTagsChangeByTheirRules) {
    const auto id = call("CreateJob", create_input("tok")).at("JobId").get<std::string>();
    // Returns the new status, or the refusal message, so the steps below read as a sequence. Order
    // matters, since each step starts from the status the previous one left.
    const auto status = [&](std::string requested) {
        return outcome_line(
            [&] {
                return call("UpdateJobStatus", {{"JobId", id}, {"RequestedJobStatus", requested}})
                    .at("Status")
                    .get<std::string>();
            },
            {.form = "{message}"});
    };
    // A Suspended job can go to Ready but not to Paused. Asking for the status a job already has
    // is refused too, and Active cannot be requested from Ready.
    EXPECT_EQ(status("Paused"), "Invalid job transition");
    EXPECT_EQ(status("Ready"), "Ready");
    EXPECT_EQ(status("Ready"), "Invalid job transition");
    EXPECT_EQ(status("Active"), "Invalid job transition");
    EXPECT_EQ(status("Paused"), "Paused");
    EXPECT_EQ(status("Paused"), "Invalid job transition");
    EXPECT_EQ(call("UpdateJobPriority", {{"JobId", id}, {"Priority", 5}}),
              (json{{"JobId", id}, {"Priority", 5}}));
    EXPECT_EQ(status("Cancelled"), "Cancelled");
    // A finished job gets its own message, different from that of a forbidden transition.
    EXPECT_EQ(status("Cancelled"), "Job is terminal");
    // The job is already cancelled, so this shows that the priority value is checked before the
    // job's status.
    EXPECT_EQ(refusal("UpdateJobPriority", {{"JobId", id}, {"Priority", 1.5}}),
              "400 InvalidRequest: Invalid priority");
    EXPECT_EQ(refusal("UpdateJobPriority", {{"JobId", id}, {"Priority", 1}}),
              "400 InvalidRequest: Terminal jobs cannot change priority");
    // Tags can still be read, replaced and deleted on a cancelled job, unlike its priority.
    EXPECT_EQ(call("GetJobTagging", {{"JobId", id}}), (json{{"Tags", json::array()}}));
    const json tags = {{{"Key", "a"}, {"Value", "1"}}};
    call("PutJobTagging", {{"JobId", id}, {"Tags", tags}});
    EXPECT_EQ(call("GetJobTagging", {{"JobId", id}}), (json{{"Tags", tags}}));
    // Leaving Tags out is an error and does not clear the existing tags; that takes
    // DeleteJobTagging.
    EXPECT_EQ(refusal("PutJobTagging", {{"JobId", id}}), "400 InvalidRequest: Tags must be a list");
    call("DeleteJobTagging", {{"JobId", id}});
    EXPECT_EQ(call("GetJobTagging", {{"JobId", id}}), (json{{"Tags", json::array()}}));
    EXPECT_EQ(refusal("DescribeJob", {{"JobId", "nope"}}), "404 NoSuchJob: Job does not exist");
    auto in_west = create_input("west");
    in_west["AccountId"] = test_account;
    // Calls the route directly to choose us-west-2. The id is real, but looking it up from
    // us-east-1 must behave as if the job did not exist.
    const auto west =
        routes::s3control::answer(control->components(), "CreateJob", in_west, "us-west-2")
            .at("JobId");
    EXPECT_EQ(refusal("DescribeJob", {{"JobId", west}}), "404 NoSuchJob: Job does not exist");
}

TEST_F(BatchJobs, ListingPagesAndFiltersByStatus) {
    std::vector<std::string> ids;
    for (const auto* token : {"a", "b", "c"}) {
        ids.push_back(call("CreateJob", create_input(token)).at("JobId").get<std::string>());
    }
    // The listing is ordered by job id and not by creation, so the expected ids are sorted to
    // match.
    std::sort(ids.begin(), ids.end());
    call("UpdateJobStatus", {{"JobId", ids[1]}, {"RequestedJobStatus", "Ready"}});
    std::vector<std::string> seen;
    json input{{"MaxResults", 1}};
    // Three jobs at one per page need three pages; the bound also ends the loop if the token never
    // becomes null.
    for (int pages = 0; pages < 4; ++pages) {
        const auto reply = call("ListJobs", input);
        for (const auto& job : reply.at("Jobs")) {
            seen.push_back(job.at("JobId"));
            // A listing gives only the operation's name, not its parameters, and omits details
            // such as the role.
            EXPECT_EQ(job.at("Operation"), "S3PutObjectTagging");
            EXPECT_FALSE(job.contains("RoleArn"));
        }
        if (reply.at("NextToken").is_null()) break;
        input["NextToken"] = reply.at("NextToken");
    }
    EXPECT_EQ(seen, ids);
    EXPECT_EQ(call("ListJobs", {{"JobStatuses", {"Suspended"}}}).at("Jobs").size(), 2U);
    // An empty status list matches no job; it does not mean that the filter is off.
    EXPECT_EQ(call("ListJobs", {{"JobStatuses", json::array()}}).at("Jobs").size(), 0U);
    // Offset 3 equals the number of jobs, so it is a valid position with nothing after it and no
    // next token.
    EXPECT_EQ(call("ListJobs", {{"NextToken", "3"}}),
              (json{{"Jobs", json::array()}, {"NextToken", nullptr}}));
    EXPECT_EQ(refusal("ListJobs", {{"NextToken", "abc"}}), "400 InvalidRequest: Invalid token");
}

TEST_F(BatchJobs, RestartKeepsJobsTheirListsAndOutcomes) {
    const auto id = call("CreateJob", create_input("tok")).at("JobId").get<std::string>();
    // An outcome as the runner stages it.
    control->transact([&](S3Control::Transaction& change, const Book&) {
        // Works on a copy of the job; the record and the outcome are then staged together, so the
        // failure count and the result list stay in step.
        auto job = *find_job(change.state(), id);
        json record = job.value();
        record["ProgressSummary"]["NumberOfTasksFailed"] = 1;
        record["Status"] = "Active";
        change.put_outcome(id, 0, {false, "NoSuchKey"}, models::s3control::record(record));
        return json::object();
    });
    // A copy that stays usable after the control it came from is stopped and replaced.
    const auto before = *find_job(*control->snapshot(), id);
    // Stopped before the next one opens, as both use the same store and log directory.
    control->stop();
    control = open();
    const auto after = find_job(*control->snapshot(), id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value(), before.value());
    EXPECT_EQ(after->lists, before.lists);
    EXPECT_EQ(after->lists.result_count(), 1U);
    // The next task follows from the number of results: one outcome is recorded, so work resumes
    // at the second task.
    EXPECT_EQ(after->lists.next_task()->key, "b c.txt");
    // The checkpoint writes the lists inside the record and reads them back.
    const Book book(test_account);
    // Round trip through the checkpoint document alone, apart from the log that the restart may
    // replay.
    const auto state = book.load(book.document(*control->snapshot()), {});
    EXPECT_EQ(*state.lists(id), before.lists);
    // A result is written together with the task it belongs to. Only the first task has one, so
    // the array has one entry although the job has two tasks.
    EXPECT_EQ(state_value(*control->snapshot())["jobs"][id]["results"],
              (json::array({{{"bucket", "src"},
                             {"key", "a.txt"},
                             {"version", nullptr},
                             {"success", false},
                             {"code", "NoSuchKey"}}})));
}

}  // namespace
}  // namespace quoravin::services::s3control::jobs
