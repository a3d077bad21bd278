#include "models/s3control/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::s3control {

namespace aws = models::aws;

std::string service_arn_prefix(std::string_view service) {
    // arn_of with nothing after the service ends "<service>:::"; its region, account and
    // resource separators beyond the first are what every ARN of the service may differ in.
    auto out = aws::arn_of(service, "", "", "");
    out.resize(out.size() - 2);
    return out;
}

std::string_view bucket_arn_prefix() {
    static const std::string prefix = aws::arn_of("s3", "", "", "");
    return prefix;
}

std::string bucket_arn(std::string_view name) { return aws::arn_of("s3", "", "", name); }

std::string object_arn(std::string_view bucket, std::string_view key) {
    std::string resource;
    resource.reserve(bucket.size() + 1 + key.size());
    resource.append(bucket).append("/").append(key);
    return aws::arn_of("s3", "", "", resource);
}

std::string s3_arn(std::string_view region, std::string_view account, std::string_view resource) {
    return aws::arn_of("s3", region, account, resource);
}

std::string_view s3_arn_prefix() {
    static const std::string prefix = service_arn_prefix("s3");
    return prefix;
}

std::string_view outposts_arn_prefix() {
    static const std::string prefix = service_arn_prefix("s3-outposts");
    return prefix;
}

namespace {

std::string joined(std::string_view kind, std::string_view name) {
    std::string out;
    out.reserve(kind.size() + name.size());
    out.append(kind).append(name);
    return out;
}

}  // namespace

std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view name) {
    return s3_arn(region, account, joined("accesspoint/", name));
}

std::string object_lambda_access_point_arn(std::string_view region, std::string_view account,
                                           std::string_view name) {
    return aws::arn_of("s3-object-lambda", region, account, joined("accesspoint/", name));
}

std::string multi_region_access_point_arn(std::string_view account, std::string_view alias) {
    return s3_arn("", account, joined("accesspoint/", alias));
}

std::string_view multi_region_arn_prefix() {
    static const std::string prefix = [] {
        auto out = aws::arn_of("s3", "", "", "");
        out.pop_back();
        return out;
    }();
    return prefix;
}

std::string multi_region_request_arn(std::string_view region, std::string_view account,
                                     std::string_view id) {
    return s3_arn(region, account, joined("async-request/mrap/", id));
}

std::string job_arn(std::string_view region, std::string_view account, std::string_view id) {
    return s3_arn(region, account, joined("job/", id));
}

std::string storage_lens_arn(std::string_view region, std::string_view account,
                             std::string_view id) {
    return s3_arn(region, account, joined("storage-lens/", id));
}

std::string storage_lens_group_arn(std::string_view region, std::string_view account,
                                   std::string_view name) {
    return s3_arn(region, account, joined("storage-lens-group/", name));
}

std::string access_grants_instance_arn(std::string_view region, std::string_view account) {
    return s3_arn(region, account, "access-grants/default");
}

std::string outposts_arn(std::string_view region, std::string_view account,
                         std::string_view resource) {
    return aws::arn_of("s3-outposts", region, account, resource);
}

std::string outpost_arn(std::string_view region, std::string_view account, std::string_view id) {
    return aws::arn_of("outposts", region, account, joined("outpost/", id));
}

std::string_view identity_center_instance_prefix() {
    static const std::string prefix = aws::arn_of("sso", "", "", "instance/ssoins-");
    return prefix;
}

std::string iam_account_arn(std::string_view account) {
    auto out = aws::arn_of("iam", "", account, "");
    out.pop_back();
    return out;
}

}  // namespace quoravin::models::s3control
