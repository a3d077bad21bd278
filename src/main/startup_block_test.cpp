/*
 * Checks the start-up text line by line for two sets of facts, then the executable search against
 * the host's shell and a plain file made for the purpose.
 */
#include "main/startup_block.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quoravin {
namespace {

TEST(StartupBlock, NamesWhatAUserNeeds) {
    StartupFacts facts;
    facts.endpoint = "http://127.0.0.1:4566";
    facts.data_dir = "/srv/data";
    facts.enforcement = "iam-only";
    // One engine found and one missing cover both endings of the engine line; listeners stay empty
    // to bring out the fallback line.
    facts.engines = {{"Docker", "docker", true, "tasks cannot run"},
                     {"LXD", "/opt/lxc", false, "EC2 instances cannot run"}};
    const std::vector<std::string> expected = {
        "  endpoint:    http://127.0.0.1:4566  (aws --endpoint-url http://127.0.0.1:4566)",
        "  data:        /srv/data",
        "  enforcement: iam-only",
        "  credentials: none from the environment (QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and "
        "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY unset): sign with access keys kept in IAM",
        "  engine:      Docker (`docker` found)",
        "  engine:      LXD (`/opt/lxc` not found: EC2 instances cannot run)",
        "  listeners:   none beside HTTP (HTTPS, DNS and SMTP are off)"};
    // Comparing whole vectors also fixes the order and the number of lines.
    EXPECT_EQ(startup_block(facts), expected);

    // The same facts with a root key and two listeners now give eight lines: four fixed ones, two
    // engines and two listeners. Credentials stay at index 3, and the listeners are the last two.
    facts.root_access_key_id = "AKIAEXAMPLE";
    facts.listeners = {"HTTPS on 127.0.0.1:4567", "DNS on udp 127.0.0.1:5353"};
    const auto lines = startup_block(facts);
    EXPECT_EQ(lines[3],
              "  credentials: the root user's access key AKIAEXAMPLE "
              "(QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and its secret)");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"  listener:    HTTPS on 127.0.0.1:4567",
                                        "  listener:    DNS on udp 127.0.0.1:5353"}));
}

TEST(StartupBlock, ExecutablesByPathOrName) {
    const auto folder = std::filesystem::temp_directory_path() / "quoravin-startup-block-test";
    std::filesystem::create_directories(folder);
    const auto plain = folder / "plain-file";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // checks. It is created without execute permission, which is what the search must notice.
    std::ofstream(plain) << "x";
    // A bare name goes through PATH, while the next one contains a slash and is tested as it
    // stands.
    EXPECT_TRUE(executable_found("sh"));
    EXPECT_TRUE(executable_found("/bin/sh"));
    EXPECT_FALSE(executable_found(plain.string()));  // not executable
    EXPECT_FALSE(executable_found("quoravin-no-such-program"));
    EXPECT_FALSE(executable_found(""));
    // Reached even when a check above fails, because EXPECT macros let the test go on.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quoravin
