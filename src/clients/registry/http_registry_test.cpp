/*
 * Drives HttpRegistry over real HTTP on the loopback interface and checks both what a call
 * returned or threw and what arrived at the other end. A test lists canned replies in the order
 * its calls will use them up, builds a client on the server's base() and runs the calls. The
 * server's thread records a request under the mutex before answering it, so once a call has its
 * answer, requests() already shows what was sent. Results are turned into text by failure_of,
 * describe and texts, which lets tables of cases state outcomes as strings. Cases that differ in
 * their reply each get their own server, so no reply is left over for the next.
 */
#include "clients/registry/http_registry.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::registry {
namespace {

using test_support::failure_text;

// One canned answer; `hang_up` closes the connection instead, once the request is read.
struct Canned {
    std::string status_line = "HTTP/1.1 200 OK";
    std::string headers;  // complete lines, each ending in "\r\n"
    std::string body;
    bool hang_up = false;
};

// The reason phrase on the wire is "Whatever" for any status. Expected failures such as "registry
// answered 500 Internal Server Error: boom" therefore hold only if the client derives the phrase
// from the number. `headers` goes out as given, so each line in it needs its own "\r\n".
Canned reply(int status, std::string body, std::string headers = "") {
    return {"HTTP/1.1 " + std::to_string(status) + " Whatever", std::move(headers),
            std::move(body)};
}

Canned hang_up() {
    Canned canned;
    canned.hang_up = true;
    return canned;
}

struct Recorded {
    std::string method;
    std::string target;
    std::string head;  // the header lines, names lowered
    std::string body;

    // The value of the first header of that (lower-case) name, or "-" when there is none.
    std::string header(const std::string& name) const {
        // The leading "\r\n" ties the match to the start of a line, so a name inside a value or at
        // the end of a longer name is not taken. The 4 skips that "\r\n" and the ": ", so for
        // "accept" the value starts at `at` + 10. A last line without "\r\n" still works, as
        // substr stops at the end of the text.
        const auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "-";
        const auto start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// A registry stand-in on a free loopback port: it answers the canned replies in order, one per
// connection (then 500), and records each request. Connections are served one at a time on
// the server's own thread.
class ScriptedRegistry {
  public:
    explicit ScriptedRegistry(std::vector<Canned> replies) : replies_(std::move(replies)) {}

    std::string base() const { return server_.url(); }
    // Returns a copy made under the lock, because the server's thread may still be appending.
    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve(int client) {
        // A receive on this connection gives up after five seconds without data, so a client that
        // connects and stays silent cannot hold up the single serving thread for good.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        auto request = read_request(client);
        // An unreadable request uses up no reply and is not recorded.
        if (!request) return;
        Canned canned;
        {
            // Choosing the reply and recording the request happen in one locked step, ahead of any
            // answer or hang-up. If the recording came after the send, a test could call
            // requests() before its own request was listed.
            std::lock_guard lock(mutex_);
            // With two replies scripted, the third request finds served_ at 2 and gets the 500, so
            // an unplanned extra request shows up as a failure rather than an index past the end.
            canned = served_ < replies_.size() ? replies_[served_] : reply(500, "no more replies");
            ++served_;
            requests_.push_back(std::move(*request));
        }
        if (canned.hang_up) return;
        // Content-Length is counted from the body, so canned headers must not carry their own.
        // "Connection: close" stops the client from reusing the connection, which keeps the rule
        // of one reply per connection. reply(200, "{}") goes out as "HTTP/1.1 200 Whatever",
        // "Content-Length: 2", "Connection: close", a blank line and "{}".
        test_support::send_text(client,
                                canned.status_line + "\r\n" + canned.headers +
                                    "Content-Length: " + std::to_string(canned.body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + canned.body);
    }

    static std::optional<Recorded> read_request(int fd) {
        std::string pending;
        auto received = test_support::read_request(fd, pending);
        if (!received) return std::nullopt;
        const std::string& data = received->head;
        Recorded request;
        const auto line_end = data.find("\r\n");
        const auto line = data.substr(0, line_end);
        request.method = line.substr(0, line.find(' '));
        // The target is what lies between the first and the last space. In "GET /v2/r/tags/list
        // HTTP/1.1" these are at 3 and 19, giving 15 characters from position 4. Searching from
        // the end for the second space keeps a target that itself holds a space in one piece.
        request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        // Keeps the "\r\n" that ends the request line, since Recorded::header needs one in front
        // of the first header too.
        request.head = data.substr(line_end);
        for (std::size_t i = 0; i < request.head.size(); ++i) {
            // Lowers the header names only: each runs from a line start to its colon.
            if (request.head.compare(i, 2, "\r\n") != 0) continue;
            for (std::size_t j = i + 2; j < request.head.size() && request.head[j] != ':'; ++j) {
                request.head[j] = static_cast<char>(std::tolower(request.head[j]));
            }
        }
        request.body = std::move(received->body);
        return request;
    }

    std::vector<Canned> replies_;
    mutable std::mutex mutex_;
    std::size_t served_ = 0;
    std::vector<Recorded> requests_;
    // Must stay the last member. Its handler uses the members above, which are built before it and
    // destroyed after it.
    test_support::SerialServer server_{16, [this](int client) { serve(client); }};
};

// Gives the text of the ClientError that `action` throws, or "no failure" when it succeeds, so
// success can be an expected value in a table like any other.
std::string failure_of(const std::function<void()>& action) {
    return failure_text<ClientError>(action, "no failure");
}

// A canned answer and the start of the failure that a call must come to with it.
struct Refused {
    const char* name;
    Canned answer;
    std::string failure;
};

// Runs `call` on the client of a registry that gives each case's one answer; the failure must
// begin with the case's.
void expect_refusals(const std::vector<Refused>& cases,
                     const std::function<void(HttpRegistry&)>& call) {
    // A new server and client per case: the first request always meets that case's answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegistry server({c.answer});
        HttpRegistry client(server.base());
        const auto failure = failure_of([&] { call(client); });
        // Only the beginning is compared. Cases that expect "registry request failed: " thus leave
        // the detail after it open, while those that include the body check it as well.
        EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    }
}

std::vector<std::string> texts(const std::vector<ImageTag>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) out.push_back(tag.as_str());
    return out;
}

// Puts the alternative and its contents into one string, so a single comparison covers both, such
// as "Rejected UNKNOWN / bad manifest".
std::string describe(const ManifestWrite& write) {
    if (const auto* stored = std::get_if<Stored>(&write)) return "Stored " + stored->digest;
    const auto& rejected = std::get<Rejected>(write);
    return "Rejected " + rejected.code + " / " + rejected.message;
}

// The SHA-256 digest of the two bytes "{}". Being a literal, it also checks the digests that
// ImageDigest::of and the client compute.
constexpr const char* empty_object_digest =
    "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

TEST(HttpRegistry, SendsEachOperationAsTheRegistryApiHasIt) {
    // The replies must stand in the order of the four calls below: each status is one its
    // operation accepts, so none of the calls throws.
    ScriptedRegistry server(
        {reply(200, R"({"tags":[]})"), reply(200, "{}"), reply(201, ""), reply(202, "")});
    const HttpRegistry registry(server.base());
    registry.tags("us-east-1/team/app");
    registry.manifest("us-east-1/team/app", "v1.2");
    registry.put_manifest("us-east-1/team/app", "latest",
                          "application/vnd.oci.image.manifest.v1+json", R"({"schemaVersion":2})");
    registry.delete_manifest("us-east-1/team/app", ImageDigest::parse(ImageDigest::of("{}")));

    const auto requests = server.requests();
    // Stops the test on a wrong count, since the loop below indexes `expected` by the number of
    // requests.
    ASSERT_EQ(requests.size(), 4u);
    const struct {
        const char* method;
        std::string target;
    } expected[] = {
        {"GET", "/v2/us-east-1/team/app/tags/list"},
        {"GET", "/v2/us-east-1/team/app/manifests/v1.2"},
        {"PUT", "/v2/us-east-1/team/app/manifests/latest"},
        {"DELETE", std::string("/v2/us-east-1/team/app/manifests/") + empty_object_digest},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].target, expected[i].target);
    }
    EXPECT_EQ(requests[1].header("accept"),
              "application/vnd.oci.image.manifest.v1+json, "
              "application/vnd.oci.image.index.v1+json, "
              "application/vnd.docker.distribution.manifest.v2+json, "
              "application/vnd.docker.distribution.manifest.list.v2+json");
    EXPECT_EQ(requests[2].header("content-type"), "application/vnd.oci.image.manifest.v1+json");
    EXPECT_EQ(requests[2].body, R"({"schemaVersion":2})");
    EXPECT_EQ(requests[3].body, "");
}

// A slash left over would show in base() and in the request target, so both are checked. The 404
// is a harmless answer here, as tags() turns it into an empty list.
TEST(HttpRegistry, DropsTrailingSlashesOfTheBase) {
    for (const std::string slashes : {"", "/", "///"}) {
        SCOPED_TRACE(slashes);
        ScriptedRegistry server({reply(404, "")});
        const HttpRegistry registry(server.base() + slashes);
        EXPECT_EQ(registry.base(), server.base());
        registry.tags("r");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, "/v2/r/tags/list");
    }
}

// An unknown repository and a JSON body of an unexpected shape both give an empty list, not a
// failure. Entries are judged one by one: the numbers, nulls, empty or malformed names and the
// 301-character name drop out, leaving "b", "_u", "a" in the order received, not sorted.
TEST(HttpRegistry, TagsKeepsTheValidTagsInRegistryOrder) {
    const struct {
        const char* name;
        Canned answer;
        std::vector<std::string> tags;
    } cases[] = {
        {"unknown repository", reply(404, R"({"errors":[{"code":"NAME_UNKNOWN"}]})"), {}},
        {"listed",
         reply(200, R"({"name":"r","tags":["v2","latest","v1"]})"),
         {"v2", "latest", "v1"}},
        {"no tags member", reply(200, R"({"name":"r"})"), {}},
        {"tags null", reply(200, R"({"name":"r","tags":null})"), {}},
        {"not an object", reply(200, R"(["v1"])"), {}},
        {"invalid entries dropped",
         reply(200, R"({"tags":["b", 7, "", ".dot", "-dash", null, "_u", "a/b", ")" +
                        std::string(301, 'x') + R"(", "a"]})"),
         {"b", "_u", "a"}},
        {"content type with parameters",
         reply(200, R"({"tags":["v1"]})", "Content-Type: application/json; charset=utf-8\r\n"),
         {"v1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegistry server({c.answer});
        EXPECT_EQ(texts(HttpRegistry(server.base()).tags("us-east-1/app")), c.tags);
    }
}

// Unlike a 404, these answers must throw, so that a broken registry is not mistaken for an empty
// repository. The redirect case names the 307 itself, which shows that the Location was not
// requested.
TEST(HttpRegistry, TagsFailsOnUnexpectedAnswers) {
    expect_refusals(
        {
            {"server error", reply(500, "boom"),
             "registry answered 500 Internal Server Error: boom"},
            {"unauthorized", reply(401, R"({"errors":[]})"),
             R"(registry answered 401 Unauthorized: {"errors":[]})"},
            {"redirect not followed", reply(307, "", "Location: http://127.0.0.1:1/\r\n"),
             "registry answered 307 Temporary Redirect: "},
            {"not JSON", reply(200, "tags: v1"), "registry request failed: "},
            {"connection closed", hang_up(), "registry request failed: "},
        },
        [](HttpRegistry& client) { client.tags("us-east-1/app"); });
}

// The media type is cut at ";" and trimmed, so "  text/plain ; q=1" gives "text/plain". A missing
// or non-ASCII content type gives an empty media type, and the manifest is still returned.
TEST(HttpRegistry, ManifestTakesTheMediaTypeAndTheDigestOfTheBodyReceived) {
    const struct {
        const char* name;
        std::string headers;
        std::string media_type;
    } cases[] = {
        {"plain", "Content-Type: application/vnd.oci.image.manifest.v1+json\r\n",
         "application/vnd.oci.image.manifest.v1+json"},
        {"parameters", "content-type: application/json; charset=utf-8\r\n", "application/json"},
        {"blanks around", "Content-Type:  text/plain ; q=1\r\n", "text/plain"},
        {"none", "", ""},
        {"not a header text", "Content-Type: application/j\xC3\xA4son\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry's own digest header names another body: the client's digest is the one.
        ScriptedRegistry server(
            {reply(200, "{}",
                   c.headers + "Docker-Content-Digest: sha256:" + std::string(64, '0') + "\r\n")});
        const auto manifest = HttpRegistry(server.base()).manifest("us-east-1/app", "v1");
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->digest, empty_object_digest);
        EXPECT_EQ(manifest->media_type, c.media_type);
        EXPECT_EQ(manifest->body, "{}");
    }
}

// Only the 404 means "no such manifest"; other failures throw. Status 599 has no known reason
// phrase, so the text runs straight from the number to the colon: "registry answered 599: odd".
TEST(HttpRegistry, ManifestAnswersNothingOrFails) {
    {
        ScriptedRegistry server({reply(404, R"({"errors":[{"code":"MANIFEST_UNKNOWN"}]})")});
        EXPECT_EQ(HttpRegistry(server.base()).manifest("us-east-1/app", empty_object_digest),
                  std::nullopt);
        // The digest's ":" reaches the path as it is, not percent-encoded.
        EXPECT_EQ(server.requests().at(0).target,
                  std::string("/v2/us-east-1/app/manifests/") + empty_object_digest);
    }
    expect_refusals(
        {
            {"server error", reply(503, "down"),
             "registry answered 503 Service Unavailable: down"},
            {"status without a reason phrase", reply(599, "odd"), "registry answered 599: odd"},
            {"body not UTF-8", reply(200, "{\"a\":\"\xFF\"}"),
             "registry request failed: the manifest is not UTF-8 text"},
            {"connection closed", hang_up(), "registry request failed: "},
        },
        [](HttpRegistry& client) { client.manifest("us-east-1/app", "v1"); });
}

// Statuses 400, 404 and 422 come back as a Rejected value, not an exception. Only the first error
// counts, so "OTHER" is ignored. Code and message fall back separately: a missing message becomes
// the whole body while the code is kept, and a code that is not text becomes "UNKNOWN" while the
// message "m" is kept.
TEST(HttpRegistry, PutManifestStoresOrReportsTheRefusal) {
    const std::string manifest = R"({"schemaVersion":2,"layers":[]})";
    const struct {
        const char* name;
        Canned answer;
        std::string outcome;
    } cases[] = {
        {"created",
         reply(201, "", "Docker-Content-Digest: sha256:" + std::string(64, '0') + "\r\n"),
         "Stored"},
        {"error code and message",
         reply(
             400,
             R"({"errors":[{"code":"MANIFEST_BLOB_UNKNOWN","message":"blob unknown to registry","detail":"sha256:ab"},{"code":"OTHER"}]})",
             "Content-Type: application/json; charset=utf-8\r\n"),
         "Rejected MANIFEST_BLOB_UNKNOWN / blob unknown to registry"},
        {"plain text", reply(400, "bad manifest"), "Rejected UNKNOWN / bad manifest"},
        {"code without message", reply(404, R"({"errors":[{"code":"NAME_UNKNOWN"}]})"),
         R"(Rejected NAME_UNKNOWN / {"errors":[{"code":"NAME_UNKNOWN"}]})"},
        {"empty errors", reply(422, R"({"errors":[]})"), R"(Rejected UNKNOWN / {"errors":[]})"},
        {"code not a text", reply(400, R"({"errors":[{"code":3,"message":"m"}]})"),
         "Rejected UNKNOWN / m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegistry server({c.answer});
        const auto outcome =
            HttpRegistry(server.base())
                .put_manifest("us-east-1/app", "v1", "application/vnd.oci.image.manifest.v1+json",
                              manifest);
        // "Stored" stands for the digest of the bytes sent, whatever the registry's header says.
        const auto expected =
            c.outcome == "Stored" ? "Stored " + ImageDigest::of(manifest) : c.outcome;
        EXPECT_EQ(describe(outcome), expected);
        // The bytes must arrive unchanged, or the digest reported as stored would not describe
        // what the registry received.
        EXPECT_EQ(server.requests().at(0).body, manifest);
    }
}

// The status decides, not the body: the 500 carries a well-formed "errors" list and still throws
// instead of giving Rejected.
TEST(HttpRegistry, PutManifestFailsOnOtherStatuses) {
    expect_refusals(
        {
            {"server error", reply(500, R"({"errors":[{"code":"UNKNOWN"}]})"),
             R"(registry answered 500 Internal Server Error: {"errors":[{"code":"UNKNOWN"}]})"},
            {"redirect", reply(302, "", "Location: /elsewhere\r\n"),
             "registry answered 302 Found: "},
            {"connection closed", hang_up(), "registry request failed: "},
        },
        [](HttpRegistry& client) {
            client.put_manifest("us-east-1/app", "v1", "application/json", "{}");
        });
}

// Since a 404 counts as success, deleting the same manifest twice is not an error. A 405 still
// throws.
TEST(HttpRegistry, DeleteManifestTreatsAnAbsentManifestAsDeleted) {
    const struct {
        const char* name;
        Canned answer;
        std::string failure;
    } cases[] = {
        {"accepted", reply(202, ""), "no failure"},
        {"absent", reply(404, R"({"errors":[{"code":"MANIFEST_UNKNOWN"}]})"), "no failure"},
        {"deletion disabled", reply(405, R"({"errors":[{"code":"UNSUPPORTED"}]})"),
         R"(registry answered 405 Method Not Allowed: {"errors":[{"code":"UNSUPPORTED"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegistry server({c.answer});
        // Compared in full, not by its beginning, so "no failure" has to be the exact outcome.
        EXPECT_EQ(
            failure_of([&] {
                HttpRegistry(server.base()).delete_manifest("us-east-1/app", ImageDigest::parse(ImageDigest::of("{}")));
            }),
            c.failure);
        // Two of the cases expect no failure, which a call that sent nothing would also give; this
        // shows that the request went out.
        EXPECT_EQ(server.requests().at(0).method, "DELETE");
    }
}

// Each case has one bad input among the three. The calls below are chosen so that each one
// receives the bad input; a call given only good ones would be sent.
TEST(HttpRegistry, RefusesNamesThatCouldChangeThePath) {
    const struct {
        const char* repository;
        const char* reference;
        const char* media_type;
    } cases[] = {
        {"../etc", "v1", "application/json"},
        {"us-east-1/../other", "v1", "application/json"},
        {"us-east-1//app", "v1", "application/json"},
        {"us-east-1/app/", "v1", "application/json"},
        {"", "v1", "application/json"},
        {"us-east-1/App", "v1", "application/json"},
        {"us-east-1/a?b=c", "v1", "application/json"},
        {"us-east-1/a%2fb", "v1", "application/json"},
        {"us-east-1/a b", "v1", "application/json"},
        {"us-east-1/app", "", "application/json"},
        {"us-east-1/app", "..", "application/json"},
        {"us-east-1/app", "v1/../../x", "application/json"},
        {"us-east-1/app", "v1?x=1", "application/json"},
        {"us-east-1/app", "v1#x", "application/json"},
        {"us-east-1/app", "sha256:ab/cd", "application/json"},
        {"us-east-1/app", "sha256:", "application/json"},
        {"us-east-1/app", ":abc", "application/json"},
        {"us-east-1/app", "v1", "application/json\r\nX-Injected: 1"},
    };
    // With no replies scripted, a request that slipped through would get the 500 and fail with
    // "registry answered", which the check for "registry request refused: " does not accept.
    ScriptedRegistry server({});
    const HttpRegistry registry(server.base());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.repository) + " " + c.reference);
        const auto refused = [](const std::string& failure) {
            return failure.starts_with("registry request refused: ");
        };
        // put_manifest takes all three inputs, so it has to refuse every case.
        EXPECT_TRUE(refused(failure_of(
            [&] { registry.put_manifest(c.repository, c.reference, c.media_type, "{}"); })));
        // A bad media type concerns put_manifest alone; manifest() would see a valid repository
        // and reference here.
        if (std::string_view(c.media_type) != "application/json") continue;
        EXPECT_TRUE(refused(failure_of([&] { registry.manifest(c.repository, c.reference); })));
        // Past the media type check, a reference of "v1" means the repository is the bad input.
        // Only then must tags() and delete_manifest() refuse, as neither is given the case's
        // reference.
        if (std::string_view(c.reference) == "v1") {
            EXPECT_TRUE(refused(failure_of([&] { registry.tags(c.repository); })));
            EXPECT_TRUE(refused(
                failure_of([&] { registry.delete_manifest(c.repository, ImageDigest::parse(ImageDigest::of(""))); })));
        }
    }
    // The error text alone would not show when the refusal came; an empty record shows that
    // nothing was sent first.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpRegistry, FailsWhenNothingListens) {
    std::string base;
    {
        // Lives only to the end of this block, leaving `base` with a well-formed address whose
        // server is gone. The failed connection must surface as a ClientError, not as an empty
        // list of tags.
        ScriptedRegistry gone({});
        base = gone.base();
    }
    const auto failure = failure_of([&] { HttpRegistry(base).tags("us-east-1/app"); });
    EXPECT_TRUE(failure.starts_with("registry request failed: ")) << failure;
}

}  // namespace
}  // namespace quoravin::clients::registry
