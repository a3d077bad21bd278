/*
 * Tests the two checks that refuse an EC2 start, one over a map of image names and one over a
 * launch journal in a temporary directory. Refusal texts are compared whole, because they tell the
 * operator which entry or file to mend.
 */
#include "main/ec2_factory.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "models/failure.hpp"
#include "test_support/temp_directory.hpp"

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
            // The map is ordered by id, so the acceptable image is checked first and the loop must
            // go on past it to refuse `ami-1`.
            check_local_images({{"ami-0debian12", "quoravin/debian-12"}, {"ami-1", image}});
            ADD_FAILURE() << image;
        } catch (const Failure& failure) {
            EXPECT_EQ(std::string(failure.what()), text);
        }
    }
}

TEST(Ec2LaunchJournal, AKeptLaunchThatDoesNotReadRefusesTheStartNamingItsFile) {
    test_support::TempDirectory dir;
    const clients::launches::LaunchJournal journal(dir.path());
    clients::machines::MachineSpec spec;
    spec.name = "i-1";
    spec.record = "{}";
    journal.keep(spec);
    EXPECT_NO_THROW(check_launch_journal(journal));
    // A well-formed record under the wrong name: the content says i-1, the file name i-2. The
    // intact i-1 launch stays beside it, so the refusal must single out this file.
    std::ofstream(dir / "i-2.launch") << clients::launches::serialized_launch(spec);
    try {
        check_launch_journal(journal);
        ADD_FAILURE() << "started";
    } catch (const Failure& failure) {
        // The instance in the parentheses comes from the file's stem, not from the record.
        EXPECT_EQ(std::string(failure.what()),
                  "ec2 launch journal: " + (dir / "i-2.launch").string() +
                      ": damaged launch record: record is for i-1 (the launch of i-2 was answered: "
                      "restore the file, or move it away to start without that instance)");
    }
}

}  // namespace
}  // namespace quoravin
