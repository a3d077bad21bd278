// The services' operation tables against the request layers' lists in operations.hpp, from
// which the operation inventory is generated: the same operations, each with the inventory's
// read-only flag unless the case names it (the inventory derives the flag from the name).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "routes/cloudwatch/operations.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "routes/ecr/operations.hpp"
#include "routes/ecs/descriptor.hpp"
#include "routes/ecs/ecs_endpoint.hpp"
#include "routes/ecs/operations.hpp"
#include "routes/iam/iam.hpp"
#include "routes/iam/operations.hpp"
#include "routes/logs/operations.hpp"
#include "routes/logs/requests.hpp"
#include "routes/route53/health_requests.hpp"
#include "routes/route53/paths.hpp"
#include "routes/s3files/operations.hpp"
#include "routes/s3files/requests.hpp"
#include "routes/s3tables/operations.hpp"
#include "routes/s3tables/requests.hpp"
#include "routes/s3vectors/operations.hpp"
#include "routes/s3vectors/requests.hpp"
#include "routes/ses/operations.hpp"
#include "routes/ses/paths.hpp"
#include "routes/ses/requests.hpp"
#include "routes/sns/operations.hpp"
#include "routes/sns/requests.hpp"
#include "routes/sqs/operations.hpp"
#include "routes/sqs/requests.hpp"
#include "services/observability/registry/inventory.hpp"
#include "services/s3/families/families.hpp"

namespace quoravin::routes {
namespace {

struct Row {
    std::string name;
    bool read_only;
};

template <class Rows>
std::vector<Row> rows_of(const Rows& rows) {
    std::vector<Row> out;
    for (const auto& row : rows) out.push_back({std::string(row.name), row.read_only});
    return out;
}

// Route 53's health-check operations, which its health checks serve through their own table.
constexpr std::array<std::string_view, 9> route53_health_operations{
    "CreateHealthCheck",   "GetHealthCheck",       "ListHealthChecks",
    "GetHealthCheckCount", "GetHealthCheckStatus", "UpdateHealthCheck",
    "DeleteHealthCheck",   "ListTagsForResource",  "ChangeTagsForResource"};

struct Case {
    std::string_view service;
    std::vector<std::string_view> listed;
    std::vector<Row> table;
    std::set<std::string> unlike_inventory{};
};

TEST(OperationTables, ListTheInventorysOperationsWithItsReadOnlyFlags) {
    const std::vector<Case> cases{
        {sqs::operations::service,
         {sqs::operations::names.begin(), sqs::operations::names.end()},
         rows_of(sqs::operation_rows())},
        {sns::operations::service,
         {sns::operations::names.begin(), sns::operations::names.end()},
         rows_of(sns::operation_rows())},
        {logs::operations::service,
         {logs::operations::names.begin(), logs::operations::names.end()},
         rows_of(logs::operation_rows()),
         // Reads only, as its reply's wait says; "Filter" is no read prefix of the inventory.
         {"FilterLogEvents"}},
        {cloudwatch::operations::service,
         {cloudwatch::operations::names.begin(), cloudwatch::operations::names.end()},
         rows_of(cloudwatch::operation_rows())},
        // IAM's area modules, gathered in one index.
        {iam::operations::service,
         {iam::operations::names.begin(), iam::operations::names.end()},
         rows_of(iam::operation_rows())},
        {s3files::operations::service,
         {s3files::operations::names.begin(), s3files::operations::names.end()},
         rows_of(s3files::operation_rows())},
        {s3tables::operations::service,
         {s3tables::operations::names.begin(), s3tables::operations::names.end()},
         rows_of(s3tables::operation_rows())},
        {s3vectors::operations::service,
         {s3vectors::operations::names.begin(), s3vectors::operations::names.end()},
         rows_of(s3vectors::operation_rows())},
        {ses::operations::service,
         {ses::operations::names.begin(), ses::operations::names.end()},
         rows_of(ses::operation_rows())},
        {ecr::operations::service,
         {ecr::operations::names.begin(), ecr::operations::names.end()},
         rows_of(ecr::EcrEndpoint::operation_rows())},
        {ecs::operations::service,
         {ecs::operations::names.begin(), ecs::operations::names.end()},
         rows_of(ecs::EcsEndpoint::operation_rows())},
    };
    const auto& inventory = services::observability::registry::inventory::document();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service));
        std::set<std::string> listed(c.listed.begin(), c.listed.end());
        std::set<std::string> tabled;
        for (const auto& row : c.table) {
            tabled.insert(row.name);
            const auto& entry = inventory.at(std::string(c.service)).at(row.name);
            EXPECT_EQ(row.read_only,
                      entry.at("read_only").get<bool>() != c.unlike_inventory.contains(row.name))
                << row.name;
        }
        EXPECT_EQ(tabled, listed);
        EXPECT_EQ(c.table.size(), listed.size());
    }
}

// Route 53 lists its operations by path (routes/route53/paths.hpp), not in the inventory: its
// health checks' reads are the "Get" and "List" operations.
TEST(OperationTables, Route53HealthCheckRowsReadOnlyAsTheirNamesSay) {
    for (const auto& row : route53::health::check_operation_rows()) {
        EXPECT_EQ(row.read_only, row.name.starts_with("Get") || row.name.starts_with("List"))
            << row.name;
    }
}

TEST(OperationTables, FindEachRowByItsExactName) {
    for (const auto& row : sqs::operation_rows()) {
        EXPECT_EQ(sqs::operation_named(row.name), &row);
    }
    for (const auto& row : cloudwatch::operation_rows()) {
        EXPECT_EQ(cloudwatch::operation_named(row.name), &row);
    }
    for (const auto& row : iam::operation_rows()) {
        EXPECT_EQ(iam::operation_named(row.name), &row) << row.name;
    }
    // Names that differ in case or by a prefix are other names.
    for (const std::string_view name : {"sendmessage", "SendMessag", "SendMessageX", ""}) {
        EXPECT_EQ(sqs::operation_named(name), nullptr) << name;
    }
    for (const std::string_view name : {"putmetricdata", "PutMetric", "PutMetricDataX", ""}) {
        EXPECT_EQ(cloudwatch::operation_named(name), nullptr) << name;
    }
    for (const std::string_view name : {"getuser", "GetUse", "GetUserX", "GetRolePolicies", ""}) {
        EXPECT_EQ(iam::operation_named(name), nullptr) << name;
    }
}

// The names a service's requests can carry to its dispatch, beside its table: every operation
// its list (or model) names finds its row by that name, and every row is named by some request
// the endpoint routes, so that no row is unreachable and no routed name falls through to the
// unknown-operation answer.
struct Reachable {
    std::string_view service;
    std::set<std::string> listed;  // the endpoint's operation list
    std::set<std::string> routed;  // the names the endpoint's routing can hand the dispatch
    std::vector<std::string> rows;
    // The name of the row a lookup finds; none for no row.
    std::function<std::optional<std::string>(std::string_view)> find;
};

template <class Rows>
std::vector<std::string> names_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.name);
    return out;
}

template <class Names>
std::set<std::string> set_of(const Names& names) {
    return {names.begin(), names.end()};
}

// The S3-family operations the request classifier tells apart for `family`, from the index
// it classifies by (each template reaches its own operation: the index's own tests).
std::set<std::string> classified(std::string_view family) {
    std::set<std::string> out;
    const auto& operations =
        services::s3::families::index().document()["families"][std::string(family)]["operations"];
    for (const auto& [name, operation] : operations.items()) out.insert(name);
    return out;
}

// What ECR's routing hands the dispatch for a call whose target names `name`.
std::set<std::string> ecr_targets(const std::set<std::string>& names) {
    std::set<std::string> out;
    for (const auto& name : names) {
        AwsRequest request;
        request.headers["x-amz-target"] = std::string(ecr::target_prefix) + name;
        if (const auto operation = ecr::operation_of(request)) out.insert(*operation);
    }
    return out;
}

// What ECS's routing hands the dispatch for a call whose target names `name`.
std::set<std::string> ecs_targets(const std::set<std::string>& names) {
    std::set<std::string> out;
    for (const auto& name : names) {
        AwsRequest request;
        request.headers["x-amz-target"] = std::string(ecs::target_prefix) + name;
        out.insert(ecs::action(request));
    }
    return out;
}

// SES hands over the v1 "Action" as sent and a v2 path's operation through its path rules.
std::set<std::string> ses_routes() {
    auto out = set_of(ses::operations::names);
    for (const auto& rule : ses::paths::rules) out.insert(std::string(rule.operation));
    return out;
}

// What Route 53's routing hands the health checks: the operation of each path rule whose
// path (its "{x}" a check id) the endpoint sends to them.
std::set<std::string> route53_health_routes() {
    std::set<std::string> out;
    for (const auto& rule : route53::paths::rules) {
        std::vector<std::string> segments{std::string(route53::paths::version)};
        std::string_view rest = rule.pattern;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const auto segment = rest.substr(0, slash);
            segments.emplace_back(segment == "{x}" ? "check-1" : segment);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (!route53::paths::health_path(segments)) continue;
        const auto operation = route53::paths::operation(rule.method, segments);
        if (operation) out.insert(std::string(*operation));
    }
    return out;
}

// A table's lookup as the name of the row it finds. A lookup answering a row for every name
// (SQS's, SNS's) answers an unnamed one for a name it does not serve.
template <class Find>
std::function<std::optional<std::string>(std::string_view)> finder(Find find) {
    return [find](std::string_view name) -> std::optional<std::string> {
        std::string_view found;
        if constexpr (std::is_pointer_v<decltype(find(name))>) {
            const auto* row = find(name);
            if (row == nullptr) return std::nullopt;
            found = row->name;
        } else {
            found = find(name).name;
        }
        if (found.empty()) return std::nullopt;
        return std::string(found);
    };
}

TEST(OperationTables, EveryListedOperationReachesItsRowAndEveryRowIsRouted) {
    const std::vector<Reachable> cases{
        {"s3files", set_of(s3files::operations::names), classified("s3files"),
         names_of(s3files::operation_rows()), finder(s3files::operation_named)},
        {"s3tables", set_of(s3tables::operations::names), classified("s3tables"),
         names_of(s3tables::operation_rows()), finder(s3tables::operation_named)},
        {"s3vectors", set_of(s3vectors::operations::names), classified("s3vectors"),
         names_of(s3vectors::operation_rows()), finder(s3vectors::operation_named)},
        {"ses", set_of(ses::operations::names), ses_routes(), names_of(ses::operation_rows()),
         finder(ses::operation_named)},
        {"ecr", set_of(ecr::operations::names), ecr_targets(set_of(ecr::operations::names)),
         names_of(ecr::EcrEndpoint::operation_rows()), finder(ecr::EcrEndpoint::operation_named)},
        {"ecs", set_of(ecs::operations::names), ecs_targets(set_of(ecs::operations::names)),
         names_of(ecs::EcsEndpoint::operation_rows()), finder(ecs::EcsEndpoint::operation_named)},
        {"sqs", set_of(sqs::operations::names), set_of(sqs::operations::names),
         names_of(sqs::operation_rows()), finder(sqs::operation_named)},
        {"sns", set_of(sns::operations::names), set_of(sns::operations::names),
         names_of(sns::operation_rows()), finder(sns::operation_named)},
        {"logs", set_of(logs::operations::names), set_of(logs::operations::names),
         names_of(logs::operation_rows()), finder(logs::operation_named)},
        {"cloudwatch", set_of(cloudwatch::operations::names), set_of(cloudwatch::operations::names),
         names_of(cloudwatch::operation_rows()), finder(cloudwatch::operation_named)},
        {"iam", set_of(iam::operations::names), set_of(iam::operations::names),
         names_of(iam::operation_rows()), finder(iam::operation_named)},
        {"route53 health checks", set_of(route53_health_operations), route53_health_routes(),
         names_of(route53::health::check_operation_rows()),
         finder(route53::health::check_operation_named)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service));
        for (const auto& name : c.listed) {
            EXPECT_EQ(c.find(name), name) << "listed without its row";
        }
        for (const auto& name : c.routed) {
            EXPECT_EQ(c.find(name), name) << "routed without its row";
        }
        for (const auto& name : c.rows) {
            EXPECT_TRUE(c.routed.contains(name)) << name << ": a row no request reaches";
            EXPECT_TRUE(c.listed.contains(name)) << name << ": a row the list leaves out";
        }
        EXPECT_EQ(c.rows.size(), c.listed.size());
        // Found only as written: not in another case, nor by a longer name.
        for (const auto& name : c.listed) {
            std::string lower = name;
            for (auto& letter : lower) {
                if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
            }
            EXPECT_EQ(c.find(lower), std::nullopt) << lower;
            EXPECT_EQ(c.find(name + "X"), std::nullopt) << name;
        }
    }
}

}  // namespace
}  // namespace quoravin::routes
