/*
 * Checks the XDR reader and writer and the record marking at their edges: short input, lengths
 * past the end, padding, split fragments and the size limit. words() builds big-endian numbers and
 * fragment() a marked fragment, so the tests can also write lengths that do not match the data.
 */
#include <gtest/gtest.h>

#include <string>

#include "clients/nfs3/record.hpp"
#include "clients/nfs3/xdr.hpp"

namespace quoravin::clients::nfs3 {
namespace {

std::string words(std::initializer_list<std::uint32_t> values) {
    XdrWriter out;
    for (auto value : values) out.u32(value);
    return out.take();
}

std::string fragment(std::string_view body, bool last) {
    std::string out = words({static_cast<std::uint32_t>(body.size()) | (last ? 0x80000000u : 0)});
    return out.append(body);
}

TEST(XdrReader, EveryLengthIsCheckedAgainstTheBytesLeft) {
    struct Case {
        const char* what;
        std::string data;
        std::size_t max;
    };
    // In the second case 8 bytes are announced and 4 follow; in the third 4294967295 are announced
    // and none follow; in the fourth the 3 bytes are there, but their padded size is 4.
    const Case cases[] = {
        {"a number cut short", std::string("\0\0\0", 3), SIZE_MAX},
        {"a length past the record", words({8, 1}), SIZE_MAX},
        {"a length near 2^32", words({0xffffffffu}), SIZE_MAX},
        {"data without its padding", words({3}) + "abc", SIZE_MAX},
        {"a length above the limit", words({5}) + "abcde\0\0\0", 4},
    };
    for (const auto& c : cases) {
        XdrReader in(c.data);
        EXPECT_THROW(in.variable(c.max), XdrError) << c.what;
    }
}

TEST(XdrReader, ReadsWhatTheWriterWrote) {
    XdrWriter out;
    out.u32(7);
    out.u64(0x0102030405060708ull);
    out.boolean(true);
    out.variable("hello");
    out.fixed("xy");
    // Kept in a named string, since the reader and the views it returns point into it.
    const std::string bytes = out.take();
    // Padding shows in the sum: "hello" takes 8 after its length and "xy" takes 4, which makes 32.
    EXPECT_EQ(bytes.size(), 4u + 8 + 4 + 4 + 8 + 4);
    XdrReader in(bytes);
    EXPECT_EQ(in.u32(), 7u);
    EXPECT_EQ(in.u64(), 0x0102030405060708ull);
    EXPECT_TRUE(in.boolean());
    EXPECT_EQ(in.variable(), "hello");
    EXPECT_EQ(in.fixed(2), "xy");
    EXPECT_EQ(in.left(), 0u);
    const std::string two_bytes = words({2});
    XdrReader two(two_bytes);
    EXPECT_THROW(two.boolean(), XdrError);
}

TEST(RecordAssembler, JoinsFragmentsFedByteByByte) {
    // The empty fragment ends with the fourth byte of its own header, in the middle of a record.
    const std::string stream =
        fragment("ab", false) + fragment("", false) + fragment("cd", true) + fragment("e", true);
    RecordAssembler records;
    for (char byte : stream) ASSERT_TRUE(records.feed(std::string_view(&byte, 1)));
    EXPECT_EQ(records.next(), "abcd");
    EXPECT_EQ(records.next(), "e");
    EXPECT_FALSE(records.next());
}

TEST(RecordAssembler, RefusesARecordPastTheLimitBeforeItsBytes) {
    {
        RecordAssembler records;
        EXPECT_TRUE(records.feed(fragment(std::string(max_record_size, 'x'), true)));
        EXPECT_EQ(records.next()->size(), max_record_size);
    }
    {
        RecordAssembler records;
        EXPECT_FALSE(records.feed(words({0x80000000u | (max_record_size + 1)})));
        // The refusal sticks: later bytes are turned away whatever they are.
        EXPECT_FALSE(records.feed("more"));
    }
    {
        // The limit holds for the record, not each fragment.
        RecordAssembler records;
        EXPECT_TRUE(records.feed(fragment(std::string(max_record_size - 1, 'x'), false)));
        // There is room for one byte and the mark announces 2.
        EXPECT_FALSE(records.feed(words({0x80000002u})));
    }
}

TEST(RecordMark, WritesOneLastFragment) {
    // The explicit length 4 keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(record_mark("abc"), std::string("\x80\0\0\x03", 4) + "abc");
}

}  // namespace
}  // namespace quoravin::clients::nfs3
