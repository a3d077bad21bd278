#include "clients/catalog/log_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "models/crc32c.hpp"

namespace quoravin::clients::catalog::log {
namespace {

std::string little_endian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    return out;
}

// A sealed record block is the frame of the seal of the whole plaintext ("R", the first
// sequence, each record after its length), byte for byte, whatever the sizes of its records,
// and reads back as its records: blocks written before and after read alike.
TEST(LogFormat, ASealedRecordBlockIsTheFrameOfTheSealOfItsPlaintext) {
    std::array<unsigned char, protection::SecretProtector::key_size> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    const auto protector = protection::SecretProtector::with_nonces_for_tests(
        key, [](std::string_view, std::span<unsigned char> nonce) {
            std::fill(nonce.begin(), nonce.end(), static_cast<unsigned char>(0x5A));
        });
    const auto text = [](std::size_t size, char fill) { return std::string(size, fill); };
    const std::vector<std::vector<std::string>> cases = {
        {"a"},
        {"ab", "abc", "abcd", ""},
        std::vector<std::string>(100, text(700, 'x')),         // many slices' worth
        {text(5, 'p'), text(40'000, 'q'), text(3, 'r')},         // one beyond a slice
        {text(16 * 1024 - 13, 's'), text(1, 't')},               // filling the first slice
        {text(70'000, 'u')},
    };
    const Place place{3, 4096};
    const std::string name_space = "iam";
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::vector<std::string_view> records(cases[c].begin(), cases[c].end());
        std::string plaintext = "R" + little_endian(41, 8);
        for (const auto& record : records) {
            plaintext += little_endian(record.size(), 4);
            plaintext += record;
        }
        const auto sealed = protector->protect(plaintext, name_space + "\nlog 3 4096");
        std::string expected = little_endian(sealed.size(), 4);
        expected += little_endian(models::crc32c(sealed, models::crc32c(expected)), 4);
        expected += sealed;

        // A buffer that held an earlier block holds this one alone.
        std::string block = std::string(3 * 4096, 'x');
        record_block(41, records, place, name_space, protector.get(), block);
        EXPECT_EQ(block, expected) << "case " << c;

        const auto read = read_block(
            [&](std::uint64_t offset, std::size_t length, std::string& out) {
                if (offset < place.offset || offset - place.offset + length > block.size()) {
                    return false;
                }
                out.assign(block, offset - place.offset, length);
                return true;
            },
            place.offset + block.size(), place, name_space, protector.get());
        ASSERT_TRUE(read.has_value()) << "case " << c;
        EXPECT_EQ(read->first_sequence, 41u) << "case " << c;
        EXPECT_EQ(read->records, records) << "case " << c;
        EXPECT_EQ(read->size, block.size()) << "case " << c;
    }
}

}  // namespace
}  // namespace quoravin::clients::catalog::log
