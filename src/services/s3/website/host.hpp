// The website host names of buckets: the bucket name followed by one fixed suffix, with an
// optional port. Shared by the S3 endpoint's host recognition and the website route. Pure
// functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::website {

// Names under ".localhost" do not resolve here: clients send the Host header.
inline constexpr std::string_view host_suffix = ".s3-website.localhost";

// The bucket a website Host header addresses: lower-cased, an optional ":" and a port of 1 to
// 65535 ("+" allowed) dropped, the suffix removed; the rest must be a valid bucket name. None
// for any other host.
std::optional<std::string> bucket_for_host(std::string_view host);

// The website host name of `bucket`, without a port.
std::string website_host(std::string_view bucket);

}  // namespace quoravin::services::s3::website
