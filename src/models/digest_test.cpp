#include "models/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "models/hex.hpp"

namespace quoravin::models::digest {
namespace {

TEST(Digest, Sha256OfThePublishedExamplesWholeAndInTwoParts) {
    // FIPS 180-2's "abc" and the empty message.
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256_hex("abc"), abc);
    EXPECT_EQ(hex(sha256("a", "bc")), abc);
    EXPECT_EQ(hex(sha256("", "abc")), abc);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, HmacMatchesRfc4231) {
    // Test cases 2 and 6: a short key, and a key longer than the block, which is hashed first.
    EXPECT_EQ(hex(hmac(std::string("Jefe"), "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(hmac(std::string(131, '\xaa'),
                       "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Digest, EachAlgorithmWholeAndAsBytesPass) {
    // RFC 1321's and FIPS 180's "abc", and the empty message.
    struct Row {
        Algorithm algorithm;
        const char* abc;
        const char* empty;
    };
    const Row rows[] = {
        {Algorithm::md5, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
        {Algorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(models::hex::encode(of(row.algorithm, "abc")), row.abc);
        EXPECT_EQ(models::hex::encode(of(row.algorithm, "")), row.empty);
        Running running(row.algorithm);
        running.update("a", 1);
        running.update("bc", 2);
        EXPECT_EQ(models::hex::encode(running.finish()), row.abc);
        // Finished, it starts again from no bytes; moved, it goes on where it was.
        Running moved(std::move(running));
        EXPECT_EQ(models::hex::encode(moved.finish()), row.empty);
    }
}

TEST(Digest, SameText) {
    EXPECT_TRUE(same_text("", ""));
    EXPECT_TRUE(same_text("token", "token"));
    EXPECT_FALSE(same_text("token", "token2"));
    EXPECT_FALSE(same_text("tokem", "token"));
}

}  // namespace
}  // namespace quoravin::models::digest
