/*
 * Answers, from a request and the stored bucket record, whether a call concerns a directory
 * bucket, which IAM permissions it needs, and whether it may go on. A record counts as a directory
 * bucket when it carries directory metadata, and the lookup helper turns a missing bucket into
 * null so that each caller decides what absence means. Creation is the exception: it is recognised
 * from the request alone, since no record exists yet. The precheck gathers the request's facts
 * into a DirectoryCall and leaves the judgment to the S3 service's directory rules, adding the
 * session binding when the caller has one.
 */
#include "routes/s3/directory.hpp"

#include <array>
#include <utility>

#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/transport.hpp"
#include "services/iam/components.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"

namespace quoravin::routes::s3::directory {

using models::endpoint::PermissionTarget;
using models::error::AwsError;

namespace {

// The bucket operations of a directory bucket and the action after "s3express:" each needs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kBucketActions = {{
    {"HeadBucket", "CreateSession"},
    {"DeleteBucket", "DeleteBucket"},
    {"GetBucketPolicy", "GetBucketPolicy"},
    {"PutBucketPolicy", "PutBucketPolicy"},
    {"DeleteBucketPolicy", "DeleteBucketPolicy"},
    {"GetBucketEncryption", "GetEncryptionConfiguration"},
    {"PutBucketEncryption", "PutEncryptionConfiguration"},
    {"DeleteBucketEncryption", "PutEncryptionConfiguration"},
    {"GetBucketLifecycleConfiguration", "GetLifecycleConfiguration"},
    {"PutBucketLifecycleConfiguration", "PutLifecycleConfiguration"},
    {"DeleteBucketLifecycle", "PutLifecycleConfiguration"},
}};

// Null means exactly "no such bucket". Other lookup errors, such as a corrupt record's, pass
// through, so no caller mistakes a damaged bucket for an absent one.
services::s3::BucketPtr found(const services::s3::S3Components& s3, std::string_view bucket) {
    try {
        return s3.bucket(bucket);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return nullptr;
        throw;
    }
}

// The read a copy into a directory bucket makes of its source.
PermissionTarget copy_source_target(const services::s3::S3Components& s3,
                                    const AwsRequest& request) {
    // The query is cut off before the path is decoded, so an escaped "?" inside a key stays part
    // of the key. "/b/k?versionId=3" gives the query "versionId=3" and the path "b/k", hence
    // s3:GetObjectVersion on "b/k".
    const auto header = request.header("x-amz-copy-source");
    if (!header) throw AwsError("InvalidArgument", "Copy source required", 400);
    const std::string_view value = *header;
    const auto question = value.find('?');
    const auto query =
        question == std::string_view::npos ? std::string_view() : value.substr(question + 1);
    // When there is no "?", `question` is npos and substr takes the whole value. A path of slashes
    // alone is erased entirely and then fails the slash test below.
    auto path = decode::key(value.substr(0, question));
    path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                   : path.find_first_not_of('/'));
    const auto slash = path.find('/');
    if (slash == std::string::npos) throw AwsError("InvalidArgument", "Invalid copy source", 400);
    const auto source_bucket = path.substr(0, slash);
    const auto record = s3.bucket(source_bucket);
    // A directory bucket as source is asked for as a session on the whole bucket, whatever the key
    // or version; the object read actions apply to general-purpose sources only.
    if (services::s3::directory::metadata(*record)) {
        return {"s3express:CreateSession", services::s3::directory::arn(s3.account(), *record)};
    }
    const bool version = query.find("versionId=") != std::string_view::npos;
    return {version ? "s3:GetObjectVersion" : "s3:GetObject", models::s3::bucket_arn(path)};
}

}  // namespace

// A missing bucket answers false here, not an error.
bool is_directory_bucket(const services::s3::S3Components& s3, std::string_view bucket) {
    const auto record = found(s3, bucket);
    return record && services::s3::directory::metadata(*record).has_value();
}

bool directory_caller(const services::iam::directory::IamComponents* iam,
                      const AwsRequest& request) {
    // Only a session presented with its express token can be a directory session.
    if (iam == nullptr || !request.header("x-amz-s3session-token")) return false;
    // The key is read from the verified header, and the binding lookup in IAM then tells a
    // directory session from other credentials that happen to send the token header.
    const auto key = request.header("x-quoravin-verified-access-key");
    return key && iam->sessions().directory_session_binding(*key).has_value();
}

bool is_create(const AwsRequest& request, std::string_view bucket) {
    if (request.method != "PUT" || bucket.empty()) return false;
    // A bucket-level path: nothing but slashes after the bucket segment.
    const auto start = request.path.find_first_not_of('/');
    if (start == std::string::npos) return false;
    // Looks for anything but slashes after the bucket segment: "/b/" and "//b" pass, "/b/k" is an
    // object path and does not.
    const auto slash = request.path.find('/', start);
    if (slash != std::string::npos &&
        request.path.find_first_not_of('/', slash) != std::string::npos) {
        return false;
    }
    // A subresource such as "?policy" fails here, so a PUT of a configuration on a bucket named
    // "…--x-s3" is not taken for its creation.
    for (const auto& [name, value] : request.query) {
        if (name != "x-id" || value != "CreateBucket") return false;
    }
    return bucket.ends_with("--x-s3") ||
           request.body.view().find("<Type>Directory</Type>") != std::string_view::npos;
}

// The order matters: creation and the listing are settled before the record lookup, because the
// first has no record yet and the second names no bucket. What is left must be on an existing
// directory bucket, or the ordinary mapping decides.
std::optional<std::vector<PermissionTarget>> targets(const services::s3::S3Components& s3,
                                                     const AwsRequest& request) {
    // A request no operation names is left to the ordinary mapping, which refuses it.
    models::s3::operation::Operation operation;
    try {
        operation = models::s3::operation::classify(request);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    const auto address = transport::address(request.path);
    const std::string_view bucket = address.bucket;
    const std::string_view raw_key = address.key;

    // The ARN is built from the request's region and the name, as there is no record to take them
    // from.
    if (operation.name == "CreateBucket" && is_create(request, bucket)) {
        return std::vector<PermissionTarget>{
            {"s3express:CreateBucket",
             services::s3::directory::arn(s3.account(), request.region.name(), bucket)}};
    }
    if (operation.name == "ListDirectoryBuckets") {
        return std::vector<PermissionTarget>{{"s3express:ListAllMyDirectoryBuckets", "*"}};
    }
    if (bucket.empty()) return std::nullopt;
    const auto record = found(s3, bucket);
    if (!record || !services::s3::directory::metadata(*record)) return std::nullopt;
    const auto bucket_arn = services::s3::directory::arn(s3.account(), *record);

    // Operation and action names differ in places: deleting an encryption or lifecycle
    // configuration needs the Put action, so DeleteBucketLifecycle asks for
    // s3express:PutLifecycleConfiguration.
    for (const auto& [name, action] : kBucketActions) {
        if (operation.name == name) {
            return std::vector<PermissionTarget>{{"s3express:" + std::string(action), bucket_arn}};
        }
    }
    // A copy needs both targets: the session on the destination and the read of the source, which
    // may be a general-purpose bucket under "s3:" actions.
    if (operation.name == "CopyObject" || operation.name == "UploadPartCopy") {
        auto source = copy_source_target(s3, request);
        return std::vector<PermissionTarget>{{"s3express:CreateSession", bucket_arn},
                                             std::move(source)};
    }
    if (operation.name == "RenameObject") {
        const auto header = request.header("x-amz-rename-source");
        if (!header) throw AwsError("InvalidArgument", "RenameSource required", 400);
        auto source = decode::key(*header);
        // Only one slash is dropped, so "//a" names the key "/a". The source has no bucket part:
        // both keys belong to the addressed bucket.
        if (source.starts_with('/')) source.erase(0, 1);
        const auto key = decode::key(raw_key);
        return std::vector<PermissionTarget>{
            {"s3express:RenameObject", models::s3::object_arn(bucket, key)},
            {"s3express:RenameObject", models::s3::object_arn(bucket, source)}};
    }
    return std::nullopt;
}

// For a general-purpose bucket the call returns with service and host alone; the remaining fields
// keep their defaults, so a rule for such buckets must not rely on them.
services::s3::directory::DirectoryCall directory_call(const AwsRequest& request,
                                                      bool directory_bucket) {
    services::s3::directory::DirectoryCall call;
    call.service = request.service.as_str();
    call.host = request.header("host");
    if (!directory_bucket) return call;
    call.region = request.region.name();
    // Unlike `classify`, which throws, `judge` reports a refusal in its result. It is carried in
    // the call, leaving the directory rules to decide when to raise it; `operation` is set only
    // when there is no refusal.
    const auto judged = models::s3::operation::judge(request);
    if (judged->refusal) {
        call.refusal = judged->refusal;
    } else {
        call.operation =
            models::s3::operation::Operation{judged->name, judged->object_level, judged->read_only};
    }
    call.tagging_or_md5 = request.header("x-amz-tagging") || request.header("content-md5");
    call.verified = request.header(models::request::verified_arn_header).has_value();
    call.copy_source = request.header("x-amz-copy-source");
    call.tagging_directive = request.header("x-amz-tagging-directive");
    // One flag covers the whole group, so the rules learn that such a header is present but not
    // which. Customer-key encryption headers match by prefix, while plain
    // "x-amz-server-side-encryption" does not and is passed on separately as `encryption`.
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("x-amz-grant-") || name.starts_with("x-amz-object-lock-") ||
            name.starts_with("x-amz-server-side-encryption-customer-") || name == "x-amz-acl" ||
            name == "x-amz-request-payer") {
            call.unsupported_header = true;
        }
    }
    call.storage_class = request.header("x-amz-storage-class");
    call.encryption = request.header("x-amz-server-side-encryption");
    call.version_id = request.query_value("versionId");
    call.delimiter = request.query_value("delimiter");
    call.prefix = request.query_value("prefix");
    call.start_after = request.query_value("start-after").has_value();
    call.body = request.body;
    return call;
}

void precheck(const services::s3::S3Components& s3,
              const services::iam::directory::IamComponents* iam, const AwsRequest& request,
              std::string_view bucket, std::string_view key) {
    // A creation is let through first, because the lookup below would refuse it with NoSuchBucket.
    if (bucket.empty() || is_create(request, bucket)) return;
    std::optional<nlohmann::json> binding;
    if (iam != nullptr) {
        if (const auto access_key = request.header("x-quoravin-verified-access-key")) {
            binding = iam->sessions().directory_session_binding(*access_key);
        }
    }
    const auto record = found(s3, bucket);
    if (!record) {
        // CreateSession may name a directory bucket about to be created; its route decides.
        if (models::s3::operation::classify(request).name == "CreateSession") return;
        // Looked up again for its exception: `found` swallowed the NoSuchBucket that the client is
        // to receive.
        s3.bucket(bucket);
    }
    const auto facts = services::s3::directory::metadata(*record);
    // Checked before the service's rules, so that a session bound to a directory bucket is refused
    // on any general-purpose bucket, whatever the operation.
    if (!facts && binding) {
        throw AwsError("AccessDenied",
                       "Directory credentials cannot access a general-purpose bucket", 403);
    }
    // The binding is passed as a pointer into this frame, valid for the duration of the call; null
    // tells the rules that the caller has no directory session.
    s3.directory().directory_precheck(directory_call(request, facts.has_value()), bucket, key,
                                      facts && binding ? &*binding : nullptr);
}

}  // namespace quoravin::routes::s3::directory
