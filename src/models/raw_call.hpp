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

namespace quoravin::models::raw_call {

struct RawCall {
    std::string method;
    std::string path;              // as received: still percent-encoded, without the query
    models::request::Pairs query;  // decoded as form-urlencoded text, in order, repeats kept
    models::request::Body body;
    std::map<std::string, std::string, std::less<>> headers;  // lower-case names

    // Adds a header as received. The name is lower-cased; a repeated header is joined to the
    // earlier value with "," (each value trimmed), the single-value form that signing uses.
    void add_header(std::string_view name, std::string_view value);
    // Looks up a header by its lower-case name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

}  // namespace quoravin::models::raw_call
