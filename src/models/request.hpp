// The protocol-neutral request that reaches a service endpoint and the response it answers
// with. Plain values: copying a request is cheap (the body buffer is immutable and shared), and a
// copy observably shares nothing with its source.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/region.hpp"

namespace quoravin::clients::net {
class Transport;
}

namespace quoravin::models::request {

// What serves a connection once its reply has switched protocols (status 101): the HTTP/1.1
// connection hands over its byte stream and the bytes it had already read past the request, and
// closes the connection when `run` returns. Run at most once, on the connection's thread; a reply
// that is never sent (or is sent over HTTP/2, which cannot switch) drops it unrun.
class Takeover {
public:
    virtual ~Takeover() = default;
    virtual void run(clients::net::Transport& transport, std::string buffered) = 0;
};

// An immutable byte buffer. Copies share the bytes; nobody can change them.
class Body {
public:
    Body() = default;
    Body(std::string bytes)  // NOLINT: implicit by design, a body is its bytes
        : bytes_(bytes.empty() ? nullptr
                               : std::make_shared<const std::string>(std::move(bytes))) {}
    Body(const char* bytes) : Body(std::string(bytes)) {}

    std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
    const std::string& str() const { return bytes_ ? *bytes_ : empty_string(); }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    const char* data() const { return view().data(); }

    bool operator==(const Body& other) const { return view() == other.view(); }

private:
    static const std::string& empty_string();
    std::shared_ptr<const std::string> bytes_;
};

// A service's signing name ("s3", "sqs", "dynamodb" …).
class ServiceName {
public:
    ServiceName() = default;
    explicit ServiceName(std::string name) : name_(std::move(name)) {}
    const std::string& as_str() const { return name_; }
    auto operator<=>(const ServiceName&) const = default;
    bool operator==(const ServiceName&) const = default;
    bool operator==(std::string_view other) const { return name_ == other; }

private:
    std::string name_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

class RequestParameters;

// The operation a request asks for, as its service's classifier judges it: its name (static text
// of the service's tables), whether it names an object, whether it only reads; or, for a request
// that no operation fits, the refusal its classifier gives instead. A classifier that decodes the
// request to judge it may judge with a type of its own derived from this one, which keeps what it
// decoded for the service's other readers of the call (CloudWatch); only that service's code
// reads it back.
struct Operation {
    Operation() = default;
    Operation(std::string_view name, bool object_level, bool read_only,
              std::shared_ptr<const error::AwsError> refusal = nullptr)
        : name(name), object_level(object_level), read_only(read_only),
          refusal(std::move(refusal)) {}
    Operation(const Operation&) = default;
    Operation(Operation&&) = default;
    Operation& operator=(const Operation&) = default;
    Operation& operator=(Operation&&) = default;
    virtual ~Operation() = default;

    std::string_view name;
    bool object_level = false;
    bool read_only = false;
    std::shared_ptr<const error::AwsError> refusal;
};

struct AwsRequest {
    Region region;
    ServiceName service;
    std::string method;
    std::string path;  // as sent, percent escapes not decoded, no query string
    Pairs query;       // in order; repeated names all present
    Body body;
    std::string request_id;
    std::map<std::string, std::string> headers;  // lower-case names
    bool anonymous = false;
    // The parameters decoded once by the gateway with the serving endpoint's protocol, shared by
    // every reader of the request (models/request_parameters.hpp); none for a request built
    // elsewhere.
    std::shared_ptr<const RequestParameters> parameters;
    // The operation judged once by the gateway for the request as its endpoint prepared it
    // (ServiceDescriptor::classify) and read by everyone after; none for a request judged
    // nowhere, which its readers classify themselves. Whoever changes the method, path, query
    // or headers of a copy resets it.
    std::shared_ptr<const Operation> operation;

    // Lower-cases ASCII A-Z of `name` and looks it up.
    std::optional<std::string> header(std::string_view name) const;
    // The value of the first pair named exactly `name`.
    std::optional<std::string> query_value(std::string_view name) const;
    // The text after the last "." of "x-amz-target"; the whole value when it has no ".".
    std::optional<std::string> target_action() const;
};

struct AwsResponse {
    AwsResponse() = default;
    AwsResponse(std::uint16_t status, std::string content_type, Body body)
        : status(status), content_type(std::move(content_type)), body(std::move(body)) {}

    // Appends one header; duplicates are kept and all are sent, in order.
    AwsResponse&& with_header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    AwsResponse& with_header(std::string name, std::string value) & {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    std::optional<std::string> header(std::string_view name) const;

    std::uint16_t status = 200;
    std::string content_type;
    Pairs headers;  // sent after Content-Type
    Body body;
    bool severed = false;  // set only by the gateway: cut the connection instead of answering
    // With status 101: serves the connection in place of the reply, which it writes itself.
    std::shared_ptr<Takeover> takeover;
};

// ASCII-only lower-casing, as header lookups need.
std::string ascii_lower(std::string_view text);
// `text` without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::string_view trim_space(std::string_view text);

}  // namespace quoravin::models::request

namespace quoravin {
using models::request::AwsRequest;
using models::request::AwsResponse;
using models::request::Body;
using models::request::ServiceName;
}
