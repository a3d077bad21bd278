/*
 * Drives ChunkReader over complete in-memory bodies and checks the payload it yields or the
 * AwsError it leaves behind. The ChunkReader tests that come first go through decode(), which
 * reads a body to its end or first failure and returns both outcomes in one Decoded. Signed bodies
 * are checked against a chain from example_chain(); a chain moves on with each signature, so every
 * decode needs a fresh one. The last test reaches the same signature check through
 * ChunkDecoding::read_all, which takes the whole body at once.
 */
#include "routes/s3/chunks.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "models/base64.hpp"
#include "models/raw_call.hpp"
#include "models/sigv4/primitives.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/s3/checksum.hpp"
#include "test_support/chunked_upload_example.hpp"

namespace quoravin::routes::s3::chunks {
namespace {

using clients::objects::ReadFailure;

// The outcome of one run. Both members can be filled: after a failure, payload still holds the
// bytes handed out before it.
struct Decoded {
    std::string payload;
    std::optional<AwsError> error;
};

// The defaults describe a stream that declares no trailers. trailers is the comma-separated list
// of declared names. read_size must be above 0, because decode takes a read of 0 bytes for the
// end.
struct Options {
    std::string trailers = {};
    bool trailer_signed = false;
    std::size_t read_size = 4096;
};

// Without a signature the body is read as an unsigned stream. A failed read throws ReadFailure,
// while its cause travels through the FailureSlot shared with the reader; the catch block takes it
// from there and returns it as the error.
Decoded decode(const std::string& wire, std::optional<ChunkSignature> signature = std::nullopt,
               const Options& options = {}) {
    clients::objects::ViewReader source(wire);
    const auto failure = std::make_shared<FailureSlot>();
    ChunkReader reader(source, std::move(signature), options.trailers, options.trailer_signed,
                       failure);
    Decoded out;
    std::string buffer(options.read_size, '\0');
    try {
        for (;;) {
            const auto n = reader.read(buffer.data(), buffer.size());
            // A read may fill less than the buffer, so n bytes are appended rather than the whole
            // buffer, and only 0 ends the loop.
            if (n == 0) break;
            out.payload.append(buffer.data(), n);
        }
        EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u);  // the end stays the end
    } catch (const ReadFailure&) {
        // A ReadFailure that left no cause in the slot fails the test, since callers would have
        // nothing to answer with.
        out.error = failure->take();
        EXPECT_TRUE(out.error.has_value());
    }
    return out;
}

// The checksum text a trailer carries for data, formatted by the service's own crc_text from a
// 4-byte CRC. Empty data is allowed and has CRC 0.
std::string crc32_text(std::string_view data) {
    auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    return services::s3::checksum::crc_text(crc, 4);
}

// The signature chain of the published streaming-upload example.
ChunkSignature example_chain() {
    // Built anew on each call: signing or verifying advances a chain, and a used one would no
    // longer match a body from its first chunk.
    return services::iam::authentication::signature::chunk_signature(
        test_support::chunked_example_call(), test_support::chunked_example_secret);
}

// Three chunks: 0x10000 = 65,536 bytes, 0x400 = 1,024 bytes and the empty final one, 66,560
// payload bytes in all. Only the first signature can be replaced. Each signature covers the one
// before it, so the later two fit only behind the original first.
std::string example_body(std::string first = "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648") {
    return "10000;chunk-signature=" + first + "\r\n" + std::string(65536, 'a') + "\r\n" +
           "400;chunk-signature=0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497"
           "\r\n" +
           std::string(1024, 'a') + "\r\n" +
           "0;chunk-signature=b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9"
           "\r\n\r\n";
}

TEST(ChunkReader, DecodesThePublishedSignedExample) {
    // The payload must not depend on how chunks fall into reads: 1 byte at a time, 4,096 bytes
    // that split the large chunk, and a buffer larger than the whole body.
    for (std::size_t read_size : {std::size_t(1), std::size_t(4096), std::size_t(200000)}) {
        const auto decoded = decode(example_body(), example_chain(), {.read_size = read_size});
        ASSERT_FALSE(decoded.error) << decoded.error->message;
        EXPECT_EQ(decoded.payload, std::string(66560, 'a'));
    }
    // One hex digit differs, a leading "b" for "a". Length and form stay those of a signature, so
    // the refusal comes from the comparison and not from parsing.
    auto altered = example_body("bd80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648");
    const auto refused = decode(altered, example_chain());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, "SignatureDoesNotMatch");
    EXPECT_EQ(refused.error->message, "Streaming chunk signature does not match");
    EXPECT_EQ(refused.error->status, 403);
}

TEST(ChunkReader, SignsWhatItVerifies) {
    // A body signed through the same chain, with a signed trailer, reads back.
    auto signer = example_chain();
    const std::string data = "hello, chunks";
    // The trailer is signed as name:value ended by a bare LF, although its line in the body ends
    // in CR LF. Signing the CR LF form would give a signature the reader does not accept.
    const auto trailer = "x-amz-checksum-crc32:" + crc32_text(data) + "\n";
    // "d" is 13, the length of "hello, chunks". The calls on signer follow the order of the body
    // (data chunk, empty final chunk, trailer), because each signature builds on the last.
    std::string body = "d;chunk-signature=" +
            signer.sign_chunk(models::sigv4::hash(data)) + "\r\n" +
            data + "\r\n";
    body += "0;chunk-signature=" +
            signer.sign_chunk(models::sigv4::empty_hash()) + "\r\n";
    body += "x-amz-checksum-crc32:" + crc32_text(data) + "\r\n";
    body += "x-amz-trailer-signature:" + signer.sign_trailer(trailer) + "\r\n\r\n";
    const Options options{"x-amz-checksum-crc32", true};
    const auto decoded = decode(body, example_chain(), options);
    ASSERT_FALSE(decoded.error) << decoded.error->message;
    EXPECT_EQ(decoded.payload, data);

    auto forged = body;
    // The body ends in two CR LF pairs, so size - 5 is the last digit of the trailer signature and
    // size - 6 the one before it. Writing "0", or "1" where "0" already stands, always changes the
    // digit and keeps it hexadecimal.
    forged[forged.size() - 6] = forged[forged.size() - 6] == '0' ? '1' : '0';
    const auto refused = decode(forged, example_chain(), options);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, "Streaming trailer signature does not match");
}

TEST(ChunkReader, DecodesUnsignedBodiesWithTrailers) {
    std::string data(20000, 'x');
    // A running alphabet makes lost or swapped chunks visible: 8,192 is 2 more than a multiple of
    // 26, so the three chunks begin with "a", "c" and "e". A single repeated letter would hide a
    // swap.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    // 0x2000 + 0x2000 + 0xE20 is 8,192 + 8,192 + 3,616 = 20,000 bytes. The trailer name is in
    // mixed case and its value has blanks around it; both must still match the lower-case
    // declaration and the plain checksum.
    const std::string body = "2000\r\n" + data.substr(0, 8192) + "\r\n" + "2000\r\n" +
                             data.substr(8192, 8192) + "\r\n" + "E20\r\n" + data.substr(16384) +
                             "\r\n0\r\nX-Amz-Checksum-CRC32:  " + crc32_text(data) + " \r\n\r\n";
    const auto decoded = decode(body, std::nullopt, {"x-amz-checksum-crc32"});
    ASSERT_FALSE(decoded.error) << decoded.error->message;
    EXPECT_EQ(decoded.payload, data);

    EXPECT_EQ(decode("0\r\n\r\n").payload, "");
    // Sizes are hexadecimal, so "10" announces 16 bytes.
    EXPECT_EQ(decode("10\r\n0123456789abcdef\r\n0\r\n\r\n").payload, "0123456789abcdef");
    // Hex digits count in either case: "a" and "A" announce 10 bytes each, 20 together.
    EXPECT_EQ(decode("a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n").payload.size(), 20u);
}

TEST(ChunkReader, FramingLinesAreBounded) {
    // A trailer line of exactly 8,192 bytes with its CR LF is read; one byte more is not.
    const std::string name = "x-amz-checksum-crc32:";
    const std::string value = crc32_text("");
    // Pads with blanks between colon and value until the line has total bytes, the 2 being its CR
    // LF. The blanks are not part of the value, so the checksum stays right and only the length
    // varies.
    const auto line = [&](std::size_t total) {
        return name + std::string(total - name.size() - value.size() - 2, ' ') + value + "\r\n";
    };
    // The first 20 characters of name leave out its colon, which gives the trailer name to
    // declare.
    EXPECT_FALSE(decode("0\r\n" + line(8192) + "\r\n", std::nullopt, {name.substr(0, 20)}).error);
    const auto oversized = decode("0\r\n" + line(8193) + "\r\n", std::nullopt, {name.substr(0, 20)});
    ASSERT_TRUE(oversized.error);
    EXPECT_EQ(oversized.error->message, "Invalid aws-chunked framing");
}

// Each case departs from a readable body to reach one refusal. Code, message and status are all
// compared, because several refusals share the same code and only the message tells them apart.
TEST(ChunkReader, RefusesBrokenBodies) {
    const std::string crc = crc32_text("hello");
    // Has the length and digits of a signature, so cases using it are refused for where it stands
    // and not for its shape.
    const std::string sig64(64, '0');
    struct Case {
        std::string name;
        std::string body;
        bool with_signature;
        Options options;
        std::string code;
        std::string message;
        int status = 400;
    };
    // The signature of a body whose first chunk is its final one.
    const auto empty_first = example_chain().sign_chunk(
        models::sigv4::empty_hash());
    // All 17 names, x-amz-meta-100 to x-amz-meta-116, are declared, so the case tests their number
    // and not an undeclared name.
    std::string seventeen_declared;
    std::string seventeen_sent;
    for (int i = 0; i < 17; ++i) {
        const auto trailer = "x-amz-meta-" + std::to_string(100 + i);
        seventeen_declared += trailer + ",";
        seventeen_sent += trailer + ":v\r\n";
    }
    // Status is 400 unless a case gives its own. In "17 digits" the value is still 5, so the
    // length of the size field is what refuses it. Options {"", true} declares no trailer yet
    // expects a trailer signature.
    const std::vector<Case> cases = {
        {"a plus sign", "+5\r\nhello\r\n0\r\n\r\n", false, {}, "IncompleteBody", "Invalid chunk size"},
        {"a 0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", false, {}, "IncompleteBody",
         "Invalid chunk size"},
        {"17 digits", "00000000000000005\r\nhello\r\n0\r\n\r\n", false, {}, "IncompleteBody",
         "Invalid chunk size"},
        {"an extension on an unsigned stream", "5;x=y\r\nhello\r\n0\r\n\r\n", false, {},
         "InvalidRequest", "Unsigned chunks must not contain ignored extensions"},
        {"a signed size line without signature", "0\r\n\r\n", true, {}, "IncompleteBody",
         "Missing chunk signature"},
        {"a signed size line with another extension", "0;chunk=" + sig64 + "\r\n\r\n", true, {},
         "IncompleteBody", "Invalid chunk signature"},
        {"a chunk cut short", "5\r\nhel", false, {}, "IncompleteBody", "Truncated chunk"},
        {"data without CR LF after it", "5\r\nhelloXY0\r\n\r\n", false, {}, "IncompleteBody",
         "Invalid chunk delimiter"},
        {"an undeclared trailer", "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:" + crc + "\r\n\r\n",
         false, {}, "InvalidRequest", "Unexpected or excessive trailer"},
        {"a blank before the colon", "5\r\nhello\r\n0\r\nx-amz-checksum-crc32 :" + crc + "\r\n\r\n",
         false, {"x-amz-checksum-crc32"}, "InvalidRequest", "Unexpected or excessive trailer"},
        {"a seventeenth trailer", "0\r\n" + seventeen_sent + "\r\n", false, {seventeen_declared},
         "InvalidRequest", "Unexpected or excessive trailer"},
        {"a trailer twice",
         "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:" + crc + "\r\nx-amz-checksum-crc32:" + crc +
             "\r\n\r\n",
         false, {"x-amz-checksum-crc32"}, "InvalidRequest", "Duplicate trailer"},
        {"two trailer signatures",
         "0\r\nx-amz-trailer-signature:a\r\nx-amz-trailer-signature:b\r\n\r\n", false, {},
         "InvalidRequest", "Duplicate trailer signature"},
        {"a declared trailer not sent", "5\r\nhello\r\n0\r\n\r\n", false,
         {"x-amz-checksum-crc32"}, "InvalidRequest",
         "Trailer names do not match signed declaration"},
        {"an unsupported trailer checksum", "0\r\nx-amz-checksum-crc32c:AAAAAA==\r\n\r\n", false,
         {"x-amz-checksum-crc32c"}, "NotImplemented", "Streaming trailer checksum not supported",
         501},
        {"a wrong trailer checksum", "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:AAAAAA==\r\n\r\n",
         false, {"x-amz-checksum-crc32"}, "BadDigest", "Trailer checksum does not match"},
        {"a signed trailer on an unsigned stream",
         "0\r\nx-amz-trailer-signature:" + sig64 + "\r\n\r\n", false, {"", true},
         "InvalidRequest", "Missing signed trailer verifier"},
        {"a trailer signature nobody asked for",
         "0\r\nx-amz-trailer-signature:" + sig64 + "\r\n\r\n", false, {}, "InvalidRequest",
         "Unexpected trailer signature"},
        {"bytes after the end line", "5\r\nhello\r\n0\r\n\r\nX", false, {}, "IncompleteBody",
         "Trailing bytes after chunk terminator"},
        {"no end line", "5\r\nhello\r\n0\r\n", false, {}, "IncompleteBody",
         "Invalid aws-chunked framing"},
        {"a lone LF", "5\nhello\r\n0\r\n\r\n", false, {}, "IncompleteBody",
         "Invalid aws-chunked framing"},
        {"a line that is not UTF-8", "5\r\nhello\r\n0\r\nx-amz-meta-a:\xff\r\n\r\n", false,
         {"x-amz-meta-a"}, "IncompleteBody", "Invalid aws-chunked framing"},
        {"a trailer without colon", "0\r\nx-amz-checksum-crc32\r\n\r\n", false,
         {"x-amz-checksum-crc32"}, "IncompleteBody", "Invalid aws-chunked framing"},
        {"a signed trailer without its signature line",
         "0;chunk-signature=" + empty_first + "\r\n\r\n",
         true, {"", true}, "IncompleteBody", "Invalid aws-chunked framing"},
    };
    for (const auto& c : cases) {
        // The chain is made inside the loop because decode takes it over and reading advances it;
        // one chain shared by the cases would fail from the second signed case on.
        std::optional<ChunkSignature> chain;
        if (c.with_signature) chain = example_chain();
        const auto decoded = decode(c.body, std::move(chain), c.options);
        // ASSERT ends the test here, since the comparisons below read through error. Their EXPECTs
        // let the remaining cases run, and c.name tells which one failed.
        ASSERT_TRUE(decoded.error) << c.name;
        EXPECT_EQ(decoded.error->code, c.code) << c.name;
        EXPECT_EQ(decoded.error->message, c.message) << c.name;
        EXPECT_EQ(decoded.error->status, c.status) << c.name;
    }
}

// read_all tells the outcome by its return value and puts the reason into cause. The second body's
// first signature is 64 ones, well formed but wrong, so it must fail with the message a streamed
// body gets.
TEST(ChunkReader, AuthenticationReadsBufferedBodiesThroughIt) {
    ChunkDecoding decoding;
    std::optional<AwsError> cause;
    EXPECT_TRUE(decoding.read_all(example_body(), example_chain(), "", false, cause));
    EXPECT_FALSE(decoding.read_all(example_body(std::string(64, '1')), example_chain(), "", false,
                                   cause));
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->message, "Streaming chunk signature does not match");
}

}  // namespace
}  // namespace quoravin::routes::s3::chunks
