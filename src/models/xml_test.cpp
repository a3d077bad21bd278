/*
 * Pins the exact text that XmlNode trees render to, character for character. Nodes are built
 * through the chained calls and static builders, then compared with literal strings, so a change
 * in escaping, ordering or spacing shows up here.
 */
#include "models/xml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::xml {
namespace {

TEST(XmlNode, Rendering) {
    // Attributes keep the order they were added in, here b before a. Input that already looks
    // escaped is escaped again, so &amp; becomes &amp;amp;. A JSON string keeps its own quotes,
    // which are then escaped, and an empty optional child adds nothing.
    const std::pair<XmlNode, std::string> cases[] = {
        {XmlNode("Tags"), "<Tags></Tags>"},
        {XmlNode::leaf("A", ""), "<A></A>"},
        {XmlNode::leaf("A", "a<b&\"'"), "<A>a&lt;b&amp;&quot;&apos;</A>"},
        {XmlNode("A").attr("v", "a<b&\"'"), "<A v=\"a&lt;b&amp;&quot;&apos;\"></A>"},
        {XmlNode::leaf("A", "&amp;"), "<A>&amp;amp;</A>"},
        {XmlNode("A").attr("b", "1").attr("a", "2"), "<A b=\"1\" a=\"2\"></A>"},
        {XmlNode::leaf("B", false), "<B>false</B>"},
        {XmlNode::leaf("I", -5), "<I>-5</I>"},
        {XmlNode::leaf("U", std::uint64_t{0}), "<U>0</U>"},
        {XmlNode::leaf("U8", std::uint8_t{200}), "<U8>200</U8>"},
        {XmlNode::leaf("Ip", Ipv4{{10, 0, 0, 1}}), "<Ip>10.0.0.1</Ip>"},
        {XmlNode::leaf("J", nlohmann::json("s")), "<J>&quot;s&quot;</J>"},
        {XmlNode::leaf("P", "text").child(XmlNode::leaf("C", "1")), "<P>text<C>1</C></P>"},
        {XmlNode("P").text("X", "1").children(std::optional<XmlNode>()).children(
             std::optional<XmlNode>(XmlNode("Y"))),
         "<P><X>1</X><Y></Y></P>"},
        {XmlNode::leaf("Ctl", "\x01\xC3\xA4"), "<Ctl>\x01\xC3\xA4</Ctl>"},
    };
    for (const auto& [node, text] : cases) EXPECT_EQ(node.render(), text);
}

TEST(XmlNode, ListRenamesMembersAndKeepsTheirChildren) {
    std::vector<XmlNode> tags;
    tags.push_back(XmlNode("Tag").text("Key", "k").text("Value", "v"));
    tags.push_back(XmlNode("Tag").attr("a", "1"));
    EXPECT_EQ(XmlNode::list("Tags", "member", std::move(tags)).render(),
              "<Tags><member><Key>k</Key><Value>v</Value></member><member a=\"1\"></member></Tags>");
    // An empty list still writes its wrapper, as an opening and a closing tag.
    EXPECT_EQ(XmlNode::list("Tags", "member", {}).render(), "<Tags></Tags>");
}

TEST(XmlNode, DocumentHasDeclarationAndNoLineBreaks) {
    EXPECT_EQ(document(XmlNode("R")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R></R>");
}

}  // namespace
}  // namespace quoravin::models::xml
