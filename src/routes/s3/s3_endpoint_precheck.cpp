// The endpoint's prechecks, in their fixed order: the first failing check wins and nothing is
// changed. The checks that need the request alone are in precheck.cpp.
#include "routes/s3/directory.hpp"
#include "routes/s3/precheck.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::routes::s3 {

namespace {

using services::s3::BucketPtr;

// The bucket's record, or none when it does not exist: such requests fail later in their route.
BucketPtr existing(const services::s3::S3& s3, std::string_view bucket) {
    try {
        return s3.bucket(bucket);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return nullptr;
        throw;
    }
}

// Anonymous access is decided by bucket policies and ACLs, neither of which is held yet.
[[noreturn]] void refuse_anonymous() { throw AwsError("AccessDenied", "Access Denied", 403); }

}  // namespace

void S3Endpoint::precheck(const AwsRequest& request, std::string_view bucket,
                          std::string_view key) const {
    const auto operation = services::s3::operation::of(request);
    const bool creates_bucket = operation.name == "CreateBucket";
    if (!creates_bucket) directory::precheck(*s3_, request, bucket, key);
    BucketPtr record;
    if (!bucket.empty() && !creates_bucket) record = existing(*s3_, bucket);

    // A bucket made through S3 on Outposts is reached only on its own signed data endpoint.
    if (record && record->settings.contains("x-quoravin-outposts-arn") &&
        (request.anonymous || request.service != "s3-outposts")) {
        throw AwsError("AccessDenied", "Outposts requires its signed data endpoint", 403);
    }
    if (record && !request.anonymous && record->region != request.region.name()) {
        throw AwsError("PermanentRedirect", "Use the bucket's regional endpoint", 301);
    }
    precheck::expected_owners(request, s3_->account());
    if (request.header("x-amz-storage-class"))
        precheck::storage_class_operation(request, operation);
    if (precheck::object_lock_headers(request)) {
        precheck::object_lock_operation(request, operation);
        precheck::object_lock_checksum(request, operation);
    }
    if (request.anonymous) {
        precheck::anonymous_compound(operation);
        refuse_anonymous();
    }
    if (auto source = request.header("x-amz-copy-source")) precheck::copy_source(*source);
}

}  // namespace quoravin::routes::s3
