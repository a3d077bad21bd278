/*
 * Checks the TOTP generator against published vectors, then base32, the key URI, the code format
 * and the header of the QR image. The generators come from `build_totp` with ARN serials, so the
 * replacement of colons is covered on the way. The image test reads the PNG bytes directly and
 * does not decode the symbol.
 */
#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "services/iam/mfa/mfa.hpp"

namespace quoravin::services::iam::mfa {
namespace {

using test_support::error_of;

TEST(MfaTotp, Rfc6238Sha1VectorsCutToSixDigits) {
    const std::string seed = "12345678901234567890";
    // Second 59 falls in step 1. Three of the codes start with zero and so cover the padding, and
    // the last time does not fit in 32 bits.
    const struct {
        std::int64_t time;
        const char* code;
    } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    const auto generator = build_totp(seed, "arn:aws:iam::123456789012:mfa/d1");
    for (const auto& c : cases) {
        EXPECT_EQ(generator.code(step_of(c.time)), c.code) << c.time;
    }
}

TEST(MfaTotp, Base32RoundTripsAndRefusesWhatNoEncoderWrites) {
    EXPECT_EQ(base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_EQ(base32_decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), "12345678901234567890");
    EXPECT_EQ(base32("f"), "MY");
    EXPECT_EQ(base32_decode("MY"), "f");
    // In order: lower case, padding, non-zero leftover bits, an impossible length, a space, the
    // digit 1, which is outside the alphabet, and another impossible length.
    for (const char* bad : {"my", "MY======", "MZ", "M", "MY Z", "GEZDGNBVGY3TQOJ1", "MYZ"}) {
        EXPECT_FALSE(base32_decode(bad).has_value()) << bad;
    }
}

TEST(MfaTotp, KeyUriCarriesIssuerEncodedAccountAndSecretOnly) {
    const auto generator =
        build_totp("12345678901234567890", "arn:aws:iam::123456789012:mfa/team/d1");
    EXPECT_EQ(generator.key_uri(),
              "otpauth://totp/OakLane:arn-aws-iam--123456789012-mfa%2Fteam%2Fd1"
              "?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=OakLane");
}

TEST(MfaTotp, GeneratorRefusesShortSeedsAndColons) {
    // The unary plus turns both lambdas into plain function pointers, giving the list a single
    // element type. The first fails on seed length, the second on the colon.
    for (const auto& make : {+[] { Totp("short", "name"); },
                             +[] { Totp("12345678901234567890", "a:b"); }}) {
        const auto error = error_of(make);
        EXPECT_EQ(error.code, "InternalFailure");
        EXPECT_EQ(error.message, "Cannot initialize MFA generator");
    }
}

TEST(MfaTotp, CodesAreSixDigitTexts) {
    EXPECT_TRUE(is_code("012345"));
    // The last text shows six full-width digits, but they take eighteen bytes in UTF-8 and are not
    // ASCII.
    for (const char* bad : {"12345", "1234567", "12a456", "", "12 456", "１２３４５６"}) {
        EXPECT_FALSE(is_code(bad)) << bad;
    }
}

// The image header: an 8-bit grayscale square whose side is 8 pixels per module and 64 more.
TEST(MfaQr, ImageIsGrayscaleSquareOfWholeModules) {
    const auto png = qr_png("otpauth://totp/OakLane:x?secret=GEZDGNBVGY3TQOJQ&issuer=OakLane");
    // The signature takes 8 bytes and the whole IHDR chunk 25, so this guards each fixed offset
    // read below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG integers are big-endian. The cast to unsigned char stops bytes of 0x80 and above from
    // being sign-extended.
    const auto word = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    const auto width = word(16);
    EXPECT_EQ(width, word(20));
    // The 64 is the two 32-pixel borders. A symbol of 37 modules gives a side of 37 * 8 + 64 = 360
    // pixels.
    EXPECT_EQ((width - 64) % 8, 0u);
    const auto modules = (width - 64) / 8;
    EXPECT_EQ((modules - 21) % 4, 0u);  // a QR symbol of version 1 to 40
    EXPECT_EQ(png[24], 8);              // bit depth
    EXPECT_EQ(png[25], 0);              // grayscale
}

}  // namespace
}  // namespace quoravin::services::iam::mfa
