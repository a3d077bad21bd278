// S3Components: the components of the S3 service, one per concern, which the S3 service (`S3`,
// s3.hpp) hands out. They live in the state they share (`S3State`, state.hpp: every bucket
// record, the gates, the commit path, the blob store and the quota), reference it and keep no
// copy of it. Code that calls one concern includes this header and the header of that
// component. Each component lives as long as the S3 object and is safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3 {

using models::s3::Bucket;
using models::s3::BucketPtr;
using SealedBucket = models::s3::Sealed<Bucket>;
using models::s3::Headers;
using models::s3::ObjectPtr;
using models::s3::Tag;
using models::s3::UploadPtr;

class BucketSettings;
class ObjectVersions;
class S3State;

namespace protection {
class Locks;
}
namespace archive {
class ArchiveLifecycle;
}
namespace delivery {
class Deliveries;
}
namespace directory {
class DirectoryBuckets;
}
namespace encryption {
class ServerSideEncryption;
}
namespace multipart {
class Uploads;
}
namespace policy {
class AccessControl;
}
namespace reports {
class ReportConfigurations;
class ReportWorker;
}  // namespace reports
namespace listing {
struct ListRequest;
struct ListResult;
}  // namespace listing

class S3Components {
  public:
    S3Components(const S3Components&) = delete;
    S3Components& operator=(const S3Components&) = delete;

    // The shared state.
    S3State& state() const { return *parts_.state; }

    // The account the buckets belong to.
    const std::string& account() const { return *parts_.account; }
    // The published record of a bucket (an O(1) copy; copying the value out is O(1) too), or
    // "NoSuchBucket" (404).
    BucketPtr bucket(std::string_view name) const;
    // Every bucket, in byte order of the names.
    std::vector<BucketPtr> buckets() const;
    // Calls visit(bucket) for the buckets whose names are not less than `from`, in byte order of
    // the names, until it answers false: one seek, then O(1) amortised per bucket visited.
    void visit_buckets(std::string_view from,
                       const std::function<bool(const BucketPtr&)>& visit) const;
    // One page of the bucket's current objects (listing.hpp), read from the published record
    // without a gate. Throws "NoSuchBucket" or "InvalidArgument" "Invalid continuation token".
    listing::ListResult list_objects(std::string_view name,
                                     const listing::ListRequest& request) const;
    // The collaborators the state was built with.
    clients::objects::ObjectStore& blob_store() const;
    const ids::IdSource& ids() const;
    const clock::Clock& clock() const;

    // Versioning's MFA Delete, and the retention and legal hold of versions
    // (protection/locks.hpp).
    protection::Locks& locks() const { return *parts_.locks; }
    // The creation and deletion of buckets, their settings and ACLs (bucket_settings.hpp).
    BucketSettings& bucket_settings() const { return *parts_.settings; }
    // The resource side of decisions, bucket policy denies, ACL grants, anonymous requests and
    // the account's public access flags (policy/access_control.hpp).
    policy::AccessControl& access_control() const { return *parts_.access; }
    // Server-side encryption of bodies and the KMS key provider (encryption/server_side.hpp).
    encryption::ServerSideEncryption& encryption() const { return *parts_.encryption; }
    // The reads, writes and deletions of object versions (object_versions.hpp).
    ObjectVersions& objects() const { return *parts_.objects; }
    // The inventory, analytics, metrics and intelligent-tiering configurations of buckets and
    // the reports provider (reports/configurations.hpp).
    reports::ReportConfigurations& reports() const { return *parts_.reports; }
    // Multipart uploads (multipart/uploads.hpp).
    multipart::Uploads& uploads() const { return *parts_.uploads; }
    // Notification, replication and logging configurations, access-log records, the delivery
    // worker and the replication of versions (delivery/deliveries.hpp).
    delivery::Deliveries& deliveries() const { return *parts_.deliveries; }
    // Directory buckets: the zone configuration, their creation and listing, the rules of a
    // request on them, appends and renames (directory/directory_buckets.hpp).
    directory::DirectoryBuckets& directory() const { return *parts_.directory; }
    // The report worker: its passes, the tiering moves and the last accesses reads stamp
    // (reports/report_worker.hpp).
    reports::ReportWorker& report_worker() const { return *parts_.report_worker; }
    // Lifecycle configuration checks, the archive capability, reads of archived versions,
    // restores, and the lifecycle and restore passes (archive/archive_lifecycle.hpp).
    archive::ArchiveLifecycle& archive() const { return *parts_.archive; }

  protected:
    // The objects the owner made, which live as long as it does.
    struct Parts {
        S3State* state = nullptr;
        const std::string* account = nullptr;
        protection::Locks* locks = nullptr;
        ObjectVersions* objects = nullptr;
        BucketSettings* settings = nullptr;
        encryption::ServerSideEncryption* encryption = nullptr;
        policy::AccessControl* access = nullptr;
        reports::ReportConfigurations* reports = nullptr;
        multipart::Uploads* uploads = nullptr;
        delivery::Deliveries* deliveries = nullptr;
        directory::DirectoryBuckets* directory = nullptr;
        reports::ReportWorker* report_worker = nullptr;
        archive::ArchiveLifecycle* archive = nullptr;
    };

    S3Components() = default;
    ~S3Components() = default;
    // Hands out the components of `owner` (the state that made them).
    void share_parts(const S3Components& owner) { parts_ = owner.parts_; }

    Parts parts_;
};

}  // namespace quoravin::services::s3
