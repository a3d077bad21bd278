/*
 * Tests the parsing of read options, the check of filters against key attributes, the cutting of
 * pages and the reply built from a page. Requests are made in memory and parsed directly, with no
 * service or table behind them. Paging is fed from a list of items with made-up sizes that counts
 * how many were pulled, so the tests can see whether it read further than it reported. Refusals
 * are compared by their full message.
 */
#include "services/dynamodb/reads/reads.hpp"

#include <gtest/gtest.h>

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/paging/paging.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::reads {
namespace {

namespace model = models::dynamodb;
namespace conditions = model::conditions;
namespace model_reads = model::reads;
using expression::References;
using expression::Substitutions;

// Gives the name of the resolved Select, or the error's message without its code, so that accepted
// and refused requests fit in one table of cases. No key condition is involved, hence the empty
// References.
std::string outcome(const ReadRequest& request, ReadMode mode) {
    return test_support::outcome_line(
        [&] {
            auto substitutions =
                Substitutions::of(request.attributes.names, request.attributes.values);
            const auto shape = ReadShape::parse(request, substitutions, References{}, mode);
            return std::string(model_reads::name(shape.select));
        },
        {.form = "{message}"});
}

ReadRequest request(std::optional<Select> select, conditions::ReadProjection projection,
                    std::optional<std::string> index = std::nullopt) {
    ReadRequest out;
    out.table = model::TableRef::parse("t");
    out.select = select;
    out.projection = std::move(projection);
    out.index = std::move(index);
    return out;
}

TEST(DynamoReadShape, SelectAgainstProjectionAndIndex) {
    const std::string invalid = "One or more parameter values were invalid: ";
    const conditions::ProjectionText text{"a"};
    const std::vector<std::string> names{"a"};
    struct Case {
        ReadRequest request;
        ReadMode mode;
        std::string expected;
    };
    // Covers a projection in both styles against each kind of Select, then requests without a
    // projection. The two messages about a missing index differ only in the word for the mode. The
    // two cases with neither Select nor projection show the default: projected attributes with an
    // index, all attributes without.
    const Case cases[] = {
        {request(Select::ALL_ATTRIBUTES, text), ReadMode::Query,
         invalid + "Cannot specify the ProjectionExpression when choosing to get ALL_ATTRIBUTES"},
        {request(Select::SPECIFIC_ATTRIBUTES, text), ReadMode::Query, "SPECIFIC_ATTRIBUTES"},
        {request(std::nullopt, text), ReadMode::Scan, "SPECIFIC_ATTRIBUTES"},
        {request(Select::COUNT, names), ReadMode::Scan,
         invalid + "Cannot specify the AttributesToGet when choosing to get COUNT"},
        {request(Select::SPECIFIC_ATTRIBUTES, conditions::AllAttributes{}), ReadMode::Scan,
         invalid + "Must specify the AttributesToGet or ProjectionExpression when choosing to "
                   "get SPECIFIC_ATTRIBUTES"},
        {request(Select::ALL_PROJECTED_ATTRIBUTES, conditions::AllAttributes{}), ReadMode::Scan,
         "ALL_PROJECTED_ATTRIBUTES can be used only when Scanning using an IndexName"},
        {request(Select::ALL_PROJECTED_ATTRIBUTES, conditions::AllAttributes{}), ReadMode::Query,
         "ALL_PROJECTED_ATTRIBUTES can be used only when Querying using an IndexName"},
        {request(std::nullopt, conditions::AllAttributes{}, "i"), ReadMode::Query,
         "ALL_PROJECTED_ATTRIBUTES"},
        {request(std::nullopt, conditions::AllAttributes{}), ReadMode::Query, "ALL_ATTRIBUTES"},
        {request(Select::COUNT, conditions::AllAttributes{}), ReadMode::Scan, "COUNT"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.request, c.mode), c.expected);

    // A value used by no expression is refused even when all else is valid.
    auto unused = request(std::nullopt, conditions::ProjectionText{"#a"});
    // The name is used by the projection and the value by nothing, so only the value may appear in
    // the message.
    unused.attributes.names = {{"#a", "a"}};
    unused.attributes.values = {{":x", model::value::S{"x"}}};
    EXPECT_EQ(outcome(unused, ReadMode::Scan),
              "Value provided in ExpressionAttributeValues unused in expressions: keys: {:x}");
}

TEST(DynamoReadShape, FilterOnKeyNamesTheFilter) {
    // Both keys are strings: "pk" is the hash key and "sk" the range key.
    const model::key::KeySchema schema{{"pk", model::key::ScalarType::S},
                                       model::key::KeyElement{"sk", model::key::ScalarType::S}};
    auto expression = request(std::nullopt, conditions::AllAttributes{});
    // The key is in the second half of the OR, behind an allowed attribute, so a check that
    // stopped at the first path would miss it.
    expression.filter = model_reads::FilterText{"extra = :v OR sk = :v"};
    expression.attributes.values = {{":v", model::value::S{"x"}}};
    auto legacy = request(std::nullopt, conditions::AllAttributes{});
    legacy.filter = model_reads::LegacyFilter{
        {{"sk", model::conditions::ComparisonOperator::EQ, {model::value::S{"x"}}}}};
    const auto refusal = [&](const ReadRequest& r) {
        const auto subs = Substitutions::of(r.attributes.names, r.attributes.values);
        // Parsed outside outcome_line, so an error in parsing fails the test by itself and cannot
        // pass for the refusal of a key.
        auto shape = ReadShape::parse(r, subs, {}, ReadMode::Query);
        return test_support::outcome_line([&] { shape.keys_unfiltered(schema); },
                                          {.form = "{message}", .passed = "none"});
    };
    EXPECT_EQ(refusal(expression),
              "Filter Expression can only contain non-primary key attributes: Primary key "
              "attribute: sk");
    // Same key and same refusal, but the message names the legacy parameter, taken from the
    // filter_name that parse set.
    EXPECT_EQ(refusal(legacy),
              "QueryFilter can only contain non-primary key attributes: Primary key attribute: sk");
}

// A sequence over items of the given sizes, each a one-attribute item numbered in order.
struct Items {
    std::vector<paging::PageItem> items;
    // How many items have been handed out, and also the index of the next one.
    std::size_t pulled = 0;
    // Sizes are given, not measured from the items, so a case can pass the page limit with tiny
    // items. The attribute n is the item's place in the list, counted from 0.
    explicit Items(const std::vector<std::uint64_t>& sizes) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            items.push_back({std::make_shared<const model::Item>(model::Item{
                                 {"n", model::value::N{model::Number::count(i)}}}),
                             sizes[i]});
        }
    }
    paging::Sequence sequence() {
        // Captures this, so the Items object must outlive the sequence. At the end it gives
        // nullopt however often it is called.
        return [this]() -> std::optional<paging::PageItem> {
            if (pulled == items.size()) return std::nullopt;
            return items[pulled++];
        };
    }
};

// Limit and page size apply to the items read, before the filter decides what is kept. Each case
// gives the item sizes, the limit, whether the filter rejects everything, and the expected items
// read, items kept and whether a last key is set.
TEST(DynamoPaging, LimitsCountWhatWasRead) {
    const std::uint64_t big = 307'200;
    struct Case {
        std::vector<std::uint64_t> sizes;
        std::optional<std::uint32_t> limit;
        bool filter_rejects_all;
        std::uint64_t read;
        std::size_t kept;
        bool cut;
    };
    // In the first case three items make 921,600 bytes, under the limit of 1,048,576, and the
    // fourth brings the sum to 1,228,800. The item that passes the limit is still part of the
    // page. With a limit of 3 and two items the sequence runs out first, so there is no last key.
    const Case cases[] = {
        // Four items of 300 KiB pass the 1 MiB page limit: the page ends after the fourth.
        {{big, big, big, big, big, big}, std::nullopt, false, 4, 4, true},
        // Limit 1 with a filter that rejects the item: nothing kept, yet a last key.
        {{10, 10, 10}, 1, true, 1, 0, true},
        // Limit equal to the items left still cuts the page.
        {{10, 10}, 2, false, 2, 2, true},
        {{10, 10}, 3, false, 2, 2, false},
        {{}, std::nullopt, false, 0, 0, false},
    };
    // The items are numbered from 0 and no case has more than six, so none has n equal to 99 and
    // this filter rejects them all.
    const auto none = Substitutions::of({}, {{":z", model::value::N{model::Number::count(99)}}});
    auto rejecting = expression::parser::condition(expression::parser::ExpressionKind::Filter,
                                                   "n = :z", none);
    for (const auto& c : cases) {
        Items items(c.sizes);
        const auto page = paging::page(items.sequence(), c.limit, 1'048'576,
                                       c.filter_rejects_all ? &rejecting.value : nullptr);
        EXPECT_EQ(page.read, c.read);
        EXPECT_EQ(page.kept.size(), c.kept);
        EXPECT_EQ(page.last != nullptr, c.cut);
        // Paging must stop at the last item it counts. Pulling one more to see whether anything
        // follows would break this, and it explains why a limit equal to the number of items still
        // leaves a last key.
        EXPECT_EQ(items.pulled, c.read) << "pulled past the page";
    }
}

TEST(DynamoReadShape, RespondProjectsAndCounts) {
    auto r = request(std::nullopt, conditions::ProjectionText{"b"});
    r.capacity = model::capacity::ReturnCapacity::TOTAL;
    auto shape = ReadShape::parse(r, Substitutions::of({}, {}), {}, ReadMode::Scan);
    paging::Page page;
    page.kept.push_back(std::make_shared<const model::Item>(
        model::Item{{"a", model::value::S{"x"}}, {"b", model::value::S{"y"}}}));
    // Two read and one kept, as if a filter had rejected the other. The two numbers differ so that
    // a reply mixing up its counts would fail.
    page.read = 2;
    page.bytes = 0;
    // A minimal view: the whole item serves as the last key, and the units are put unchanged into
    // the table's share, where the checks below read them.
    const ViewReply view{[](const Item& item) { return item; },
                         [](CapacityUnits units) { return ConsumedCapacity{"t", {}, {}, units}; }};
    auto reply = shape.respond(page, view);
    ASSERT_TRUE(reply.items);
    EXPECT_EQ(model::value::to_json(*reply.items->at(0)).dump(), R"({"b":{"S":"y"}})");
    EXPECT_EQ(reply.count, 1u);
    EXPECT_EQ(reply.scanned_count, 2u);
    // page.last was never set, so the reply has no key to continue from.
    EXPECT_FALSE(reply.last_evaluated_key);
    // An empty page still costs half a unit, a whole one consistent.
    EXPECT_EQ(reply.capacity->consumed.table_units, 1u);
    // The same shape and page are used again with two fields changed. Consistent reading doubles
    // the minimum of 1 to 2, and COUNT drops the items while the capacity is still reported.
    shape.consistent_read = true;
    shape.select = Select::COUNT;
    reply = shape.respond(page, view);
    EXPECT_EQ(reply.capacity->consumed.table_units, 2u);
    EXPECT_FALSE(reply.items);
}

TEST(DynamoReadShape, NamesProjection) {
    // All attributes and no names: there is nothing to project and nothing unused, so the result
    // is empty and no error is thrown.
    EXPECT_FALSE(names_projection(conditions::AllAttributes{}, {}));
    // The result is applied to an item to show that "#p" was resolved to Price; the attribute x is
    // cut away.
    const auto projected =
        names_projection(conditions::ProjectionText{"#p"}, {{"#p", "Price"}});
    ASSERT_TRUE(projected);
    EXPECT_EQ(model::value::to_json(projected->apply(model::Item{
                                        {"Price", model::value::S{"1"}}, {"x", model::value::S{"2"}}}))
                  .dump(),
              R"({"Price":{"S":"1"}})");
    try {
        // The plain name list cannot use "#p", so the leftover name is refused. If nothing is
        // thrown, ADD_FAILURE fails the test.
        names_projection(std::vector<std::string>{"a"}, {{"#p", "Price"}});
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message,
                  "Value provided in ExpressionAttributeNames unused in expressions: keys: {#p}");
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::reads
