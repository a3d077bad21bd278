// DataPlane: the S3 data plane's face of S3 Control: the resolution of access point references
// (aliases, ARNs, endpoint hosts) to buckets over an index of the published state, the checks of
// a request through an access point and the resource side of its authorization, and the
// account's public access switches as S3 reads them. A component of
// S3Control, which owns it (one per service, never copied) and whose state it reads without the
// engine's lock; safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "models/authorization.hpp"
#include "models/s3control/data_request.hpp"
#include "models/s3control/resolution.hpp"
#include "services/engine/component.hpp"
#include "services/invocation/public_access_flags.hpp"
#include "services/s3control/faces.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::services::s3control::access_points {

class DataPlane final : public AccessPointLookup,
                        public invocation::PublicAccessFlags,
                        engine::Component<const Shared> {
  public:
    using Component::Component;

    // AccessPointLookup (faces.hpp): the resolution index of the last published state (built
    // once per state), and `resolve`.
    std::shared_ptr<const resolution::Index> index() const override;
    // The access point that `reference` names (a Host with or without port, a bucket segment,
    // an access point ARN): none when it names none (a bucket or a host of the caller's own);
    // "NoSuchAccessPoint" (404) "The access point does not exist" for an alias or ARN shape
    // that matches no record; the bucket's own error when the bucket is gone.
    std::optional<models::s3control::AccessPointResolution> resolve(
        std::string_view reference) const override;
    // The access point of a Host header in the form an SDK sends an access point ARN to an
    // endpoint URL of the caller's own ("<name>-<account>.<endpoint host>", the request signed
    // for `region`, resolution::endpoint_url_host): the account's access point `name` in
    // `region`, as `resolve` resolves it; none when the host has that form for no
    // access point of this account and region.
    std::optional<models::s3control::AccessPointResolution> resolve_endpoint_host(
        std::string_view host, std::string_view region) const;
    // Checks a request through the access point: its scope, its public access block and its
    // policy (`action` as "s3:GetObject" or "s3-outposts:GetObject"), on the request's
    // anonymity, verified caller and S3's side. "AccessDenied" (403) "Access denied" for every
    // refusal; the evaluator's and S3's errors unchanged.
    void check(const models::s3control::DataRequest& request,
               const models::s3control::AccessPointResolution& access_point, std::string_view key,
               std::string_view action) const;
    // The resource side of the gateway's decision on `resource`: an access point ARN
    // (optionally + "/object/" + key) gets the access point's policy in place of the bucket's
    // and the access point's condition keys; an S3 ARN keeps S3's answer, with the access
    // point's keys when the request came through one (its `access_point`). Throws AwsError.
    models::authorization::ResourceAuthorization authorization(
        const models::s3control::DataRequest& request, std::string_view action,
        std::string_view resource) const;
    // invocation::PublicAccessFlags: the account's public access switch `name`, as
    // Shared::account_public_flag reads it.
    bool flag(std::string_view name) const override;

  private:
    mutable std::mutex index_mutex_;
    mutable std::shared_ptr<const resolution::Index> index_;
};

}  // namespace quoravin::services::s3control::access_points
