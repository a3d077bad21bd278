#include "clients/processes/pid_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/client_error.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::processes {
namespace {

namespace fs = std::filesystem;
using test_support::failure_text;

using TempDir = test_support::TempDirectory;

using test_support::read_file;
using test_support::write_file;

TEST(PidRecord, ParsesOnlyAPidAndAStartTime) {
    struct Case {
        std::string content;
        std::optional<ProcessIdentity> expected;
    };
    const std::vector<Case> cases = {
        {"731 905\n", ProcessIdentity{731, 905}},
        {"  731 905  \n\n", ProcessIdentity{731, 905}},
        {"+731 +905", ProcessIdentity{731, 905}},
        {"4294967295 18446744073709551615", ProcessIdentity{4294967295u, 18446744073709551615ull}},
        {"4294967296 1", std::nullopt},  // past 32 bits
        {"1 18446744073709551616", std::nullopt},
        {"731 905 7", std::nullopt},
        {"731  905", std::nullopt},
        {"731\t905", std::nullopt},
        {"731", std::nullopt},
        {"", std::nullopt},
        {"-1 905", std::nullopt},
        {"++1 905", std::nullopt},
        {"pid 905", std::nullopt},
        {"0x10 905", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.content);
        EXPECT_EQ(parse_pid_record(test.content), test.expected);
    }
}

TEST(PidRecord, QuotingEscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(quoted("a \"b\" \\ c\n\t\r\x01\x7fé"), "\"a \\\"b\\\" \\\\ c\\n\\t\\r\\u{1}\\u{7f}é\"");
    EXPECT_EQ(quoted(std::string_view("x\0y", 3)), "\"x\\0y\"");
}

TEST(DiskPidFile, ClaimWritesOneLineExclusively) {
    TempDir dir;
    auto path = dir.path() / "nested" / "quoravin.pid";
    DiskPidFile file(path.string());
    EXPECT_EQ(file.read(), std::nullopt);
    ::umask(022);
    EXPECT_TRUE(file.claim({731, 905}));
    EXPECT_EQ(read_file(path), "731 905\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_FALSE(file.claim({1, 2}));
    EXPECT_EQ(file.read(), (ProcessIdentity{731, 905}));
    EXPECT_EQ(file.location(), path.string());
    file.remove();
    EXPECT_FALSE(fs::exists(path));
}

TEST(DiskPidFile, FailuresNameThePathAndTheCause) {
    TempDir dir;
    auto path = (dir.path() / "quoravin.pid").string();
    DiskPidFile file(path);
    struct Case {
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"1 2 3\n", path + " does not hold a pid and start time: \"1 2 3\""},
        {" hello \"pid\"\n", path + " does not hold a pid and start time: \"hello \\\"pid\\\"\""},
        {"", path + " does not hold a pid and start time: \"\""},
        {"\xff\xfe", "cannot read " + path + ": stream did not contain valid UTF-8"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.content);
        write_file(path, test.content);
        EXPECT_EQ(failure_text<ClientError>([&] { file.read(); }, "read a malformed pid file"),
                  test.expected);
    }
    fs::remove(path);
    EXPECT_EQ(failure_text<ClientError>([&] { file.remove(); }, "removed a missing pid file"),
              "cannot remove " + path + ": No such file or directory");
    fs::create_directory(path);
    EXPECT_EQ(failure_text<ClientError>([&] { file.read(); }, "read a directory"),
              "cannot read " + path + ": Is a directory");
}

TEST(DiskPidFile, AnOversizedFileIsMalformedNotReadWhole) {
    TempDir dir;
    auto path = dir.path() / "quoravin.pid";
    write_file(path, "1 " + std::string(1 << 20, '7'));
    DiskPidFile file(path.string());
    try {
        file.read();
        ADD_FAILURE() << "read an oversized pid file";
    } catch (const ClientError& error) {
        EXPECT_LT(std::string_view(error.what()).size(), 5000u);
    }
}

}  // namespace
}  // namespace quoravin::clients::processes
