/*
 * Runs FunctionRef::parse over one table of plain names, partial ARNs and full ARNs, with and
 * without an explicit qualifier. A row expects either a reference or the exact error text, so a
 * single comparison of variants covers both outcomes.
 */
#include "models/lambda/function.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::lambda {
namespace {

TEST(FunctionRefParse, NamesQualifiersAndRefusals) {
    using Q = std::optional<std::string>;
    // The row that uses this appends both qualifiers, the one from the text first: "my-fn:7" with
    // "8" ends in "7 vs 8)".
    const std::string mismatch =
        "The derived qualifier from the function name does not match the specified qualifier (";
    const struct {
        std::string reference;
        Q qualifier;
        // A trailing colon, as in "my-fn:", expects a present but empty qualifier, which does not
        // equal an absent one.
        std::variant<FunctionRef, std::string> expected;
    } cases[] = {
        {"my-fn", {}, FunctionRef{"my-fn", {}}},
        {"my-fn", "live", FunctionRef{"my-fn", "live"}},
        {"my-fn:7", "7", FunctionRef{"my-fn", "7"}},
        {"my-fn:7", "8", mismatch + "7 vs 8)"},
        {"123456789012:function:my-fn", {}, FunctionRef{"my-fn", {}}},
        {"123456789012:function:my-fn:live", {}, FunctionRef{"my-fn", "live"}},
        {"arn:aws:lambda:us-east-1:123456789012:function:my-fn", {}, FunctionRef{"my-fn", {}}},
        {"arn:aws:lambda:us-east-1:123456789012:function:my-fn:3", "3", FunctionRef{"my-fn", "3"}},
        {"arn:other:lambda:::function:my-fn", {}, FunctionRef{"my-fn", {}}},
        {"a:b:c", {}, std::string("a:b:c is not a function name or ARN")},
        {"arn:aws:s3:us-east-1:1:function:f", {},
         std::string("arn:aws:s3:us-east-1:1:function:f is not a function name or ARN")},
        {"arn:aws:lambda:us-east-1:1:layer:f", {},
         std::string("arn:aws:lambda:us-east-1:1:layer:f is not a function name or ARN")},
        {"a:b:c:d:e", {}, std::string("a:b:c:d:e is not a function name or ARN")},
        {"a:b:c:d:e:f:g:h:i", {}, std::string("a:b:c:d:e:f:g:h:i is not a function name or ARN")},
        {"my-fn:", {}, FunctionRef{"my-fn", ""}},
        {"", {}, FunctionRef{"", {}}},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the later rows run after a failure, and the streamed reference tells
        // which row failed.
        EXPECT_EQ(FunctionRef::parse(c.reference, c.qualifier), c.expected) << c.reference;
    }
}

}  // namespace
}  // namespace quoravin::models::lambda
