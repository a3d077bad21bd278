// The two names of a queue, its URL "{base}/{region}/{account}/{name}" and its ARN (queue_arn
// of models/sqs/arns.hpp), and what either one names. A URL names its queue
// through any host, port and base path, as a queue keeps its URL's meaning across the
// endpoints it is reached through. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::sqs {

// What a queue URL, ARN or request path names: views into that text. In a path, the account and
// the region may be absent (empty).
struct QueueAddress {
    std::string_view region;
    std::string_view account;
    std::string_view name;
};

// The queue named by a URL (a scheme, "://", a host, and a path whose last three segments are
// the region, the account and the name) or by an ARN; nothing for any other text.
std::optional<QueueAddress> address_of(std::string_view text);

// The queue named by a request path: its last segment is the name, the one before it (if any)
// the account, the one before that (if any) the region. Nothing for "/", an empty path or an
// empty last segment.
std::optional<QueueAddress> path_address(std::string_view path);

// "{base}/{region}/{account}/{name}".
std::string queue_url(std::string_view base, std::string_view region, std::string_view account,
                      std::string_view name);

// The base of the queue URLs a request is answered with: `configured` (the installation's
// endpoint URL) with its host and port replaced by `host`, the request's Host header. The
// configured base as it is when `host` is absent or not a host name, IP address or port, or
// when `configured` has no "scheme://host".
std::string url_base(std::string_view configured, std::optional<std::string_view> host);

}  // namespace quoravin::models::sqs
