// Reading the RawCall of one HTTP request from its head, as the gateway receives it.
#pragma once

#include "models/raw_call.hpp"

namespace quoravin::routes::server {
struct HttpRequest;
}

namespace quoravin::routes::gateway {

using models::raw_call::RawCall;

// The head of an HTTP request: method, path ("/" when the target has none), the query decoded as
// form text, and every header whose value is visible ASCII (bytes 0x20-0x7E and tab); headers
// with other bytes in their value are left out. The body stays empty.
RawCall raw_call_from_head(const server::HttpRequest& http);

}  // namespace quoravin::routes::gateway
