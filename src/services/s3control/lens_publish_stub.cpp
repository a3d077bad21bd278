// Storage Lens exports: none are configured yet, so a pass writes nothing.
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control {

std::size_t S3Control::publish_lens() { return 0; }

}  // namespace quoravin::services::s3control
