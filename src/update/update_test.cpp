/*
 * Pins down the updater's separate checks without any network access or a real installation: which
 * base URLs pass, how the archive URL is built, which digest documents are accepted, which files
 * count as the right executable, and the file hash. The refusal tests run a call through one
 * helper that turns the thrown Failure into its text, so a changed message fails them just as a
 * changed decision does. Tests that need files write them to a temporary directory of their own.
 */
#include "update/update.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "models/failure.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::update {
namespace {

std::string failure_of(const std::function<void()>& call) {
    return test_support::failure_text<Failure>(call);
}

TEST(Update, SecureOriginAllowsHttpOnlyForLoopbackHosts) {
    const std::string https_only =
        "QUORAVIN_DOWNLOAD_BASE_URL must use HTTPS (HTTP is allowed only for loopback hosts)";
    const std::string invalid =
        "QUORAVIN_DOWNLOAD_BASE_URL must be an absolute URL (https://host/path)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://downloads.example.com/builds", ""},
        {"https://10.0.0.1", ""},
        {"http://localhost:8000", ""},
        {"http://LocalHost", ""},
        {"http://127.8.9.10/x", ""},
        {"http://[::1]", ""},
        {"http://[::1]:8080/", ""},
        {"HTTP://LOCALHOST", ""},
        {"http://user@127.0.0.1:8000/", ""},
        {"http://127.0.0.1@downloads.example.com/", https_only},
        {"http://localhost./", https_only},
        {"http://a.localhost/", https_only},
        {"http://10.0.0.1", https_only},
        {"http://[::ffff:127.0.0.1]/", https_only},
        {"http://example.com", https_only},
        {"ftp://127.0.0.1/", https_only},
        {"file:///tmp/builds", https_only},
        {"", invalid},
        {"downloads.example.com", invalid},
        {"http://", invalid},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(failure_of([&] { require_secure_origin(url); }), expected) << url;
}

TEST(Update, ArchiveUrlDropsTrailingSlashes) {
    const std::string expected = "https://h/b/downloads/quoravin-linux-x86_64.tar.gz";
    EXPECT_EQ(archive_url("https://h/b"), expected);
    EXPECT_EQ(archive_url("https://h/b///"), expected);
}

TEST(Update, ChecksumDocumentsNeedTheDigestAndTheArchiveName) {
    const std::string digits(64, 'a');
    const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    const std::string name = "quoravin-linux-x86_64.tar.gz";
    // Surrounding and separating whitespace may be Unicode, here U+00A0 and U+3000.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {digits + "  *" + name + "\n", digits},
        {digits + " " + name, digits},
        {"\n\t" + digits + "\u00a0**" + name + "\u3000", digits},
        {upper + "  " + name + "\n",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    };
    for (const auto& [document, digest] : accepted) EXPECT_EQ(parse_checksum(document), digest);
    // The near misses include 63 and 65 digits, a third field, a directory before the name and a
    // "g" among the digits.
    const std::vector<std::string> refused = {
        digits.substr(1) + "  " + name,
        digits + "0  " + name,
        digits + "  " + name + "  extra",
        digits + "  dist/" + name,
        std::string(63, 'a') + "g  " + name,
        digits,
        "",
        digits + "  quoravin-linux-x86_64.tar",
    };
    for (const auto& document : refused)
        EXPECT_EQ(failure_of([&] { parse_checksum(document); }),
                  "invalid published checksum; executable was not changed")
            << document;
}

TEST(Update, OnlyLittleEndianX8664ElfFilesPass) {
    test_support::TempDirectory directory;
    // Six identification bytes padded to 18 put the machine number at offsets 18 and 19, low byte
    // first, so 62 is stored as 62, 0. The 0xff bytes after these 20 must not affect the result.
    auto header = [](unsigned char cls, unsigned char data, unsigned char machine) {
        std::string bytes = {'\x7f', 'E', 'L', 'F', char(cls), char(data)};
        bytes.resize(18, '\0');
        bytes += char(machine);
        bytes += '\0';
        bytes += std::string(100, '\xff');
        return bytes;
    };
    const std::string wrong = "update is not a Linux x86_64 executable; installation unchanged";
    // The script is longer than 20 bytes, so it fails on content, whereas the bare four-byte magic
    // fails on length. That literal is split because "\x7fE" would be read as one hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {header(2, 1, 62), ""},
        {header(1, 1, 62), wrong},   // 32-bit
        {header(2, 2, 62), wrong},   // big-endian
        {header(2, 1, 183), wrong},  // aarch64
        {"#!/bin/sh\necho not an executable at all\n", wrong},
        {"\x7f"
         "ELF",
         "invalid update executable: failed to fill whole buffer"},
    };
    auto path = directory.path() / "quoravin";
    for (const auto& [content, expected] : cases) {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before validation reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(failure_of([&] { validate_binary(path); }), expected);
    }
    EXPECT_EQ(failure_of([&] { validate_binary(directory.path() / "missing"); }),
              "invalid update executable: No such file or directory");
}

TEST(Update, HashFileIsTheSha256OfTheContent) {
    test_support::TempDirectory directory;
    auto path = directory.path() / "file";
    std::ofstream(path) << "abc";
    auto digest = hash_file(path);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);  // ba7816bf…f20015ad
}

}  // namespace
}  // namespace quoravin::update
