/*
 * Checks how a data directory setting turns into a path, and that stopping looks for the pid file
 * under that setting.
 */
#include "main/startup.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "models/failure.hpp"

namespace quoravin {
namespace {

TEST(DataDirectory, EmptyCannotBeMadeAbsoluteOthersResolveAgainstTheWorkingDirectory) {
    try {
        absolute_data_dir("");
        FAIL() << "an empty data_dir resolved";
    } catch (const Failure& failure) {
        // The path is printed between "data_dir " and the colon, so an empty one leaves just the
        // space.
        EXPECT_STREQ(failure.what(), "cannot resolve data_dir : cannot make an empty path absolute");
    }
    EXPECT_EQ(absolute_data_dir("data/x"), (std::filesystem::current_path() / "data/x").string());
    EXPECT_EQ(absolute_data_dir("/srv/q"), "/srv/q");
}

TEST(Lifecycle, PidFileLivesInTheConfiguredDataDirectory) {
    Config config;
    config.data_dir = "some/dir";
    try {
        // No server was started, so stop() must throw; its message keeps the relative directory as
        // configured.
        lifecycle(config).stop();
        FAIL() << "stopped a server that does not exist";
    } catch (const services::lifecycle::StopFailure& failure) {
        EXPECT_STREQ(failure.what(), "quoravin is not running (no pid file at some/dir/quoravin.pid)");
    }
}

}  // namespace
}  // namespace quoravin
