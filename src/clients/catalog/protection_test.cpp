/*
 * Checks the sealed text's format, the refusal of altered or malformed values, key derivation and
 * the handling of key files. The cipher tests use in-memory keys of one repeated byte, so two
 * protectors built from the same fill must agree, while the key file tests work in temporary
 * directories. Refusals are compared by exact message, which shows the step that refused and not
 * merely that something failed.
 */
#include "clients/catalog/protection.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/internal_failure.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::catalog::protection {
namespace {

using test_support::TempDirectory;

std::shared_ptr<const SecretProtector> protector_of(unsigned char fill) {
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(fill);
    return SecretProtector::from_key(key);
}

// `lstat` reports on a link itself instead of its target, and the mask drops the file type bits so
// that the result compares directly with a mode such as 0600.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(SecretProtector, SealsToTheDocumentedLengthAndOpensAgain) {
    const auto protector = protector_of(7);
    // The explicit length is needed because the text starts with a NUL byte, at which a plain C
    // string would end.
    const std::string binary("\0\xff\x80quoravin\n", 12);
    for (const std::string& plaintext : {std::string(), std::string("a"), binary,
                                         std::string(100'001, 'x')}) {
        const std::string sealed = protector->protect(plaintext, "ns");
        EXPECT_TRUE(sealed.starts_with("quoravin:v1:"));
        // 12 characters of prefix, then four for each started group of three bytes, with 28 bytes
        // of nonce and tag. The 12-byte binary text gives 12 + 4 * (42 / 3) = 68.
        EXPECT_EQ(sealed.size(), 12 + 4 * ((28 + plaintext.size() + 2) / 3));
        EXPECT_EQ(protector->unprotect(sealed, "ns"), plaintext);
    }
    // With both arguments empty, neither associated data nor text is fed to the cipher, and the
    // seal is still complete.
    EXPECT_EQ(protector->protect("", "").size(), 52u);
}

TEST(SecretProtector, DerivesOneKeyPerKeyAndLabel) {
    const auto derived = protector_of(7)->derive("nfs");
    EXPECT_EQ(protector_of(7)->derive("nfs"), derived);
    // A label that merely extends another must still give an unrelated key.
    EXPECT_NE(protector_of(7)->derive("nfs2"), derived);
    EXPECT_NE(protector_of(8)->derive("nfs"), derived);
}

TEST(SecretProtector, EverySealUsesAFreshNonce) {
    const auto protector = protector_of(7);
    const std::string first = protector->protect("same", "ns");
    const std::string second = protector->protect("same", "ns");
    EXPECT_NE(first, second);
    EXPECT_EQ(protector->unprotect(first, "ns"), "same");
    EXPECT_EQ(protector->unprotect(second, "ns"), "same");
}

TEST(SecretProtector, RefusesWhatItCannotAuthenticate) {
    const auto protector = protector_of(7);
    // The plaintext has 10 bytes, so the seal has 38 and its text 12 + 52 = 64 characters. The
    // nonce fills positions 12 to 27, position 32 falls in the ciphertext, and 64 - 6 = 58 falls
    // in the tag.
    const std::string sealed = protector->protect("the secret", "123456789012/iam");
    // One base64 digit changed in the nonce, the ciphertext and the tag (the last quartet is
    // left alone: a change there may be rejected earlier as non-canonical).
    for (const std::size_t position : {std::size_t{14}, std::size_t{32}, sealed.size() - 6}) {
        std::string altered = sealed;
        // The replacement is another valid base64 digit, so decoding still succeeds and the
        // refusal has to come from the tag check.
        altered[position] = altered[position] == 'A' ? 'B' : 'A';
        EXPECT_EQ(test_support::internal_failure_of([&] { protector->unprotect(altered, "123456789012/iam"); }),
                  "Cannot authenticate encrypted value")
            << position;
    }
    // Associated data differing in the case of one letter is enough to fail, and so is another key
    // below.
    EXPECT_EQ(test_support::internal_failure_of([&] { protector->unprotect(sealed, "123456789012/iaM"); }),
              "Cannot authenticate encrypted value");
    EXPECT_EQ(test_support::internal_failure_of([&] { protector_of(8)->unprotect(sealed, "123456789012/iam"); }),
              "Cannot authenticate encrypted value");
}

TEST(SecretProtector, RefusesMalformedTexts) {
    const auto protector = protector_of(7);
    const std::string sealed = protector->protect("", "ns");  // 28 bytes: ends in "=="
    ASSERT_TRUE(sealed.ends_with("=="));
    const std::string body = sealed.substr(12);
    struct Case {
        std::string text;
        const char* message;
    };
    // The first four break the prefix, and the rest keep it but fail in decoding or length. "B=="
    // sets bits that a final group of one byte must leave zero, "-" is not in the standard
    // alphabet, and 36 digits decode to 27 bytes, one short of the minimum.
    const Case cases[] = {
        {"quoravin:v2:" + body, "Unknown protected value format"},
        {"Quoravin:v1:" + body, "Unknown protected value format"},
        {"quoravin:v1", "Unknown protected value format"},
        {"", "Unknown protected value format"},
        {"quoravin:v1:" + body.substr(0, body.size() - 2), "Corrupt protected value"},
        {"quoravin:v1:" + body.substr(0, body.size() - 1), "Corrupt protected value"},
        {"quoravin:v1:" + body.substr(0, body.size() - 3) + "B==", "Corrupt protected value"},
        {"quoravin:v1:" + body.substr(0, 4) + "-" + body.substr(5), "Corrupt protected value"},
        {"quoravin:v1:" + body.substr(0, body.size() - 4) + "====", "Corrupt protected value"},
        {"quoravin:v1:" + std::string(36, 'A'), "Corrupt protected value"},  // 27 bytes
        {"quoravin:v1:", "Corrupt protected value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::internal_failure_of([&] { protector->unprotect(c.text, "ns"); }), c.message) << c.text;
    }
}

TEST(SecretProtector, CreatesAPrivateKeyFileOnceAndReopensIt) {
    TempDirectory temp;
    const auto path = temp / "catalogs" / "123456789012" / "master.key";
    const auto first = SecretProtector::open_or_create(path);
    EXPECT_EQ(std::filesystem::file_size(path), 32u);
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_EQ(mode_of(path.parent_path()), 0700);
    const std::string key = test_support::read_file(path);

    // The second call finds the file and takes the reading path. Each protector then opens what
    // the other sealed, which proves that the stored key is the one the first call used.
    const auto second = SecretProtector::open_or_create(path);
    EXPECT_EQ(test_support::read_file(path), key);
    EXPECT_EQ(second->unprotect(first->protect("v", "ad"), "ad"), "v");
    EXPECT_EQ(first->unprotect(second->protect("w", "ad"), "ad"), "w");
}

TEST(SecretProtector, RefusesUnfitKeyFiles) {
    struct Case {
        const char* name;
        std::size_t size;
        mode_t mode;
        const char* message;
    };
    // Lengths 31 and 33 lie on either side of the one accepted. The files with loose modes have
    // the right length, so only their permissions can be the cause.
    const Case cases[] = {
        {"group-readable", 32, 0640, "Master key must have owner-only permissions"},
        {"world-readable", 32, 0604, "Master key must have owner-only permissions"},
        {"short", 31, 0600, "Master key must contain exactly 32 bytes"},
        {"long", 33, 0600, "Master key must contain exactly 32 bytes"},
        {"empty", 0, 0600, "Master key must contain exactly 32 bytes"},
    };
    for (const auto& c : cases) {
        TempDirectory temp;
        const auto path = temp / "master.key";
        test_support::write_file(path, std::string(c.size, 'k'));
        // Sets the mode explicitly, so the case does not depend on the umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(test_support::internal_failure_of([&] { SecretProtector::open_or_create(path); }), c.message) << c.name;
        // A refused file must be left as it was, not replaced by a new key.
        EXPECT_EQ(test_support::read_file(path), std::string(c.size, 'k')) << c.name;
    }
}

TEST(SecretProtector, RefusesKeyPathsThroughSymbolicLinks) {
    TempDirectory temp;
    const auto real = temp / "real";
    const auto key = real / "master.key";
    // A valid key sits behind the links, so the refusals of paths leading to it come from the link
    // and not from a missing or unfit file.
    SecretProtector::open_or_create(key);
    std::filesystem::create_directory_symlink(real, temp / "linked-dir");
    std::filesystem::create_symlink(key, temp / "linked.key");
    std::filesystem::create_symlink(temp / "absent.key", temp / "dangling.key");
    for (const auto& path : {temp / "linked.key", temp / "linked-dir" / "master.key",
                             temp / "linked-dir" / "new" / "master.key", temp / "dangling.key"}) {
        EXPECT_EQ(test_support::internal_failure_of([&] { SecretProtector::open_or_create(path); }),
                  "Symlinks are not allowed in catalog paths")
            << path;
    }
    // Nothing may be created through a link: neither the target of the dangling one nor a new
    // directory inside the linked one.
    EXPECT_FALSE(std::filesystem::exists(temp / "absent.key"));
    EXPECT_FALSE(std::filesystem::exists(real / "new"));
}

TEST(SecretProtector, NeedsAKeyPathWithAParent) {
    // The root names no file, so there is no parent to prepare.
    EXPECT_EQ(test_support::internal_failure_of([] { SecretProtector::open_or_create("/"); }), "Invalid master key path");
}

}  // namespace
}  // namespace quoravin::clients::catalog::protection
