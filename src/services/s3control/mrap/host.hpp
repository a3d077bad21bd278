// The host form of a multi-region access point address: the text before its first ":" (a port
// dropped), without trailing dots, without the local S3 host suffix (".s3.localhost") or else
// AWS's global access point host suffix. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3control::mrap {

// AWS's public host suffix of multi-region access points.
inline constexpr std::string_view global_host_suffix = ".accesspoint.s3-global.amazonaws.com";

std::string host_name(std::string_view address);

}  // namespace quoravin::services::s3control::mrap
