/*
 * Turns a request into the name of one S3 operation, and that name into the IAM action it needs.
 * classify splits the path into bucket and key, finds the single subresource in the query and asks
 * one of three deciders, chosen by which of bucket and key are present; an empty name from them
 * becomes the 501 refusal. judge keeps the outcome, refusal included, in a shareable record, and
 * of replays that record or classifies anew when the request has none. Names come from string
 * literals, so the views stay valid after the request is gone.
 */
#include "models/s3/operation.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace quoravin::models::s3::operation {

namespace {

using namespace std::string_view_literals;

// Query names that select the operation; a request carries at most one.
constexpr std::array subresources = {
    "abac"sv,
    "accelerate"sv,
    "acl"sv,
    "analytics"sv,
    "annotation"sv,
    "annotations"sv,
    "attributes"sv,
    "cors"sv,
    "delete"sv,
    "encryption"sv,
    "intelligent-tiering"sv,
    "inventory"sv,
    "legal-hold"sv,
    "lifecycle"sv,
    "location"sv,
    "logging"sv,
    "metadata"sv,
    "metadataAnnotationTable"sv,
    "metadataConfiguration"sv,
    "metadataInventoryTable"sv,
    "metadataJournalTable"sv,
    "metadataTable"sv,
    "metrics"sv,
    "notification"sv,
    "object-lock"sv,
    "ownershipControls"sv,
    "policy"sv,
    "policyStatus"sv,
    "publicAccessBlock"sv,
    "renameObject"sv,
    "replication"sv,
    "requestPayment"sv,
    "restore"sv,
    "retention"sv,
    "select"sv,
    "session"sv,
    "tagging"sv,
    "torrent"sv,
    "uploadId"sv,
    "uploads"sv,
    "versioning"sv,
    "versions"sv,
    "website"sv,
};
// The array takes its size from the list, so adding or dropping a name stops the build until this
// count is changed too.
static_assert(subresources.size() == 43);

// Operations on a bucket by subresource and method; an empty name is no operation. `list` is
// the GET operation when the request has no "id" parameter (the configuration listings).
struct BucketRow {
    // Rows are filled by position, so the order of these fields decides which method each name in
    // the table answers to.
    std::string_view subresource, get, list, put, del, post;
};

// A row is reached only when its name also stands in subresources, because subresource_of passes
// over other names. The reverse does not hold: a listed name without a row, such as "metadata", is
// refused and not ignored.
constexpr std::array bucket_rows = {
    BucketRow{"abac", "GetBucketAbac", "", "PutBucketAbac", "", ""},
    BucketRow{"accelerate", "GetBucketAccelerateConfiguration", "",
              "PutBucketAccelerateConfiguration", "", ""},
    BucketRow{"acl", "GetBucketAcl", "", "PutBucketAcl", "", ""},
    BucketRow{"analytics", "GetBucketAnalyticsConfiguration", "ListBucketAnalyticsConfigurations",
              "PutBucketAnalyticsConfiguration", "DeleteBucketAnalyticsConfiguration", ""},
    BucketRow{"cors", "GetBucketCors", "", "PutBucketCors", "DeleteBucketCors", ""},
    BucketRow{"delete", "", "", "", "", "DeleteObjects"},
    BucketRow{"encryption", "GetBucketEncryption", "", "PutBucketEncryption",
              "DeleteBucketEncryption", ""},
    BucketRow{"intelligent-tiering", "GetBucketIntelligentTieringConfiguration",
              "ListBucketIntelligentTieringConfigurations",
              "PutBucketIntelligentTieringConfiguration",
              "DeleteBucketIntelligentTieringConfiguration", ""},
    BucketRow{"inventory", "GetBucketInventoryConfiguration", "ListBucketInventoryConfigurations",
              "PutBucketInventoryConfiguration", "DeleteBucketInventoryConfiguration", ""},
    BucketRow{"lifecycle", "GetBucketLifecycleConfiguration", "", "PutBucketLifecycleConfiguration",
              "DeleteBucketLifecycle", ""},
    BucketRow{"location", "GetBucketLocation", "", "", "", ""},
    BucketRow{"logging", "GetBucketLogging", "", "PutBucketLogging", "", ""},
    BucketRow{"metadataAnnotationTable", "", "", "UpdateBucketMetadataAnnotationTableConfiguration",
              "", ""},
    BucketRow{"metadataConfiguration", "GetBucketMetadataConfiguration", "", "",
              "DeleteBucketMetadataConfiguration", "CreateBucketMetadataConfiguration"},
    BucketRow{"metadataInventoryTable", "", "", "UpdateBucketMetadataInventoryTableConfiguration",
              "", ""},
    BucketRow{"metadataJournalTable", "", "", "UpdateBucketMetadataJournalTableConfiguration", "",
              ""},
    BucketRow{"metadataTable", "GetBucketMetadataTableConfiguration", "", "",
              "DeleteBucketMetadataTableConfiguration", "CreateBucketMetadataTableConfiguration"},
    BucketRow{"metrics", "GetBucketMetricsConfiguration", "ListBucketMetricsConfigurations",
              "PutBucketMetricsConfiguration", "DeleteBucketMetricsConfiguration", ""},
    BucketRow{"notification", "GetBucketNotificationConfiguration", "",
              "PutBucketNotificationConfiguration", "", ""},
    BucketRow{"object-lock", "GetObjectLockConfiguration", "", "PutObjectLockConfiguration", "",
              ""},
    BucketRow{"ownershipControls", "GetBucketOwnershipControls", "", "PutBucketOwnershipControls",
              "DeleteBucketOwnershipControls", ""},
    BucketRow{"policy", "GetBucketPolicy", "", "PutBucketPolicy", "DeleteBucketPolicy", ""},
    BucketRow{"policyStatus", "GetBucketPolicyStatus", "", "", "", ""},
    BucketRow{"publicAccessBlock", "GetPublicAccessBlock", "", "PutPublicAccessBlock",
              "DeletePublicAccessBlock", ""},
    BucketRow{"replication", "GetBucketReplication", "", "PutBucketReplication",
              "DeleteBucketReplication", ""},
    BucketRow{"requestPayment", "GetBucketRequestPayment", "", "PutBucketRequestPayment", "", ""},
    BucketRow{"session", "CreateSession", "", "", "", ""},
    BucketRow{"tagging", "GetBucketTagging", "", "PutBucketTagging", "DeleteBucketTagging", ""},
    BucketRow{"uploads", "ListMultipartUploads", "", "", "", ""},
    BucketRow{"versioning", "GetBucketVersioning", "", "PutBucketVersioning", "", ""},
    BucketRow{"versions", "ListObjectVersions", "", "", "", ""},
    BucketRow{"website", "GetBucketWebsite", "", "PutBucketWebsite", "DeleteBucketWebsite", ""},
};

// Operations on an object key by subresource and method. The rows without a subresource,
// "annotation" and "uploadId" depend on parameters and headers and are decided in code.
struct ObjectRow {
    // The order here is post before del, while BucketRow has del before post. A row moved from one
    // table to the other needs those columns swapped.
    std::string_view subresource, get, put, post, del;
};

// Some names have a row in both tables, and the presence of a key decides between them: GET on a
// bucket with "uploads" is ListMultipartUploads, while POST on a key with "uploads" is
// CreateMultipartUpload.
constexpr std::array object_rows = {
    ObjectRow{"acl", "GetObjectAcl", "PutObjectAcl", "", ""},
    ObjectRow{"attributes", "GetObjectAttributes", "", "", ""},
    ObjectRow{"encryption", "", "UpdateObjectEncryption", "", ""},
    ObjectRow{"legal-hold", "GetObjectLegalHold", "PutObjectLegalHold", "", ""},
    ObjectRow{"renameObject", "", "RenameObject", "", ""},
    ObjectRow{"restore", "", "", "RestoreObject", ""},
    ObjectRow{"retention", "GetObjectRetention", "PutObjectRetention", "", ""},
    ObjectRow{"select", "", "", "SelectObjectContent", ""},
    ObjectRow{"tagging", "GetObjectTagging", "PutObjectTagging", "", "DeleteObjectTagging"},
    ObjectRow{"torrent", "GetObjectTorrent", "", "", ""},
    ObjectRow{"uploads", "", "", "CreateMultipartUpload", ""},
};

// The first label of the S3 Express control endpoint host ("s3express-control.REGION.…").
constexpr std::string_view express_control_label = "s3express-control";

// This is both the operation's name and the only "x-id" value that classify accepts on its path.
constexpr std::string_view write_get_object_response = "WriteGetObjectResponse";

// The match is exact and case-sensitive, so "ACL" is not found and counts as a name that selects
// nothing.
bool listed(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The row of `subresource`, or null.
template <class Rows>
const typename Rows::value_type* row_for(const Rows& rows, std::string_view subresource) {
    // The result points into a table that lives as long as the program, so its names can be handed
    // on freely.
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& row) { return row.subresource == subresource; });
    return row == rows.end() ? nullptr : &*row;
}

// Presence alone counts: "?partNumber=" has the parameter although its value is empty.
bool has_parameter(const AwsRequest& request, std::string_view name) {
    return std::any_of(request.query.begin(), request.query.end(),
                       [&](const auto& pair) { return pair.first == name; });
}

AwsError invalid_argument(std::string message) {
    return AwsError("InvalidArgument", std::move(message), 400);
}

// Step 4: the subresource of the query, checking every name once. A name that selects no
// operation is signed like any other but plays no part here, as S3 ignores it (clients add some,
// such as "x-amz-checksum-mode" or "x-id").
std::string_view subresource_of(const AwsRequest& request) {
    std::string_view subresource;
    // Names are remembered even when they select nothing, so "x-id" given twice is refused as
    // well.
    std::set<std::string_view> seen;
    for (const auto& [name, value] : request.query) {
        // This test comes before the one for a second subresource, so "?acl&acl" is a 400 for the
        // duplicate, while "?acl&tagging" is a 501.
        if (!seen.insert(name).second) throw invalid_argument("Duplicate query parameter");
        if (!listed(name, subresources)) continue;
        if (!subresource.empty()) throw not_supported();
        // The view refers to the name in the request's query, so it must not be kept beyond the
        // request.
        subresource = name;
    }
    return subresource;
}

std::string_view without_bucket(const AwsRequest& request, std::string_view subresource) {
    // Without a bucket only a plain GET means anything; another method or a subresource gives the
    // empty name, which classify refuses.
    if (request.method != "GET" || !subresource.empty()) return {};
    const auto host = request.header("host").value_or("");
    // One of three signs is enough: the service, the parameter or the host. The length test keeps
    // the index in range, and the dot makes the label match whole, so a host beginning
    // "s3express-control2." does not count.
    const bool express =
        request.service == "s3express" || has_parameter(request, "max-directory-buckets") ||
        (host.size() >= express_control_label.size() + 1 &&
         host.starts_with(express_control_label) && host[express_control_label.size()] == '.');
    return express ? "ListDirectoryBuckets" : "ListBuckets";
}

std::string_view on_bucket(const AwsRequest& request, std::string_view subresource) {
    const auto& method = request.method;
    // HEAD is settled before the tables are read, so HEAD with a subresource is no operation even
    // where GET has one.
    if (method == "HEAD") return subresource.empty() ? "HeadBucket" : "";
    if (subresource.empty()) {
        // Only the exact value "2" selects the second version; a missing "list-type" or one with
        // another value gives ListObjects.
        if (method == "GET")
            return request.query_value("list-type") == "2" ? "ListObjectsV2" : "ListObjects";
        if (method == "PUT") return "CreateBucket";
        if (method == "DELETE") return "DeleteBucket";
        return {};
    }
    const auto* row = row_for(bucket_rows, subresource);
    if (!row) return {};
    // With "analytics" and an "id" this gives GetBucketAnalyticsConfiguration, and without the
    // "id" ListBucketAnalyticsConfigurations. A row with an empty list column gives its GET name
    // either way.
    if (method == "GET")
        return row->list.empty() || has_parameter(request, "id") ? row->get : row->list;
    // An empty cell is returned as it stands and so ends as a refusal, for example PUT with
    // "policyStatus".
    if (method == "PUT") return row->put;
    if (method == "DELETE") return row->del;
    if (method == "POST") return row->post;
    return {};
}

std::string_view on_object(const AwsRequest& request, std::string_view subresource) {
    const auto& method = request.method;
    // These two are read up front because they change the meaning of a PUT both with and without
    // an upload id.
    const bool part = has_parameter(request, "partNumber");
    const bool copy = request.header("x-amz-copy-source").has_value();
    // HEAD of a single part is refused here, as GET with "partNumber" is below, so neither is
    // answered with the whole object.
    if (method == "HEAD") return subresource.empty() && !part ? "HeadObject" : "";
    if (subresource.empty()) {
        if (method == "GET") return part ? "" : "GetObject";
        // A part number without an upload id is refused; otherwise it would store the part as the
        // whole object. The copy header then tells a copy from an upload.
        if (method == "PUT") return part ? "" : copy ? "CopyObject" : "PutObject";
        if (method == "DELETE") return "DeleteObject";
        return {};
    }
    // Only GET looks at "annotationName", which separates reading one annotation from listing
    // them. PUT and DELETE get their names without it, so its absence is not noticed here.
    if (subresource == "annotation") {
        if (method == "GET")
            return has_parameter(request, "annotationName") ? "GetObjectAnnotation"
                                                            : "ListObjectAnnotations";
        if (method == "PUT") return "PutObjectAnnotation";
        if (method == "DELETE") return "DeleteObjectAnnotation";
        return {};
    }
    if (subresource == "uploadId") {
        if (method == "GET") return "ListParts";
        // PUT with "uploadId=u&partNumber=3" is UploadPart, or UploadPartCopy when the copy header
        // is there. Without the part number it is no operation.
        if (method == "PUT") return !part ? "" : copy ? "UploadPartCopy" : "UploadPart";
        if (method == "POST") return "CompleteMultipartUpload";
        if (method == "DELETE") return "AbortMultipartUpload";
        return {};
    }
    // "annotation" and "uploadId" have returned by now, so the table needs no rows for them.
    const auto* row = row_for(object_rows, subresource);
    if (!row) return {};
    if (method == "GET") return row->get;
    if (method == "PUT") return row->put;
    if (method == "POST") return row->post;
    if (method == "DELETE") return row->del;
    return {};
}

// Actions that name the version when the request addresses one.
struct VersionedAction {
    // The action applies to a request without a version, and the versioned one to a request that
    // names a version.
    std::string_view operation, action, versioned;
};

// HeadObject and SelectObjectContent have no action of their own here: both read the object's data
// or headers under GetObject, or GetObjectVersion.
constexpr std::array versioned_actions = {
    VersionedAction{"GetObject", "GetObject", "GetObjectVersion"},
    VersionedAction{"HeadObject", "GetObject", "GetObjectVersion"},
    VersionedAction{"SelectObjectContent", "GetObject", "GetObjectVersion"},
    VersionedAction{"DeleteObject", "DeleteObject", "DeleteObjectVersion"},
    VersionedAction{"GetObjectAcl", "GetObjectAcl", "GetObjectVersionAcl"},
    VersionedAction{"PutObjectAcl", "PutObjectAcl", "PutObjectVersionAcl"},
    VersionedAction{"GetObjectTagging", "GetObjectTagging", "GetObjectVersionTagging"},
    VersionedAction{"PutObjectTagging", "PutObjectTagging", "PutObjectVersionTagging"},
    VersionedAction{"DeleteObjectTagging", "DeleteObjectTagging", "DeleteObjectVersionTagging"},
    VersionedAction{"GetObjectAttributes", "GetObjectAttributes", "GetObjectVersionAttributes"},
};

// These actions stay the same whether or not the request names a version.
struct FixedAction {
    std::string_view operation, action;
};

// Operations whose action is not their own name: bucket configurations whose reading, listing
// and writing share actions (deleting needs the writing one), then the other fixed actions.
constexpr std::array fixed_actions = {
    FixedAction{"GetBucketCors", "GetBucketCORS"},
    FixedAction{"PutBucketCors", "PutBucketCORS"},
    FixedAction{"DeleteBucketCors", "PutBucketCORS"},
    FixedAction{"GetBucketEncryption", "GetEncryptionConfiguration"},
    FixedAction{"PutBucketEncryption", "PutEncryptionConfiguration"},
    FixedAction{"DeleteBucketEncryption", "PutEncryptionConfiguration"},
    FixedAction{"GetBucketLifecycleConfiguration", "GetLifecycleConfiguration"},
    FixedAction{"PutBucketLifecycleConfiguration", "PutLifecycleConfiguration"},
    FixedAction{"DeleteBucketLifecycle", "PutLifecycleConfiguration"},
    FixedAction{"GetBucketReplication", "GetReplicationConfiguration"},
    FixedAction{"PutBucketReplication", "PutReplicationConfiguration"},
    FixedAction{"DeleteBucketReplication", "PutReplicationConfiguration"},
    FixedAction{"GetPublicAccessBlock", "GetBucketPublicAccessBlock"},
    FixedAction{"PutPublicAccessBlock", "PutBucketPublicAccessBlock"},
    FixedAction{"DeletePublicAccessBlock", "PutBucketPublicAccessBlock"},
    FixedAction{"GetBucketMetricsConfiguration", "GetMetricsConfiguration"},
    FixedAction{"ListBucketMetricsConfigurations", "GetMetricsConfiguration"},
    FixedAction{"PutBucketMetricsConfiguration", "PutMetricsConfiguration"},
    FixedAction{"DeleteBucketMetricsConfiguration", "PutMetricsConfiguration"},
    FixedAction{"GetBucketInventoryConfiguration", "GetInventoryConfiguration"},
    FixedAction{"ListBucketInventoryConfigurations", "GetInventoryConfiguration"},
    FixedAction{"PutBucketInventoryConfiguration", "PutInventoryConfiguration"},
    FixedAction{"DeleteBucketInventoryConfiguration", "PutInventoryConfiguration"},
    FixedAction{"GetBucketAnalyticsConfiguration", "GetAnalyticsConfiguration"},
    FixedAction{"ListBucketAnalyticsConfigurations", "GetAnalyticsConfiguration"},
    FixedAction{"PutBucketAnalyticsConfiguration", "PutAnalyticsConfiguration"},
    FixedAction{"DeleteBucketAnalyticsConfiguration", "PutAnalyticsConfiguration"},
    FixedAction{"GetBucketIntelligentTieringConfiguration", "GetIntelligentTieringConfiguration"},
    FixedAction{"ListBucketIntelligentTieringConfigurations", "GetIntelligentTieringConfiguration"},
    FixedAction{"PutBucketIntelligentTieringConfiguration", "PutIntelligentTieringConfiguration"},
    FixedAction{"DeleteBucketIntelligentTieringConfiguration",
                "PutIntelligentTieringConfiguration"},
    FixedAction{"CopyObject", "PutObject"},
    FixedAction{"UploadPart", "PutObject"},
    FixedAction{"UploadPartCopy", "PutObject"},
    FixedAction{"CreateMultipartUpload", "PutObject"},
    FixedAction{"CompleteMultipartUpload", "PutObject"},
    FixedAction{"HeadBucket", "ListBucket"},
    FixedAction{"ListObjects", "ListBucket"},
    FixedAction{"ListObjectsV2", "ListBucket"},
    FixedAction{"ListBuckets", "ListAllMyBuckets"},
    FixedAction{"ListObjectVersions", "ListBucketVersions"},
    FixedAction{"ListMultipartUploads", "ListBucketMultipartUploads"},
    FixedAction{"ListParts", "ListMultipartUploadParts"},
    FixedAction{"DeleteBucketTagging", "PutBucketTagging"},
    FixedAction{"GetBucketNotificationConfiguration", "GetBucketNotification"},
    FixedAction{"PutBucketNotificationConfiguration", "PutBucketNotification"},
    FixedAction{"GetBucketMetadataConfiguration", "GetBucketMetadataTableConfiguration"},
    FixedAction{"CreateBucketMetadataConfiguration", "CreateBucketMetadataTableConfiguration"},
    FixedAction{"DeleteBucketMetadataConfiguration", "DeleteBucketMetadataTableConfiguration"},
};

}  // namespace

AwsError not_supported() { return AwsError("NotImplemented", "Operation is not supported", 501); }

// An empty "versionId" answers true as well, since the value is not looked at.
bool versioned(const AwsRequest& request) { return has_parameter(request, "versionId"); }

Operation classify(const AwsRequest& request) {
    const auto& path = request.path;
    // This path has to be caught before the split below, which would take "WriteGetObjectResponse"
    // for a bucket name and then refuse the POST.
    if (request.method == "POST" && path == "/WriteGetObjectResponse") {
        // The query may be empty or hold "x-id" with the operation's own name; anything else is
        // refused.
        for (const auto& [name, value] : request.query) {
            if (name != "x-id" || value != write_get_object_response) throw not_supported();
        }
        return {write_get_object_response, false, false};
    }
    // These mark the S3 Control API. Refusing them first keeps "v20180820" from being read as a
    // bucket.
    if (request.header("x-amz-account-id") || path.starts_with("/v20180820/"))
        throw not_supported();

    // All leading slashes are skipped. For "/" or an empty path nothing else is found, and the
    // minimum gives an empty rest and so an empty bucket.
    const auto start = std::min(path.find_first_not_of('/'), path.size());
    const auto rest = std::string_view(path).substr(start);
    const auto slash = rest.find('/');
    const auto bucket = rest.substr(0, slash);
    // "/b" and "/b/" both leave the key empty and so address the bucket. Later slashes belong to
    // the key: "/b/a/c" has the key "a/c", and "/b//k" has "/k".
    const auto key = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

    // This runs for every request that gets here, so a repeated parameter is reported before the
    // select check and before the method is considered.
    const auto subresource = subresource_of(request);
    // A "select-type" without the "select" subresource, or with a value other than "2", is a 400.
    // Leaving it out is accepted, so POST with "select" alone still becomes SelectObjectContent.
    if (const auto select = request.query_value("select-type");
        select && (subresource != "select" || *select != "2")) {
        throw invalid_argument("Invalid Select request version");
    }

    const auto name = bucket.empty() ? without_bucket(request, subresource)
                      : key.empty()  ? on_bucket(request, subresource)
                                     : on_object(request, subresource);
    // The deciders report everything they do not know through the empty name, so this one line
    // turns all those cases into the same error.
    if (name.empty()) throw not_supported();
    // SelectObjectContent is sent as a POST but only reads, so the method alone would class it as
    // a write. CreateSession, being a GET, counts as read-only.
    const bool read_only =
        request.method == "GET" || request.method == "HEAD" || name == "SelectObjectContent";
    return {name, !key.empty(), read_only};
}

// An AwsError does not leave this function; it is stored beside an empty name for a later call of
// of to throw. Other exceptions pass through.
std::shared_ptr<const models::request::Operation> judge(const AwsRequest& request) {
    try {
        const auto found = classify(request);
        // The record holds the name as a view, which is sound because the name refers to a literal
        // and not to the request.
        return std::make_shared<const models::request::Operation>(found.name, found.object_level,
                                                                  found.read_only);
    } catch (const AwsError& error) {
        return std::make_shared<const models::request::Operation>(
            std::string_view(), false, false, std::make_shared<const AwsError>(error));
    }
}

Operation of(const AwsRequest& request) {
    // A request that was not judged beforehand is classified on the spot, with the same result or
    // the same error.
    if (!request.operation) return classify(request);
    const auto& judged = *request.operation;
    // The throw copies the stored error, so the shared record stays unchanged and can refuse again
    // on a later call.
    if (judged.refusal) throw *judged.refusal;
    return {judged.name, judged.object_level, judged.read_only};
}

std::string_view Operation::iam_action(bool versioned) const {
    // A name found here is settled by the flag: HeadObject needs GetObject, or GetObjectVersion
    // when the flag is set. Inside this method the parameter hides the free function of the same
    // name.
    for (const auto& row : versioned_actions) {
        if (row.operation == name) return versioned ? row.versioned : row.action;
    }
    // The flag plays no part from here on, so CopyObject needs PutObject either way.
    for (const auto& row : fixed_actions) {
        if (row.operation == name) return row.action;
    }
    // Operations in neither table, such as CreateBucket or PutObject, need the action of their own
    // name. No service prefix is added to it here.
    return name;
}

}  // namespace quoravin::models::s3::operation
