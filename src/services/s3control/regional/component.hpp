// Outposts: S3 on Outposts as S3 Control keeps it and the S3 data plane reaches it: the
// configured Outposts and their endpoints, the Outposts buckets (a record of `regional` and a
// backing bucket on the S3 service) and their access points, and the data plane's checks of a
// request to an Outposts bucket (those of a copy's source too, which S3's request layer makes,
// routes/s3/copy_source.hpp). A component of S3Control, which owns it (one per service, never
// copied) and whose state and regional configuration it reads; safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/config/local_regional_config.hpp"
#include "models/s3control/data_request.hpp"
#include "services/engine/component.hpp"
#include "services/s3control/faces.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"

namespace quoravin::services::s3control::regional {

class Outposts : engine::Component<Shared> {
  public:
    // `access_points` resolves the access points that replication and the data path name.
    Outposts(Shared& shared, const AccessPointLookup& access_points)
        : Component(shared), access_points_(access_points) {}

    // Start-up: the storage of Outposts buckets in backing buckets of S3.
    void install_storage(std::shared_ptr<const invocation::OutpostsStorage> storage);

    // The configured Outpost `id`, usable by this account in `region`. Throws "NotImplemented"
    // (501) without a configuration, "ResourceNotFoundException" (404) "Outpost is not
    // configured", "InvalidRequest" (400) "Outpost region mismatch", "AccessDenied" (403).
    const models::config::LocalOutpost& outpost(const std::string& id,
                                                const std::string& region) const;
    // Checks that the Outpost has an endpoint in `region` ("NotImplemented" (501) otherwise)
    // and that its route answers (regional/reachable.hpp).
    void active_endpoint(const std::string& id, const std::string& region) const;
    // The storage of `install_storage`; "NoSuchBucket" (404) "The specified bucket does not
    // exist" without one.
    const invocation::OutpostsStorage& storage() const;
    // The same, null without one: for the data path, which asks on every request.
    const invocation::OutpostsStorage* installed_storage() const { return storage_.get(); }
    // The common steps of every Outposts bucket operation but CreateBucket on the input's
    // "Bucket": an Outposts bucket ARN ("InvalidRequest" (400) "This S3 Control operation
    // requires an Outposts bucket ARN"), a record of that kind ("NoSuchBucket" (404) "Outposts
    // bucket does not exist"), of `region` ("InvalidRequest" (400) "Bucket ARN region
    // mismatch"), whose Outpost passes `outpost`. With `backing_required` its backing bucket
    // must exist (S3's "NoSuchBucket").
    OutpostsBucket bucket(const Text& bucket, const std::string& region,
                          bool backing_required = true) const;
    // A copy of the Outposts bucket record under `arn`; none when `regional` holds no record of
    // that kind there.
    std::optional<nlohmann::json> bucket_record(std::string_view arn) const;
    // The same record as its type; none as above, or when the record is not whole.
    std::optional<models::s3control::OutpostsBucketRecord> typed_bucket_record(
        std::string_view arn) const;
    // CreateAccessPoint on an Outposts bucket ARN; "NotImplemented" (501) for another bucket.
    nlohmann::json create_access_point(const CreateOutpostsAccessPoint& input,
                                       const std::string& region);
    // Whether a CreateAccessPoint's `bucket` makes it one of the Outposts access points: a text
    // longer than 19 bytes beginning "arn:<partition>:s3-outposts:".
    static bool names_outposts_bucket(const Text& bucket);

    // --- The S3 data plane on Outposts buckets (regional/outposts_data_plane.cpp). Read-only;
    // a bucket without the marker passes at once.
    // The request may reach `bucket` only through an Outposts access point of it (its ARN in
    // `access_point`) on an Outpost with an active endpoint. "AccessDenied" (403) otherwise.
    void route_allowed(std::string_view bucket, std::optional<std::string_view> access_point) const;
    // The request itself: "s3-outposts" signing scope, one of the twenty admitted operations (the
    // classifier's refusal of one it could not judge), no ACL, conditional or Object Lock
    // header, a client address inside the Outpost's CIDR.
    void network_authorize(const models::s3control::DataRequest& request,
                           std::string_view bucket) const;
    // Whether `bucket` carries the Outposts marker: network_authorize passes any other at once,
    // so a caller decodes the request's facts for it only when this holds.
    bool marks(std::string_view bucket) const;
    // The Outposts ARN (bucket ARN, + "/object/" + key for a key) behind `bucket`; none for a
    // bucket without the marker. S3's "NoSuchBucket" for a missing bucket.
    std::optional<std::string> dataplane_resource(std::string_view bucket,
                                                  std::string_view key) const;
    // (backing bucket, key) of an Outposts bucket ARN optionally + "/object/" + key; none when
    // the text names no Outposts bucket record.
    std::optional<std::pair<std::string, std::string>> backing_resource(
        std::string_view resource) const;

    // PutBucketReplication's rewrite of `configuration` into the S3 document of `bucket`
    // (regional/outposts_documents.hpp), over this service's access points, Outposts buckets
    // and routes; each replica Outpost's route probed once per request.
    nlohmann::json replica_configuration(const nlohmann::json& configuration,
                                         const OutpostsBucket& bucket) const;

  private:
    const AccessPointLookup& access_points_;
    std::shared_ptr<const invocation::OutpostsStorage> storage_;
};

}  // namespace quoravin::services::s3control::regional
