#include "routes/ec2/call.hpp"

#include <gtest/gtest.h>

#include "models/request_parameters.hpp"
#include "test_support/rendered_nodes.hpp"

namespace quoravin::routes::ec2::call {
namespace {

using models::query::Pairs;
using models::query::QueryParams;
using test_support::rendered;

Call call_of(Pairs pairs) { return Call{Region("us-east-1"), QueryParams(std::move(pairs))}; }

// "code: message" of what `read` throws, or "none".
template <class Read>
std::string refusal(Read&& read) {
    try {
        read();
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    return "none";
}

TEST(Ec2Call, FiltersInGroupOrderWithTheirValues) {
    const struct {
        Pairs pairs;
        std::vector<DescribeFilter> expected;
    } cases[] = {
        {{{"Filter.1.Value.1", "x"}}, {}},
        {{{"Filter.2.Name", "b"},
          {"Filter.1.Value.2", "y"},
          {"Filter.1.Name", "a"},
          {"Filter.1.Value.1", "x"}},
         {{"a", {"x", "y"}}, {"b", {}}}},
        // The first Name of a group names it; member forms read like the plain ones.
        {{{"Filter.1.Name", "a"}, {"Filter.1.Name", "z"}, {"Filter.1.Value.member.1", "v"}},
         {{"a", {"v"}}}},
        {{{"Filter.3.Name", "c"}, {"filter.1.Name", "lower"}, {"Filter.x.Name", "bad"}},
         {{"c", {}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_of(c.pairs).filters(), c.expected) << c.pairs.front().first;
    }
}

TEST(Ec2Call, TagsForOneResourceType) {
    const Call call = call_of({
        {"TagSpecification.2.ResourceType", "instance"},
        {"TagSpecification.2.Tag.1.Key", "b"},
        {"TagSpecification.1.ResourceType", "instance"},
        {"TagSpecification.1.Tag.2.Key", "k"},
        {"TagSpecification.1.Tag.1.Key", "k"},
        {"TagSpecification.1.Tag.1.Value", "v"},
        {"TagSpecification.1.Tag.3.Value", "no key"},
        {"TagSpecification.3.Tag.1.Key", "no type"},
        {"TagSpecification.4.ResourceType", "vpc"},
        {"TagSpecification.4.Tag.1.Key", "net"},
    });
    EXPECT_EQ(call.tags_for("instance"), (std::vector<Tag>{{"k", "v"}, {"k", ""}, {"b", ""}}));
    EXPECT_EQ(call.tags_for("vpc"), (std::vector<Tag>{{"net", ""}}));
    EXPECT_TRUE(call.tags_for("Instance").empty());
}

TEST(Ec2Call, PageChecksMaxResultsAndKeepsTheToken) {
    const struct {
        Pairs pairs;
        std::optional<std::uint64_t> max_results;
        std::optional<std::string> token;
        std::string error;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, "none"},
        {{{"MaxResults", "5"}, {"NextToken", ""}}, 5, "", "none"},
        {{{"MaxResults", "1000"}, {"MaxResults", "4"}}, 1000, std::nullopt, "none"},
        {{{"MaxResults", "+007"}, {"NextToken", "not checked here"}},
         7,
         "not checked here",
         "none"},
        {{{"MaxResults", "4"}},
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter MaxResults: 4 is outside 5..1000"},
        {{{"MaxResults", "1001"}},
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter MaxResults: 1001 is outside 5..1000"},
        {{{"MaxResults", "-5"}},
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter MaxResults: -5 is outside 5..1000"},
        {{{"MaxResults", "ten"}},
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter MaxResults: ten"},
        {{{"MaxResults", ""}},
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter MaxResults: "},
    };
    for (const auto& c : cases) {
        const Call call = call_of(c.pairs);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(refusal([&] { call.page(); }), c.error);
        if (c.error != "none") continue;
        const auto page = call.page();
        EXPECT_EQ(page.max_results, c.max_results);
        EXPECT_EQ(page.next_token, c.token);
    }
}

TEST(Ec2Call, PagedAfterSelectionLetsTheSelectionRefuseFirst) {
    // The describe refuses its selection when `selection_refused`; else it answers the page
    // request it was given. Each row: what the describe saw, in order, and what came out.
    const struct {
        Pairs pairs;
        bool selection_refused;
        std::vector<std::optional<std::uint64_t>> seen;
        std::string outcome;
    } cases[] = {
        {{{"MaxResults", "7"}}, false, {7}, "7"},
        {{{"MaxResults", "7"}}, true, {7}, "InvalidVpcID.NotFound: vpc-9"},
        // A refused paging first runs the describe on a default request.
        {{{"MaxResults", "4"}},
         false,
         {std::nullopt},
         "InvalidParameterValue: Invalid value for parameter MaxResults: 4 is outside 5..1000"},
        {{{"MaxResults", "4"}}, true, {std::nullopt}, "InvalidVpcID.NotFound: vpc-9"},
    };
    for (const auto& c : cases) {
        const Call call = call_of(c.pairs);
        std::vector<std::optional<std::uint64_t>> seen;
        std::string outcome;
        const auto error = refusal([&] {
            const auto max = paged_after_selection(call, [&](const PageRequest& request) {
                seen.push_back(request.max_results);
                if (c.selection_refused) throw AwsError("InvalidVpcID.NotFound", "vpc-9", 404);
                return request.max_results;
            });
            outcome = std::to_string(max.value_or(0));
        });
        SCOPED_TRACE(c.outcome);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(error == "none" ? outcome : error, c.outcome);
    }
}

TEST(Ec2Call, FlagIsExactlyTrueOrFalse) {
    const struct {
        Pairs pairs;
        std::string outcome;
    } cases[] = {
        {{{"Egress", "true"}, {"Egress", "x"}}, "true"},
        {{{"Egress", "false"}}, "false"},
        {{}, "MissingParameter: The request must contain the parameter Egress"},
        {{{"egress", "true"}}, "MissingParameter: The request must contain the parameter Egress"},
        {{{"Egress", "True"}}, "InvalidParameterValue: Invalid value for parameter Egress: True"},
        {{{"Egress", ""}}, "InvalidParameterValue: Invalid value for parameter Egress: "},
    };
    for (const auto& c : cases) {
        std::string outcome;
        const auto error =
            refusal([&] { outcome = call_of(c.pairs).flag("Egress") ? "true" : "false"; });
        EXPECT_EQ(error == "none" ? outcome : error, c.outcome);
    }
}

AwsRequest request(Pairs query, std::string body, std::optional<std::string> content_type) {
    AwsRequest r;
    r.region = Region("us-east-1");
    r.service = ServiceName("ec2");
    r.method = body.empty() ? "GET" : "POST";
    r.path = "/";
    r.query = std::move(query);
    r.body = std::move(body);
    if (content_type) r.headers["content-type"] = *content_type;
    return r;
}

TEST(Ec2Call, ParametersAreTheQueryThenTheBodyReadAsAForm) {
    const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
    const struct {
        AwsRequest request;
        Pairs expected;
    } cases[] = {
        {request({{"Action", "A"}}, "Action=B&b=c+d&&e&f=1=2", form),
         {{"Action", "A"}, {"Action", "B"}, {"b", "c d"}, {"e", ""}, {"f", "1=2"}}},
        {request({}, "a=%zz%4&b=%41%62&c=%FF%C3", "text/plain"),
         {{"a", "%zz%4"}, {"b", "Ab"}, {"c", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {request({}, "Action=DescribeRegions", "application/json"),
         {{"Action", "DescribeRegions"}}},
        {request({{"q", "1"}}, "", std::nullopt), {{"q", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.body.str());
        EXPECT_EQ(parameters(c.request).pairs(), c.expected);
        // The same list when the gateway has decoded the request, whichever protocol and
        // whether or not it read the body.
        for (const auto protocol :
             {models::request::Protocol::Query, models::request::Protocol::Json}) {
            auto decoded = c.request;
            decoded.parameters = models::request::RequestParameters::decode(decoded, protocol);
            EXPECT_EQ(parameters(decoded).pairs(), c.expected);
        }
    }
    // The gateway's decoding of a form is the one list: it is not made again.
    auto shared = request({{"Action", "A"}}, "b=c", form);
    shared.parameters = models::request::RequestParameters::decode(
        request({{"Action", "Decoded"}}, "", std::nullopt), models::request::Protocol::Query);
    EXPECT_EQ(parameters(shared).pairs(), (Pairs{{"Action", "Decoded"}}));
}

TEST(Ec2Call, PagedWritesItemsThenTheTokenWhenThereIsOne) {
    const auto item = [](const std::string& text) { return XmlNode::leaf("anything", text); };
    EXPECT_EQ(rendered(paged("tagSet", Page<std::string>{}, item)), "<tagSet></tagSet>");
    EXPECT_EQ(rendered(paged("tagSet", Page<std::string>{{"a", "b"}, "T"}, item)),
              "<tagSet><item>a</item><item>b</item></tagSet><nextToken>T</nextToken>");
    EXPECT_EQ(rendered(paged("set", Page<std::string>{{}, ""}, item)),
              "<set></set><nextToken></nextToken>");
    EXPECT_EQ(rendered(done()), "<return>true</return>");
}

}  // namespace
}  // namespace quoravin::routes::ec2::call
