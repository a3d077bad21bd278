/*
 * Checks which byte strings the XML reader accepts as one document, and how lookups behave on a
 * parsed one. The helpers generate markup of a chosen depth or size, so that the limits can be
 * tested at their edge and with input of over a mebibyte.
 */
#include "models/xml_reader.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::xml_reader {
namespace {

// The text in the middle matters: the depth check counts only nodes that have a child, so without
// it the innermost element would not count. nested(2) gives <a><a>x</a></a>.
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
    // A lone lead byte with no continuation byte is not valid UTF-8.
    EXPECT_EQ(read("<r>\xc3</r>"), nullptr);
}

std::string document_of(std::string_view item, std::size_t count) {
    std::string text = "<Delete>";
    while (count-- > 0) text += item;
    return text += "</Delete>";
}

// A document of elements, texts or attributes too many for its size is refused before it is
// parsed; as large a document of ordinary elements is read.
TEST(XmlReader, RefusesADocumentOfTooManyNodesForItsSize) {
    // With 8-byte pointers a node is reckoned at 64 bytes. Each 4-byte <a/> then costs 68 with its
    // copy, 17 times its size, while the 15-byte short text item costs two nodes and its copy,
    // 143, under 10 times.
    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"empty elements", document_of("<a/>", 400'000), false},
        {"empty elements in pairs", document_of("<a/><b/>", 200'000), false},
        {"short texts", document_of("<a>12345678</a>", 100'000), true},
        {"ordinary elements", document_of("<Object><Key>photos/2024/a.jpg</Key></Object>", 60'000),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_GT(c.text.size(), 1'048'576U) << c.name;
        EXPECT_EQ(read(c.text) != nullptr, c.read) << c.name;
    }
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
    // Only the first child is looked at; here it is <X/>, so the later text is not found.
    EXPECT_EQ(text(find(root, "Nested")), std::nullopt);
    EXPECT_EQ(text(find(root, "Amp")), "a&b");
    EXPECT_FALSE(find(root, "Missing"));
    EXPECT_EQ(local_name(find(root, "Root")), "Root");
}

}  // namespace
}  // namespace quoravin::models::xml_reader
