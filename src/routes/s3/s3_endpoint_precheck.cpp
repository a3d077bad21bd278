// The endpoint's prechecks, in their fixed order: the first failing check wins and nothing is
// changed. The checks that need the request alone are in precheck.cpp.
#include "models/internal_headers.hpp"
#include "routes/s3/acl.hpp"
#include "routes/s3/control_facts.hpp"
#include "routes/s3/copy_source.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3/mrap.hpp"
#include "routes/s3/precheck.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/tables.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/access_control/public_access.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3 {

namespace {

using services::s3::BucketPtr;

// The bucket's record, or none when it does not exist: such requests fail later in their route.
BucketPtr existing(const services::s3::S3Components& s3, std::string_view bucket) {
    try {
        return s3.bucket(bucket);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return nullptr;
        throw;
    }
}

bool acl_bearing(std::string_view operation) {
    return operation == "CreateBucket" || operation == "PutBucketAcl" ||
           operation == "PutObjectAcl" || operation == "PutObject" || operation == "CopyObject" ||
           operation == "CreateMultipartUpload";
}

// An unsigned request is served only where the bucket policy or the ACLs allow it; a missing
// object is revealed only to a caller who may list the bucket.
void authorize_anonymous(services::s3::S3Components& s3, const AwsRequest& request,
                         std::string_view bucket, std::string_view key,
                         const models::s3::operation::Operation& operation,
                         std::string_view action) {
    precheck::anonymous_compound(operation);
    if (bucket.empty()) throw AwsError("AccessDenied", "Access Denied", 403);
    const bool object_read = operation.name == "GetObject" || operation.name == "HeadObject";
    if (object_read) precheck::anonymous_read_parameters(request);
    const auto facts = request_facts(request);
    s3.access_control().authorize_anonymous_action(facts, bucket, key, action, false);
    if (!object_read || key.empty()) return;
    try {
        s3.objects().metadata(bucket, std::string(key), request.query_value("versionId"));
    } catch (const AwsError& error) {
        if (error.code != "NoSuchKey" && error.code != "NoSuchVersion") return;
        s3.access_control().authorize_anonymous_action(facts, bucket, "", "ListBucket", false);
    }
}

// An explicit Deny of the bucket policy refuses the request, and one of the source bucket's
// refuses the read of a copy's source.
void check_policy_denies(services::s3::S3Components& s3, const AwsRequest& request,
                         std::string_view bucket, std::string_view key,
                         const models::s3::operation::Operation& operation,
                         std::string_view action) {
    const auto principal =
        request.header(models::request::verified_arn_header).value_or(std::string());
    if (operation.name != "DeleteObjects") {
        s3.access_control().check_policy_deny_request([&] { return request_facts(request); },
                                                      bucket, key, action, principal);
    }
    const auto header = request.header("x-amz-copy-source");
    if (!header) return;
    const auto source = precheck::copy_source(*header);
    auto read = request;
    read.path = "/" + source.bucket + "/" + *source.key;
    read.query = source.query;
    read.operation = nullptr;
    read.parameters = nullptr;
    s3.access_control().check_policy_deny_request(
        [&] { return request_facts(read); }, source.bucket, *source.key,
        source.names_version() ? "GetObjectVersion" : "GetObject", principal);
}

// The account public access block: no anonymous request while public buckets are restricted,
// no public bucket policy while public policies are blocked.
void account_public_access(const services::s3control::S3Control& control, const AwsRequest& request,
                           std::string_view operation) {
    if (request.anonymous && control.account_public_flag("RestrictPublicBuckets")) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
    if (operation == "PutBucketPolicy" && control.account_public_flag("BlockPublicPolicy") &&
        services::s3::policy::is_public(request.body.view())) {
        throw AwsError("AccessDenied", "Public policies blocked by account settings", 403);
    }
}

}  // namespace

void S3Endpoint::refuse_unresolved(const AwsRequest& request, std::string_view bucket) const {
    if (!control_ || bucket.empty() || request.header(models::request::s3_access_point_header)) {
        return;
    }
    control_->mraps().resolve(bucket);
    control_->access_points().resolve(bucket);
}

void S3Endpoint::precheck(const AwsRequest& request, std::string_view bucket,
                          std::string_view key) const {
    const auto operation = models::s3::operation::of(request);
    const bool creates_bucket = operation.name == "CreateBucket";
    if (!creates_bucket) directory::precheck(*s3_, iam_.get(), request, bucket, key);
    BucketPtr record;
    if (!bucket.empty() && !creates_bucket) record = existing(*s3_, bucket);

    // A bucket made through S3 on Outposts is reached only on its own signed data endpoint.
    if (record && record->settings.contains("x-quoravin-outposts-arn") &&
        (request.anonymous || request.service != "s3-outposts")) {
        throw AwsError("AccessDenied", "Outposts requires its signed data endpoint", 403);
    }
    // The operation as S3 Control's checks of the request read it.
    const models::request::Operation judged(operation.name, operation.object_level,
                                            operation.read_only);
    // Its data is reached only through its Outposts access points, by admitted requests.
    if (control_ && record) {
        const auto through = request.header(models::request::s3_access_point_header);
        control_->outposts().route_allowed(
            bucket, through ? std::optional<std::string_view>(*through) : std::nullopt);
        // The request's facts are decoded for an Outposts bucket only: any other passes.
        if (control_->outposts().marks(bucket)) {
            control_->outposts().network_authorize(control_facts(request, judged, *s3_), bucket);
        }
    }
    // An S3 Tables backing bucket takes table data calls only, inside its tables' warehouses.
    if (tables_) tables::admit(*tables_, request);
    const auto action = operation.iam_action(request.query_value("versionId").has_value());
    if (control_) {
        // A request through an access point: the access point must still be there, and admit it.
        if (const auto through = request.header(models::request::s3_access_point_header)) {
            const auto access_point = mrap::resolve_address(*control_, *through);
            if (!access_point) {
                throw AwsError("NoSuchAccessPoint", "Access point no longer exists", 404);
            }
            control_->access_points().check(control_facts(request, judged, *s3_), *access_point,
                                            key, action);
        } else {
            refuse_unresolved(request, bucket);
        }
        account_public_access(*control_, request, operation.name);
        outposts::check_copy_source(*control_, *s3_, request);
    }
    if (record && !request.anonymous && record->region != request.region.name()) {
        throw AwsError("PermanentRedirect", "Use the bucket's regional endpoint", 301);
    }
    precheck::expected_owners(request, s3_->account());
    if (request.header("x-amz-storage-class"))
        precheck::storage_class_operation(request, operation);
    // The storage class and archive state by the bucket's kind, before any body is read.
    if (record && precheck::creating(operation)) {
        s3_->objects().validate_archive_upload(bucket, request.headers);
    }
    if (precheck::object_lock_headers(request)) {
        precheck::object_lock_operation(request, operation);
        precheck::object_lock_checksum(request, operation);
    }
    if (acl_bearing(operation.name)) {
        services::s3::acl::account_precheck(*s3_, acl::requested(request), false);
    }
    if (request.anonymous) {
        authorize_anonymous(*s3_, request, bucket, key, operation, action);
        return;
    }
    check_policy_denies(*s3_, request, bucket, key, operation, action);
}

}  // namespace quoravin::routes::s3
