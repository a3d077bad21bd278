/*
 * Checks both escapes directly, by appending to a string that already has content, and then the
 * full escape as it appears in a rendered XML node.
 */
#include "models/aws/xml.hpp"

#include <gtest/gtest.h>

#include "models/xml.hpp"

namespace quoravin::models::aws {
namespace {

TEST(AwsXml, EscapesTheFiveMarkupCharactersAndNothingElse) {
    // The last row states its length of 3, because a string_view built from the bare literal would
    // end at the null byte and hold only "a".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"a<b & \"c\" 'd' >", "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;"},
        // Already-escaped text is escaped again: the ampersand is not special-cased.
        {"&amp;", "&amp;amp;"},
        {"&&", "&amp;&amp;"},
        // UTF-8 and control bytes are copied.
        {"\xC3\xA9\xE2\x82\xAC\t\n", "\xC3\xA9\xE2\x82\xAC\t\n"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(xml_escaped(text), escaped) << text;
        // Starting from a non-empty string shows that the escape appends and leaves the existing
        // markup alone.
        std::string out = "<x>";
        append_xml_escaped(out, text);
        EXPECT_EQ(out, "<x>" + std::string(escaped)) << text;
    }
}

TEST(AwsXml, ContentEscapeKeepsQuotesAndEscapesTheThreeMarkupCharacters) {
    // The second row is the same input as in the test above, so the two expected texts differ only
    // in the quotes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"a<b & \"c\" 'd' >", "a&lt;b &amp; \"c\" 'd' &gt;"},
        {"&amp;", "&amp;amp;"},
        {"\xC3\xA9\t\n", "\xC3\xA9\t\n"},
    };
    for (const auto& [text, escaped] : cases) {
        std::string out = "<x>";
        append_xml_content_escaped(out, text);
        EXPECT_EQ(out, "<x>" + std::string(escaped)) << text;
    }
}

TEST(AwsXml, RepliesEscapeContentAndAttributesAlike) {
    // Content quotes come out as entities here, which tells this rendering from
    // append_xml_content_escaped.
    const auto node = xml::XmlNode::leaf("Key", "a<&>'\"").attr("Name", "\"q\" & 'a'");
    EXPECT_EQ(node.render(),
              "<Key Name=\"&quot;q&quot; &amp; &apos;a&apos;\">a&lt;&amp;&gt;&apos;&quot;</Key>");
}

}  // namespace
}  // namespace quoravin::models::aws
