/*
 * Checks `decompress` with input packed on the spot by zlib and libbz2, comparing either the
 * decoded text or the code of the refusal. The cases cover joined members, cut or foreign bytes,
 * and sizes on both sides of the limit.
 */
#include "services/s3/select/decompress.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "models/error.hpp"
#include "test_support/gzip.hpp"

namespace quoravin::services::s3::select {
namespace {

std::string gzip(std::string_view text) { return test_support::gzip(text, Z_BEST_SPEED); }

std::string bzip2(std::string_view text) {
    // libbz2 asks for one percent plus 600 bytes beyond the input in the worst case, so this
    // buffer fits.
    std::string out(text.size() + text.size() / 100 + 1024, '\0');
    auto size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                             static_cast<unsigned>(text.size()), 1, 0, 0);
    out.resize(size);
    return out;
}

std::string code_of(std::string_view bytes, Compression compression) {
    try {
        decompress(bytes, compression);
    } catch (const AwsError& error) {
        return error.code;
    }
    return "";
}

TEST(SelectDecompress, ReadsEveryGzipMemberAndEveryBzip2Stream) {
    EXPECT_EQ(decompress(gzip("ab\n") + gzip("cd\n"), Compression::Gzip), "ab\ncd\n");
    EXPECT_EQ(decompress(bzip2("ab\n") + bzip2("cd\n"), Compression::Bzip2), "ab\ncd\n");
    // An empty text still packs to a header and trailer, so the member ends properly with no
    // output.
    EXPECT_EQ(decompress(gzip(""), Compression::Gzip), "");
}

TEST(SelectDecompress, RefusesTruncatedInputAndOutputPast32MiB) {
    const auto whole = gzip("some text\n");
    // The cut falls in the eight-byte gzip trailer: all the text decodes, yet the member never
    // ends.
    EXPECT_EQ(code_of(whole.substr(0, whole.size() - 3), Compression::Gzip), "TruncatedInput");
    EXPECT_EQ(code_of("not gzip", Compression::Gzip), "TruncatedInput");
    const auto packed = bzip2("some text\n");
    EXPECT_EQ(code_of(packed.substr(0, packed.size() - 3), Compression::Bzip2), "TruncatedInput");
    // The stray byte is taken as the start of another member that never finishes.
    EXPECT_EQ(code_of(whole + "x", Compression::Gzip), "TruncatedInput");

    const std::string limit(max_input_bytes, '\n');
    EXPECT_EQ(decompress(gzip(limit), Compression::Gzip).size(), max_input_bytes);
    EXPECT_EQ(code_of(gzip(limit + "\n"), Compression::Gzip), "OverMaxRecordSize");
    EXPECT_EQ(code_of(bzip2(limit + "\n"), Compression::Bzip2), "OverMaxRecordSize");
    // Past the limit across members too.
    EXPECT_EQ(code_of(gzip(limit) + gzip("\n"), Compression::Gzip), "OverMaxRecordSize");
}

}  // namespace
}  // namespace quoravin::services::s3::select
