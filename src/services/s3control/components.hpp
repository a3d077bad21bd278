// ControlComponents: what the operations of S3 Control and the code that serves it reach: the
// state the components share (Shared, shared.hpp) and one component per concern. The service
// object (S3Control) owns it and every component it names; code that reads or changes S3
// Control takes it instead of the service and includes the headers of the components it calls.
// No component takes it: each sits over Shared and is handed the faces of the others it calls
// (faces.hpp). Its collaborators are set at start-up, before the service is shared; safe from
// any thread after.
#pragma once

#include "services/s3control/forward.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::services::s3control {

namespace access_points {
class DataPlane;
}
namespace grants {
class AccessGrants;
}
namespace jobs {
class BatchJobs;
}
namespace mrap {
class MultiRegion;
}
namespace object_lambda {
class Brokers;
}
namespace regional {
class Outposts;
}

class ControlComponents : public Shared {
  public:
    // The components, set once by the owner that builds them.
    struct Parts {
        grants::AccessGrants* grants = nullptr;
        jobs::BatchJobs* jobs = nullptr;
        access_points::DataPlane* data_plane = nullptr;
        mrap::MultiRegion* mraps = nullptr;
        regional::Outposts* outposts = nullptr;
        object_lambda::Brokers* object_lambda = nullptr;
    };

    using Shared::Shared;

    // Start-up wiring by the owner (each replaces what was set before).
    void wire(Parts parts) { parts_ = parts; }

    // The components, one per concern; each lives as long as this object.
    grants::AccessGrants& grants() const { return *parts_.grants; }
    jobs::BatchJobs& jobs() const { return *parts_.jobs; }
    const access_points::DataPlane& access_points() const { return *parts_.data_plane; }
    mrap::MultiRegion& mraps() const { return *parts_.mraps; }
    regional::Outposts& outposts() const { return *parts_.outposts; }
    object_lambda::Brokers& object_lambda() const { return *parts_.object_lambda; }

  private:
    Parts parts_;
};

}  // namespace quoravin::services::s3control
