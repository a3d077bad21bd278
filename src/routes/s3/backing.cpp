#include "routes/s3/backing.hpp"

namespace quoravin::routes::s3::backing {

namespace {

constexpr std::string_view s3_arn_prefix = "arn:aws:s3:::";

}  // namespace

std::optional<S3Resource> s3_resource(std::string_view arn) {
    if (!arn.starts_with(s3_arn_prefix)) return std::nullopt;
    const auto rest = arn.substr(s3_arn_prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return S3Resource{rest, {}, false};
    return S3Resource{rest.substr(0, slash), rest.substr(slash + 1), true};
}

}  // namespace quoravin::routes::s3::backing
