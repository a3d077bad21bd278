#include "main/ec2_factory.hpp"

#include <gtest/gtest.h>

#include "models/failure.hpp"

namespace quoravin {
namespace {

TEST(Ec2Images, OnlyLocalImagesLetTheServerStart) {
    EXPECT_NO_THROW(check_local_images({{"ami-0debian12", "quoravin/debian-12"}}));
    EXPECT_NO_THROW(check_local_images({}));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"images:debian/12",
         "ec2.images: `ami-1` is `images:debian/12`: the image names a remote (only local images "
         "are launched)"},
        {"--vm", "ec2.images: `ami-1` is `--vm`: the image begins with '-'"},
    };
    for (const auto& [image, text] : refused) {
        try {
            check_local_images({{"ami-0debian12", "quoravin/debian-12"}, {"ami-1", image}});
            ADD_FAILURE() << image;
        } catch (const Failure& failure) {
            EXPECT_EQ(std::string(failure.what()), text);
        }
    }
}

}  // namespace
}  // namespace quoravin
