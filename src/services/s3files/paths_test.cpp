/*
 * Checks the path helpers without a store: tables of inputs go through the path check and the
 * octal parser, and directory creation runs on node maps built in place. Refusals are compared as
 * text, error type and message, and an empty text means that nothing was thrown. The directory
 * tests pass the inode counter by reference and watch it, or the map, to tell which calls made
 * nodes.
 */
#include "services/s3files/paths.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::s3files {
namespace {

using models::s3files::Node;
using models::s3files::Nodes;
using test_support::failure_text;

TEST(FilesPaths, SafeRelative) {
    const std::string unsafe = "ValidationException: Unsafe filesystem path";
    // The path holding a NUL is built with its length, 3, since a plain literal would end at the
    // NUL and test only "a".
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"", ""},           {"a", ""},
        {"a/b", ""},        {"a//b", ""},
        {"a/b/", ""},       {"a/.hidden", ""},
        {"a/...x", ""},     {"/a", unsafe},
        {"a/../b", unsafe}, {"a/./b", unsafe},
        {"..", unsafe},     {".", unsafe},
        {"a\\b", unsafe},   {std::string("a\0b", 3), unsafe},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text<AwsError>([&] { safe_relative(c.path); }), c.error) << c.path;
    }
}

std::shared_ptr<const Node> node(bool directory, bool deleted = false) {
    Node made;
    made.inode = 50;
    made.directory = directory;
    made.deleted = deleted;
    made.mode = 0700;
    return std::make_shared<const Node>(made);
}

TEST(FilesPaths, EnsureDirsModesAndInodes) {
    Nodes nodes;
    std::uint64_t next = 7;
    // Three missing levels take inodes 7, 8 and 9 and leave the counter at 10. Only the last level
    // gets the mode passed in; the parents made on the way get 0777.
    ensure_dirs(nodes, "a/b/c", next, 99, 0750);
    EXPECT_EQ(next, 10u);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes.at("a")->mode, 0777u);
    EXPECT_EQ(nodes.at("a")->inode, 7u);
    EXPECT_EQ(nodes.at("a/b")->mode, 0777u);
    EXPECT_EQ(nodes.at("a/b/c")->mode, 0750u);
    EXPECT_EQ(nodes.at("a/b/c")->inode, 9u);
    EXPECT_EQ(nodes.at("a/b/c")->modified, 99);
    EXPECT_EQ(nodes.at("a/b/c")->uid, models::s3files::nobody);
    EXPECT_TRUE(nodes.at("a/b/c")->directory);

    // Existing directories keep their mode and take no inode.
    ensure_dirs(nodes, "a/b/c", next, 100, 0700);
    EXPECT_EQ(next, 10u);
    EXPECT_EQ(nodes.at("a/b/c")->mode, 0750u);

    // After a trailing slash the last part is empty, so "b" counts as a parent and gets 0777
    // instead of 0750.
    Nodes slashed;
    std::uint64_t counter = 2;
    ensure_dirs(slashed, "a/b/", counter, 1, 0750);
    EXPECT_EQ(slashed.at("a")->mode, 0777u);
    EXPECT_EQ(slashed.at("a/b")->mode, 0777u);
    // An empty part in the middle makes no node, and "b" is still the last part, so it keeps 0750.
    Nodes doubled;
    ensure_dirs(doubled, "a//b", counter, 1, 0750);
    EXPECT_EQ(doubled.size(), 2u);
    EXPECT_EQ(doubled.at("a/b")->mode, 0750u);
    Nodes none;
    ensure_dirs(none, "", counter, 1, 0750);
    ensure_dirs(none, "///", counter, 1, 0750);
    EXPECT_TRUE(none.empty());
}

TEST(FilesPaths, EnsureDirsCollisions) {
    // A deleted directory blocks its path just as a live file does.
    for (const auto& blocker : {node(false), node(true, true)}) {
        Nodes nodes;
        nodes.insert_or_assign("x", blocker);
        std::uint64_t next = 2;
        EXPECT_EQ(failure_text<AwsError>([&] { ensure_dirs(nodes, "x/y", next, 1, 0755); }),
                  "ValidationException: Directory collides with file");
        EXPECT_FALSE(nodes.contains("x/y"));
    }
}

TEST(FilesPaths, OctalModes) {
    const std::string octal = "ValidationException: Invalid octal mode";
    // Two refusals are kept apart: text that is no octal number of 32 bits, and a number above
    // 0777. "1000" parses as 512 and fails only the second check.
    const struct {
        std::string text;
        std::uint32_t mode;
        std::string error;
    } cases[] = {
        {"0755", 0755, ""},
        {"+755", 0755, ""},
        {"755", 0755, ""},
        {"0", 0, ""},
        {"777", 0777, ""},
        {"0o755", 0, octal},
        {"9", 0, octal},
        {"-1", 0, octal},
        {"", 0, octal},
        {"+", 0, octal},
        {"++7", 0, octal},
        {" 7", 0, octal},
        {"77777777777", 0, octal},  // past 32 bits
        {"1000", 0, "ValidationException: Invalid permissions"},
        {"37777777777", 0, "ValidationException: Invalid permissions"},  // 2^32-1
    };
    for (const auto& c : cases) {
        std::uint32_t mode = 0;
        EXPECT_EQ(failure_text<AwsError>([&] { mode = parse_octal_mode(c.text); }), c.error)
            << c.text;
        if (c.error.empty()) {
            EXPECT_EQ(mode, c.mode) << c.text;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::s3files
