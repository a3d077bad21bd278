/*
 * Pins down how form text is decoded and how QueryParams reads the pairs. The decoding tests start
 * from raw text and also hold form_value to the answer of the full decoding. The accessor tests
 * build their Pairs by hand, so a failure there does not come from decoding. Errors are caught
 * through error_of and compared by code or message, and many inputs are near misses that must be
 * rejected or ignored.
 */
#include "models/query.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::models::query {
namespace {

using test_support::error_of;

TEST(DecodeForm, SplitsDecodesAndReplacesIllFormedUtf8) {
    // The number of U+FFFD depends on how far a sequence could have been valid. "%E2%82" is the
    // start of a real character and becomes one; in "%ED%A0%80" the second byte cannot follow the
    // first, so each of the three bytes is replaced separately.
    const struct {
        std::string_view text;
        Pairs pairs;
        bool ill_formed = false;
    } cases[] = {
        {"", {}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"flag&=v", {{"flag", ""}, {"", "v"}}},
        {"a=x=y", {{"a", "x=y"}}},
        {"a+b=c%20d+e", {{"a b", "c d e"}}},
        {"k=%2B%26%3d", {{"k", "+&="}}},
        {"k=%zz%4", {{"k", "%zz%4"}}},  // invalid escapes stay as written
        {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
        // Each maximal ill-formed subpart is one U+FFFD, whichever path the bytes took.
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}, true},
        {"k=%C3", {{"k", "\xEF\xBF\xBD"}}, true},
        {"k=%E2%82x", {{"k", "\xEF\xBF\xBDx"}}, true},
        {"k=%ED%A0%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}, true},  // surrogate
        {"k=\xC3", {{"k", "\xEF\xBF\xBD"}}, true},
        {"%FF=v&k=ok", {{"\xEF\xBF\xBD", "v"}, {"k", "ok"}}, true},
        {"k=%EF%BF%BD", {{"k", "\xEF\xBF\xBD"}}},  // a U+FFFD that was sent as one
        {"k=%F0%9F%98%80", {{"k", "\xF0\x9F\x98\x80"}}},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so the check fails if decode_form leaves
        // the flag untouched.
        bool ill_formed = !c.ill_formed;
        EXPECT_EQ(decode_form(c.text, &ill_formed), c.pairs) << c.text;
        EXPECT_EQ(ill_formed, c.ill_formed) << c.text;
    }
}

TEST(DecodeForm, OnePairReadAloneIsWhatTheWholeDecodingGives) {
    // The texts aim at places where a shortcut could differ from full decoding: a repeated name,
    // where the first counts; names written with escapes; empty sequences; a broken escape; and
    // names that only begin with "Action", such as "Acti%6Fn%3D", which decodes to "Action=", or
    // "Action%00", which ends in a zero byte.
    for (const std::string_view text :
         {"Action=ListUsers", "UserName=a&Action=TagUser&Action=Other", "%41ction=Tag%55ser",
          "Action", "Action=&x=1", "&&Action=a+b%2", "UserName=a", "=v&Action=x",
          "Acti%6Fn%3D=1&Action=2", "Action%00=1", ""}) {
        const QueryParams whole(decode_form(text));
        // The empty name matches "=v" but must not match the empty sequences in "&&Action=a+b%2".
        for (const std::string_view name : {"Action", ""}) {
            EXPECT_EQ(form_value(text, name), whole.get(name)) << text << " " << name;
        }
    }
}

TEST(QueryParams, SingleValues) {
    // An empty value still counts as present, and of two pairs with the same name the first is
    // read, so MaxItems is 5.
    const QueryParams params(Pairs{{"Name", ""}, {"MaxItems", "5"}, {"MaxItems", "7"}});
    EXPECT_EQ(params.get("Name"), "");
    EXPECT_EQ(params.required("Name"), "");
    EXPECT_EQ(params.integer("MaxItems"), 5);
    // Names are case-sensitive.
    EXPECT_FALSE(params.get("name"));
    EXPECT_FALSE(params.integer("Absent"));
    EXPECT_FALSE(params.boolean("Absent"));

    const AwsError missing = error_of([&] { params.required("UserName"); });
    EXPECT_EQ(missing.code, "MissingParameter");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.message, "The request must contain the parameter UserName");

    // The value is present but empty, so this is an invalid value and not a missing parameter; the
    // message ends right after the colon and blank.
    const AwsError empty = error_of([&] { params.integer("Name"); });
    EXPECT_EQ(empty.code, "InvalidParameterValue");
    EXPECT_EQ(empty.message, "Invalid value for parameter Name: ");
}

TEST(QueryParams, Integer) {
    // Here nullopt stands for a throw, not for an empty result. The 64-bit limits are accepted,
    // and the numbers one past them on either side are rejected.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"+12", 12},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"1_000", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const QueryParams params(Pairs{{"N", text}});
        if (expected) {
            EXPECT_EQ(params.integer("N"), expected) << text;
        } else {
            EXPECT_EQ(error_of([&] { params.integer("N"); }).message,
                      "Invalid value for parameter N: " + text);
        }
    }
}

TEST(QueryParams, Boolean) {
    EXPECT_EQ(QueryParams(Pairs{{"B", "true"}}).boolean("B"), true);
    EXPECT_EQ(QueryParams(Pairs{{"B", "false"}}).boolean("B"), false);
    // Only the exact lower-case words count; even one trailing blank is an error.
    for (const char* text : {"True", "TRUE", "1", "", "false "}) {
        const QueryParams params(Pairs{{"B", text}});
        const AwsError error = error_of([&] { params.boolean("B"); });
        EXPECT_EQ(error.code, "InvalidParameterValue") << text;
        EXPECT_EQ(error.message, std::string("Invalid value for parameter B: ") + text);
    }
}

TEST(QueryParams, ListOrdersByNumberAndIgnoresMisfits) {
    // Sorted as text, "X.10" would come before "X.2"; the expected order shows that numbers are
    // compared.
    EXPECT_EQ(QueryParams(Pairs{{"X.2", "b"}, {"X.10", "c"}, {"X.1", "a"}}).list("X"),
              (std::vector<std::string>{"a", "b", "c"}));
    // Both names mean item 1, so the later pair replaces the earlier one.
    EXPECT_EQ(QueryParams(Pairs{{"X.1", "a"}, {"X.member.1", "b"}}).list("X"),
              std::vector<std::string>{"b"});
    // Leading zeros and a plus sign are allowed, 0 is a valid number, and 4294967295 is the
    // largest.
    EXPECT_EQ(
        QueryParams(
            Pairs{{"X.01", "one"}, {"X.+3", "three"}, {"X.0", "zero"}, {"X.4294967295", "last"}})
            .list("X"),
        (std::vector<std::string>{"zero", "one", "three", "last"}));
    // Near misses of "X.N". "X.member" has no dot after "member", so nothing is dropped and the
    // word is not a number; "X.1.Key" is a group field and not a list item; 4294967296 is one past
    // 32 bits; "X.1 " ends in a blank.
    const QueryParams misfits(Pairs{{"X.-3", "a"},
                                    {"X.+", "b"},
                                    {"X.4294967296", "c"},
                                    {"X.member", "d"},
                                    {"X", "e"},
                                    {"X.", "f"},
                                    {"X.1.Key", "g"},
                                    {"Xy.1", "h"},
                                    {"x.1", "i"},
                                    {"X.member.member.1", "j"},
                                    {"X.1 ", "k"}});
    EXPECT_TRUE(misfits.list("X").empty());
}

// The names `list` and `nested` could read as an item of some list, and only those.
TEST(QueryParams, NumberedMembers) {
    // "X.member.member.1" belongs here although list("X") ignores it: under the prefix "X.member"
    // it reads as item 1.
    for (const auto* name : {"Attribute.2.Name", "Tags.member.01.Key", "X.+3", "X.member.member.1",
                             "A.B.4294967295", "X.0."}) {
        EXPECT_TRUE(numbered_member(name)) << name;
    }
    // "1.X" is not numbered because the segment before the first dot is never looked at.
    for (const auto* name : {"QueueUrl", "Placement.AvailabilityZone", "X.-3", "X.", "X.+", "1.X",
                             "X.4294967296", "X.1a.Key", ""}) {
        EXPECT_FALSE(numbered_member(name)) << name;
    }
}

TEST(QueryParams, NestedGroupsByNumber) {
    // Group 1 is written both with and without "member." and must come out as one group, its
    // fields in the order sent.
    const QueryParams params(Pairs{{"Filter.2.Name", "b"},
                                   {"Filter.1.Name", "a"},
                                   {"Filter.member.1.Value.1", "x"},
                                   {"Filter.1.Value.1", "y"},
                                   {"Filter.3", "no field"},
                                   {"Filter.4.", "empty field"},
                                   {"Filter.x.Name", "bad number"}});
    const auto groups = params.nested("Filter");
    // The groups are numbers 1, 2 and 4. "Filter.3" has no field and makes none, so the last index
    // holds number 4.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].pairs(), (Pairs{{"Name", "a"}, {"Value.1", "x"}, {"Value.1", "y"}}));
    // The group keeps both "Value.1" pairs, and list then picks the later one.
    EXPECT_EQ(groups[0].list("Value"), std::vector<std::string>{"y"});
    EXPECT_EQ(groups[1].pairs(), (Pairs{{"Name", "b"}}));
    EXPECT_EQ(groups[2].pairs(), (Pairs{{"", "empty field"}}));
}

TEST(QueryParams, StructureStripsPrefixWithoutParsing) {
    // "AB.c" shares only the first letter with "A", and the bare "A" has nothing below it, so
    // neither is selected. "member.1" survives because structure does not interpret numbers.
    const QueryParams params(Pairs{{"ForwardConfig.TargetGroups.member.1.TargetGroupArn", "arn"},
                                   {"A.", "empty"},
                                   {"AB.c", "other"},
                                   {"A", "bare"},
                                   {"A.x", "x"}});
    EXPECT_EQ(params.structure("ForwardConfig").pairs(),
              (Pairs{{"TargetGroups.member.1.TargetGroupArn", "arn"}}));
    EXPECT_EQ(params.structure("A").pairs(), (Pairs{{"", "empty"}, {"x", "x"}}));
}

TEST(QueryParams, Tags) {
    // A Value alone makes no tag, while a Key alone makes one with an empty value.
    EXPECT_TRUE(QueryParams(Pairs{{"Tags.1.Value", "v"}}).tags("Tags").empty());
    EXPECT_EQ(QueryParams(Pairs{{"Tags.2.Key", "k"}}).tags("Tags"), (std::vector<Tag>{{"k", ""}}));
    // Of the repeated Key the first counts, since tags reads each group through get; a repeated
    // list item would go to the last.
    EXPECT_EQ(QueryParams(Pairs{{"Tags.member.2.Key", "b"},
                                {"Tags.member.2.Value", "2"},
                                {"Tags.member.1.Key", "a"},
                                {"Tags.member.1.Key", "ignored"},
                                {"Tags.member.1.Value", "1"}})
                  .tags("Tags"),
              (std::vector<Tag>{{"a", "1"}, {"b", "2"}}));
}

TEST(QueryParams, ResourceTypeTagsKeepMatchingResourceType) {
    // Groups 2 and 5 both match "instance" and their tags are joined in group order. Group 1
    // differs in case and group 3 has no type, so their tags must not appear.
    const QueryParams params(Pairs{{"TagSpecification.1.ResourceType", "Instance"},
                                   {"TagSpecification.1.Tag.1.Key", "wrong-case"},
                                   {"TagSpecification.2.ResourceType", "instance"},
                                   {"TagSpecification.2.Tag.1.Key", "Name"},
                                   {"TagSpecification.2.Tag.1.Value", "web"},
                                   {"TagSpecification.3.Tag.1.Key", "no-type"},
                                   {"TagSpecification.4.ResourceType", "volume"},
                                   {"TagSpecification.4.Tag.1.Key", "vol"},
                                   {"TagSpecification.5.ResourceType", "instance"},
                                   {"TagSpecification.5.Tag.1.Key", "env"}});
    EXPECT_EQ(params.resource_type_tags("instance"),
              (std::vector<Tag>{{"Name", "web"}, {"env", ""}}));
    EXPECT_EQ(params.resource_type_tags("volume"), (std::vector<Tag>{{"vol", ""}}));
}

TEST(QueryParams, CanonicalFilter) {
    // The second row shows which marks stay plain: "*-._" do, but "~" becomes "%7E". The third
    // leaves out "Version", which no pair has, without effect. The last shows byte order, upper
    // case before lower, with "a" before "ab" whatever their values.
    const struct {
        Pairs pairs;
        std::vector<std::string_view> leave_out;
        std::string expected;
    } cases[] = {
        {{{"b", "2"}, {"a", "x y"}, {"a", "1"}}, {}, "a=1&a=x+y&b=2"},
        {{{"e", "\xC3\xA9"}, {"t", "~"}, {"s", "*-._/+&="}},
         {},
         "e=%C3%A9&s=*-._%2F%2B%26%3D&t=%7E"},
        {{{"Action", "ListUsers"}, {"Marker", "m"}, {"PathPrefix", "/"}, {"MaxItems", "5"}},
         {"Action", "Version", "Marker", "MaxItems"},
         "PathPrefix=%2F"},
        {{{"Action", "A"}}, {"Action"}, ""},
        {{{"ab", ""}, {"a", "z"}, {"B", ""}}, {}, "B=&a=z&ab="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryParams(c.pairs).canonical_filter(c.leave_out), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace quoravin::models::query
