/*
 * Drives S3 object transfers through the endpoint in process, against an in-memory service that
 * holds one bucket, "demo". A request goes to respond_stream together with a body reader, and the
 * reply comes back either buffered, with its bytes in the response, or streamed, with a source
 * that must be read to get them. After an upload the tests look past the reply into the store, to
 * see what was kept or that nothing was. Transfer permits are counted outside the fixture, so a
 * test that leaves one held would disturb the counts of the tests that follow it. The last test
 * calls the header parsing and wire limits directly, without a service.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "models/internal_headers.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "test_support/s3_calls.hpp"
#include "routes/s3/transport.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::routes::s3 {
namespace {

using models::body_stream::StreamReply;
using services::s3::S3;

// A request body held in memory, handed out in reads of at most `piece` bytes; it fails after
// `fail_after` bytes when set.
class HeldBody final : public models::body_stream::BodyReader {
  public:
    explicit HeldBody(std::string bytes, std::optional<std::size_t> fail_after = std::nullopt)
        : bytes_(std::move(bytes)), fail_after_(fail_after) {}
    std::size_t read_some(char* data, std::size_t size) override {
        // The mark is tested before the copy, so the read that crosses it still succeeds and the
        // next one throws. With a mark of 1048576 and full 7000-byte reads, 150 reads hand out
        // 1050000 bytes before the failure.
        if (fail_after_ && offset_ >= *fail_after_) throw std::runtime_error("peer went away");
        // The 7000-byte cap forces short reads: a body of 3145733 bytes takes at least 450 of
        // them, so chunk and piece boundaries do not line up with the reads. At the end of the
        // bytes this is 0, which tells the reader that the body is over.
        const auto n = std::min({size, bytes_.size() - offset_, std::size_t(7000)});
        std::memcpy(data, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }
    // This is the size really held, whatever the request's content-length header says, so a test
    // can make the two disagree.
    std::optional<std::uint64_t> declared_length() const override { return bytes_.size(); }
    std::size_t read() const { return offset_; }

  private:
    std::string bytes_;
    std::optional<std::size_t> fail_after_;
    std::size_t offset_ = 0;
};

struct StreamFixture : ::testing::Test {
    StreamFixture() : s3(services::s3::testing::memory_s3({"demo"})), endpoint(s3) {}

    // Builds the request without sending it, so that a test can ask streams() about it or change
    // it first.
    static AwsRequest stream_request(std::string method, std::string target,
                                     std::map<std::string, std::string> headers = {}) {
        return test_calls::request_of({.method = std::move(method),
                                       .target = std::move(target),
                                       .headers = std::move(headers)});
    }

    StreamReply send(AwsRequest request, models::body_stream::BodyReader& body) const {
        // The null chain means that aws-chunked bodies are decoded without checking chunk
        // signatures.
        return endpoint.respond_stream(std::move(request), body, nullptr);
    }
    StreamReply put(const std::string& key, const std::string& data,
                    std::map<std::string, std::string> headers = {}) const {
        // try_emplace keeps a content-length the test passed itself; otherwise the header is the
        // number of bytes on the wire, framing included.
        headers.try_emplace("content-length", std::to_string(data.size()));
        // The body may be a local because an upload has read all it will read, and has a buffered
        // reply, by the time send returns.
        HeldBody body(data);
        return send(stream_request("PUT", "/demo/" + key, std::move(headers)), body);
    }
    StreamReply get(const std::string& target, std::map<std::string, std::string> headers = {},
                    std::string method = "GET") const {
        // A read takes nothing from the request body, so a streamed reply does not refer to this
        // local after the return.
        HeldBody body("");
        return send(stream_request(std::move(method), target, std::move(headers)), body);
    }
    std::string stored(const std::string& key) const {
        // Asks the store directly, so that a fault in the download road cannot hide or imitate one
        // in the upload.
        return s3->objects().fetch_version("demo", key, std::nullopt).body;
    }

    // Must stay declared before the endpoint: members are initialised in declaration order, and
    // the endpoint is built from this one.
    std::shared_ptr<S3> s3;
    S3Endpoint endpoint;
};

// Shows only the buffered part. For a streamed download this is empty, since the object's bytes
// come from the reply's source.
std::string body_text(const AwsResponse& response) { return std::string(response.body.view()); }

// Call it only on a streamed reply, because it dereferences the source. It uses the source up, so
// a second call would not give the bytes again.
std::string drain(const StreamReply& reply) {
    std::string out;
    // A read may fill less than this buffer, so just the first n bytes of it are appended each
    // time.
    std::string piece(100000, '\0');
    while (auto n = reply.body->read(piece.data(), piece.size())) out.append(piece.data(), n);
    return out;
}

TEST_F(StreamFixture, StreamsOnlyObjectTransfers) {
    EXPECT_TRUE(endpoint.streams(stream_request("PUT", "/demo/k")));
    EXPECT_TRUE(endpoint.streams(stream_request("GET", "/demo/k")));
    EXPECT_TRUE(endpoint.streams(stream_request("HEAD", "/demo/k")));
    EXPECT_TRUE(endpoint.streams(stream_request("PUT", "/demo/k", {{"x-amz-copy-source", "a/b"}})));
    // A subresource such as tagging is not the object's content, and a path without a key names no
    // object; both stay on the buffered road.
    EXPECT_FALSE(endpoint.streams(stream_request("PUT", "/demo/k?tagging")));
    EXPECT_FALSE(endpoint.streams(stream_request("PUT", "/demo")));
    // The presence of the header decides, so even an offset of 0 keeps the write off this road.
    EXPECT_FALSE(
        endpoint.streams(stream_request("PUT", "/demo/k", {{"x-amz-write-offset-bytes", "0"}})));
    EXPECT_FALSE(endpoint.streams(stream_request("GET", "/_quoravin/health")));
    // Website reads stream whatever their path; the website route refuses other methods.
    EXPECT_TRUE(endpoint.streams(
        stream_request("GET", "/", {{"host", "demo.s3-website.localhost:4566"}})));
    // The host is looked at before the path, so this PUT is refused although a PUT of an object
    // elsewhere would stream.
    EXPECT_FALSE(endpoint.streams(
        stream_request("PUT", "/k", {{"host", "demo.s3-website.localhost"}})));
}

TEST_F(StreamFixture, UploadsPlainAndChunkedBodies) {
    // Above 1 MiB, so the upload takes a permit, and 5 bytes past a multiple of 64 KiB, so the
    // last piece is a short one.
    const std::string data(3 * 1024 * 1024 + 5, 'q');
    auto reply = put("big", data, {{"content-md5", services::s3::checksum::compute(data).md5}});
    ASSERT_EQ(reply.response.status, 200) << body_text(reply.response);
    EXPECT_EQ(reply.response.header("etag"), services::s3::checksum::etag(data));
    // A successful upload repeats the checksums that the request sent.
    EXPECT_EQ(reply.response.header("content-md5"), services::s3::checksum::compute(data).md5);
    EXPECT_EQ(stored("big"), data);
    // The permit belongs to the upload call and is given back before its reply returns.
    EXPECT_EQ(transport::permits_in_use(), 0u);

    // Chunk sizes are hexadecimal and count data only: 5 for "hello" and 6 for " world" make the
    // 11 bytes declared as the decoded length. The trailer follows the 0 chunk, and an empty line
    // ends the body.
    const std::string chunked = "5\r\nhello\r\n6\r\n world\r\n0\r\nx-amz-checksum-crc32:" +
                                services::s3::checksum::compute("hello world").crc32 +
                                "\r\n\r\n";
    reply = put("chunked", chunked,
                {{"content-encoding", "aws-chunked"},
                 {"x-amz-decoded-content-length", "11"},
                 {"x-amz-trailer", "x-amz-checksum-crc32"}});
    ASSERT_EQ(reply.response.status, 200) << body_text(reply.response);
    EXPECT_EQ(stored("chunked"), "hello world");
    // aws-chunked describes how the body travelled. Stored as a content-encoding, it would tell
    // later readers to undo framing that is already gone.
    EXPECT_FALSE(s3->objects()
                     .metadata("demo", "chunked", std::nullopt)
                     ->headers.contains("content-encoding"));
}

TEST_F(StreamFixture, RefusesUploadsByLengthAndBody) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> headers;
        std::string body;
        std::uint16_t status;
        std::string text;
    };
    // The first three are refused on their headers, before the body is read: "x" is no number and
    // counts as no length, and 5368709121 is one byte above 5 GiB. The others fail while the body
    // is read or when its checksum is compared. In the last, the framed body is 13 bytes but
    // content-length allows 10, so it breaks off though its 3 data bytes fit.
    const std::vector<Case> cases = {
        {"no length", {{"content-length", "x"}}, "abc", 411, "MissingContentLength"},
        {"aws-chunked without its decoded length",
         {{"content-encoding", "aws-chunked"}, {"content-length", "15"}},
         "3\r\nabc\r\n0\r\n\r\n", 411, "MissingContentLength"},
        {"above 5 GiB", {{"content-length", "5368709121"}}, "", 413, "EntityTooLarge"},
        {"more bytes than declared", {{"content-length", "2"}}, "abc", 400,
         "Incorrect or incomplete HTTP body"},
        {"fewer decoded bytes than declared",
         {{"content-encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "4"}},
         "3\r\nabc\r\n0\r\n\r\n", 400, "IncompleteBody"},
        {"a wrong checksum", {{"content-length", "3"}, {"x-amz-checksum-crc32", "AAAAAA=="}},
         "abc", 400, "BadDigest"},
        {"framing beyond the wire limit",
         {{"content-encoding", "aws-chunked"},
          {"x-amz-decoded-content-length", "3"},
          {"content-length", "10"}},
         "3\r\nabc\r\n0\r\n\r\n", 400, "Incorrect or incomplete HTTP body"},
    };
    for (const auto& c : cases) {
        HeldBody body(c.body);
        // Sent directly and not through put, which would fill in the content-length that some
        // cases leave out on purpose.
        const auto reply = send(stream_request("PUT", "/demo/refused", c.headers), body);
        EXPECT_EQ(reply.response.status, c.status) << c.name;
        EXPECT_NE(body_text(reply.response).find(c.text), std::string::npos)
            << c.name << ": " << body_text(reply.response);
    }
    // The cases share one key, so a single lookup after the loop shows that none of them stored
    // anything.
    EXPECT_THROW(s3->objects().metadata("demo", "refused", std::nullopt), AwsError);
    EXPECT_EQ(transport::permits_in_use(), 0u);
}

TEST_F(StreamFixture, ABodyThatBreaksOffStoresNothing) {
    const std::string data(2 * 1024 * 1024, 'z');
    // The body breaks off about halfway, when the store is already taking in data and a permit is
    // held.
    HeldBody body(data, 1024 * 1024);
    const auto reply = send(
        stream_request("PUT", "/demo/cut", {{"content-length", std::to_string(data.size())}}),
        body);
    // The reader's exception is a plain runtime_error, which alone would be answered as an
    // internal error. The cause left in the failure slot is taken first and gives the 400.
    EXPECT_EQ(reply.response.status, 400);
    EXPECT_NE(body_text(reply.response).find("Incorrect or incomplete HTTP body"),
              std::string::npos);
    EXPECT_THROW(s3->objects().metadata("demo", "cut", std::nullopt), AwsError);
    EXPECT_TRUE(s3->state().reservations().empty());
    EXPECT_EQ(transport::permits_in_use(), 0u);
}

TEST_F(StreamFixture, LargeTransfersTakePermits) {
    std::vector<transport::Permit> held;
    // Verified callers of their own: no one caller takes them all.
    const auto caller = [&] {
        // Two permits for each name: sizes 0 and 1 give u0, 2 and 3 give u1, and so on.
        return "arn:aws:iam::000000000000:user/u" + std::to_string(held.size() / 2);
    };
    while (transport::permits_in_use() < transport::transfer_permits) {
        held.push_back(transport::require_permit(caller()));
    }
    EXPECT_THROW(transport::require_permit(caller()), AwsError);
    // Equal counts show that no permit was in use before the loop and that each call took exactly
    // one.
    ASSERT_EQ(held.size(), transport::transfer_permits);
    // 2 MiB is above the small-transfer limit and so needs a permit, while the 4096 bytes sent
    // below pass without one even when none is left.
    const auto refused = put("big", std::string(2 * 1024 * 1024, 'b'));
    EXPECT_EQ(refused.response.status, 503);
    EXPECT_NE(body_text(refused.response).find("Transfer concurrency limit reached; retry"),
              std::string::npos);
    EXPECT_EQ(put("small", std::string(4096, 's')).response.status, 200);
    held.pop_back();
    // The last permits go to verified callers only.
    EXPECT_EQ(put("big", std::string(2 * 1024 * 1024, 'b')).response.status, 503);
    const std::map<std::string, std::string> verified{
        {std::string(models::request::verified_arn_header), "arn:aws:iam::000000000000:root"}};
    // The same upload now succeeds with the one free permit, since the header marks its caller as
    // verified. It also stores the object that the download below reads.
    EXPECT_EQ(put("big", std::string(2 * 1024 * 1024, 'b'), verified).response.status, 200);
    // Frees the rest, so that the one permit counted below can only be the download's.
    held.clear();

    // A streamed download holds its permit until its body is gone.
    const auto download = get("/demo/big");
    ASSERT_TRUE(download.streamed());
    EXPECT_EQ(download.length, 2u * 1024 * 1024);
    EXPECT_EQ(transport::permits_in_use(), 1u);
    // ... and only while its client reads at the transfers' rate.
    ASSERT_TRUE(download.body->floor());
    EXPECT_EQ(download.body->floor()->rate, transport::default_transfer_floor.rate);
    EXPECT_EQ(drain(download), std::string(2 * 1024 * 1024, 'b'));
}

// A body that the server holds to a floor and that then falls below it.
class FallingBody final : public models::body_stream::BodyReader {
  public:
    std::size_t read_some(char* data, std::size_t size) override {
        // Throws only once a floor was set. If the upload forgot to set one, the body would go on
        // past 100000 bytes and the test would see another result. With full reads of 10000 bytes,
        // the eleventh one throws.
        if (floor_ && sent_ >= 100'000) throw models::body_stream::BelowFloor();
        const auto n = std::min<std::size_t>(size, 10'000);
        std::memset(data, 'f', n);
        sent_ += n;
        return n;
    }
    std::optional<std::uint64_t> declared_length() const override { return 2 * 1024 * 1024; }
    void hold_to(const models::body_stream::FlowFloor& floor) override { floor_ = floor; }
    // Public so that the test can see whether a floor was set, and which.
    std::optional<models::body_stream::FlowFloor> floor_;

  private:
    std::size_t sent_ = 0;
};

TEST_F(StreamFixture, AnUploadBelowItsFloorGivesItsPermitBack) {
    FallingBody body;
    const auto reply =
        send(stream_request("PUT", "/demo/slow", {{"content-length", "2097152"}}), body);
    ASSERT_TRUE(body.floor_);
    EXPECT_EQ(body.floor_->rate, transport::default_transfer_floor.rate);
    // Falling below the floor is answered in the same words as finding no free permit, so a client
    // handles both by trying again.
    EXPECT_EQ(reply.response.status, 503);
    EXPECT_NE(body_text(reply.response).find("Transfer concurrency limit reached; retry"),
              std::string::npos);
    EXPECT_THROW(s3->objects().metadata("demo", "slow", std::nullopt), AwsError);
    EXPECT_TRUE(s3->state().reservations().empty());
    EXPECT_EQ(transport::permits_in_use(), 0u);
}

TEST_F(StreamFixture, AnswersDownloadHeads) {
    ASSERT_EQ(put("ten", "0123456789", {{"content-type", "text/x"}}).response.status, 200);
    ASSERT_EQ(put("empty", "").response.status, 200);
    const auto etag = s3->objects().metadata("demo", "ten", std::nullopt)->etag;
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;
        std::uint16_t status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Range ends are inclusive in the headers but exclusive inside: "bytes=2-4" becomes start 2
    // and end 5, giving 5 - 2 = 3 bytes, and content-range shows 5 - 1 = 4 again. An empty object
    // has no byte 0, so even "bytes=0-0" cannot be met. The HEAD tells the full length while its
    // body stays empty.
    const std::vector<Case> cases = {
        {"a HEAD", "HEAD", "/demo/ten", {}, 200, "", {{"content-length", "10"}}},
        {"a range", "GET", "/demo/ten", {{"range", "bytes=2-4"}}, 206, "234",
         {{"content-length", "3"}, {"content-range", "bytes 2-4/10"}}},
        {"a matching If-None-Match", "GET", "/demo/ten", {{"if-none-match", etag}}, 304, "", {}},
        {"a failing If-Match", "GET", "/demo/ten", {{"if-match", "\"other\""}}, 412,
         "PreconditionFailed", {}},
        {"any range of an empty object", "GET", "/demo/empty", {{"range", "bytes=0-0"}}, 416,
         "InvalidRange", {}},
        {"an empty object", "GET", "/demo/empty", {}, 200, "", {{"content-length", "0"}}},
        {"a missing key", "GET", "/demo/none", {}, 404, "NoSuchKey", {}},
        {"a small object streams without a permit", "GET", "/demo/ten", {}, 200, "0123456789",
         {{"content-length", "10"}, {"x-amz-request-id", "req-1"}}},
        {"overrides", "GET",
         "/demo/ten?response-content-type=text/plain&response-expires=soon",
         {}, 200, "0123456789", {{"expires", "soon"}}},
    };
    for (const auto& c : cases) {
        const auto reply = get(c.target, c.headers, c.method);
        // Errors, HEAD replies, 304 and empty objects come back buffered; a read with bytes to
        // send is streamed and has to be drained.
        const auto body = reply.streamed() ? drain(reply) : body_text(reply.response);
        EXPECT_EQ(reply.response.status, c.status) << c.name;
        EXPECT_NE(body.find(c.body), std::string::npos) << c.name << ": " << body;
        // Finding an empty string succeeds in any body, so the check above proves nothing for
        // these cases.
        if (c.body.empty()) {
            EXPECT_EQ(body, "") << c.name;
        }
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(reply.response.header(name), value) << c.name << " " << name;
        }
    }
    const auto overridden = get("/demo/ten?response-content-type=text/plain");
    EXPECT_EQ(overridden.response.content_type, "text/plain");
}

TEST_F(StreamFixture, TransfersCarryCorsHeadersAndTheirCharge) {
    s3->bucket_settings().put_setting(
        "demo", "cors",
        "<CORSConfiguration><CORSRule><AllowedOrigin>http://a.test</AllowedOrigin>"
        "<AllowedMethod>GET</AllowedMethod><AllowedMethod>PUT</AllowedMethod>"
        "<ExposeHeader>ETag</ExposeHeader></CORSRule></CORSConfiguration>");
    s3->bucket_settings().put_setting("demo", "requestPayment",
                                      "<RequestPaymentConfiguration><Payer>Requester</Payer>"
                                      "</RequestPaymentConfiguration>");
    // The caller comes from another account and agrees to pay, which is what makes the reply carry
    // the charge.
    const std::map<std::string, std::string> browser = {
        {"origin", "http://a.test"},
        {"x-quoravin-verified-arn", "arn:aws:iam::111122223333:user/u"},
        {"x-amz-request-payer", "requester"}};
    const auto stored = put("page", std::string(2 << 20, 'p'), browser);
    EXPECT_EQ(stored.response.status, 200) << body_text(stored.response);
    const auto read = get("/demo/page", browser);
    ASSERT_TRUE(read.streamed());
    // One reply is buffered and the other streamed, yet both pass through the same last step,
    // which adds the CORS headers and then the charge.
    for (const auto* reply : {&stored.response, &read.response}) {
        EXPECT_EQ(reply->header("access-control-allow-origin"), "http://a.test");
        EXPECT_EQ(reply->header("access-control-expose-headers"), "ETag");
        EXPECT_EQ(reply->header("x-amz-request-charged"), "requester");
    }
    EXPECT_EQ(drain(read).size(), std::size_t{2} << 20);

    // Refused before a byte moves: no consent, or a payer other than "requester".
    auto unconsenting = browser;
    unconsenting.erase("x-amz-request-payer");
    const auto refused = get("/demo/page", unconsenting);
    EXPECT_EQ(refused.response.status, 403);
    // A refusal returns before that last step, so it carries no CORS headers even for an allowed
    // origin.
    EXPECT_FALSE(refused.response.header("access-control-allow-origin"));
    auto capital = browser;
    // The value is compared with its case: "Requester" is an invalid payer and gives 400, unlike
    // the missing header, which gives 403.
    capital["x-amz-request-payer"] = "Requester";
    const auto invalid = put("other", "x", capital);
    EXPECT_EQ(invalid.response.status, 400);
    EXPECT_NE(body_text(invalid.response).find("Invalid request payer"), std::string::npos);
    EXPECT_THROW(s3->objects().metadata("demo", "other", std::nullopt), AwsError);
}

TEST_F(StreamFixture, WebsiteReadsStreamTheObjectTheyServe) {
    ASSERT_EQ(put("big.html", std::string(2 << 20, 'w')).response.status, 200);
    ASSERT_EQ(put("missing.html", "gone").response.status, 200);
    // Website readers are anonymous, so without this public policy the reads below would have no
    // right to the objects.
    s3->bucket_settings().put_setting(
        "demo", "policy",
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*",)"
        R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::demo/*"}]})");
    s3->bucket_settings().put_setting(
        "demo", "website",
        "<WebsiteConfiguration><IndexDocument><Suffix>big.html</Suffix>"
        "</IndexDocument><ErrorDocument><Key>missing.html</Key></ErrorDocument>"
        "</WebsiteConfiguration>");
    const std::map<std::string, std::string> site = {{"host", "demo.s3-website.localhost"}};
    // The host header sends these requests down the website road, where the path is a key within
    // the site and does not start with the bucket's name.
    auto anonymous = [&](std::string method, std::string target) {
        auto request = stream_request(std::move(method), std::move(target), site);
        request.anonymous = true;
        HeldBody body("");
        return send(std::move(request), body);
    };
    // "/" resolves to the index document. The versionId names no real version, so the 200 shows
    // that a website read does not use it.
    const auto page = anonymous("GET", "/?versionId=ignored");
    ASSERT_TRUE(page.streamed()) << body_text(page.response);
    EXPECT_EQ(page.response.status, 200);
    EXPECT_EQ(drain(page).size(), std::size_t{2} << 20);
    EXPECT_EQ(page.response.header("x-amz-request-id"), "req-1");
    // The error document is an ordinary object read, which alone would answer 200; the website's
    // decision replaces the status with 404.
    const auto error_page = anonymous("GET", "/nothing");
    EXPECT_EQ(error_page.response.status, 404);
    EXPECT_EQ(error_page.streamed() ? drain(error_page) : body_text(error_page.response), "gone");
    const auto head = anonymous("HEAD", "/");
    EXPECT_EQ(head.response.status, 200);
    EXPECT_FALSE(head.streamed());
}

TEST(StreamTransport, LimitsTheWire) {
    AwsRequest plain;
    // A leading plus sign is accepted and does not change the number.
    plain.headers = {{"content-length", "+100"}};
    EXPECT_EQ(transport::declared_length(plain, false), 100u);
    EXPECT_EQ(transport::wire_limit(plain, 100, false), 100u);
    AwsRequest chunked;
    chunked.headers = {{"x-amz-decoded-content-length", "800"}, {"content-encoding", "gzip, aws-chunked"}};
    EXPECT_TRUE(transport::aws_chunked(chunked));
    EXPECT_EQ(transport::declared_length(chunked, true), 800u);
    // Without a content-length the limit must lie above the decoded length, since framing adds
    // bytes: 800 + 100 + 1048576 = 1049476.
    EXPECT_EQ(transport::wire_limit(chunked, 800, true), 800u + 100 + 1'048'576);
    // Once present, content-length is the limit itself, and the allowance above no longer applies.
    chunked.headers["content-length"] = "900";
    EXPECT_EQ(transport::wire_limit(chunked, 800, true), 900u);
    AwsRequest streaming;
    streaming.headers = {{"x-amz-content-sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER"}};
    EXPECT_TRUE(transport::aws_chunked(streaming));
    // The coding's name is matched with its case, so the capital form is not taken as chunked.
    streaming.headers = {{"content-encoding", "AWS-CHUNKED"}};
    EXPECT_FALSE(transport::aws_chunked(streaming));
    AwsRequest huge;
    // Exactly 5 GiB is the largest length accepted; the first bad value below is one byte more.
    huge.headers = {{"content-length", "5368709120"}};
    EXPECT_EQ(transport::declared_length(huge, false), 5'368'709'120u);
    // The number must fill the whole value: a minus sign, a trailing space and an empty value are
    // refused, and digits too many for 64 bits throw and do not wrap round to a small length.
    for (const char* bad : {"5368709121", "-1", "1 ", "", "99999999999999999999999"}) {
        huge.headers["content-length"] = bad;
        EXPECT_THROW(transport::declared_length(huge, false), AwsError) << bad;
    }
}

}  // namespace
}  // namespace quoravin::routes::s3
