/*
 * Answers a classified S3 request by finding its operation in a table built at compile time and
 * running the handler that row names. answer() is the way in: it puts the row's setting into its
 * own copy of the Call, runs the handler, then marks the reply as charged when both the call and
 * the row ask for it. The handlers are thin adapters that unpack the Call for the module doing the
 * work, some after looking the bucket up. They keep no state between calls, and errors leave as
 * exceptions. One handler may serve many rows, so changing it can change several operations.
 */
#include "routes/s3/operation_routes.hpp"

#include "models/s3/operation.hpp"
#include "models/xml.hpp"
#include "routes/s3/acl.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3/delivery.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3/encryption_update.hpp"
#include "routes/s3/listing.hpp"
#include "routes/s3/multipart/multipart.hpp"
#include "routes/s3/objects.hpp"
#include "routes/s3/operations.hpp"
#include "routes/s3/protection.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/reports/route.hpp"
#include "routes/s3/versioning.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"

namespace quoravin::routes::s3::operation_routes {

namespace {

// ---- Bucket operations. Most find the bucket first, so that a missing one answers
// "NoSuchBucket" before any other check of the request; the listings, the ACLs, the creations and
// the modelled operations look it up in their own order.

AwsResponse bucket_acl(const Call& call) {
    // The empty key marks the ACL as the bucket's own; object_acl calls the same function with a
    // key.
    return acl::route(call.s3, call.request, call.bucket, std::nullopt);
}

// A null server_bucket becomes a default-constructed ServerBucket here, so buckets::all takes a
// value and has no pointer to check.
AwsResponse list_buckets(const Call& call) {
    return buckets::all(call.s3, call.request,
                        call.server_bucket ? *call.server_bucket : buckets::ServerBucket());
}

AwsResponse list_directory_buckets(const Call& call) {
    return directory::list(call.s3, call.request);
}

// A directory bucket's creation is told apart by its name or its document.
AwsResponse create_bucket(const Call& call) {
    // This test comes before any bucket lookup, because the bucket being created need not exist
    // yet. It decides which of two creation paths runs, and only the directory path uses call.iam.
    if (directory::is_create(call.request, call.bucket)) {
        // The creator's token is worked out from the issuer, the request and the bucket name
        // before the creation starts, so an error thrown there leaves nothing created by this
        // call. call.iam may be null and is passed on as it is.
        return directory::create(call.s3, call.request, call.bucket,
                                 directory::creator_token(call.iam, call.request, call.bucket));
    }
    return buckets::create(call.s3, call.request, call.bucket);
}

AwsResponse create_session(const Call& call) {
    return directory::create_session(call.s3, call.iam, call.request, call.bucket);
}

// The report configurations, the metadata tables and the object annotations, decoded from the
// model of their operations.
AwsResponse modelled(const Call& call) {
    // The row's name is not part of the Call, so reports::route has to recognise the operation
    // again from the request, bucket and key. An empty result means that it did not.
    if (auto reply = reports::route(call.s3, call.request, call.bucket, call.key)) {
        return std::move(*reply);
    }
    // This is the same refusal that answer() gives an operation without a row, so a client cannot
    // tell a row whose request goes unrecognised from a missing row.
    throw models::s3::operation::not_supported();
}

// Serves both ListObjects and ListObjectsV2. Only the query is handed on, so any difference
// between the two replies has to come from its parameters. The last argument, false here and true
// in list_versions, is what separates a plain listing from one of versions.
AwsResponse list_objects(const Call& call) {
    return listing::objects(call.s3, call.request.query, call.bucket, false);
}

AwsResponse list_versions(const Call& call) {
    return listing::objects(call.s3, call.request.query, call.bucket, true);
}

AwsResponse list_uploads(const Call& call) {
    return multipart::list_uploads(call.s3, call.request.query, call.bucket);
}

AwsResponse head_bucket(const Call& call) {
    // The record is kept because the reply needs its region; a missing bucket has already thrown
    // by the next line.
    const auto record = call.s3.bucket(call.bucket);
    return s3family::encode::empty(200).with_header("x-amz-bucket-region", record->region);
}

AwsResponse delete_bucket(const Call& call) {
    // The result is dropped on purpose: the call is made for the exception it throws on a missing
    // bucket. It has to stay ahead of the deletion, or the error would depend on what
    // delete_bucket does with an unknown name. The handlers below that ignore this result rely on
    // it in the same way.
    call.s3.bucket(call.bucket);
    call.s3.bucket_settings().delete_bucket(call.bucket);
    return s3family::encode::empty(204);
}

AwsResponse bucket_location(const Call& call) {
    return buckets::location(*call.s3.bucket(call.bucket));
}

AwsResponse delete_objects(const Call& call) {
    call.s3.bucket(call.bucket);
    return objects::delete_many(call.s3, call.request, call.bucket);
}

// The delivery configurations: logging, notification and replication.
AwsResponse delivery_setting(const Call& call) {
    // The one handler that passes on the caller's rights, so delivery::route can make checks that
    // depend on who is asking. The seven rows that use it cover reads, writes and a delete; the
    // setting tells it which configuration is meant, and the request tells it what to do.
    call.s3.bucket(call.bucket);
    return delivery::route(call.s3, call.request, call.bucket, call.setting, call.caller);
}

AwsResponse policy_status(const Call& call) {
    call.s3.bucket(call.bucket);
    // Whether the bucket is public is not stored as a setting of its own. The text of the "policy"
    // setting is fetched and turned into a policy object, whose is_public flag is read, so the
    // answer follows the policy stored at that moment.
    const bool is_public = call.s3.access_control()
                               .policies()
                               .get(call.s3.bucket_settings().setting(call.bucket, "policy"))
                               ->is_public;
    // The flag is written out as the lower-case words "true" and "false", the form XML booleans
    // take.
    return s3family::encode::xml(
        models::xml::XmlNode("PolicyStatus").text("IsPublic", is_public ? "true" : "false"));
}

AwsResponse read_setting(const Call& call) {
    call.s3.bucket(call.bucket);
    // call.setting comes from the row, not from the request: GetBucketCors arrives here with
    // "cors" and GetBucketTagging with "tagging". A row that used this handler without a setting
    // would ask for an empty name.
    return buckets::read_setting(call.s3, call.bucket, call.setting);
}

// Versioning is written through its own module, so its Put row carries no setting, while its Get
// row still reads "versioning" through read_setting.
AwsResponse put_versioning(const Call& call) {
    call.s3.bucket(call.bucket);
    return versioning::put(call.s3, call.request, call.bucket);
}

AwsResponse put_setting(const Call& call) {
    call.s3.bucket(call.bucket);
    // The body is passed on as text, with no parsing at this level. The name has to match the one
    // in the Get and Delete rows of the same configuration: PutBucketCors writes under "cors",
    // which is where GetBucketCors reads and DeleteBucketCors deletes.
    call.s3.bucket_settings().put_setting(call.bucket, call.setting, call.request.body.str());
    return s3family::encode::empty(200);
}

AwsResponse delete_setting(const Call& call) {
    call.s3.bucket(call.bucket);
    // Deletes one named setting and leaves the bucket itself in place, unlike delete_bucket; both
    // answer 204 with no body.
    call.s3.bucket_settings().delete_setting(call.bucket, call.setting);
    return s3family::encode::empty(204);
}

// ---- Object operations.

AwsResponse object_acl(const Call& call) {
    return acl::route(call.s3, call.request, call.bucket, call.key);
}

AwsResponse restore_object(const Call& call) {
    return objects::restore_object(call.s3, call.request, call.bucket, call.key);
}

AwsResponse update_encryption(const Call& call) {
    return encryption::route(call.s3, call.request, call.bucket, call.key);
}

// Retention and legal hold.
AwsResponse object_protection(const Call& call) {
    return protection::route(call.s3, call.request, call.bucket, call.key);
}

// Six rows lead here, from CreateMultipartUpload to ListParts. As the operation's name is not
// handed over, multipart::route tells them apart by the request.
AwsResponse multipart_upload(const Call& call) {
    return multipart::route(call.s3, call.request, call.bucket, call.key);
}

AwsResponse attributes(const Call& call) {
    return objects::attributes(call.s3, call.request, call.bucket, call.key);
}

AwsResponse object_tagging(const Call& call) {
    return objects::tagging(call.s3, call.request, call.bucket, call.key);
}

AwsResponse delete_object(const Call& call) {
    return objects::remove(call.s3, call.request, call.bucket, call.key);
}

// GetObject and HeadObject share this handler, so leaving the body out of a HEAD reply is not
// decided here.
AwsResponse read_object(const Call& call) {
    return reads::get(call.s3, call.request, call.bucket, call.key);
}

AwsResponse copy_object(const Call& call) {
    return objects::copy(call.s3, call.request, call.bucket, call.key);
}

// An append to a directory bucket's object names its offset.
AwsResponse put_object(const Call& call) {
    // The presence of the header decides, not its value, so an append at offset 0 is still an
    // append. The test has to come before the plain put, which would otherwise take the request as
    // a whole new object.
    if (call.request.header("x-amz-write-offset-bytes")) {
        return directory::append(call.s3, call.request, call.bucket, call.key);
    }
    return objects::put(call.s3, call.request, call.bucket, call.key);
}

AwsResponse rename_object(const Call& call) {
    return directory::rename(call.s3, call.request, call.bucket, call.key);
}

// A row's last column may be left out, which gives an empty setting and charges = true. {"cors"}
// fills in the setting and keeps charges true, while {.charges = false} leaves the setting empty.
// The flag in the second column is true on the Get, Head and List rows and on CreateSession, and
// false on the others.
constexpr auto table = models::operation_table::table<Row>({
    // Buckets.
    {"ListBuckets", true, list_buckets},
    {"ListDirectoryBuckets", true, list_directory_buckets},
    {"CreateBucket", false, create_bucket},
    {"CreateSession", true, create_session},
    {"HeadBucket", true, head_bucket},
    {"DeleteBucket", false, delete_bucket},
    {"ListObjects", true, list_objects},
    {"ListObjectsV2", true, list_objects},
    {"ListObjectVersions", true, list_versions},
    {"ListMultipartUploads", true, list_uploads},
    {"GetBucketLocation", true, bucket_location},
    {"DeleteObjects", false, delete_objects},
    {"GetBucketAcl", true, bucket_acl},
    {"PutBucketAcl", false, bucket_acl},
    {"GetBucketPolicyStatus", true, policy_status},
    {"GetBucketVersioning", true, read_setting, {"versioning"}},
    {"PutBucketVersioning", false, put_versioning},
    {"GetBucketLogging", true, delivery_setting, {"logging"}},
    {"PutBucketLogging", false, delivery_setting, {"logging"}},
    {"GetBucketNotificationConfiguration", true, delivery_setting, {"notification"}},
    {"PutBucketNotificationConfiguration", false, delivery_setting, {"notification"}},
    {"GetBucketReplication", true, delivery_setting, {"replication"}},
    {"PutBucketReplication", false, delivery_setting, {"replication"}},
    {"DeleteBucketReplication", false, delivery_setting, {"replication"}},
    {"GetBucketAbac", true, read_setting, {"abac"}},
    {"PutBucketAbac", false, put_setting, {"abac"}},
    {"GetBucketAccelerateConfiguration", true, read_setting, {"accelerate"}},
    {"PutBucketAccelerateConfiguration", false, put_setting, {"accelerate"}},
    {"GetBucketRequestPayment", true, read_setting, {"requestPayment"}},
    {"PutBucketRequestPayment", false, put_setting, {"requestPayment"}},
    {"GetObjectLockConfiguration", true, read_setting, {"object-lock"}},
    {"PutObjectLockConfiguration", false, put_setting, {"object-lock"}},
    {"GetBucketCors", true, read_setting, {"cors"}},
    {"PutBucketCors", false, put_setting, {"cors"}},
    {"DeleteBucketCors", false, delete_setting, {"cors"}},
    {"GetBucketPolicy", true, read_setting, {"policy"}},
    {"PutBucketPolicy", false, put_setting, {"policy"}},
    {"DeleteBucketPolicy", false, delete_setting, {"policy"}},
    {"GetBucketWebsite", true, read_setting, {"website"}},
    {"PutBucketWebsite", false, put_setting, {"website"}},
    {"DeleteBucketWebsite", false, delete_setting, {"website"}},
    {"GetBucketTagging", true, read_setting, {"tagging"}},
    {"PutBucketTagging", false, put_setting, {"tagging"}},
    {"DeleteBucketTagging", false, delete_setting, {"tagging"}},
    {"GetBucketLifecycleConfiguration", true, read_setting, {"lifecycle"}},
    {"PutBucketLifecycleConfiguration", false, put_setting, {"lifecycle"}},
    {"DeleteBucketLifecycle", false, delete_setting, {"lifecycle"}},
    {"GetBucketEncryption", true, read_setting, {"encryption"}},
    {"PutBucketEncryption", false, put_setting, {"encryption"}},
    {"DeleteBucketEncryption", false, delete_setting, {"encryption"}},
    {"GetPublicAccessBlock", true, read_setting, {"publicAccessBlock"}},
    {"PutPublicAccessBlock", false, put_setting, {"publicAccessBlock"}},
    {"DeletePublicAccessBlock", false, delete_setting, {"publicAccessBlock"}},
    {"GetBucketOwnershipControls", true, read_setting, {"ownershipControls"}},
    {"PutBucketOwnershipControls", false, put_setting, {"ownershipControls"}},
    {"DeleteBucketOwnershipControls", false, delete_setting, {"ownershipControls"}},
    // Report configurations and metadata tables.
    {"PutBucketInventoryConfiguration", false, modelled},
    {"GetBucketInventoryConfiguration", true, modelled},
    {"DeleteBucketInventoryConfiguration", false, modelled},
    {"ListBucketInventoryConfigurations", true, modelled},
    {"PutBucketAnalyticsConfiguration", false, modelled},
    {"GetBucketAnalyticsConfiguration", true, modelled},
    {"DeleteBucketAnalyticsConfiguration", false, modelled},
    {"ListBucketAnalyticsConfigurations", true, modelled},
    {"PutBucketMetricsConfiguration", false, modelled},
    {"GetBucketMetricsConfiguration", true, modelled},
    {"DeleteBucketMetricsConfiguration", false, modelled},
    {"ListBucketMetricsConfigurations", true, modelled},
    {"PutBucketIntelligentTieringConfiguration", false, modelled},
    {"GetBucketIntelligentTieringConfiguration", true, modelled},
    {"DeleteBucketIntelligentTieringConfiguration", false, modelled},
    {"ListBucketIntelligentTieringConfigurations", true, modelled},
    {"CreateBucketMetadataConfiguration", false, modelled},
    {"CreateBucketMetadataTableConfiguration", false, modelled},
    {"UpdateBucketMetadataJournalTableConfiguration", false, modelled},
    {"UpdateBucketMetadataInventoryTableConfiguration", false, modelled},
    {"UpdateBucketMetadataAnnotationTableConfiguration", false, modelled},
    {"DeleteBucketMetadataConfiguration", false, modelled},
    {"DeleteBucketMetadataTableConfiguration", false, modelled},
    {"GetBucketMetadataConfiguration", true, modelled},
    {"GetBucketMetadataTableConfiguration", true, modelled},
    // Objects.
    {"GetObject", true, read_object},
    {"HeadObject", true, read_object},
    {"PutObject", false, put_object},
    {"CopyObject", false, copy_object},
    {"DeleteObject", false, delete_object},
    {"RestoreObject", false, restore_object},
    {"GetObjectAcl", true, object_acl},
    {"PutObjectAcl", false, object_acl},
    {"UpdateObjectEncryption", false, update_encryption},
    {"GetObjectRetention", true, object_protection},
    {"PutObjectRetention", false, object_protection},
    {"GetObjectLegalHold", true, object_protection},
    {"PutObjectLegalHold", false, object_protection},
    {"CreateMultipartUpload", false, multipart_upload},
    {"UploadPart", false, multipart_upload},
    {"UploadPartCopy", false, multipart_upload},
    {"CompleteMultipartUpload", false, multipart_upload},
    {"AbortMultipartUpload", false, multipart_upload},
    {"ListParts", true, multipart_upload},
    {"GetObjectAttributes", true, attributes},
    {"GetObjectTagging", true, object_tagging},
    {"PutObjectTagging", false, object_tagging},
    {"DeleteObjectTagging", false, object_tagging},
    // Object operations whose replies never say they are charged.
    {"RenameObject", false, rename_object, {.charges = false}},
    {"PutObjectAnnotation", false, modelled, {.charges = false}},
    {"GetObjectAnnotation", true, modelled, {.charges = false}},
    {"DeleteObjectAnnotation", false, modelled, {.charges = false}},
    {"ListObjectAnnotations", true, modelled, {.charges = false}},
});

// Every row names an operation the classification gives.
static_assert([] {
    // The check runs while compiling, so a misspelt row name stops the build instead of becoming a
    // route no request reaches. It looks one way only: a listed operation that has no row still
    // compiles, and is left to the tests to catch.
    for (const auto& row : table) {
        if (!models::operation_table::listed(operations::names, row.name)) return false;
    }
    return true;
}());

}  // namespace

// The table lives as long as the program, so callers may keep the span.
std::span<const Row> rows() { return table.rows(); }

// The Call is taken by value so that the setting can be filled in without changing the caller's
// copy. Its references and pointers still lead to the caller's objects, which have to outlive this
// call.
AwsResponse answer(Call call, std::string_view operation) {
    const auto* row = table.find(operation);
    // The lookup gives null for an unknown name, so this check has to come before any use of the
    // row.
    if (row == nullptr) throw models::s3::operation::not_supported();
    // Set before the handler runs, since the setting handlers read it. It replaces whatever the
    // caller put there, with an empty name for rows that have no setting.
    call.setting = row->terms.setting;
    auto reply = row->handler(call);
    // Reached only when the handler returned, so an error thrown by it does not pick up the header
    // here. For a charged call, GetObject gains the header and RenameObject does not, because its
    // row sets charges to false.
    if (call.charged && row->terms.charges) reply.with_header("x-amz-request-charged", "requester");
    return reply;
}

}  // namespace quoravin::routes::s3::operation_routes
