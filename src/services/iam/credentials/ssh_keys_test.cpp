/*
 * Checks the SSH key parser directly on hand-built wire blobs, then through public_keys on
 * uploaded bodies and stored forms. Small helpers put together length-prefixed strings, and the
 * key blobs come from those, so a case can break one field and leave the rest valid. The key
 * numbers are fill patterns with the right size and shape, not generated keys. The last two tests
 * send a key out as PEM and read it back, comparing fingerprints.
 */
#include "services/iam/credentials/ssh_keys.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/error_of.hpp"
#include "services/iam/credentials/public_keys.hpp"

namespace quoravin::services::iam::credentials::ssh_keys {
namespace {

using test_support::error_of;

std::string u32(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}
// Writes the true length, so cases that need a false one call u32 themselves.
std::string str(std::string_view bytes) {
    return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

// A modulus of `bits` significant bits (and its leading zero for the mpint sign).
std::string modulus(std::size_t bits) {
    // Rounds up to whole bytes: 2047 and 2048 bits both take 256.
    std::string out(bits / 8 + (bits % 8 ? 1 : 0), '\x35');
    const auto top = bits % 8 == 0 ? 8 : bits % 8;
    // Sets the highest wanted bit of the first byte: 2048 bits gives 0x81 and 2047 gives 0x41, so
    // the sizes on either side of the limit differ only in that byte.
    out[0] = static_cast<char>((1u << (top - 1)) | 1u);
    return out;
}

std::string rsa_blob(std::size_t bits) {
    auto n = modulus(bits);
    // Without this zero byte a modulus of 2048 bits would read as negative and be refused.
    if (static_cast<unsigned char>(n[0]) & 0x80) n.insert(n.begin(), '\0');
    return str("ssh-rsa") + str(std::string("\x01\x00\x01", 3)) + str(n);
}

std::string ed25519_blob() { return str("ssh-ed25519") + str(std::string(32, '\x42')); }

std::string line(std::string_view type, std::string_view blob, std::string_view comment = "") {
    auto out = std::string(type) + " " + models::base64::encode(blob);
    if (!comment.empty()) out += " " + std::string(comment);
    return out;
}

// Each refused blob breaks one rule, and all of them must end in the same code and message. The
// 2^32 case guards the length check against wrapping.
TEST(SshWireReader, BoundedByTheBytesLeft) {
    const auto good = rsa_blob(2048);
    const struct {
        const char* name;
        std::string blob;
    } refused[] = {
        {"empty", ""},
        {"length prefix cut short", good.substr(0, 3)},
        {"type longer than the blob", u32(1000) + "ssh-rsa"},
        {"length near 2^32", u32(0xffffffff) + "ssh-rsa"},
        {"modulus cut short", good.substr(0, good.size() - 1)},
        {"bytes left over", good + "x"},
        {"negative modulus", str("ssh-rsa") + str("\x01") + str("\x80\x01")},
        {"short Ed25519 key", str("ssh-ed25519") + str(std::string(31, 'k'))},
        {"unknown type", str("ssh-foo") + str("x")},
        {"ECDSA without its point", str("ecdsa-sha2-nistp256") + str("nistp256")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto error = error_of([&] { read_wire(c.blob); });
        EXPECT_EQ(error.code, "InvalidPublicKey");
        EXPECT_EQ(error.message, "Invalid SSH public key");
    }
    const auto rsa = read_wire(good);
    EXPECT_EQ(rsa.algorithm, Algorithm::Rsa);
    EXPECT_EQ(significant_bits(rsa.modulus), 2048u);
    // An exact match shows that the sign byte stripped on reading is put back on writing.
    EXPECT_EQ(write_wire(rsa), good);
    const auto ecdsa =
        read_wire(str("ecdsa-sha2-nistp256") + str("nistp256") + str(std::string(65, '\x04')));
    // An ECDSA blob that is well formed reads without error here; refusing the algorithm is left
    // to read_ssh_key, as the next test shows.
    EXPECT_EQ(ecdsa.algorithm, Algorithm::Other);
}

// An empty message marks a body that must be accepted. The refusals cover both parser errors,
// which share one message, and the algorithm and size rules, which have their own.
TEST(SshPublicKeys, UploadedBodies) {
    const struct {
        const char* name;
        std::string body;
        std::string message;  // empty: accepted
    } cases[] = {
        {"RSA 2048 with comment", line("ssh-rsa", rsa_blob(2048), "me@host") + "\n", ""},
        {"Ed25519", line("ssh-ed25519", ed25519_blob()), ""},
        {"RSA modulus of 2047 significant bits", line("ssh-rsa", rsa_blob(2047)),
         "RSA public keys require at least 2048 bits"},
        {"ECDSA", line("ecdsa-sha2-nistp256",
                       str("ecdsa-sha2-nistp256") + str("nistp256") + str(std::string(65, '\x04'))),
         "Only RSA and ED25519 SSH public keys are supported"},
        {"type differing from the blob", line("ssh-ed25519", rsa_blob(2048)),
         "Invalid SSH public key"},
        {"bad base64", "ssh-rsa AAAA!!!!", "Invalid SSH public key"},
        {"PKCS#1 RSA PUBLIC KEY", "-----BEGIN RSA PUBLIC KEY-----\nMAoCAwEAAQIDAQAB\n"
                                  "-----END RSA PUBLIC KEY-----\n",
         "Invalid SSH public key"},
        {"over 16384 bytes", line("ssh-ed25519", ed25519_blob(), std::string(16384, 'c')),
         "Invalid SSH public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.empty()) {
            const auto forms = public_keys::read_ssh_key(c.body);
            // 16 hexadecimal pairs and 15 colons: 32 + 15 = 47 characters.
            EXPECT_EQ(forms.fingerprint.size(), 47u);
        } else {
            const auto error = error_of([&] { public_keys::read_ssh_key(c.body); });
            EXPECT_EQ(error.code, "InvalidPublicKey");
            EXPECT_EQ(error.message, c.message);
        }
    }
}

// A PEM has no room for the comment, so the key read back keeps its fingerprint but its one-line
// body ends after the base64.
TEST(SshPublicKeys, Ed25519PemAndOneLineGiveTheSameKey) {
    const auto blob = ed25519_blob();
    const auto from_line = public_keys::read_ssh_key(line("ssh-ed25519", blob, "c"));
    EXPECT_EQ(from_line.body, line("ssh-ed25519", blob, "c"));
    const auto pem = public_keys::ssh_key_in("PEM", from_line.body, from_line.binary);
    // The 12 prefix bytes make exactly 16 base64 characters, so this start is the same for every
    // Ed25519 key.
    EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA"));
    const auto from_pem = public_keys::read_ssh_key(pem);
    EXPECT_EQ(from_pem.fingerprint, from_line.fingerprint);
    EXPECT_EQ(from_pem.body, line("ssh-ed25519", blob));  // no comment
    EXPECT_EQ(error_of([&] { public_keys::ssh_key_in("ssh", from_line.body, from_line.binary); })
                  .code,
              "UnrecognizedPublicKeyEncoding");
    // The body is good but the stored binary holds no key, so the error must speak of stored data
    // and not of an invalid upload.
    EXPECT_EQ(error_of([&] { public_keys::ssh_key_in("PEM", from_line.body, "AAAA"); }).message,
              "Invalid stored public key");
}

// Fingerprints are compared because they cover the whole wire blob: a changed exponent, modulus or
// sign byte would show up.
TEST(SshPublicKeys, RsaPemOfEverySizeReadsBackAsTheSameKey) {
    for (const std::size_t bits : {2048u, 4096u, 8192u}) {
        SCOPED_TRACE(bits);
        const auto uploaded = public_keys::read_ssh_key(line("ssh-rsa", rsa_blob(bits)));
        const auto pem = public_keys::ssh_key_in("PEM", uploaded.body, uploaded.binary);
        EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
        EXPECT_EQ(public_keys::read_ssh_key(pem).fingerprint, uploaded.fingerprint);
    }
}

}  // namespace
}  // namespace quoravin::services::iam::credentials::ssh_keys
