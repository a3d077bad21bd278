#include "models/xml_reader.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::xml_reader {
namespace {

std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text;
}

TEST(XmlReader, BoundsNestingAndRefusesWhatIsNotOneDocument) {
    EXPECT_NE(read(nested(max_depth)), nullptr);
    EXPECT_EQ(read(nested(max_depth + 1)), nullptr);
    EXPECT_EQ(read(nested(100000)), nullptr);
    EXPECT_NE(read("<?xml version=\"1.0\"?><!--c--><r/><!--after-->"), nullptr);
    EXPECT_EQ(read("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"), nullptr);
    EXPECT_EQ(read("<r/><r/>"), nullptr);
    EXPECT_EQ(read("<r/>text"), nullptr);
    EXPECT_EQ(read("text<r/>"), nullptr);
    EXPECT_EQ(read("<r/><?xml version=\"1.0\"?>"), nullptr);
    EXPECT_NE(read(" <r>x</r>\n"), nullptr);
    EXPECT_EQ(read(""), nullptr);
    EXPECT_EQ(read("<r>\xc3</r>"), nullptr);
}

TEST(XmlReader, FindsByLocalNameInDocumentOrder) {
    const auto document = read(
        "<p:Root xmlns:p=\"u\"><A><Key>first</Key></A><Key>second</Key><Empty></Empty>"
        "<Nested><X/>late</Nested><Amp>a&amp;b</Amp></p:Root>");
    ASSERT_NE(document, nullptr);
    const auto root = document->document_element();
    EXPECT_EQ(local_name(root), "Root");
    EXPECT_EQ(text(find(root, "Key")), "first");
    EXPECT_EQ(text(find(root, "Empty")), std::nullopt);
    EXPECT_EQ(text(find(root, "Nested")), std::nullopt);
    EXPECT_EQ(text(find(root, "Amp")), "a&b");
    EXPECT_FALSE(find(root, "Missing"));
    EXPECT_EQ(local_name(find(root, "Root")), "Root");
}

}  // namespace
}  // namespace quoravin::models::xml_reader
