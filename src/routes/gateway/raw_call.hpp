// RawCall: one request exactly as the gateway received it, before any decoding of the path or
// the body, as request authentication reads it. A plain value owned by the request's task; safe
// to share between threads once built, since nothing changes it afterwards.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "routes/server/message.hpp"

namespace quoravin::routes::gateway {

struct RawCall {
    std::string method;
    std::string path;              // as received: still percent-encoded, without the query
    models::request::Pairs query;  // decoded as form-urlencoded text, in order, repeats kept
    models::request::Body body;
    std::map<std::string, std::string, std::less<>> headers;  // lower-case names

    // The head of an HTTP request: method, path ("/" when the target has none), the query decoded
    // as form text, and every header whose value is visible ASCII (bytes 0x20-0x7E and tab);
    // headers with other bytes in their value are left out. The body stays empty.
    static RawCall from_head(const server::HttpRequest& http);

    // Adds a header as received. The name is lower-cased; a repeated header is joined to the
    // earlier value with "," (each value trimmed), the single-value form that signing uses.
    void add_header(std::string_view name, std::string_view value);
    // Looks up a header by its lower-case name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

}  // namespace quoravin::routes::gateway
