/*
 * Checks the reply's bytes against the framing rules with its own integer reader and checksum, so
 * a mistake in the encoder's helpers is not mirrored here. The `SelectFrame` tests look at single
 * messages, and the `SelectReplyBody` test splits a whole body back into messages with `messages`
 * and compares their order and payloads.
 */
#include "services/s3/select/event_stream.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quoravin::services::s3::select {
namespace {

// Each byte passes through `uint8_t` first, since a negative `char` would otherwise spread its
// sign bits over the higher bytes.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

std::uint32_t crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(SelectFrame, WritesTheEndMessageByteForByte) {
    const auto end = frame("End", "");
    // 81 is 65 bytes of headers plus 16 of framing, and the 65 are 22 + 18 + 25 for the three
    // headers.
    ASSERT_EQ(end.size(), 81u);
    EXPECT_EQ(be32(end, 0), 81u);
    EXPECT_EQ(be32(end, 4), 65u);
    EXPECT_EQ(be32(end, 8), crc(std::string_view(end).substr(0, 8)));
    // The literals are split before "event" and "End" because E is a hex digit and would be read
    // as part of the escape. The explicit lengths are needed because the text contains zero bytes.
    const std::string headers =
        std::string("\x0d:message-type\x07\x00\x05" "event", 22) +
        std::string("\x0b:event-type\x07\x00\x03" "End", 18) +
        std::string("\x0d:content-type\x07\x00\x08" "text/xml", 25);
    EXPECT_EQ(end.substr(12, 65), headers);
    EXPECT_EQ(be32(end, 77), crc(std::string_view(end).substr(0, 77)));
}

TEST(SelectFrame, RecordsCarryOctetStreamAndAHundredAndOneBytesAroundThePayload) {
    const auto message = frame("Records", "abc");
    EXPECT_EQ(message.size(), 3u + 101u);
    EXPECT_EQ(be32(message, 4), 85u);
    EXPECT_NE(message.find("application/octet-stream"), std::string::npos);
    // The payload starts after the 12-byte prelude and the 85 bytes of headers.
    EXPECT_EQ(message.substr(12 + 85, 3), "abc");
    EXPECT_EQ(be32(message, message.size() - 4),
              crc(std::string_view(message).substr(0, message.size() - 4)));
}

// The messages of a body: (event type, payload).
std::vector<std::pair<std::string, std::string>> messages(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!body.empty()) {
        const auto total = be32(body, 0);
        const auto headers = be32(body, 4);
        const auto block = body.substr(12, headers);
        // The second header's value: after the first header (22 bytes) and ":event-type".
        const auto type_length = (std::uint8_t(block[22 + 13]) << 8) | std::uint8_t(block[22 + 14]);
        // The value begins 15 bytes into its header: one length byte, 11 of name, one type byte
        // and two of value length. The payload is what remains of the total after the headers and
        // 16 bytes of framing.
        out.emplace_back(std::string(block.substr(22 + 15, type_length)),
                         std::string(body.substr(12 + headers, total - headers - 16)));
        body.remove_prefix(total);
    }
    return out;
}

TEST(SelectReplyBody, CutsRecordsAt64KiBAndEndsWithStatsAndEnd) {
    const Counts counts{10, 20, 0};
    // The sizes sit at the edges of the cut: 0 bytes give no Records message, 65,536 give one, and
    // 65,537 give two, the second holding a single byte.
    for (const std::size_t size : {std::size_t(0), std::size_t(65'536), std::size_t(65'537)}) {
        const std::string output(size, 'r');
        const auto found = messages(reply_body(output, {10, 20, size}, false));
        const std::size_t records = size == 0 ? 0 : size <= 65'536 ? 1 : 2;
        ASSERT_EQ(found.size(), records + 2) << size;
        if (records == 2) {
            EXPECT_EQ(found[1].second, "r");
        }
        EXPECT_EQ(found[records].first, "Stats");
        EXPECT_EQ(found[records].second,
                  "<Stats><BytesScanned>10</BytesScanned><BytesProcessed>20</BytesProcessed>"
                  "<BytesReturned>" + std::to_string(size) + "</BytesReturned></Stats>");
        EXPECT_EQ(found.back().first, "End");
    }
    const auto with_progress = messages(reply_body("", counts, true));
    // Empty output with progress on leaves Progress, Stats and End.
    ASSERT_EQ(with_progress.size(), 3u);
    EXPECT_EQ(with_progress[0].first, "Progress");
    EXPECT_EQ(with_progress[0].second,
              "<Progress><BytesScanned>10</BytesScanned><BytesProcessed>20</BytesProcessed>"
              "<BytesReturned>0</BytesReturned></Progress>");
}

}  // namespace
}  // namespace quoravin::services::s3::select
