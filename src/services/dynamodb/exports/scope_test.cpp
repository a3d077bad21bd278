/*
 * Checks how export requests become scopes, how scopes are held to a time window, and how a job
 * ledger pages, finds and settles jobs. The scope tests pass one fixed instant as the current
 * time, so bounds can be probed to the nanosecond without reading a clock. Refusals are caught and
 * compared by error code, status or message, and a call that should have thrown but returned is
 * reported as a failure.
 */
#include <gtest/gtest.h>

#include "services/dynamodb/exports/ledger.hpp"
#include "services/dynamodb/exports/scope.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::scope_test {
namespace {

using namespace std::chrono_literals;
namespace messages = models::dynamodb::messages::exports;

const Instant now{std::chrono::seconds{1'700'000'000}};

// With no end given, the end defaults to the current time, so `before_now` is also the length of
// the period. A nullopt leaves the start unset but keeps the incremental part present, which is a
// different shape from a request that has no such part. A negative value puts the start in the
// future.
ExportRequest incremental(std::optional<std::chrono::nanoseconds> before_now,
                          std::optional<Instant> to = std::nullopt) {
    ExportRequest request;
    request.export_type = ExportType::INCREMENTAL_EXPORT;
    IncrementalRequest spec;
    if (before_now) spec.export_from_time = now - *before_now;
    spec.export_to_time = to;
    request.incremental = spec;
    return request;
}

// Folds success and refusal into one string so that both kinds of row fit the same table. Other
// exception types are not caught here and fail the test.
std::string refusal(const ExportRequest& request) {
    try {
        scope::requested(request, now);
    } catch (const AwsError& error) {
        return error.code + " " + error.message;
    }
    return "accepted";
}

TEST(ExportScope, IncrementalPeriodBounds) {
    const std::string period = "ValidationException " + std::string(messages::incremental_period);
    // The rows step just over each bound: 899,999 ms is one millisecond short of 900 s, and 86,400
    // s plus 1 ns is one nanosecond too long. The -1 s row starts after it ends.
    const struct {
        std::chrono::nanoseconds before_now;
        std::string outcome;
    } cases[] = {
        {899'999ms, period},
        {900s, "accepted"},
        {86'400s, "accepted"},
        {86'400s + 1ns, period},
        {-1s, period},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(incremental(c.before_now)), c.outcome) << c.before_now.count();
}

TEST(ExportScope, RequestShapes) {
    // The export type stays unset here, so the request counts as full and the mere presence of an
    // empty incremental part is enough to refuse it.
    ExportRequest full_with_spec;
    full_with_spec.incremental = IncrementalRequest{};
    ExportRequest incremental_with_time = incremental(1h);
    incremental_with_time.export_time = now;
    ExportRequest incremental_without_spec;
    incremental_without_spec.export_type = ExportType::INCREMENTAL_EXPORT;
    const struct {
        ExportRequest request;
        std::string_view message;
    } cases[] = {
        {full_with_spec, messages::incremental_with_full},
        {incremental_with_time, messages::export_time_with_incremental},
        {incremental_without_spec, messages::incremental_without_from},
        {incremental(std::nullopt), messages::incremental_without_from},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.request), "ValidationException " + std::string(c.message));
}

TEST(ExportScope, DefaultsAndWindow) {
    EXPECT_EQ(scope::requested(ExportRequest{}, now), ExportScope{FullScope{now}});
    ExportRequest at;
    at.export_type = ExportType::FULL_EXPORT;
    at.export_time = now - 1h;
    EXPECT_EQ(scope::requested(at, now), ExportScope{FullScope{now - 1h}});
    // The inner parentheses keep the commas of the braced initializer from splitting the macro's
    // arguments.
    EXPECT_EQ(scope::requested(incremental(1h), now),
              ExportScope{(IncrementalScope{now - 1h, now, ExportViewType::NEW_AND_OLD_IMAGES})});

    EXPECT_NO_THROW(scope::within(FullScope{now}, now - 1h, now));
    // Both instants sit exactly on the window's ends, so this fails if either bound becomes
    // exclusive.
    EXPECT_NO_THROW(scope::within(IncrementalScope{now - 1h, now, {}}, now - 1h, now));
    // The incremental scope ends on the upper bound and only its start lies outside, which proves
    // that the start is checked on its own.
    for (const ExportScope& outside : {ExportScope{FullScope{now - 1h - 1ns}}, ExportScope{FullScope{now + 1ns}},
                                       ExportScope{IncrementalScope{now - 2h, now, {}}}}) {
        try {
            scope::within(outside, now - 1h, now);
            // Reached only when nothing was thrown; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidExportTimeException");
            EXPECT_EQ(error.status, 400);
        }
    }
}

// Handed to the ledger as a template argument to tell it which table a job belongs to. The
// reference points into the description, so it is valid only as long as the description is.
const std::string& table_of(const ExportDescription& description) { return description.table_arn; }
using Ledger = ledger::JobLedger<ExportDescription, table_of>;

ExportDescription job(std::string arn, std::string table) {
    ExportDescription description;
    description.export_arn = std::move(arn);
    description.table_arn = std::move(table);
    return description;
}

// Appends the token as a last "next ..." entry, so one vector comparison covers both the jobs and
// whether another page follows.
std::vector<std::string> arns(const models::dynamodb::exports::JobPage<ExportDescription>& page) {
    std::vector<std::string> out;
    for (const auto& description : page.jobs) out.push_back(description.export_arn);
    if (page.next_token) out.push_back("next " + *page.next_token);
    return out;
}

TEST(JobLedger, PagesFindAndSettle) {
    Ledger ledger;
    ledger.add("r1", "e1", job("e1", "t1"));
    ledger.add("r2", "x", job("x", "t1"));
    ledger.add("r1", "e2", job("e2", "t2"));
    ledger.add("r1", "e3", job("e3", "t1"));
    using V = std::vector<std::string>;
    // A token names the first job of the following page: a limit of 1 returns e1 with the token
    // e2, and passing e2 returns that job with the token e3. A limit of 3 fits exactly and gives
    // no token. Job x shares table t1 but was added under r2, so no r1 page shows it.
    const struct {
        ListJobs request;
        V page;
    } cases[] = {
        {{}, V{"e1", "e2", "e3"}},
        {{1, std::nullopt, std::nullopt}, V{"e1", "next e2"}},
        {{1, std::nullopt, "e2"}, V{"e2", "next e3"}},
        {{1, std::nullopt, "e3"}, V{"e3"}},
        {{3, std::nullopt, std::nullopt}, V{"e1", "e2", "e3"}},
        {{std::nullopt, "t1", std::nullopt}, V{"e1", "e3"}},
        {{1, "t1", "e3"}, V{"e3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(arns(ledger.page("r1", c.request)), c.page);
    // Both tokens name jobs that exist but do not belong to the listing asked for: x was added
    // under r2, and e1 belongs to t1 while the filter asks for t2.
    for (const ListJobs& bad : {ListJobs{1, std::nullopt, "x"}, ListJobs{1, "t2", "e1"}}) {
        try {
            ledger.page("r1", bad);
            ADD_FAILURE() << "accepted";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, "Invalid NextToken");
        }
    }

    EXPECT_FALSE(ledger.find("r1", "x"));
    ASSERT_TRUE(ledger.find("r2", "x"));
    auto settled = job("e2", "t2");
    settled.export_status = models::dynamodb::exports::ExportStatus::COMPLETED;
    ledger.settle("e2", settled);
    // Settling an unknown job neither throws nor adds an entry; the last check still finds three
    // jobs, in the order they were added.
    ledger.settle("absent", settled);
    EXPECT_EQ(ledger.find("r1", "e2"), settled);
    EXPECT_EQ(arns(ledger.page("r1", {})), (V{"e1", "e2", "e3"}));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::exports::scope_test
