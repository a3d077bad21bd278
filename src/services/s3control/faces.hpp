// Faces: what one component of S3 Control asks of another, each an abstract interface that the
// component owning the thing implements and the service (`S3Control`, s3control.hpp) hands to the
// components that need it when it builds them, so that no component reaches another through
// what they share (ControlComponents). Every face is safe to use from any thread, as the
// components are.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "models/s3control/resolution.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::services::s3control {

namespace jobs {
class BatchAuthorizer;
}

// The access points as the other components read them (access_points::DataPlane).
class AccessPointLookup {
  public:
    // The resolution index of the last published state (built once per state).
    virtual std::shared_ptr<const resolution::Index> index() const = 0;
    // The access point that `reference` names, as DataPlane::resolve resolves it.
    virtual std::optional<models::s3control::AccessPointResolution> resolve(
        std::string_view reference) const = 0;

  protected:
    ~AccessPointLookup() = default;
};

// The S3 objects that Batch Operations reads and writes and the authorizer it acts through
// (jobs::BatchJobs): what a Storage Lens export delivers its reports with.
class ObjectDelivery {
  public:
    // The objects; "NoSuchBucket" (404) "The specified bucket does not exist" without them.
    virtual const invocation::BatchObjects& store() const = 0;
    // The authorizer; "NotImplemented" (501) "Batch provider unavailable" without one.
    virtual std::shared_ptr<const jobs::BatchAuthorizer> provider() const = 0;

  protected:
    ~ObjectDelivery() = default;
};

}  // namespace quoravin::services::s3control
