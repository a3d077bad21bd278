// RawCall: one request exactly as the gateway received it, before any decoding of the path or
// the body, as request authentication reads it. A plain value owned by the request's task; safe
// to share between threads once built, since nothing changes it afterwards but the memo of host
// claims, which only the thread serving the call fills.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    // Whether `claims` (an endpoint's handles_host) claims the Host header, asked once per call
    // and endpoint (`asked` names the endpoint) and then remembered; false without a Host.
    template <class Claims>
    bool claims_host(const void* asked, Claims&& claims) const {
        const auto host = header("host");
        if (!host) return false;
        if (*host != claimed_host_) {
            claimed_host_ = std::string(*host);
            claims_.clear();
        }
        for (const auto& known : claims_) {
            if (known.first == asked) return known.second;
        }
        const bool answer = claims(*host);
        claims_.emplace_back(asked, answer);
        return answer;
    }

  private:
    mutable std::string claimed_host_;
    mutable std::vector<std::pair<const void*, bool>> claims_;
};

}  // namespace quoravin::models::raw_call
