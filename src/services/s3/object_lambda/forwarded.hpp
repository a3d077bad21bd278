// The reading of a WriteGetObjectResponse's headers: the forwarded status, the declared length
// and the forwarded headers that become the transformed GET's reply. Pure functions over
// outside input; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"

namespace quoravin::services::s3::object_lambda {

// The status of "x-amz-fwd-status" (200 when absent); nothing unless it is 200 to 599.
std::optional<std::uint16_t> forwarded_status(const std::map<std::string, std::string>& headers);

// True unless "x-amz-fwd-header-content-length" is present and is not `body_size`.
bool forwarded_length_matches(const std::map<std::string, std::string>& headers,
                              std::uint64_t body_size);

// The reply the function wrote: `status`, the forwarded content type (else
// "application/octet-stream"), `body` and the forwarded headers a GET reply may carry ("etag",
// "expires", "cache-control", "last-modified", "accept-ranges", "content-range",
// "content-encoding", "content-language", "content-disposition", and every "x-amz-meta-*" name,
// whether sent with the "x-amz-fwd-header-" prefix or, as the SDKs send `Metadata`, without).
AwsResponse forwarded_reply(const std::map<std::string, std::string>& headers,
                            std::uint16_t status, Body body);

}  // namespace quoravin::services::s3::object_lambda
