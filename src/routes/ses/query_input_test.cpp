/*
 * Tests the form decoding and the XML rendering of the SES query protocol. The decoding cases
 * compare one line of text, either the action and the dumped input or the error, so that accepted
 * and refused requests fit in one table. The slot limit is tested through insert directly and
 * through query_input, and the rendering through node.
 */
#include "routes/ses/query_input.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ses {
namespace {

using nlohmann::json;

// The input of the pairs, or the error's code and message.
std::string decoded(const models::request::Pairs& pairs) {
    // The refusal thrown by query_input becomes the line's text, written as the code, a colon and
    // the message.
    return test_support::outcome_line([&] {
        auto out = query_input(pairs);
        // A request without an action shows as "-", which keeps it apart from one that names an
        // action.
        return out.action.value_or("-") + " " + out.input.dump();
    });
}

TEST(SesQueryInput, TypesAndPlacesPairs) {
    // Thirteen segments are one more than max_key_segments, and twelve are exactly the limit.
    const std::string thirteen = "A.B.C.D.E.F.G.H.I.J.K.L.M";
    const std::string twelve = "A.B.C.D.E.F.G.H.I.J.K.L";
    struct Case {
        models::request::Pairs pairs;
        std::string expected;
    };
    // Among the edges covered: "+5" and "01" are read as 5 and 1; a skipped list position becomes
    // null; 18446744073709551616 is one more than 64 unsigned bits can hold. The last case has
    // thirteen segments but passes, because its "member" is not counted.
    const Case cases[] = {
        {{{"Action", "ListIdentities"}, {"Version", "2010-12-01"}, {"MaxItems", "+5"}},
         R"(ListIdentities {"MaxItems":5})"},
        {{{"Action", "A"}, {"Action", "B"}}, "B {}"},
        {{{"Destination.ToAddresses.member.2", "b"}, {"Destination.ToAddresses.member.1", "a"}},
         R"(- {"Destination":{"ToAddresses":["a","b"]}})"},
        {{{"Tags.member.1.Key", "k"}, {"Tags.member.1.Value", "v"}},
         R"(- {"Tags":[{"Key":"k","Value":"v"}]})"},
        {{{"Identities.member.1", "a"}}, R"(- {"Identities":["a"]})"},
        {{{"Identities.1", "a"}}, R"(- {"Identities":["a"]})"},
        {{{"Identities.member.01", "a"}, {"Identities.member.3", "c"}},
         R"(- {"Identities":["a",null,"c"]})"},
        {{{"DkimEnabled", "true"}, {"Enabled", "false"}},
         R"(- {"DkimEnabled":true,"Enabled":false})"},
        {{{"DkimEnabled", "True"}}, "InvalidParameterValue: Invalid boolean"},
        {{{"MaxItems", "abc"}}, "InvalidParameterValue: Invalid integer"},
        {{{"MaxItems", "18446744073709551616"}}, "InvalidParameterValue: Invalid integer"},
        {{{"Identities.member.0", "a"}}, "InvalidParameterValue: Invalid list index"},
        {{{"Identities.member.1001", "a"}}, "InvalidParameterValue: Invalid list index"},
        {{{"A.B", "x"}, {"A.B.C", "y"}}, "InvalidParameterValue: Conflicting query structure"},
        {{{"A.1", "x"}, {"A.B", "y"}}, "InvalidParameterValue: Conflicting query structure"},
        {{{"member", "x"}}, "InvalidParameterValue: Conflicting query structure"},
        {{{twelve, "x"}},
         R"(- {"A":{"B":{"C":{"D":{"E":{"F":{"G":{"H":{"I":{"J":{"K":{"L":"x"}}}}}}}}}}}})"},
        {{{thirteen, "x"}}, "InvalidParameterValue: Query nesting limit exceeded"},
        {{{"A.member.B.C.D.E.F.G.H.I.J.K.L", "x"}},
         R"(- {"A":{"B":{"C":{"D":{"E":{"F":{"G":{"H":{"I":{"J":{"K":{"L":"x"}}}}}}}}}}}})"},
    };
    // The expected text is printed on failure to tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(decoded(c.pairs), c.expected) << c.expected;
}

TEST(SesQueryInput, BoundsTheListSlotsOfOneRequest) {
    std::size_t slots = 0;
    json tree = json::object();
    // Naming position 1000 first fills the 999 slots before it with null.
    insert(tree, {"A", "1000"}, "x", slots);
    EXPECT_EQ(tree["A"].size(), 1000u);
    EXPECT_EQ(tree["A"][998], nullptr);
    EXPECT_EQ(tree["A"][999], "x");

    // 100 lists of 1000 slots are the most one request makes; one slot more is refused.
    models::request::Pairs pairs;
    // The names "A1" to "A100" are member names, not positions, since they are not plain numbers.
    // Each makes its own list, giving 100 times 1000 slots, exactly max_list_slots.
    for (int i = 1; i <= 100; ++i) pairs.emplace_back("A" + std::to_string(i) + ".1000", "x");
    EXPECT_EQ(query_input(pairs).input.size(), 100u);
    // This needs slot 100001, the first one past the limit.
    pairs.emplace_back("B.1", "y");
    EXPECT_EQ(decoded(pairs), "InvalidParameterValue: Invalid list index");
}

TEST(SesQueryInput, RendersResultsAsXml) {
    auto result = json::parse(R"({
        "Identities": ["a@x.test", "b.test"],
        "VerificationAttributes": {"b.test": {"VerificationStatus": "Success", "Token": null}},
        "Policies": {"p": "{}"},
        "Enabled": false, "Max": 3, "Nothing": null, "Nested": {"A": {"B": "c"}}})");
    std::string rendered;
    // The object is walked in sorted key order, not in the order written above, which is why
    // Enabled comes first in the expected text and Token comes before VerificationStatus.
    for (const auto& [name, value] : result.items()) rendered += node(name, value).render();
    EXPECT_EQ(rendered,
              "<Enabled>false</Enabled>"
              "<Identities><member>a@x.test</member><member>b.test</member></Identities>"
              "<Max>3</Max><Nested><A><B>c</B></A></Nested><Nothing></Nothing>"
              "<Policies><entry><key>p</key><value>{}</value></entry></Policies>"
              "<VerificationAttributes><entry><key>b.test</key><value><Token></Token>"
              "<VerificationStatus>Success</VerificationStatus></value></entry>"
              "</VerificationAttributes>");
}

}  // namespace
}  // namespace quoravin::routes::ses
