/*
 * Builds S3 ARNs through the shared ARN builder and tells kinds of ARN apart by their service and
 * by which fields are present or empty.
 */
#include "models/s3/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::s3 {

namespace aws = models::aws;

// The prefix is a bucket ARN with an empty name, built on the first call and kept until the
// program ends, so the returned view stays valid.
std::string_view bucket_arn_prefix() {
    static const std::string prefix = aws::arn_of("s3", "", "", "");
    return prefix;
}

std::string bucket_arn(std::string_view name) { return aws::arn_of("s3", "", "", name); }

// The key goes in unescaped, and the 1 in the reserved size is the slash.
std::string object_arn(std::string_view bucket, std::string_view key) {
    std::string out;
    const auto prefix = bucket_arn_prefix();
    out.reserve(prefix.size() + bucket.size() + 1 + key.size());
    out.append(prefix).append(bucket).append("/").append(key);
    return out;
}

std::optional<std::string_view> bucket_arn_path(std::string_view arn) {
    const auto prefix = bucket_arn_prefix();
    if (!arn.starts_with(prefix)) return std::nullopt;
    return arn.substr(prefix.size());
}

std::string directory_bucket_arn(std::string_view region, std::string_view account,
                                 std::string_view name) {
    std::string resource = "bucket/";
    resource.append(name);
    return aws::arn_of("s3express", region, account, resource);
}

bool directory_arn(std::string_view arn) { return aws::installation_arn(arn, "s3express"); }

bool outposts_arn(std::string_view arn) { return aws::installation_arn(arn, "s3-outposts"); }

// The account field must be present but may be empty, so "arn:aws:s3::" passes.
bool multi_region_arn(std::string_view arn) {
    return aws::installation_arn(arn, "s3") && aws::arn_region(arn).empty() &&
           aws::arn_field(arn, aws::ArnField::account).has_value();
}

}  // namespace quoravin::models::s3
