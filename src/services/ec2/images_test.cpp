/*
 * Checks DescribeImages on a two-image catalog, reducing each answer to its image IDs so that
 * selection, order and refusals can be compared directly.
 */
#include "services/ec2/images.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"

namespace quoravin::services::ec2::images {
namespace {

// The catalog is given ami-2 first, yet the results are expected in ID order.
TEST(Ec2MachineImages, DescribeSelectsByIdOwnerAndFilter) {
    const MachineImages images(
        models::ec2::catalog::ImageCatalog({{"ami-2", "b/two"}, {"ami-1", "a/one"}}, "x86_64"),
        "123456789012");
    const auto ids = [&](const Selection& selection, const std::vector<std::string>& owners) {
        std::vector<std::string> out;
        for (const auto& image : images.describe(selection, owners)) out.push_back(image.image_id);
        return out;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids({}, {}), (Ids{"ami-1", "ami-2"}));
    EXPECT_EQ(ids({}, {"self"}), (Ids{"ami-1", "ami-2"}));
    EXPECT_EQ(ids({}, {"amazon", "123456789012"}), (Ids{"ami-1", "ami-2"}));
    EXPECT_EQ(ids({}, {"amazon"}), Ids{});
    // A repeated ID yields its image once.
    EXPECT_EQ(ids({{"ami-2", "ami-2"}, {}}, {}), Ids{"ami-2"});
    EXPECT_EQ(ids({{}, {{"state", {"available"}}, {"name", {"b/*"}}}}, {}), Ids{"ami-2"});
    EXPECT_EQ(ids({{}, {{"is-public", {"true"}}}}, {}), Ids{});
    // Images carry no tags, so a tag filter matches nothing and does not throw.
    EXPECT_EQ(ids({{}, {{"tag:Name", {"*"}}}}, {}), Ids{});
    // An unknown name is refused only when an image reaches it.
    EXPECT_EQ(ids({{}, {{"bogus", {"x"}}}}, {"amazon"}), Ids{});
    EXPECT_EQ(error_of([&] { ids({{}, {{"bogus", {"x"}}}}, {}); }).message, "The filter 'bogus' is invalid");
    // The foreign owner alone would give an empty list; the unknown ID is expected to win because
    // IDs are checked first.
    const auto missing = error_of([&] { ids({{"ami-9"}, {}}, {"amazon"}); });
    EXPECT_EQ(missing.code, "InvalidAMIID.NotFound");
    EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace quoravin::services::ec2::images
