#include "clients/alb_http/http_forwarder.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "clients/alb_http/connection_pool.hpp"
#include "clients/curl_share.hpp"
#include "models/aws/text.hpp"

namespace quoravin::clients::alb_http {

using models::request::AwsRequest;
using models::request::AwsResponse;
using models::request::Pairs;

struct HttpForwarder::Shared {
    explicit Shared(std::size_t bound) : pool(bound) {}
    ConnectionPool pool;
};

namespace {

constexpr std::string_view octet_stream = "application/octet-stream";
constexpr std::string_view internal_prefix = "x-quoravin-";

bool token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

bool token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// A value that would end the header line or the string libcurl copies.
bool breaks_line(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool internal(std::string_view name) {
    return name.size() >= internal_prefix.size() &&
           models::aws::lower(name.substr(0, internal_prefix.size())) == internal_prefix;
}

struct Exchange {
    Pairs head;  // the last reply head's header lines, names lower-cased, in order
    bool head_done = false;
    std::string body;
    bool too_large = false;
    SendOnce once;
};

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Each status line starts a head (interim 1xx heads come before the last one).
    if (line.starts_with("HTTP/")) {
        exchange.head.clear();
        exchange.head_done = false;
        return bytes;
    }
    // Lines after the head are trailers, which are not taken.
    if (exchange.head_done) return bytes;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
        exchange.head_done = true;
        return bytes;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded line continues the previous value, joined by one space.
        if (!exchange.head.empty()) {
            auto& value = exchange.head.back().second;
            auto more = line;
            while (!more.empty() && (more.front() == ' ' || more.front() == '\t')) more.remove_prefix(1);
            while (!more.empty() && (more.back() == ' ' || more.back() == '\t')) more.remove_suffix(1);
            value += ' ';
            value += more;
        }
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const auto name = line.substr(0, colon);
    if (!token(name)) return bytes;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange.head.emplace_back(models::aws::lower(name), std::string(value));
    return bytes;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange.body.size() + bytes > max_reply_bytes) {
        exchange.too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    exchange.body.append(data, bytes);
    return bytes;
}

// The reply as a response: its content type apart, its end-to-end readable headers in order.
AwsResponse reply(long status, Exchange& exchange) {
    std::optional<std::string> connection;
    for (const auto& [name, value] : exchange.head) {
        if (name != "connection") continue;
        connection = connection ? *connection + "," + value : value;
    }
    std::optional<std::string> content_type;
    Pairs headers;
    for (auto& [name, value] : exchange.head) {
        if (name == "content-type") {
            if (!content_type) content_type = std::move(value);
            continue;
        }
        if (!end_to_end(name, connection) || !header_text(value)) continue;
        headers.emplace_back(std::move(name), std::move(value));
    }
    if (content_type && !header_text(*content_type)) content_type.reset();
    AwsResponse response(static_cast<std::uint16_t>(status),
                         content_type ? std::move(*content_type) : std::string(octet_stream),
                         std::move(exchange.body));
    response.headers = std::move(headers);
    return response;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's end-to-end headers as libcurl lines, with the ones libcurl would add on its own
// cleared; nothing when a header cannot be written as one line.
std::optional<HeaderList> header_lines(const AwsRequest& request) {
    HeaderList list(nullptr, curl_slist_free_all);
    const auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    const auto connection = request.header("connection");
    bool accept = false;
    bool content_type = false;
    bool expect = false;
    for (const auto& [name, value] : request.headers) {
        if (!token(name) || breaks_line(value)) return std::nullopt;
        if (internal(name) || !end_to_end(name, connection)) continue;
        const auto lowered = models::aws::lower(name);
        accept = accept || lowered == "accept";
        content_type = content_type || lowered == "content-type";
        expect = expect || lowered == "expect";
        // "Name:" alone would clear the header; "Name;" sends it with an empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return std::nullopt;
    }
    if ((!accept && !append("Accept:")) || (!content_type && !append("Content-Type:")) ||
        (!expect && !append("Expect:"))) {
        return std::nullopt;
    }
    return list;
}

}  // namespace

bool method_token(std::string_view method) { return token(method); }

HttpForwarder::HttpForwarder(std::size_t kept_connections)
    : shared_(std::make_unique<Shared>(kept_connections)) {}

HttpForwarder::~HttpForwarder() = default;

SendResult HttpForwarder::send(std::string_view url, const AwsRequest& request,
                               std::chrono::milliseconds limit) const {
    if (!method_token(request.method)) return SendFailure{};
    auto lines = header_lines(request);
    if (!lines) return SendFailure{};
    const auto origin = origin_of(url);
    auto handle = shared_->pool.take(origin);
    if (!handle) return SendFailure{};
    CURL* curl = handle.get();
    const std::string target(url);
    const auto millis = std::max<std::int64_t>(1, limit.count());

    Exchange exchange;
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // The handle keeps the one connection it last used (to this origin, from the pool).
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(millis));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<std::int64_t>(millis, connect_limit.count())));
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // A body goes with its length; so does an empty one the client framed, and none else.
        if (!request.body.empty() || request.headers.contains("content-length") ||
            request.headers.contains("transfer-encoding")) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines->get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    send_once(curl, exchange.once);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Whatever the outcome, libcurl has closed a connection that failed or that the target said
    // it would close; the handle goes back with the connection it kept, if any.
    shared_->pool.give(origin, std::move(handle));
    if (code != CURLE_OK) {
        return SendFailure{code == CURLE_OPERATION_TIMEDOUT && !exchange.too_large &&
                           !exchange.once.resend_refused};
    }
    return reply(status, exchange);
}

}  // namespace quoravin::clients::alb_http
