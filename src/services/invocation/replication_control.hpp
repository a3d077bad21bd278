// ReplicationControl: the calls into S3 Control that S3's replication permission checks make for
// buckets on S3 on Outposts and for access points. Implemented by S3 Control and handed to S3's
// delivery adapter by the assembly; the adapter holds a non-owning handle to it, empty while no
// S3 Control is installed. An
// implementation is shared and called from the delivery worker and request threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/authorization.hpp"
#include "models/s3control/data_request.hpp"

namespace quoravin::services::invocation {

class ReplicationControl {
  public:
    struct AccessPoint {
        std::string arn;     // the access point's ARN
        std::string bucket;  // the bucket behind it
    };

    virtual ~ReplicationControl() = default;
    // The Outposts resource ARN behind the bucket and key (empty key: the bucket); none when the
    // bucket has none. Throws S3 Control's AwsError.
    virtual std::optional<std::string> regional_dataplane_resource(std::string_view bucket,
                                                                   std::string_view key) const = 0;
    // The resource policies and context keys of a request in `region` on the Outposts resource
    // `resource`.
    virtual models::authorization::ResourceAuthorization regional_authorization(
        std::string_view region, std::string_view resource) const = 0;
    // The access point a replication rule names; none when it does not resolve.
    virtual std::optional<AccessPoint> resolve_access_point(std::string_view name) const = 0;
    // Nothing when the access point's own rules let `request` use it for `key` and `action`;
    // throws the refusal.
    virtual void check_access_point(const models::s3control::DataRequest& request,
                                    const AccessPoint& access_point, std::string_view key,
                                    std::string_view action) const = 0;
    // The resource policies and context keys of `request` for `action` on the access-point
    // resource `resource`.
    virtual models::authorization::ResourceAuthorization authorization(
        const models::s3control::DataRequest& request, std::string_view action,
        std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
