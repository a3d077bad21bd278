/*
 * Signs HTTP requests with SigV4, sends them over kept-alive sockets, and turns the measured
 * latencies into per-operation rows of a report. A call builds and signs the whole request before
 * its timer starts, then hands it to the exchange step, which writes it and parses the reply out
 * of a buffer that outlives the call. A failed exchange closes the socket, and the call tries once
 * more on a new one. The timed run gives each thread a session of its own, so sessions need no
 * locks; their latencies and failure counts are read only after the threads have joined.
 */
#include "load/signed_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "models/sigv4/primitives.hpp"

namespace quoravin::bench::load {

namespace {

namespace sig = models::sigv4;
using Clock = std::chrono::steady_clock;

// Keeps the length unchanged, which the reply parser relies on to use offsets from the lowered
// text in the original. The cast to unsigned char is needed because std::tolower is undefined for
// negative values.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "20261217T101500Z" and "20261217".
std::pair<std::string, std::string> stamp() {
    // Both strings come from one clock reading, so the date in the credential scope can't differ
    // from the one in x-amz-date when a call straddles midnight UTC.
    const auto now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char full[32];
    std::strftime(full, sizeof full, "%Y%m%dT%H%M%SZ", &utc);
    return {full, std::string(full, 8)};
}

// Reorders `values` in place, since nth_element needs only a partial sort. The index is rounded
// down: with 200 samples the 0.99 fraction gives 197.01, so element 197, and 0.50 gives 99.5, so
// element 99. Input is in microseconds, the result in milliseconds; no samples give 0.
double percentile(std::vector<std::uint32_t>& values, double fraction) {
    if (values.empty()) return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index] / 1000.0;
}

}  // namespace

Endpoint Endpoint::parse(std::string_view url) {
    Endpoint out;
    if (!url.starts_with("http://")) throw std::invalid_argument("endpoint must be http://");
    url.remove_prefix(7);
    if (const auto slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
    const auto colon = url.rfind(':');
    if (colon == std::string_view::npos) throw std::invalid_argument("endpoint needs a port");
    out.host = std::string(url.substr(0, colon));
    out.port = static_cast<std::uint16_t>(std::stoi(std::string(url.substr(colon + 1))));
    return out;
}

// The operation serves twice, as the report row's name and as the end of the target header:
// "DynamoDB_20120810" and "PutItem" give "DynamoDB_20120810.PutItem".
Template json_template(std::string service, std::string target_prefix, std::string operation,
                       std::string content_type) {
    Template out;
    out.name = operation;
    out.service = std::move(service);
    out.headers = {{"content-type", std::move(content_type)},
                   {"x-amz-target", target_prefix + "." + operation}};
    return out;
}

// Opens no socket; the first call connects, so that call's latency includes the connection's
// setup.
Session::Session(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

Session::~Session() { close(); }

// May be called repeatedly. The buffer goes with the socket, as bytes left from an old connection
// would otherwise be parsed as the start of the next reply.
void Session::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

void Session::connect() {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint_.port);
    // Only a dotted address is accepted, as no name lookup is done: "localhost" throws here.
    if (::inet_pton(AF_INET, endpoint_.host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("the host must be an IPv4 address");
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    // Without this, a small final segment could be held back until earlier data is acknowledged,
    // and that wait would show up in the latencies.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns false when the socket fails or ends before the reply is complete, leaving the caller to
// close and retry. On success exactly one reply is taken from the buffer.
bool Session::exchange(const std::string& head, std::string_view body, bool discard,
                       bool no_body, Response& response) {
    // Head and body leave in one gather write, so a large body is never copied.
    std::size_t sent = 0;
    const std::size_t total = head.size() + body.size();
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        // A write may stop anywhere, so each pass rebuilds the parts from `sent`. With a head of
        // 300 bytes and 65,000 sent, the body resumes at offset 64,700.
        if (sent < head.size()) {
            parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
            parts[count++] = {const_cast<char*>(body.data()), body.size()};
        } else {
            const auto at = sent - head.size();
            parts[count++] = {const_cast<char*>(body.data()) + at, body.size() - at};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the process by default.
        const auto n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    // Appends one read of at most 64 KiB to the buffer; false on an error or when the server has
    // closed its side.
    auto fill = [&] {
        char chunk[65536];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return false;
    }
    const auto reply_head = lower(buffer_.substr(0, head_end));
    // In "http/1.1 200 ok" the first space is at 8, so the number is read from offset 9 and stops
    // at the next space.
    response.status = std::atoi(reply_head.c_str() + reply_head.find(' ') + 1);
    // A header's value in its original case: only the names were lowered.
    const auto header = [&](std::string_view name) {
        const auto at = reply_head.find("\r\n" + std::string(name) + ":");
        if (at == std::string::npos) return std::string();
        // Skips the line break, the name and the colon: 2 + 4 + 1 = 7 characters for "etag".
        auto from = at + 3 + name.size();
        while (from < reply_head.size() && reply_head[from] == ' ') ++from;
        // The last header has no line break after it within the head, so its value runs to
        // `head_end`.
        const auto to = reply_head.find("\r\n", from);
        return buffer_.substr(from, (to == std::string::npos ? head_end : to) - from);
    };
    // The headers are cut out of the buffer, so they must be read before the body handling below
    // erases the head from it.
    response.etag = header("etag");
    response.version_id = header("x-amz-version-id");
    const bool closing = reply_head.find("connection: close") != std::string::npos;
    std::size_t length = 0;
    // A HEAD reply, 204 and 304 carry no body, whatever their content-length says.
    const bool bodiless = no_body || response.status == 204 || response.status == 304 ||
                          response.status / 100 == 1;
    if (bodiless) {
        length = 0;
    } else if (const auto at = reply_head.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the searched text, line break and colon included; strtoull skips the
        // space that may follow.
        length = std::strtoull(reply_head.c_str() + at + 17, nullptr, 10);
    } else if (reply_head.find("transfer-encoding: chunked") != std::string::npos) {
        // Chunked: read to the terminating chunk.
        std::string body_text;
        std::size_t at = head_end + 4;
        for (;;) {
            std::size_t line;
            while ((line = buffer_.find("\r\n", at)) == std::string::npos) {
                if (!fill()) return false;
            }
            // The size line is hexadecimal and parsing stops at the first other character: "1a"
            // gives 26, so the loop below waits for 26 bytes and the line break after them.
            const auto size = std::strtoull(buffer_.c_str() + at, nullptr, 16);
            while (buffer_.size() < line + 2 + size + 2) {
                if (!fill()) return false;
            }
            if (!discard) body_text.append(buffer_, line + 2, size);
            response.length += size;
            at = line + 2 + size + 2;
            // Dropping each chunk once counted keeps a large download from piling up in the
            // buffer. The first erase takes the reply's head with it, and the next size line then
            // starts at 0.
            if (discard) {
                buffer_.erase(0, at);
                at = 0;
            }
            if (size == 0) break;
        }
        buffer_.erase(0, at);
        response.body = std::move(body_text);
        if (closing) close();
        return true;
    }
    buffer_.erase(0, head_end + 4);
    response.length = length;
    if (discard) {
        // Counted as it passes; the buffer never holds more than one read.
        std::size_t left = length;
        for (;;) {
            const auto take = std::min(left, buffer_.size());
            buffer_.erase(0, take);
            left -= take;
            if (left == 0) break;
            if (!fill()) return false;
        }
    } else {
        while (buffer_.size() < length) {
            if (!fill()) return false;
        }
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
    }
    // Closing now lets the next call connect at once, instead of spending its first attempt on a
    // socket the server is about to drop.
    if (closing) close();
    return true;
}

Response Session::call(const Template& request, std::string_view body) {
    return call(request, body, CallOptions{});
}

Response Session::call(const Template& request, std::string_view body,
                       const CallOptions& options) {
    const auto [when, date] = stamp();
    const auto host = endpoint_.host + ":" + std::to_string(endpoint_.port);
    // A hash supplied by the caller is signed as given and not compared with the body; it spares
    // hashing a large body on each call.
    const auto payload =
        options.payload_hash.empty() ? sig::hash(body) : std::string(options.payload_hash);
    const std::string_view target = options.path.empty() ? request.path : options.path;
    const auto question = target.find('?');
    const auto path = target.substr(0, question);
    std::string query;
    if (question != std::string_view::npos) {
        std::vector<std::string> parameters;
        auto rest = target.substr(question + 1);
        // SigV4 signs a parameter without a value as if it had an empty one, so "b=2&a" becomes
        // "a=&b=2" once sorted. The request line still sends the target as written.
        while (!rest.empty()) {
            const auto amp = rest.find('&');
            std::string parameter(rest.substr(0, amp));
            if (parameter.find('=') == std::string::npos) parameter += '=';
            parameters.push_back(std::move(parameter));
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        }
        std::sort(parameters.begin(), parameters.end());
        for (const auto& parameter : parameters) {
            if (!query.empty()) query += '&';
            query += parameter;
        }
    }
    // The map supplies the name order SigV4 requires, and the same map later writes the request,
    // so what is signed and what is sent agree. The three entries set after the loop replace any
    // of the same name in the template.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) headers[lower(name)] = value;
    headers["host"] = host;
    headers["x-amz-date"] = when;
    headers["x-amz-content-sha256"] = payload;
    std::string canonical_headers, signed_headers;
    for (const auto& [name, value] : headers) {
        canonical_headers += name + ":" + value + "\n";
        if (!signed_headers.empty()) signed_headers += ";";
        signed_headers += name;
    }
    // The header block already ends in a line break, so the one added after it makes the blank
    // line that the canonical form has there.
    const auto canonical = request.method + "\n" + std::string(path) + "\n" + query + "\n" +
                           canonical_headers + "\n" + signed_headers + "\n" + payload;
    const auto scope = date + "/" + endpoint_.region + "/" + request.service + "/aws4_request";
    const auto to_sign =
        std::string(sig::kAlgorithm) + "\n" + when + "\n" + scope + "\n" + sig::hash(canonical);
    const auto key = sig::signing_key(endpoint_.secret_key, date, endpoint_.region, request.service);
    const auto signature = sig::hex(sig::hmac(key, to_sign));
    std::string text = request.method + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // Added after signing, so neither this header nor content-length is listed among the signed
    // ones.
    text += "authorization: " + std::string(sig::kAlgorithm) + " Credential=" +
            endpoint_.access_key + "/" + scope + ", SignedHeaders=" + signed_headers +
            ", Signature=" + signature + "\r\n";
    text += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Small bodies go with the head in one buffer.
    std::string_view rest = body;
    if (body.size() <= 65536) {
        text.append(body);
        rest = {};
    }

    Response response;
    // The clock starts outside the loop, so a recorded latency includes a reconnect and the second
    // attempt but not the signing.
    const auto started = Clock::now();
    bool done = false;
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
        if (fd_ < 0) connect();
        // Clears whatever a failed first attempt had already filled in, such as a status or part
        // of the length.
        response = Response{};
        done = exchange(text, rest, options.discard_body, request.method == "HEAD", response);
        if (!done) close();
    }
    if (!done) throw std::runtime_error("the server closed the connection");
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    // Any complete reply is recorded, whatever its status; a call that throws leaves no latency.
    latencies_[request.name].push_back(static_cast<std::uint32_t>(micros));
    if (response.status < 200 || response.status > 299) ++failures_;
    return response;
}

// The sleep only decides when to stop: an iteration under way is finished first, so the run lasts
// somewhat longer than `duration`.
Result run(const Endpoint& endpoint, std::size_t connections, std::chrono::milliseconds duration,
           const std::function<std::uint64_t(Session&, std::size_t)>& iteration) {
    std::vector<std::unique_ptr<Session>> sessions;
    for (std::size_t i = 0; i < connections; ++i) {
        sessions.push_back(std::make_unique<Session>(endpoint));
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> units{0};
    std::atomic<std::uint64_t> errors{0};
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            // An exception leaving a thread would terminate the program. Here it ends that one
            // connection's work and adds one failure, while the others go on.
            try {
                while (!stop.load(std::memory_order_relaxed)) {
                    units += iteration(*sessions[i], i);
                }
            } catch (const std::exception&) {
                ++errors;
            }
        });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) thread.join();
    Result result;
    // Taken after the joins, so the rates divide by the time the work really took, including the
    // last iterations.
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.units = units;
    result.failures = errors;
    // Raw samples are pooled before percentiles are taken, since percentiles of separate sessions
    // can't be combined into one of the whole.
    std::map<std::string, std::vector<std::uint32_t>> merged;
    for (const auto& session : sessions) {
        result.failures += session->failures();
        for (const auto& [name, values] : session->latencies()) {
            auto& into = merged[name];
            into.insert(into.end(), values.begin(), values.end());
        }
    }
    for (auto& [name, values] : merged) {
        Row row;
        row.name = name;
        row.requests = values.size();
        row.rate = static_cast<double>(values.size()) / result.seconds;
        row.max_ms = values.empty() ? 0 : *std::max_element(values.begin(), values.end()) / 1000.0;
        row.p99_ms = percentile(values, 0.99);
        row.p50_ms = percentile(values, 0.50);
        result.rows.push_back(row);
    }
    return result;
}

std::string render(const Result& result, std::string_view units) {
    std::ostringstream out;
    // Fixed notation with two decimals affects only the floating-point values; the request and
    // failure counts print as whole numbers.
    out.setf(std::ios::fixed);
    out.precision(2);
    for (const auto& row : result.rows) {
        out << "  " << row.name << ": " << row.requests << " requests, " << row.rate
            << " req/s, p50 " << row.p50_ms << " ms, p99 " << row.p99_ms << " ms, max "
            << row.max_ms << " ms\n";
    }
    out << "  " << static_cast<double>(result.units) / result.seconds << " " << units
        << "/s over " << result.seconds << " s; failures " << result.failures << "\n";
    return out.str();
}

}  // namespace quoravin::bench::load
