// How an S3 request names its bucket in the Host header: a virtual host under the local S3
// suffix, or a zonal (directory bucket) host. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::routes::s3::transport {

// The bucket that `host` addresses (port dropped, ASCII letters lowered), if any: "B" of
// "B.s3.localhost" or of "B.s3express-….localhost" / "B.s3express-….amazonaws.com". None when
// the bucket part is empty, holds "/" or ends in ".".
std::optional<std::string> virtual_bucket(std::string_view host);

// The path-style form of `path`: "/" + bucket + `path` when `host` addresses a bucket, else
// `path` unchanged.
std::string normalized_path(std::string_view path, const std::optional<std::string>& host);

}  // namespace quoravin::routes::s3::transport
