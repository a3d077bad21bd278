/*
 * Runs the S3 request decoders on literal inputs and compares the value they return, or the code,
 * message and status they refuse with. The body cases go through `outcome`, which turns success
 * and refusal into one string, so a single table covers framing, decoded length and checksums
 * together. Framing, line reading, keys, XML and stored headers are then called directly. The
 * tests share only constant strings, so they can run in any order.
 */
#include "routes/s3/decode.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"

namespace quoravin::routes::s3::decode {
namespace {

using test_support::request;

// "hello world" in two chunks with signatures, then a trailer.
const std::string chunked_hello =
    "5;chunk-signature=aa\r\nhello\r\n+6;chunk-signature=bb\r\n world\r\n0\r\n"
    "x-amz-checksum-crc32:DUoRhQ==\r\n\r\n";
// Equals the trailer value inside `chunked_hello`, so the two must change together.
const std::string crc32_hello_world = "DUoRhQ==";
const std::string md5_hello_world = "XrY7u+Ae7tCTyyK7j1rNww==";

// The "ok " prefix keeps a decoded body apart from a refusal, which is written as code, message
// and status.
std::string outcome(const AwsRequest& call) {
    return test_support::outcome_line([&] { return "ok " + body(call); },
                                      {.form = "{code} {message} {status}"});
}

// The rows follow the order of the decoder's work: recognising the framing, walking the chunks,
// comparing the decoded length, then checking trailers and headers. A row meant to reach a later
// check must satisfy the earlier ones. "wrong trailer", for example, announces the correct length
// 5 for "hello", so that only the checksum can refuse it.
TEST(S3DecodeBody, ChunkedFramingLengthAndChecksums) {
    const std::string incomplete = "IncompleteBody The request body is incomplete 400";
    const std::string bad_digest = "BadDigest The checksum did not match 400";
    const std::string unsupported = "NotImplemented Checksum algorithm is not supported 501";
    // `line` stands last so that rows can leave it out and get a plain upload. The completion rows
    // set it to a POST with an `uploadId`, where a checksum header describes the assembled object
    // rather than the XML sent.
    struct Case {
        std::string label;
        std::map<std::string, std::string> headers;
        std::string body;
        std::string expected;
        std::string line = "PUT /b/k";
    };
    // Chunk sizes are hexadecimal and may carry a plus: "+a" announces 10 bytes, matching the
    // decoded length "10". The size "ffffffffffffffff" still fits 64 bits but reaches far past the
    // data, while "10000000000000000" is one more than 64 bits hold; both end as an incomplete
    // body. The decoded length takes "+11" but not " 11". Of two trailers with the same name,
    // compared without case, the later wins and the blanks around its value are dropped. A trailer
    // that matches does not excuse a header that differs: both are verified.
    const std::vector<Case> cases = {
        {"gzip then aws-chunked",
         {{"content-encoding", "gzip, aws-chunked"}, {"x-amz-decoded-content-length", "11"}},
         chunked_hello,
         "ok hello world"},
        {"upper-case token is no coding",
         {{"content-encoding", "AWS-CHUNKED"}, {"x-amz-decoded-content-length", "11"}},
         "5\r\nhello\r\n0\r\n\r\n",
         "ok 5\r\nhello\r\n0\r\n\r\n"},
        {"streaming payload without content-encoding",
         {{"x-amz-content-sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER"},
          {"x-amz-decoded-content-length", "11"}},
         chunked_hello,
         "ok hello world"},
        {"missing decoded length",
         {{"content-encoding", "aws-chunked"}},
         chunked_hello,
         incomplete},
        {"decoded length with plus",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "+11"}},
         chunked_hello,
         "ok hello world"},
        {"decoded length wrong",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "12"}},
         chunked_hello,
         incomplete},
        {"decoded length with blank",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", " 11"}},
         chunked_hello,
         incomplete},
        {"size + a announces ten bytes",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "10"}},
         "+a;chunk-signature=zz\r\n0123456789\r\n0\r\n\r\n",
         "ok 0123456789"},
        {"trailer repeated keeps the second value",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:wrong\r\nX-Amz-Checksum-Crc32:  NhCmhg== "
         "\r\n\r\n",
         "ok hello"},
        {"right trailer, wrong header",
         {{"content-encoding", "aws-chunked"},
          {"x-amz-decoded-content-length", "11"},
          {"x-amz-checksum-crc32", "AAAAAA=="}},
         chunked_hello,
         bad_digest},
        {"wrong trailer",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:AAAAAA==\r\n\r\n",
         bad_digest},
        {"bytes after the end",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "5\r\nhello\r\n0\r\n\r\nextra",
         incomplete},
        {"chunk past the end",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "ffffffffffffffff\r\nhello\r\n0\r\n\r\n",
         incomplete},
        {"size overflows",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "10000000000000000\r\nhello\r\n0\r\n\r\n",
         incomplete},
        {"chunk without CR LF",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "5"}},
         "5\r\nhelloXX0\r\n\r\n",
         incomplete},
        {"no size digits",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "0"}},
         ";x\r\n\r\n",
         incomplete},
        {"trailer without colon",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "0"}},
         "0\r\nnocolon\r\n\r\n",
         incomplete},
        {"no final empty line",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "0"}},
         "0\r\n",
         incomplete},
        {"line not UTF-8",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "0"}},
         "0;\xff\r\n\r\n",
         incomplete},
        {"plain body with right MD5",
         {{"content-md5", md5_hello_world}},
         "hello world",
         "ok hello world"},
        {"plain body with wrong MD5",
         {{"content-md5", "1B2M2Y8AsgTpgAmY7PhCfg=="}},
         "hello world",
         bad_digest},
        {"crc64nvme",
         {{"x-amz-checksum-crc64nvme", "jSnVw/bqjr4="}},
         "hello world",
         "ok hello world"},
        {"crc32c even when right",
         {{"x-amz-checksum-crc32c", "yZRlqg=="}},
         "hello world",
         unsupported},
        {"sha1", {{"x-amz-checksum-sha1", "x"}}, "hello world", unsupported},
        {"algorithm and type headers are no checksums",
         {{"x-amz-checksum-algorithm", "CRC32"},
          {"x-amz-checksum-type", "FULL_OBJECT"},
          {"x-amz-checksum-mode", "ENABLED"}},
         "hello world",
         "ok hello world"},
        {"completion ignores whole-object checksums",
         {{"x-amz-checksum-crc32", "AAAAAA=="}},
         "<CompleteMultipartUpload/>",
         "ok <CompleteMultipartUpload/>",
         "POST /b/k?uploadId=u"},
        {"completion still checks MD5",
         {{"content-md5", "AAAAAAAAAAAAAAAAAAAAAA=="}},
         "x",
         bad_digest,
         "POST /b/k?uploadId=u"},
    };
    // The expectation does not stop the loop, so one run reports every failing row, and the trace
    // names it by label.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.label);
        EXPECT_EQ(outcome(request(item.line, item.headers, item.body)), item.expected);
    }
}

// Calls the two framing helpers without `body`, so no decoded length or checksum comparison takes
// part.
TEST(S3DecodeChunks, TrailersAndLines) {
    const auto decoded = chunks(chunked_hello);
    EXPECT_EQ(decoded.payload, "hello world");
    // The map holds the trailer alone: the chunk signatures are extensions of the size lines and
    // do not end up among the trailers.
    EXPECT_EQ(decoded.trailers, (HeaderMap{{"x-amz-checksum-crc32", crc32_hello_world}}));

    // The same variable is passed to successive calls because each continues where the last one
    // stopped. "ab" and its CR LF take the position from 0 to 4, and "cd" takes it to 8, the end
    // of the input, so the third call finds no line and throws.
    std::size_t position = 0;
    EXPECT_EQ(line("ab\r\ncd\r\n", position), "ab");
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(line("ab\r\ncd\r\n", position), "cd");
    EXPECT_THROW(line("ab\r\ncd\r\n", position), AwsError);
    // Back to the start, so that the refusal comes from the lone LF, which does not end a line,
    // and not from a position past the data.
    position = 0;
    EXPECT_THROW(line("ab\n", position), AwsError);
}

// Key decoding undoes percent escapes and nothing else: a plus stays a plus, unlike in
// form-encoded text.
TEST(S3DecodeKey, PercentEscapesOnly) {
    // Hex digits count in either case, so "%2F" and "%2f" both give a slash. An escape that is cut
    // short or has other characters, such as "end%4", "%" or "100%zz", stays as literal text
    // instead of being refused. "%E2%82%AC" shows that UTF-8 is judged on the decoded bytes
    // together, since none of the three is valid alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%2Fb", "a/b"}, {"a%2fb", "a/b"},   {"100%zz", "100%zz"},          {"a+b", "a+b"},
        {"a%20b", "a b"}, {"end%4", "end%4"}, {"%E2%82%AC", "\xe2\x82\xac"}, {"%", "%"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(key(text), expected);
    }
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF never occurs in UTF-8.
    // The last input holds the bad byte unescaped, so text without escapes is validated too.
    for (const std::string text : {"%C3%28", "%ff", "a\xff"}) {
        SCOPED_TRACE(text);
        try {
            key(text);
            // Without this line a call that returned normally would skip the handler and the test
            // would pass.
            ADD_FAILURE() << "decoded";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidArgument");
            EXPECT_EQ(error.message, "Invalid UTF-8 in key");
            EXPECT_EQ(error.status, 400);
        }
    }
}

// Covers parsing together with lookup by local name, using a document in the S3 namespace with
// repeated, nested and empty elements.
TEST(S3DecodeXml, DocumentsAndTexts) {
    const auto document =
        xml("<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Object><Key>a</Key>"
            "</Object><Object><Key>b</Key><VersionId>1</VersionId></Object><Quiet/></Delete>");
    // Two `Key` elements exist and the first in document order answers. `VersionId` is found
    // although only the second object has one, so a lookup over the whole document cannot tell
    // which object a value belongs to.
    EXPECT_EQ(text(*document, "Key"), "a");
    EXPECT_EQ(text(*document, "VersionId"), "1");
    // An element that is present but empty gives the same answer as one that is missing.
    EXPECT_EQ(text(*document, "Quiet"), std::nullopt);
    EXPECT_EQ(text(*document, "Missing"), std::nullopt);

    // The first input is well formed and is refused for its document type declaration. The others
    // are an unclosed element, plain text, a byte that is not UTF-8, and no input at all.
    for (const std::string bad :
         {"<!DOCTYPE d><Delete/>", "<Delete>", "not xml", "<a>\xff</a>", ""}) {
        SCOPED_TRACE(bad);
        try {
            xml(bad);
            ADD_FAILURE() << "parsed";
        } catch (const AwsError& error) {
            // All of these failures share one code and message, so a client cannot tell them
            // apart.
            EXPECT_EQ(error.code + " " + error.message, "MalformedXML Malformed XML");
            EXPECT_EQ(error.status, 400);
        }
    }
}

// Checks both sides of the selection: the headers that are kept, and the transport and credential
// headers that must not be stored with an object.
TEST(S3DecodeHeaders, KeepWhatAnUploadStores) {
    const auto call = request("PUT /b/k", {{"content-type", "text/plain"},
                                           {"content-encoding", "aws-chunked,gzip"},
                                           {"x-amz-meta-colour", "Blue "},
                                           {"x-amz-grant-read", "id=1"},
                                           {"x-amz-server-side-encryption-aws-kms-key-id", "k"},
                                           {"x-amz-object-lock-mode", "GOVERNANCE"},
                                           {"x-amz-storage-class", "STANDARD"},
                                           {"x-amz-date", "20261217T000000Z"},
                                           {"content-length", "3"},
                                           {"authorization", "secret"}});
    // The blank at the end of "Blue " survives, so values are not trimmed. The `content-encoding`
    // that lists aws-chunked is absent as a whole, along with the date, length and authorization.
    EXPECT_EQ(headers(call), (HeaderMap{{"content-type", "text/plain"},
                                        {"x-amz-grant-read", "id=1"},
                                        {"x-amz-meta-colour", "Blue "},
                                        {"x-amz-object-lock-mode", "GOVERNANCE"},
                                        {"x-amz-server-side-encryption-aws-kms-key-id", "k"},
                                        {"x-amz-storage-class", "STANDARD"}}));
    // Without aws-chunked in its value, `content-encoding` is stored like the other headers.
    EXPECT_EQ(headers(request("PUT /b/k", {{"content-encoding", "gzip"}})),
              (HeaderMap{{"content-encoding", "gzip"}}));
}

}  // namespace
}  // namespace quoravin::routes::s3::decode
