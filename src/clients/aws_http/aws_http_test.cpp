/*
 * Exercises signing, retries, size limits, deadlines, streaming and the identity check of the
 * client in aws_http.hpp. The signing tests pass fixed values to pure functions or to `sign`, and
 * need no peer. The other tests start a `ScriptedPeer`, which gives every connection the same
 * scripted answer and records each request head with its arrival time. The client runs on the test
 * thread, so the number of recorded heads tells how many attempts it made. Expected errors are
 * mostly compared through `display()`, which ends in a blank when there is no request id.
 */
#include "clients/aws_http/aws_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "test_support/loopback_server.hpp"

namespace quoravin::clients::aws_http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The secret holds "/" and "+" so that tests can look for it literally in redacted text. With no
// session token set, signed requests must lack the security token header.
const models::console_text::Credentials kKeys{"AKIDEXAMPLE", "secret/KEY+1", std::nullopt};

// Defaults give the common case, so a test names only what it varies. `keys` is taken by value,
// which lets it be moved on while `kKeys` stays intact for the next test.
AwsHttp client_of(std::string endpoint, Timing timing = {}, Transport transport = Transport::chosen,
                  models::console_text::Credentials keys = kKeys) {
    return AwsHttp::create(std::move(endpoint), std::move(keys), timing, transport);
}

std::string header_of(const SignedRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return "<none>";
}

TEST(AwsHttpSigning, EncodingsAndWirePath) {
    // Encoding works byte by byte: the two UTF-8 bytes of one accented letter give two triplets.
    // "*" becomes "%2A" here, although the form encoding of the query protocol leaves it as it is.
    const std::pair<std::string, std::string> encodings[] = {
        {"a b/c", "a%20b%2Fc"}, {"-._~", "-._~"}, {"\xc3\xa9*", "%C3%A9%2A"}, {"", ""}};
    for (const auto& [text, encoded] : encodings) EXPECT_EQ(encode(text), encoded);
    // The wire path keeps the query in the order given, so z stays before a; sorting belongs to
    // the canonical form alone. A name with an empty value still gets its "=".
    const std::pair<Call, std::string> paths[] = {
        {Call::rest("GET", "/b/k", {{"list-type", "2"}, {"prefix", "a b/c"}}, ""),
         "/b/k?list-type=2&prefix=a%20b%2Fc"},
        {Call::rest("GET", "/b", {}, ""), "/b"},
        {Call::rest("GET", "/b", {{"uploads", ""}}, ""), "/b?uploads="},
        {Call::rest("GET", "/b", {{"z", "1"}, {"a", "2"}}, ""), "/b?z=1&a=2"},
    };
    for (const auto& [call, path] : paths) EXPECT_EQ(wire_path(call), path);
    // Pairs sort by name, then by value, not as whole strings. In the second row "a%20=0" comes
    // last because the name "a" is a prefix of "a%20"; comparing whole strings would put it first,
    // since "%" sorts below "=".
    const std::pair<std::string, std::string> queries[] = {
        {"z=1&a=2", "a=2&z=1"},
        {"a=2&a=1&a%20=0", "a=1&a=2&a%20=0"},
        {"prefix=a%20b%2Fc&list-type=2", "list-type=2&prefix=a%20b%2Fc"},
        {"", ""},
        {"b=&a=", "a=&b="},
    };
    for (const auto& [query, canonical] : queries) EXPECT_EQ(canonical_query(query), canonical);
    // A segment counts only when it is exactly one or two dots, and "%2E" in either case stands
    // for a dot. Dots inside a longer name, as in "a..b" or ".k", do not count.
    const std::pair<std::string, bool> dots[] = {{"/b/a/../b", true},   {"/b/./k", true},
                                                 {"/b/%2E%2e/k", true}, {"/b/a..b/k", false},
                                                 {"/b/k", false},       {"/b/.k", false}};
    for (const auto& [path, dot] : dots) EXPECT_EQ(has_dot_segment(path), dot) << path;
}

// Other schemes, user information, a missing host and text that is no URL all fail while the
// client is created, before any call. The message does not repeat the endpoint, so a password
// written in it stays out of the error.
TEST(AwsHttpSigning, RefusesEndpointsThatAreNoPlainLocalUrl) {
    for (const char* endpoint : {"https://127.0.0.1:1", "http://u:p@127.0.0.1:1", "no url",
                                 "http://u@127.0.0.1:1", "ftp://127.0.0.1:1", "http:///x"}) {
        try {
            client_of(endpoint);
            ADD_FAILURE() << endpoint;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.display(), "ConsoleError: Invalid local endpoint ") << endpoint;
        }
    }
    EXPECT_EQ(client_of("http://127.0.0.1:4566").endpoint(), "http://127.0.0.1:4566");
    EXPECT_EQ(client_of("http://h").with_regions({"us-east-1"}).regions(),
              std::vector<std::string>{"us-east-1"});
}

TEST(AwsHttpSigning, AddsThePayloadHeadersOfS3AndTheSignature) {
    // A fixed instant, 01:00 UTC on 14 March 2026, makes the output repeatable. It shows up as
    // "20260314T010000Z" in the date header and as "20260314" in the credential scope.
    const auto at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 1h;
    auto client = client_of("http://127.0.0.1:80");
    auto get = client.sign("us-east-1", Call::rest("GET", "/b", {}, ""), at);
    EXPECT_EQ(header_of(get, "x-amz-content-sha256"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A GET without a body gets no content-length, while the PUT below with the body "12345" gets
    // "5".
    EXPECT_EQ(header_of(get, "content-length"), "<none>");
    // Port 80 is the default for http and is left out of the host header, yet the request URL
    // keeps it. Port 9 of the IPv6 endpoint further down stays, and so do the brackets.
    EXPECT_EQ(header_of(get, "host"), "127.0.0.1");
    EXPECT_EQ(header_of(get, "x-amz-date"), "20260314T010000Z");
    EXPECT_EQ(header_of(get, "x-amz-security-token"), "<none>");
    // The signed header names are listed in sorted order and joined by ";". The check stops before
    // the signature value itself.
    EXPECT_TRUE(header_of(get, "authorization")
                    .starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260314/us-east-1/s3/"
                                 "aws4_request, SignedHeaders=host;x-amz-content-sha256;"
                                 "x-amz-date, Signature="));
    EXPECT_EQ(get.url, "http://127.0.0.1:80/b");

    EXPECT_EQ(
        header_of(client.sign("r", Call::rest("PUT", "/b/k", {}, "12345"), at), "content-length"),
        "5");
    // Headers already present in the call win over computed ones: "9" survives although the body
    // has 5 bytes. Streamed uploads rely on this, as their `Call` has an empty body and states the
    // length by hand.
    auto kept = Call::rest("PUT", "/b/k", {}, "12345");
    kept.headers["content-length"] = "9";
    kept.headers["x-amz-content-sha256"] = "given";
    auto put = client.sign("r", kept, at);
    EXPECT_EQ(header_of(put, "content-length"), "9");
    EXPECT_EQ(header_of(put, "x-amz-content-sha256"), "given");

    // Only the S3 call carries the payload hash as a header; a JSON call to another service is
    // signed without it.
    auto sqs =
        client.sign("r", Call::json("sqs", "ListQueues", nlohmann::json::object(), false), at);
    EXPECT_EQ(header_of(sqs, "x-amz-content-sha256"), "<none>");

    auto token =
        client_of("http://[::1]:9", {}, Transport::chosen, {"AKID", "s", std::string("tok")})
            .sign("r", Call::query("sts", "GetCallerIdentity", {}, false), at);
    EXPECT_EQ(header_of(token, "x-amz-security-token"), "tok");
    EXPECT_EQ(header_of(token, "host"), "[::1]:9");
    // The token's header name must appear in the authorization value, which shows that the token
    // is covered by the signature and not merely sent along.
    EXPECT_NE(header_of(token, "authorization").find("x-amz-security-token"), std::string::npos);

    // Signing the same call again at the same time gives the same request.
    EXPECT_EQ(client.sign("us-east-1", Call::rest("GET", "/b", {}, ""), at).headers, get.headers);
}

TEST(AwsHttpSigning, RefusesHeadersThatCannotTravel) {
    // A line break in a value would end the header early on the wire, so control characters are
    // refused, 0x7f included. A name that is empty or contains a blank is refused with a different
    // message.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"x-a", "line\nbreak"}, "Invalid header value"},
        {{"x-a", "del\x7f"}, "Invalid header value"},
        {{"x a", "v"}, "Invalid header"},
        {{"", "v"}, "Invalid header"},
    };
    auto client = client_of("http://127.0.0.1:1");
    for (const auto& [header, message] : cases) {
        // Each case starts from a fresh call, so a bad header from one case cannot cause the
        // failure of the next.
        auto call = Call::rest("GET", "/b", {}, "");
        call.headers[header.first] = header.second;
        try {
            client.sign("r", call, std::chrono::system_clock::now());
            ADD_FAILURE() << header.first;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code, "ConsoleError");
            EXPECT_EQ(error.message, message);
        }
    }
    auto call = Call::rest("GET", "/b", {}, "");
    // Tab and bytes from 0x80 up are the counterpart of the refused cases: both may appear in a
    // value.
    call.headers["x-a"] = "tab\tand \xc3\xa9";
    EXPECT_NO_THROW(client.sign("r", call, std::chrono::system_clock::now()));
}

TEST(AwsHttpSigning, RedactHidesTheSecretAndTheToken) {
    auto client =
        client_of("http://127.0.0.1:1", {}, Transport::chosen, {"AKID", "sec", std::string("tok")});
    // Each occurrence is replaced, so "secsec" gives two marks. The access key id is no secret and
    // stays readable, and the line feed comes out as an escape, which keeps the result on one
    // line.
    EXPECT_EQ(client.redact("sec AKID secsec tok\n"),
              "[redacted] AKID [redacted][redacted] [redacted]\\u{a}");
    EXPECT_EQ(
        client_of("http://127.0.0.1:1", {}, Transport::chosen, {"AKID", "sec", ""}).redact("a b"),
        "a b");
}

// One scripted answer of the peer: a pause, the bytes to send, then a close or a silent hold.
struct Script {
    std::string reply;
    // Slept after the request has been recorded and before the reply is sent, so it does not shift
    // the recorded arrival time.
    std::chrono::milliseconds pause{0};
    // True keeps the connection open after the reply, which makes the client run into its own
    // deadline instead of seeing a close.
    bool hold = false;
};

// A peer answering every connection with `script` and recording what arrived when.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(Script script)
        : script_(std::move(script)), server_([this](int fd) { serve(fd); }) {}

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    // Returns a copy made under the lock, because `serve` may be appending on a server thread
    // while the test reads.
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    std::vector<Clock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    void serve(int fd) {
        std::string pending;
        auto request = test_support::read_request(fd, pending);
        // A connection that delivers no complete request is not recorded, so `heads()` counts
        // requests and not connections.
        if (!request) return;
        {
            // Recording comes before the reply. Once the client has its answer or has timed out
            // waiting for one, the head is already there to be counted. The lock ends with this
            // block, so the pause and the hold do not block readers.
            std::lock_guard lock(mutex_);
            heads_.push_back(request->head);
            arrivals_.push_back(Clock::now());
        }
        std::this_thread::sleep_for(script_.pause);
        test_support::send_text(fd, script_.reply);
        if (script_.hold) test_support::hold(fd);
    }

    Script script_;
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<Clock::time_point> arrivals_;
    // Declared last on purpose: members are built in declaration order and destroyed in reverse.
    // The script, the mutex and the lists used by `serve` therefore exist before the server starts
    // and outlive it.
    test_support::LoopbackServer server_;
};

// Builds a complete reply whose length matches `body`. Each line in `headers` must bring its own
// CRLF, since the blank line that ends the head follows directly. "Connection: close" is sent
// because `serve` reads one request per connection.
std::string answer(int status, std::string_view headers, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           std::string(headers) + "\r\n" + std::string(body);
}

// Turns the expected exception into a value that can be compared. If the call succeeds, the test
// is marked as failed and an empty error is returned, so the caller's remaining checks still run.
ApiError failure_of(const AwsHttp& client, const Call& call) {
    try {
        client.call("us-east-1", call);
    } catch (const ApiError& error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    return ApiError("", "");
}

// The pair differs in the operation and in the mutating flag. The flag is what decides between a
// retry and an uncertain outcome in the tests below.
const Call kRead = Call::json("sqs", "ListQueues", nlohmann::json::object(), false);
const Call kWrite = Call::json("sqs", "CreateQueue", nlohmann::json::object(), true);

TEST(AwsHttpPipeline, DecodesErrorRepliesAndRetriesOnlyTransientReads) {
    struct Case {
        std::string reply;
        bool mutating;
        std::string display;
        // Requests the peer must see: 3 when a read keeps meeting a transient failure, 1 when the
        // first answer is final.
        std::size_t attempts;
    };
    // A read is retried on a bare 500 or 503 and on a throttling code, even with status 400, but
    // not on a 500 that names another code. The code is the part after the last "#"; if that is
    // empty, "HTTP" and the status stand in. An id in x-amz-request-id beats the one in the body,
    // but a non-ASCII x-amzn-requestid leads to the body's id (r4), not to the other header (r3).
    // An empty "message" still beats "Message". One byte over the limit replaces the decoded
    // error.
    const Case cases[] = {
        {answer(503, "", ""), false, "HTTP503:  ", 3},
        {answer(503, "", ""), true, "Outcome unknown \u2014 HTTP503:  ", 1},
        {answer(500, "", ""), false, "HTTP500:  ", 3},
        {answer(400, "x-amzn-requestid: r1\r\n",
                R"({"__type":"ns#QueueDoesNotExist","message":"gone"})"),
         false, "QueueDoesNotExist: gone r1", 1},
        {answer(404, "",
                "<Error><Code>NoSuchKey</Code><Message>m</Message><RequestId>r2</RequestId>"
                "</Error>"),
         false, "NoSuchKey: m r2", 1},
        {answer(301, "Location: http://elsewhere/\r\n", ""), false, "HTTP301:  ", 1},
        {answer(500, "", R"({"__type":"InternalFailure","message":"x"})"), false,
         "InternalFailure: x ", 1},
        {answer(400, "", R"({"__type":"ThrottlingException","message":"slow"})"), false,
         "ThrottlingException: slow ", 3},
        {answer(400, "x-amzn-requestid: r\xc3\xa9\r\nx-amz-request-id: r3\r\n",
                "<E><RequestId>r4</RequestId></E>"),
         false, "HTTP400:  r4", 1},
        {answer(400, "x-amz-request-id: r3\r\n", "<E><RequestId>r4</RequestId></E>"), false,
         "HTTP400:  r3", 1},
        {answer(400, "", "<E><requestId>r5</requestId><Code>C</Code></E>"), false, "C:  r5", 1},
        {answer(400, "", R"({"__type":"a#b#C","message":"","Message":"other"})"), false, "C:  ", 1},
        {answer(400, "", R"({"__type":"a#"})"), false, "HTTP400:  ", 1},
        {answer(400, "", R"({"Code":"Bad","Message":"the secret/KEY+1 leaked"})"), false,
         "Bad: the [redacted] leaked ", 1},
        {answer(502, "", std::string(kErrorBodyLimit + 1, 'x')), true,
         "ConsoleError: Response exceeds console limit ", 1},
        {answer(502, "", std::string(kErrorBodyLimit, ' ')), true,
         "Outcome unknown \u2014 HTTP502:  ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        // A new peer for each case starts the count of heads at zero.
        ScriptedPeer peer({c.reply});
        auto call = c.mutating ? kWrite : kRead;
        EXPECT_EQ(failure_of(client_of(peer.endpoint()), call).display(), c.display);
        EXPECT_EQ(peer.heads().size(), c.attempts);
    }
}

TEST(AwsHttpPipeline, PausesGrowBetweenAttemptsAndEachIsSignedAnew) {
    ScriptedPeer peer({answer(503, "", "")});
    failure_of(client_of(peer.endpoint()), kRead);
    auto arrivals = peer.arrivals();
    // An assertion that ends the test, because the lines below index three arrivals.
    ASSERT_EQ(arrivals.size(), 3u);
    // Three attempts have two gaps, at least 100 ms and then at least 200 ms. The upper bound of 2
    // s only catches pauses that grow far too long, which leaves room for a slow machine.
    EXPECT_GE(arrivals[1] - arrivals[0], 100ms);
    EXPECT_GE(arrivals[2] - arrivals[1], 200ms);
    EXPECT_LT(arrivals[2] - arrivals[0], 2s);
    for (const auto& head : peer.heads())
        EXPECT_NE(head.find("authorization: AWS4-HMAC-SHA256"), std::string::npos);
}

TEST(AwsHttpPipeline, ReplyBodiesAreBoundedWithoutLoss) {
    // The limit is inclusive: a body of exactly this size arrives whole, and one more byte fails
    // the call.
    const std::string full(kReplyBodyLimit, 'a');
    {
        ScriptedPeer peer({answer(200, "x-k: v\r\n", full)});
        auto reply = client_of(peer.endpoint()).call("r", kRead);
        EXPECT_EQ(reply.body, full);
        EXPECT_EQ(reply.header("X-K"), "v");
    }
    for (bool mutating : {false, true}) {
        ScriptedPeer peer({answer(200, "", full + "b")});
        auto error = failure_of(client_of(peer.endpoint()), mutating ? kWrite : kRead);
        EXPECT_EQ(error.message, "Response exceeds console limit");
        // The server had already answered 200, so a write may have taken effect and its outcome is
        // unknown; a read has no effect to doubt. Neither is tried again, as the single head
        // shows.
        EXPECT_EQ(error.uncertain, mutating);
        EXPECT_EQ(peer.heads().size(), 1u);
    }
}

TEST(AwsHttpPipeline, TravelsLiterallyWithTheSignedHost) {
    for (auto transport : {Transport::chosen, Transport::direct}) {
        // The dot segments must reach the peer unresolved, because the signature covers the path
        // as written. The "%20" already in the last path must not be encoded a second time.
        for (std::string path : {"/b/a/../k", "/b/./k", "/b/dir/a%20b.txt"}) {
            SCOPED_TRACE(path);
            ScriptedPeer peer({answer(200, "", "ok")});
            auto client = client_of(peer.endpoint(), {}, transport);
            EXPECT_EQ(client.call("r", Call::rest("GET", path, {{"x", "a b"}}, "")).body, "ok");
            auto heads = peer.heads();
            ASSERT_EQ(heads.size(), 1u);
            EXPECT_TRUE(heads[0].starts_with("GET " + path + "?x=a%20b HTTP/1.1\r\n")) << heads[0];
            auto host = peer.endpoint().substr(std::string("http://").size());
            EXPECT_NE(heads[0].find("\r\nHost: " + host + "\r\n"), std::string::npos);
            EXPECT_NE(heads[0].find("\r\nx-amz-content-sha256: "), std::string::npos);
            EXPECT_EQ(heads[0].find("Expect:"), std::string::npos);
            EXPECT_EQ(heads[0].find("Accept:"), std::string::npos);
        }
    }
}

TEST(AwsHttpPipeline, DeadlinesAndRefusalsPerTransport) {
    // All three limits are short and equal, so a silent peer costs the test about 400 ms per
    // attempt.
    Timing quick;
    quick.total = 400ms;
    quick.head = 400ms;
    quick.silence = 400ms;
    {
        ScriptedPeer peer({"", 0ms, true});
        // The default transport treats the timeout of a read as transient: the silent peer sees
        // three requests before the error is reported.
        auto error = failure_of(client_of(peer.endpoint(), quick), kRead);
        EXPECT_EQ(error.display(), "Timeout: Local gateway request failed ");
        EXPECT_EQ(peer.heads().size(), 3u);
    }
    {
        ScriptedPeer peer({"", 0ms, true});
        // The write is sent once. The peer did receive it, so the timeout leaves its effect
        // unknown.
        auto error = failure_of(client_of(peer.endpoint(), quick, Transport::direct), kWrite);
        EXPECT_EQ(error.display(),
                  "Outcome unknown \u2014 Timeout: Local gateway deadline exceeded ");
        EXPECT_EQ(peer.heads().size(), 1u);
    }
    {
        // The head arrives, then the body stalls; or the peer closes in the middle of it.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
        // The head announces 10 bytes and only 3 follow. With `hold` the client waits until its
        // deadline; without it the close cuts the body short. Both leave the write uncertain, but
        // the messages differ.
        for (bool stalls : {true, false}) {
            ScriptedPeer peer({head, 0ms, stalls});
            auto error = failure_of(client_of(peer.endpoint(), quick, Transport::direct), kWrite);
            EXPECT_EQ(error.display(),
                      std::string("Outcome unknown \u2014 ConsoleError: ") +
                          (stalls ? "Response deadline exceeded " : "Response interrupted "));
        }
    }
    // Outlives the peer of the block below. Once that peer is destroyed nothing serves its port,
    // so the calls that follow are refused.
    std::string refused;
    {
        ScriptedPeer gone({""});
        refused = gone.endpoint();
    }
    auto started = Clock::now();
    EXPECT_EQ(failure_of(client_of(refused), kRead).display(),
              "ConnectionError: Local gateway request failed ");
    // The lower bound is the sum of the two pauses, 100 ms and 200 ms, and so shows that the
    // refused read was retried. The direct transport must finish below the same bound.
    EXPECT_GE(Clock::now() - started, 300ms);
    started = Clock::now();
    EXPECT_EQ(failure_of(client_of(refused, {}, Transport::direct), kRead).display(),
              "ConsoleError: ConnectionError ");
    EXPECT_LT(Clock::now() - started, 300ms);
}

TEST(AwsHttpStreaming, ErrorRepliesAreDecodedAndCallbackErrorsPassUnchanged) {
    auto client_at = [](const ScriptedPeer& peer) { return client_of(peer.endpoint()); };
    const auto get = Call::rest("GET", "/b/k", {}, "");
    // Signs the shared GET and returns the error of the exchange. `mutating` is passed separately
    // from the call, so a GET can stand in for a write.
    auto stream = [&](const AwsHttp& client, const Streaming& streaming, bool mutating) {
        try {
            client.stream(client.sign("r", get, std::chrono::system_clock::now()), "/b/k", mutating,
                          streaming);
        } catch (const ApiError& error) {
            return error;
        }
        ADD_FAILURE() << "the exchange succeeded";
        return ApiError("", "");
    };
    std::string written;
    Streaming collect;
    collect.write = [&](std::string_view chunk) { written.append(chunk); };
    {
        ScriptedPeer peer({answer(404, "",
                                  "<Error><Code>NoSuchKey</Code><Message>m</Message>"
                                  "<RequestId>r2</RequestId></Error>")});
        EXPECT_EQ(stream(client_at(peer), collect, false).display(), "NoSuchKey: m r2");
        // The body of an error reply goes to the decoder and not to the `write` callback, so a
        // download target never receives error text.
        EXPECT_EQ(written, "");
    }
    {
        ScriptedPeer peer({answer(200, "", "abc")});
        Streaming refusing;
        refusing.write = [](std::string_view) { throw ApiError::local("Cannot write download"); };
        // Although the exchange is marked as mutating, an error thrown by the callback keeps its
        // own text and is not turned into an unknown outcome.
        auto error = stream(client_at(peer), refusing, true);
        EXPECT_EQ(error.display(), "ConsoleError: Cannot write download ");
        EXPECT_FALSE(error.uncertain);
    }
    {
        ScriptedPeer peer({answer(200, "", "")});
        Streaming failing;
        // The callback promises 10 bytes but throws on its first use. The header set below states
        // the same length, since the call's own body is empty.
        failing.length = 10;
        failing.read = [](char*, std::size_t) -> std::size_t {
            throw ApiError::local("Cannot read upload source");
        };
        auto put = Call::rest("PUT", "/b/k", {}, "");
        put.headers["content-length"] = "10";
        auto client = client_at(peer);
        try {
            client.stream(client.sign("r", put, std::chrono::system_clock::now()), "/b/k", true,
                          failing);
            ADD_FAILURE() << "the exchange succeeded";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.display(), "ConsoleError: Cannot read upload source ");
        }
    }
}

TEST(AwsHttpIdentity, ChecksTheAccountAndTheArn) {
    // The account element has a namespace prefix and the ARN sits one level deeper than usual, so
    // the lookup has to go by local name and at any depth.
    auto reply = [](std::string_view account, std::string_view arn) {
        return answer(200, "",
                      "<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/"
                      "2011-06-15/\"><GetCallerIdentityResult><a:Account xmlns:a=\"urn:a\">" +
                          std::string(account) + "</a:Account><x><Arn>" + std::string(arn) +
                          "</Arn></x></GetCallerIdentityResult></GetCallerIdentityResponse>");
    };
    {
        ScriptedPeer peer({reply("000000000000", "arn:aws:iam::000000000000:root")});
        EXPECT_EQ(client_of(peer.endpoint()).identity("us-east-1", "000000000000"),
                  "arn:aws:iam::000000000000:root");
        auto heads = peer.heads();
        ASSERT_EQ(heads.size(), 1u);
        // The credential scope must name the region passed in and the service sts.
        EXPECT_NE(heads[0].find("/us-east-1/sts/aws4_request"), std::string::npos);
    }
    // The account must match exactly, so a leading blank is enough to fail. An empty ARN fails
    // even when the account is right.
    for (const auto& [account, arn] : std::vector<std::pair<std::string, std::string>>{
             {" 000000000000", "a"}, {"000000000001", "a"}, {"000000000000", ""}}) {
        ScriptedPeer peer({reply(account, arn)});
        try {
            client_of(peer.endpoint()).identity("us-east-1", "000000000000");
            ADD_FAILURE() << account;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.display(),
                      "ConsoleError: Verified account mismatches configuration or identity is "
                      "malformed ");
        }
    }
    // A refusal by the server keeps its own code instead of becoming the mismatch error, and it is
    // final after one request.
    ScriptedPeer denied({answer(403, "",
                                "<ErrorResponse><Error><Code>InvalidClientTokenId</Code><Message>"
                                "no</Message></Error></ErrorResponse>")});
    try {
        client_of(denied.endpoint()).identity("us-east-1", "000000000000");
        ADD_FAILURE();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.display(), "InvalidClientTokenId: no ");
    }
    EXPECT_EQ(denied.heads().size(), 1u);
}

}  // namespace
}  // namespace quoravin::clients::aws_http
