// The rules an upload's headers pass before anything is stored (the ACL headers against the
// account's public access block are access control's, access_control/store.cpp): Object Lock
// against the bucket at the clock's time (the rules in protection/), storage class and archive
// state, by the kind of bucket (encryption is settled apart, in encryption/settle.cpp). Archive
// state is the service's own: no upload may set it. Outposts buckets store "OUTPOSTS" only and
// directory buckets "EXPRESS_ONEZONE" only, which their uploads get when they name no class.
#include <algorithm>
#include <array>

#include "services/s3/archive/storage_class.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

using namespace std::string_view_literals;

constexpr auto kClassHeader = "x-amz-storage-class";

constexpr std::array kArchiveState = {"x-quoravin-archive-restore"sv, "x-quoravin-archive-tier"sv,
                                      "x-amz-restore"sv};

bool outposts_bucket(const Bucket& bucket) {
    return bucket.settings.contains("x-quoravin-outposts-arn");
}

// The value of `name`, none when absent.
std::optional<std::string_view> upload_header(const Headers& headers, std::string_view name) {
    const auto found = headers.find(std::string(name));
    if (found == headers.end()) return std::nullopt;
    return std::string_view(found->second);
}

bool names_archive_state(const Headers& headers) {
    return std::any_of(kArchiveState.begin(), kArchiveState.end(),
                       [&](auto name) { return upload_header(headers, name).has_value(); });
}

// Whether the headers name another class than `only`, or set archive state.
bool off_class_upload(const Headers& headers, std::string_view only) {
    const auto named = upload_header(headers, kClassHeader);
    return (named && *named != only) || names_archive_state(headers);
}

void validate_outposts_upload(const Headers& headers) {
    // Customer keys (SSE-C) are not looked at: they pass.
    const auto encryption = upload_header(headers, "x-amz-server-side-encryption");
    if ((encryption && *encryption != "AES256") ||
        upload_header(headers, "x-amz-server-side-encryption-aws-kms-key-id")) {
        throw AwsError("NotImplemented", "Outposts supports SSE-S3 and SSE-C; KMS is unavailable",
                       501);
    }
    if (off_class_upload(headers, "OUTPOSTS")) {
        throw AwsError("InvalidStorageClass", "Outposts requires OUTPOSTS storage", 400);
    }
}

}  // namespace

namespace archive {

void validate_upload_headers(const Headers& headers) {
    if (const auto named = upload_header(headers, kClassHeader)) validate_storage_class(*named);
    if (names_archive_state(headers)) {
        throw AwsError("InvalidArgument", "Archive state is managed by S3", 400);
    }
}

}  // namespace archive

void ObjectVersions::validate_protection_upload(std::string_view bucket_name,
                                                const Headers& headers) const {
    const BucketPtr read = state_.bucket(bucket_name);
    protection::validate_upload(*read, headers, state_.clock_->now());
}

void ObjectVersions::validate_archive_upload(std::string_view bucket_name,
                                             const Headers& headers) const {
    const auto read = state_.bucket(bucket_name);
    if (outposts_bucket(*read)) {
        validate_outposts_upload(headers);
        return;
    }
    if (directory::metadata(*read)) {
        if (off_class_upload(headers, "EXPRESS_ONEZONE")) {
            throw AwsError("InvalidArgument", "Invalid directory storage state", 400);
        }
        return;
    }
    archive::validate_upload_headers(headers);
}

void ObjectVersions::prepare_archive_upload(std::string_view bucket_name, Headers& headers) const {
    const auto read = state_.bucket(bucket_name);
    if (outposts_bucket(*read)) {
        headers.try_emplace(kClassHeader, "OUTPOSTS");
    } else if (directory::metadata(*read)) {
        headers.try_emplace(kClassHeader, "EXPRESS_ONEZONE");
    }
    validate_archive_upload(bucket_name, headers);
}

}  // namespace quoravin::services::s3
