/*
 * Splits the path of an S3 ARN at its first slash into bucket and key, so later slashes stay in
 * the key.
 */
#include "routes/s3/backing.hpp"

#include "models/s3/arns.hpp"

namespace quoravin::routes::s3::backing {

std::optional<S3Resource> s3_resource(std::string_view arn) {
    const auto path = models::s3::bucket_arn_path(arn);
    if (!path) return std::nullopt;
    const auto rest = *path;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return S3Resource{rest, {}, false};
    // "demo/a/b" gives bucket "demo" and key "a/b"; "demo/" gives an empty key with `object` still
    // true.
    return S3Resource{rest.substr(0, slash), rest.substr(slash + 1), true};
}

}  // namespace quoravin::routes::s3::backing
