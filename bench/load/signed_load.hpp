// A signed keep-alive HTTP load generator: N connections, each on a thread of its own, each
// sending SigV4-signed requests built from per-operation templates over one kept-alive socket,
// with the latency of every request recorded per operation. Shared by the service load programs
// (bench/sqs_load, and the DynamoDB and S3 ones). A Session belongs to one thread; `run` drives
// many sessions and is itself called from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::bench::load {

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string region = "us-east-1";
    std::string access_key;
    std::string secret_key;
    // "http://127.0.0.1:PORT" into host and port; throws std::invalid_argument.
    static Endpoint parse(std::string_view url);
};

// One operation's request shape; the body varies per call. A path with a query string is signed
// with its parameters sorted, as SigV4 wants; they must already be URI-encoded.
struct Template {
    std::string name;  // the row the latencies go to
    std::string service;
    std::string method = "POST";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // signed with the rest
};

// JSON 1.0 / 1.1 operations ("x-amz-target: PREFIX.Operation").
Template json_template(std::string service, std::string target_prefix, std::string operation,
                       std::string content_type = "application/x-amz-json-1.0");

struct Response {
    int status = 0;
    std::string body;          // empty when the call discarded it
    std::uint64_t length = 0;  // bytes of body received
    std::string etag;          // the ETag header, quotes included, when there was one
    std::string version_id;    // the x-amz-version-id header, when there was one
};

// Per-call variations of a template: the path (which may carry an already encoded query
// string, "/bucket/key?list-type=2&max-keys=10"), the payload hash to sign instead of hashing
// the body, and whether the reply's body is only counted (large downloads).
struct CallOptions {
    std::string_view path;          // empty: the template's
    std::string_view payload_hash;  // empty: the SHA-256 of the body
    bool discard_body = false;
};

// One keep-alive connection; reconnects once when the server closed it between requests.
class Session {
  public:
    explicit Session(Endpoint endpoint);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Signs and sends one request, records its latency under the template's name.
    Response call(const Template& request, std::string_view body);
    Response call(const Template& request, std::string_view body, const CallOptions& options);

    // Latencies in microseconds by template name; non-2xx counts.
    const std::map<std::string, std::vector<std::uint32_t>>& latencies() const {
        return latencies_;
    }
    std::uint64_t failures() const { return failures_; }

  private:
    void connect();
    void close();
    bool exchange(const std::string& head, std::string_view body, bool discard, bool no_body,
                  Response& response);

    Endpoint endpoint_;
    int fd_ = -1;
    std::string buffer_;
    std::map<std::string, std::vector<std::uint32_t>> latencies_;
    std::uint64_t failures_ = 0;
};

struct Row {
    std::string name;
    std::uint64_t requests = 0;
    double rate = 0;  // requests per second over the run
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

struct Result {
    std::vector<Row> rows;  // one per template name, by name
    double seconds = 0;
    std::uint64_t failures = 0;
    std::uint64_t units = 0;  // what the iterations counted (messages, items …)
};

// Runs `connections` sessions for `duration`; each calls `iteration` in a loop until the time is
// up. `iteration` returns how many units of work it completed (for units per second).
Result run(const Endpoint& endpoint, std::size_t connections, std::chrono::milliseconds duration,
           const std::function<std::uint64_t(Session&, std::size_t connection)>& iteration);

// A table of the rows with a units-per-second line.
std::string render(const Result& result, std::string_view units);

}  // namespace quoravin::bench::load
