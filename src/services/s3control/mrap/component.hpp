// MultiRegion: the multi-region access points of S3 Control as the rest of the service and the
// S3 data plane reach them: the lookup index of the published state, the member check of a
// bucket, the completion of route updates, the member that serves a data request, and the
// resource side of decisions on regional resources. A component of S3Control, which owns it
// (one per service, never copied) and whose state it reads; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/endpoint.hpp"
#include "models/s3control/resolution.hpp"
#include "services/engine/component.hpp"
#include "services/s3control/faces.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/mrap/records.hpp"

namespace quoravin::services::s3control::mrap {

class MultiRegion : engine::Component<Shared> {
  public:
    // `access_points` gives the access points that regional requests name.
    MultiRegion(Shared& shared, const AccessPointLookup& access_points)
        : Component(shared), access_points_(access_points) {}

    // The member check's view of a bucket, or the bucket's own error ("NoSuchBucket").
    using MemberBuckets = std::function<MemberBucket(const std::string& bucket)>;
    // Start-up: how member buckets are read (without it every bucket is missing).
    void install_member_buckets(MemberBuckets buckets);

    // The index of MRAPs of the last published state (derived once per state from the index of
    // the state before, visiting only the records that changed).
    std::shared_ptr<const Index> index() const;
    // A copy of the first MRAP record (key order) whose name, alias or ARN is `identifier`, in
    // the published state; none when there is none.
    std::optional<nlohmann::json> find(std::string_view identifier) const;
    // Checks that `bucket` may serve as an MRAP member and returns it: the bucket's error,
    // "InvalidRequest" (400) "MRAP members must be general-purpose buckets" (Outposts or
    // directory bucket), "NotImplemented" (501) without a route for its region, the probe's
    // "ServiceUnavailable" (503) when the route does not answer.
    MemberBucket member(const std::string& bucket) const;
    // Applies or drops the pending routes of an MRAP record and returns it in its new state;
    // the member check's error once the routes failed. Takes the regional lock itself.
    nlohmann::json finish_routes(const nlohmann::json& record);

    // The member bucket that serves the MRAP `name` names (a Host header value of its alias,
    // or its ARN): the first active route, in region order, whose bucket passes `member`;
    // chosen once per request (services/context/members.hpp). None when `name` names no MRAP
    // by alias or ARN; "NoSuchMultiRegionAccessPoint" (404) for an MRAP alias or ARN shape
    // that matches none; "ServiceUnavailable" (503) "No reachable active MRAP member".
    std::optional<models::s3control::AccessPointResolution> resolve(std::string_view name) const;
    // The resource side of the decision on a regional resource (an MRAP, or an Outposts bucket
    // optionally + "/object/" + key): its "Policy" under the name `resource`, and
    // "aws:RequestedRegion" set to `region`.
    models::authorization::ResourceAuthorization authorization(std::string_view region,
                                                               std::string_view resource) const;

  private:
    const AccessPointLookup& access_points_;
    MemberBuckets member_buckets_;
    mutable std::mutex index_mutex_;
    mutable std::shared_ptr<const Index> index_;
};

}  // namespace quoravin::services::s3control::mrap
