// AlbHttp: the hop from a load balancer to one HTTP target. It copies the method, the body and
// the end-to-end headers of a request to the URL the balancer chose and gives the target's reply
// as a response; choosing the target, building the URL and turning a failure into a status are
// the caller's. Implementations are safe for concurrent calls from any number of threads.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "models/request.hpp"

namespace quoravin::clients::alb_http {

// A hop that gave no reply; `timed_out` when the call's time limit ran out.
struct SendFailure {
    bool timed_out = false;
};

using SendResult = std::variant<models::request::AwsResponse, SendFailure>;

class AlbHttp {
  public:
    virtual ~AlbHttp() = default;
    // Sends `request` to `url` and waits, at most `limit` for the whole exchange, for the reply:
    // its status, its content type (the reply's "content-type" when readable, else
    // "application/octet-stream"), its end-to-end headers and its body. Never throws.
    virtual SendResult send(std::string_view url, const models::request::AwsRequest& request,
                            std::chrono::milliseconds limit) const = 0;
};

// Whether `a` and `b` are the same text but for ASCII case, as header names and tokens compare.
bool same_name(std::string_view a, std::string_view b);

// Whether a header may be passed along a hop: false for the hop-by-hop names (compared without
// regard to case) and for every name listed in the message's own `connection` value.
bool end_to_end(std::string_view name, std::optional<std::string_view> connection);

}  // namespace quoravin::clients::alb_http
