// The HTTP exchange as the router sees it: the request head with its not yet read body, and the
// response the router answers with. One request belongs to one connection thread; a response is
// a plain value. Nothing here names the HTTP library, so routers and services stay free of it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/net/transport.hpp"
#include "models/body_stream.hpp"
#include "models/request.hpp"

namespace quoravin::routes::server {

// ASCII case-insensitive equality, as header names, codings and schemes compare.
bool iequals(std::string_view a, std::string_view b);

// Reading the body failed: the peer went away, sent a malformed body, sent it too slowly, or the
// body passed the limit the reader was given. The exchange cannot go on; the connection is closed
// after the reply.
class BodyError : public std::runtime_error {
  public:
    enum class Kind { too_large, broken, timed_out };
    BodyError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The body of one request, delivered on demand. The first read answers an
// "Expect: 100-continue" request with "100 Continue", so a client that waits for it sends the
// body only when someone reads it. Used by the connection's own thread only.
class RequestBody : public models::body_stream::BodyReader {
  public:
    // Reads the rest of the body. Throws BodyError (too_large) as soon as more than `limit`
    // bytes are declared or received, and BodyError (broken) when reading fails.
    virtual std::string read_all(std::uint64_t limit) = 0;
    // Reads at most `size` bytes into `data`; 0 at the end of the body. Throws BodyError.
    std::size_t read_some(char* data, std::size_t size) override = 0;
    // The declared length ("content-length"), when the request has one.
    std::optional<std::uint64_t> declared_length() const override = 0;
    // True once the whole body has been read (always true for a request without a body).
    virtual bool finished() const = 0;
};

// The rest of a body through read_some, under `limit` as RequestBody::read_all promises.
std::string read_whole(RequestBody& body, std::uint64_t limit);

using clients::net::PeerAddress;

struct HttpRequest {
    std::string method;     // as printed on the request line
    std::string target;     // as sent: path and query, escapes not decoded
    unsigned version = 11;  // 10, 11, or 20 for HTTP/2
    // In the order received, names as sent; values are the raw bytes between the colon and the
    // line end, outer white space removed.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<PeerAddress> peer;
    RequestBody* body = nullptr;  // never null while the router runs
    // Served on a connection from the server's reserve: only the health route and verified
    // callers may use it, and the router turns any other request away.
    bool reserved = false;

    // The path part of the target ("/" when the target has none).
    std::string_view path() const;
    // The query part after "?" (empty when there is none).
    std::string_view query() const;
    // The last value of the header named `name`, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A request target in absolute form ("http://host:port/path?query", RFC 9112 §3.2.2), as a
// client that takes the server for its HTTP proxy sends it: the authority it names and the
// target's origin form ("/path?query"; "/" for an empty path).
struct AbsoluteForm {
    std::string_view authority;
    std::string origin;
};

// `target` read as an absolute form of the "http" or "https" scheme (in any case); nothing for
// a target of another form, or one without a host, with user information, a fragment or a
// space or control character in its authority.
std::optional<AbsoluteForm> absolute_form(std::string_view target);

// Serves a request whose target is in absolute form as its origin form: the target becomes the
// origin form and the Host header names the target's authority, the Host received being
// ignored. Any other request is left as it is.
void take_absolute_form(HttpRequest& request);

// The condition that abandons an exchange without any reply: the connection is closed instead.
class Severed : public std::runtime_error {
  public:
    Severed() : std::runtime_error("region link severed") {}
    static constexpr std::string_view debug_name = "Severed";
};

struct HttpResponse {
    std::uint16_t status = 200;
    // In order; sent as given, except the framing headers ("transfer-encoding", "connection",
    // "date" and "content-length"), which the server writes itself. A HEAD reply keeps a
    // "content-length" given here: it announces the length the matching GET would send.
    std::vector<std::pair<std::string, std::string>> headers;
    models::request::Body body;
    // A streamed body of `stream_length` bytes, written piece by piece in place of `body`. A
    // source that fails or ends early cuts the reply short: the HTTP/1.1 connection is closed,
    // the HTTP/2 stream reset.
    std::shared_ptr<models::body_stream::BodySource> stream;
    std::uint64_t stream_length = 0;
    // Not sent: the connection is closed without answering.
    bool severed = false;
    // Sent, then the HTTP/1.1 connection is closed.
    bool close = false;
    // Serves an HTTP/1.1 connection in place of this reply, which it writes itself (a switch of
    // protocols); over HTTP/2 the reply becomes a bodiless 426.
    std::shared_ptr<models::request::Takeover> takeover;

    // The gateway's conversion: status kept when 100 to 999, else 500; "content-type" first,
    // then the response's headers in order, then the body; a severed response stays severed.
    static HttpResponse from(const AwsResponse& response);
    static HttpResponse severed_reply();
};

// Checks what the server is about to write: every header name an HTTP token, no value with CR,
// LF or NUL. Returns the name of the first header that fails, or nothing.
std::optional<std::string> invalid_header(const HttpResponse& response);

// A 500 JSON reply {"__type": "InternalFailure", "message": message}, typed by
// "x-amzn-errortype", for a failure of the server's own.
HttpResponse internal_failure_reply(std::string message);

// The reply written instead of a response whose headers cannot be sent: 500 "InternalFailure"
// naming the header (its value is left out: it may hold anything).
HttpResponse invalid_header_reply(std::string_view name);

}  // namespace quoravin::routes::server
