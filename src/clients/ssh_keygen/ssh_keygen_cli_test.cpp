#include "clients/ssh_keygen/ssh_keygen_cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "test_support/captured_log.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::ssh_keygen {
namespace {

namespace fs = std::filesystem;
using test_support::entry_names;
using test_support::TempDirectory;

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ClientError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no ClientError";
    return {};
}

// An executable shell script standing in for the tool.
fs::path script(const TempDirectory& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(SshKeygenFingerprint, ReadsTheSecondWordOfEitherHash) {
    const struct {
        std::string output;
        std::string fingerprint;  // empty: refused
    } cases[] = {
        {"2048 MD5:3c:1d:aa:09 no comment (RSA)", "3c:1d:aa:09"},
        // 43 base64 characters of a SHA-256 digest get their one "=" back.
        {"256 SHA256:" + std::string(43, 'A') + " no comment (ED25519)",
         std::string(43, 'A') + "="},
        {"256 SHA256:abcdef (X)", "abcdef=="},
        {"256 SHA256:abcd (X)", "abcd"},
        {"  \n 256\t MD5:ab  ", "ab"},
        {"256 SHA1:abcd (X)", ""},
        {"MD5:ab", ""},
        {"", ""},
        {"256 md5:ab", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.fingerprint.empty()) {
            EXPECT_EQ(failure_of([&] { (void)parse_fingerprint(c.output); }),
                      "unexpected ssh-keygen output");
        } else {
            EXPECT_EQ(parse_fingerprint(c.output), c.fingerprint);
        }
    }
}

TEST(SshKeygenScratch, IsAnEmptyPrivateDirectoryAndNeverALink) {
    TempDirectory dir;
    const auto keys = dir / "ec2" / "keys";
    prepare_scratch(keys);
    EXPECT_EQ(fs::symlink_status(keys).permissions() & fs::perms::all, fs::perms::owner_all);

    // What a killed process left, and a wider mode, are put right at the next start.
    test_support::write_file(keys / "key-1-0", "private");
    test_support::write_file(keys / "key-1-0.pub", "public");
    fs::create_directory(keys / "odd");
    fs::create_symlink(dir / "outside", keys / "link");
    test_support::write_file(dir / "outside", "kept");
    fs::permissions(keys, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    prepare_scratch(keys);
    EXPECT_TRUE(entry_names(keys).empty());
    EXPECT_EQ(fs::symlink_status(keys).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test_support::read_file(dir / "outside"), "kept");

    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
    EXPECT_EQ(failure_of([&] { prepare_scratch(dir / "linked"); }),
              (dir / "linked").string() + ": a symbolic link, not a key scratch directory");
    test_support::write_file(dir / "plain", "");
    EXPECT_NE(failure_of([&] { prepare_scratch(dir / "plain"); }), "");
}

TEST(SshKeygenScratch, APathThatCannotBeRemovedIsAWarningNamingIt) {
    TempDirectory dir;
    SshKeygenCli keygen("ssh-keygen", dir / "keys");
    // A directory where the next scratch file goes: unlink cannot take it away.
    const auto taken = dir / "keys" / ("key-" + std::to_string(::getpid()) + "-0");
    fs::create_directory(taken);
    test_support::CapturedLog log;
    EXPECT_EQ(failure_of([&] { (void)keygen.fingerprint("ssh-rsa AAAA", KeyKind::rsa); }),
              taken.string() + ": File exists");
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("scratch file " + taken.string() + " not removed: "), std::string::npos)
        << lines[0];
}

TEST(SshKeygenCli, MakesBothKindsWithTheRealToolAndLeavesNoFile) {
    TempDirectory dir;
    SshKeygenCli keygen("ssh-keygen", dir / "keys");
    const auto rsa = keygen.generate(KeyKind::rsa);
    EXPECT_TRUE(rsa.private_key.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(rsa.private_key.ends_with("-----END RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(rsa.public_key.starts_with("ssh-rsa AAAA"));
    EXPECT_EQ(rsa.public_key.find_first_of(" \n", 8), std::string::npos) << "no comment";
    const auto md5 = keygen.fingerprint(rsa.public_key, KeyKind::rsa);
    EXPECT_EQ(md5.size(), 47u) << md5;  // 16 bytes as colon-separated hex pairs

    // Two at once take consecutive scratch names and both succeed.
    auto first = std::async(std::launch::async, [&] { return keygen.generate(KeyKind::ed25519); });
    auto second = std::async(std::launch::async, [&] { return keygen.generate(KeyKind::ed25519); });
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_NE(a.public_key, b.public_key);
    EXPECT_TRUE(a.private_key.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_TRUE(a.public_key.starts_with("ssh-ed25519 AAAA"));
    const auto sha = keygen.fingerprint(a.public_key, KeyKind::ed25519);
    EXPECT_EQ(sha.size(), 44u);
    EXPECT_EQ(sha.back(), '=');
    EXPECT_TRUE(entry_names(dir / "keys").empty());
}

TEST(SshKeygenCli, AFailingToolKeepsItsTextAndLeavesNoFile) {
    TempDirectory dir;
    // Writes the key files as a generation would, then fails.
    const auto tool = script(dir, "tool", R"(for last; do :; done
[ "$1" = -q ] && { echo secret > "$last"; echo public > "$last.pub"; }
echo boom >&2; exit 1)");
    SshKeygenCli keygen(tool.string(), dir / "keys");
    EXPECT_EQ(failure_of([&] { (void)keygen.generate(KeyKind::rsa); }),
              tool.string() + " -q failed: boom");
    EXPECT_EQ(failure_of([&] { (void)keygen.fingerprint("ssh-rsa AAAA", KeyKind::rsa); }),
              tool.string() + " -l failed: boom");
    EXPECT_TRUE(entry_names(dir / "keys").empty());

    SshKeygenCli real("ssh-keygen", dir / "keys");
    EXPECT_NE(failure_of([&] {
                  (void)real.fingerprint("ssh-ed25519 AAAAnotakey", KeyKind::ed25519);
              }).find("ssh-keygen -l failed: "),
              std::string::npos);
    EXPECT_TRUE(entry_names(dir / "keys").empty());
}

TEST(SshKeygenCli, RunsTheToolWithItsArgumentsOnAFreshPath) {
    TempDirectory dir;
    // Records its arguments one a line, then writes what the tool would.
    const auto tool = script(dir, "tool",
                             R"(printf '%s\n' "$@" >> ")" + (dir / "argv").string() +
                                 R"sh("
for last; do :; done
case "$1" in
  -q) printf 'PRIVATE\n' > "$last"; printf '  ssh-ed25519 AAAAC3 \n' > "$last.pub" ;;
  -l) echo "256 SHA256:abc no comment (ED25519)" ;;
esac)sh");
    SshKeygenCli keygen(tool.string(), dir / "keys");
    const auto material = keygen.generate(KeyKind::ed25519);
    EXPECT_EQ(material.private_key, "PRIVATE\n");
    EXPECT_EQ(material.public_key, "ssh-ed25519 AAAAC3");
    EXPECT_EQ(keygen.fingerprint(material.public_key, KeyKind::ed25519), "abc=");
    const std::string pid = std::to_string(::getpid());
    const auto first = (dir / "keys" / ("key-" + pid + "-0")).string();
    const auto second = (dir / "keys" / ("key-" + pid + "-1")).string();
    EXPECT_EQ(test_support::read_file(dir / "argv"), "-q\n-t\ned25519\n-N\n\n-C\n\n-f\n" + first +
                                                         "\n-l\n-E\nsha256\n-f\n" + second + "\n");
    EXPECT_TRUE(entry_names(dir / "keys").empty());
}

}  // namespace
}  // namespace quoravin::clients::ssh_keygen
