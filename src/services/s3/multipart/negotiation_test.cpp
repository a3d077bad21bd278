/*
 * Pins the checksum texts and the negotiation rules with tables of cases. The values are compared
 * as the exact base64 text a client would see, and errors as code, status and message in one
 * string.
 */
#include "services/s3/multipart/negotiation.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::multipart {
namespace {

using models::error::AwsError;

using s3::testing::outcome;

const std::string kUnsupported = "NotImplemented 501 Checksum algorithm is not supported";
const std::string kBadType = "InvalidRequest 400 Invalid checksum type for algorithm";

// The empty inputs show the width of each CRC: four zero bytes encode as "AAAAAA==", eight as
// "AAAAAAAAAAA=".
TEST(MultipartChecksums, KnownValues) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"CRC32", "123456789", "y/Q5Jg=="},
        {"CRC64NVME", "123456789", "rosUhgp5mIg="},
        {"CRC32", "", "AAAAAA=="},
        {"CRC64NVME", "", "AAAAAAAAAAA="},
        {"SHA256", "", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    };
    for (const auto& [algorithm, bytes, expected] : cases) {
        EXPECT_EQ(checksum_bytes(algorithm, bytes), expected) << algorithm << " of " << bytes;
    }
    EXPECT_EQ(checksum_header("CRC32"), "x-amz-checksum-crc32");
    EXPECT_EQ(checksum_header("SHA256"), "x-amz-checksum-sha256");
    EXPECT_EQ(checksum_header("CRC64NVME"), "x-amz-checksum-crc64nvme");
    // Names match by exact case, and both functions must refuse the same names with the same
    // error.
    for (const char* name : {"crc32", "CRC32C", "SHA1", ""}) {
        EXPECT_EQ(outcome([&] { checksum_header(name); }), kUnsupported) << name;
        EXPECT_EQ(outcome([&] { checksum_bytes(name, "x"); }), kUnsupported) << name;
    }
}

// Each row is one set of upload headers. Rows without a type exercise the "COMPOSITE" default,
// which passes for CRC32 and SHA256 but fails for CRC64NVME. An unsupported algorithm gives the
// 501 even beside a valid type, so the algorithm is judged first.
TEST(MultipartChecksums, NegotiationTable) {
    const std::string algorithm(algorithm_entry), type(type_entry);
    struct Case {
        models::s3::Headers headers;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {models::s3::Headers{}, "passed"},
        {{{"content-type", "text/plain"}}, "passed"},
        {{{type, "COMPOSITE"}}, "InvalidRequest 400 Checksum algorithm is required"},
        {{{algorithm, "CRC32"}}, "passed"},
        {{{algorithm, "CRC32"}, {type, "COMPOSITE"}}, "passed"},
        {{{algorithm, "CRC32"}, {type, "FULL_OBJECT"}}, "passed"},
        {{{algorithm, "SHA256"}}, "passed"},
        {{{algorithm, "SHA256"}, {type, "FULL_OBJECT"}}, kBadType},
        {{{algorithm, "CRC64NVME"}}, kBadType},
        {{{algorithm, "CRC64NVME"}, {type, "FULL_OBJECT"}}, "passed"},
        {{{algorithm, "CRC64NVME"}, {type, "COMPOSITE"}}, kBadType},
        {{{algorithm, "CRC32"}, {type, "full_object"}}, kBadType},
        {{{algorithm, "crc32"}}, kUnsupported},
        {{{algorithm, "CRC32C"}, {type, "FULL_OBJECT"}}, kUnsupported},
        {{{algorithm, "SHA1"}}, kUnsupported},
    };
    for (const auto& [headers, expected] : cases) {
        std::string label;
        // The label spells out the row's headers, since the rows have no names to tell a failure
        // by.
        for (const auto& [name, value] : headers) label += name + "=" + value + " ";
        EXPECT_EQ(outcome([&] { validate_negotiation(headers); }), expected) << label;
    }
    // `negotiated` fills in the default type only when an algorithm is present; an empty algorithm
    // is how callers recognise an upload without checksums.
    EXPECT_EQ(negotiated({{algorithm, "SHA256"}}).type, "COMPOSITE");
    EXPECT_EQ(negotiated({}).algorithm, "");
}

}  // namespace
}  // namespace quoravin::services::s3::multipart
