#include "routes/acm/blobs.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::acm {
namespace {

using json_input::JsonInput;
using nlohmann::json;
using test_support::refusal_of;

const std::string not_pem = "Certificate material must be base64 encoded PEM";

JsonInput body(json members) { return JsonInput(std::move(members)); }

TEST(AcmBlobs, MaterialMembersDecodeStrictly) {
    struct Case {
        json value;
        std::string expected;  // the text, or the refusal's message
    };
    const std::vector<Case> cases = {
        {"LS0tLS1CRUdJTg==", "-----BEGIN"},
        {"LS0tLS1CRUdJTg", not_pem},      // padding left out
        {"LS0tLS1C\nRUdJTg==", not_pem},  // a line break
        {"LS0tLS1CRUdJTh==", not_pem},    // unused bits set
        {"/w==", not_pem},                // the byte 0xFF is not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto input = body({{"Certificate", c.value}});
        try {
            EXPECT_EQ(optional_blob(input, "Certificate"), c.expected) << c.value;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "ValidationException");
            EXPECT_EQ(error.message, c.expected) << c.value;
        }
    }
    EXPECT_EQ(optional_blob(body({{"Certificate", nullptr}}), "Certificate"), std::nullopt);
    EXPECT_EQ(refusal_of([] { blob(body(json::object())); }).message,
              "Certificate and private key are required");
    EXPECT_EQ(refusal_of([] {
                  optional_blob(body({{"Certificate", 3}}), "Certificate");
              }).code,
              "ValidationException");
}

TEST(AcmBlobs, PassphraseBytesPassAsTheyAre) {
    EXPECT_EQ(passphrase(body({{"Passphrase", "/wAB"}})), std::string("\xff\x00\x01", 3));
    EXPECT_EQ(refusal_of([] {
                  passphrase(body({{"Passphrase", "UGFzcw"}}));
              }).message,
              "Passphrase must be base64");
    EXPECT_NE(refusal_of([] { passphrase(body(json::object())); }).message.find("Passphrase"),
              std::string::npos);
}

}  // namespace
}  // namespace quoravin::routes::acm
