/*
 * Runs distinct_children over a table of small documents with A and B as the allowed names, and
 * compares the local names it returns, in order, or its refusal.
 */
#include "services/s3/xml_children.hpp"

#include <gtest/gtest.h>

#include "models/xml_reader.hpp"

namespace quoravin::services::s3 {
namespace {

TEST(DistinctChildren, KeepsKnownNamesOnceInOrderAndRefusesTheRest) {
    const struct {
        const char* document;
        // nullopt means the call must refuse; an empty vector means it must succeed with no
        // children, as when the element holds just text and a comment.
        std::optional<std::vector<std::string>> names;
    } cases[] = {
        {"<r/>", std::vector<std::string>{}},
        {"<r>text<!-- c --></r>", std::vector<std::string>{}},
        {"<r><B/>x<A>1</A></r>", std::vector<std::string>{"B", "A"}},
        {"<r xmlns:p=\"u\"><p:A/></r>", std::vector<std::string>{"A"}},
        {"<r><A/><A/></r>", std::nullopt},
        {"<r><A/><C/></r>", std::nullopt},
        {"<r><a/></r>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto document = models::xml_reader::read(c.document);
        ASSERT_TRUE(document) << c.document;
        const auto found = distinct_children(document->document_element(), {"A", "B"});
        ASSERT_EQ(found.has_value(), c.names.has_value()) << c.document;
        // The refusal was expected, as the assertion above has shown, so there are no names to
        // compare.
        if (!found) continue;
        std::vector<std::string> names;
        for (const auto& child : *found) {
            names.emplace_back(models::xml_reader::local_name(child));
        }
        EXPECT_EQ(names, *c.names) << c.document;
    }
}

}  // namespace
}  // namespace quoravin::services::s3
