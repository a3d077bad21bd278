#include "routes/cloudwatch/wire/cbor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::routes::cloudwatch::wire {
namespace {

using nlohmann::json;
using test_support::refusal_of;

// Bytes from a hexadecimal text (spaces ignored).
std::string bytes(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    return out;
}

std::string hex(std::string_view data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string refusal(std::string_view hex_body) {
    return refusal_of([&] { read_cbor(bytes(hex_body)); }).message;
}

TEST(CloudWatchCbor, ReadsWhatClientsSend) {
    struct Case {
        std::string_view body;
        json expected;
    };
    const Case cases[] = {
        // A GetMetricStatistics body as botocore writes it: StartTime as tag 1 around an integer.
        {"a3 69 4e616d657370616365 63 417070 69 537461727454696d65 c1 1a 66321 2a0 66 506572696f64 18 3c",
         {{"Namespace", "App"}, {"StartTime", 1714557600}, {"Period", 60}}},
        // Indefinite map, array and text; half, single and double floats; a float 60.0 stays one.
        {"bf 61 61 9f f9 3c00 fa 3fc00000 fb 4004000000000000 ff 61 62 7f 62 6869 61 21 ff ff",
         {{"a", {1.0, 1.5, 2.5}}, {"b", "hi!"}}},
        {"a1 66 506572696f64 f9 5380", {{"Period", 60.0}}},
        // Negative integers down to the signed 64-bit minimum; undefined reads as null.
        {"a3 61 61 20 61 62 3b 7fffffffffffffff 61 63 f7",
         {{"a", -1}, {"b", std::numeric_limits<std::int64_t>::min()}, {"c", nullptr}}},
        // A repeated key keeps its last value.
        {"a2 61 61 01 61 61 02", {{"a", 2}}},
    };
    for (const auto& c : cases) {
        const auto value = read_cbor(bytes(c.body));
        EXPECT_EQ(value, c.expected) << c.body;
        EXPECT_EQ(value.dump(), c.expected.dump()) << c.body;  // integers stay integers
    }
}

TEST(CloudWatchCbor, RefusesWhatIsNotOneItemOrHasNoJsonForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Invalid CBOR"},
        {"a1 61 61", "Invalid CBOR"},            // truncated
        {"01 02", "Invalid CBOR"},               // trailing bytes
        {"f0", "Invalid CBOR"},                  // simple value 16
        {"f8 20", "Invalid CBOR"},               // one-byte simple value
        {"ff", "Invalid CBOR"},                  // break outside a container
        {"1c", "Invalid CBOR"},                  // reserved additional information
        {"62 c328", "Invalid CBOR"},             // ill-formed UTF-8
        {"7f 61 61 41 62 ff", "Invalid CBOR"},   // a byte chunk in a text
        {"9b ffffffffffffffff", "Invalid CBOR"}, // a count no body holds
        // The first conversion fault wins; well-formedness is checked first.
        {"a1 61 61 1b 8000000000000000", "Integer out of range"},
        {"a1 61 61 3b 8000000000000000", "Integer out of range"},
        {"a1 61 61 f9 7e00", "Nonfinite number"},
        {"a1 61 61 fa 7f800000", "Nonfinite number"},
        {"a1 01 02", "Map keys must be text"},
        {"a1 61 61 c0 74 323032342d30352d30315431303a30303a30305a", "Unsupported CBOR value"},
        {"a1 61 61 42 0102", "Unsupported CBOR value"},
        {"a2 01 02 61 61 c0 00", "Map keys must be text"},
        {"a1 01 02 00", "Invalid CBOR"},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(refusal(body), message) << body;
}

TEST(CloudWatchCbor, NestsAtMost127Levels) {
    // Arrays and tags count alike: 126 arrays and a tag inside a map are 128 levels.
    const auto nested = [](int arrays, bool tag) {
        std::string body = "\xa1\x61\x61";
        body.append(static_cast<std::size_t>(arrays), '\x81');
        if (tag) body.push_back('\xc1');
        body.push_back('\x00');
        return body;
    };
    EXPECT_NO_THROW(read_cbor(nested(126, false)));
    EXPECT_NO_THROW(read_cbor(nested(125, true)));
    EXPECT_EQ(refusal_of([&] { read_cbor(nested(127, false)); }).message, "Invalid CBOR");
    EXPECT_EQ(refusal_of([&] { read_cbor(nested(126, true)); }).message, "Invalid CBOR");
}

TEST(CloudWatchCbor, WritesCanonicalItems) {
    struct Case {
        json value;
        std::string_view member;
        std::string_view expected;
    };
    const Case cases[] = {
        {{{"StateUpdatedTimestamp", 0}}, "", "a1 75 5374617465557064617465645469 6d657374616d70 c1 f9 0000"},
        // Whole seconds that a single float holds exactly travel as one.
        {json::array({60, 1714557440}), "Timestamps", "82 c1 f9 5380 c1 fa 4ecc6424"},
        {json::array({1714557600}), "Timestamps", "81 c1 fb 41d98c84a8000000"},
        // Keys shortest first, then bytewise; an error's "__type" before "message".
        {{{"message", "m"}, {"__type", "T"}, {"b", 1}, {"aa", 2}},
         "",
         "a4 61 62 01 62 6161 02 66 5f5f74797065 61 54 67 6d657373616765 61 6d"},
        // Shortest heads; integers stay integers outside timestamp members; 100.0 stays a float.
        {json::array({23, 24, 255, 256, 65536, -25, 4294967296LL, 100.0, 0.1}),
         "Values",
         "89 17 18 18 18 ff 19 0100 1a 00010000 38 18 1b 0000000100000000 f9 5640 fb "
         "3fb999999999999a"},
        {json::array({nullptr, true, false, "", json::array(), json::object()}), "",
         "86 f6 f5 f4 60 80 a0"},
        {json(std::numeric_limits<std::uint64_t>::max()), "", "fa 5f800000"},
        {json(5.960464477539063e-08), "", "f9 0001"},
    };
    for (const auto& c : cases) {
        std::string expected(c.expected);
        std::erase(expected, ' ');
        std::string actual = hex(to_cbor(c.value, c.member));
        std::erase(actual, ' ');
        EXPECT_EQ(actual, expected) << c.value.dump();
    }
}

TEST(CloudWatchCbor, WrittenItemsReadBack) {
    const json value = {{"Label", "M"},
                        {"Datapoints", {{{"Sum", 42.0}, {"Unit", "Milliseconds"}}}},
                        {"Deep", {{"x", {1, -2, 3.25, nullptr, false}}}}};
    EXPECT_EQ(read_cbor(to_cbor(value)), value);
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch::wire
