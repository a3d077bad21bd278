// The emulator's internal request headers: facts that only the gateway and the services behind it
// may state about a request (the verified caller, the peer address, S3 access points …). Their
// names begin with "x-quoravin-"; a client's copies are removed before anything reads them.
// Constants and a stateless function, safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "models/internal_headers.hpp"

namespace quoravin::routes::gateway {

using models::request::internal_header_prefix;
using models::request::outcome_operation_header;
using models::request::peer_ip_header;
using models::request::secure_transport_header;
using models::request::source_region_header;
using models::request::verified_access_key_header;
using models::request::verified_arn_header;
using models::request::verified_user_header;

// True for a lower-case header name that a client may not send.
bool internal_header(std::string_view lower_name);

// Removes every header whose lower-case name begins with "x-quoravin-", except the source-region
// header. Every such name, not only those the gateway sets itself: services trust many of them
// (stored S3 facts among them), and a client must never be able to assert one.
void strip_internal_headers(std::map<std::string, std::string, std::less<>>& headers);

}  // namespace quoravin::routes::gateway
