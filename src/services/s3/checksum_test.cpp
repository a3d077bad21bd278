/*
 * Pins the checksum functions to fixed expected texts and values for empty and short inputs.
 */
#include "services/s3/checksum.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::s3::checksum {
namespace {

TEST(Checksums, MatchTheCheckValuesAndS3Forms) {
    EXPECT_EQ(crc64nvme("123456789"), 0xae8b14860a799888ULL);
    EXPECT_EQ(crc64nvme(""), 0u);
    // A CRC continued over two pieces must equal the CRC of the joined text.
    EXPECT_EQ(crc64nvme("6789", crc64nvme("12345")), crc64nvme("123456789"));

    const auto empty = compute("");
    EXPECT_EQ(empty.md5, "1B2M2Y8AsgTpgAmY7PhCfg==");
    // Both CRCs of an empty body are zero, so their base64 is four and eight zero bytes.
    EXPECT_EQ(empty.crc32, "AAAAAA==");
    EXPECT_EQ(empty.sha256, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(empty.crc64nvme, "AAAAAAAAAAA=");

    const auto hello = compute("hello world");
    EXPECT_EQ(hello.md5, "XrY7u+Ae7tCTyyK7j1rNww==");
    EXPECT_EQ(hello.crc32, "DUoRhQ==");
    EXPECT_EQ(hello.sha256, "uU0nuZNNPgilLlLX2n2r+sSE7+N6U4DukIj3rOLvzek=");
}

}  // namespace
}  // namespace quoravin::services::s3::checksum
